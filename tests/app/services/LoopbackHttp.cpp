/*
 * Listens on a loopback port, gathers the bytes of each connection until a whole request is there,
 * publishes it in lastPath, lastHeaders and lastBody, and sends back the bytes that answer() put
 * together. The work is done in slots, so a test must keep the event loop turning while it waits.
 * The reply has to be set before the request arrives.
 */
#include "LoopbackHttp.h"

#include <QTcpSocket>
#include <QUrl>

LoopbackHttp::LoopbackHttp()
{
    // Port 0 makes the system pick a free port; port() tells which one.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                QByteArray* buffer = &m_buffers[socket];
                *buffer += socket->readAll();
                // A request may come in pieces, so nothing is published before the blank line and
                // the whole body are in.
                const int headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                QHash<QByteArray, QByteArray> headers;
                for (int i = 1; i < lines.size(); ++i) {
                    const int colon = lines[i].indexOf(':');
                    if (colon > 0)
                        headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
                }
                // Without the header this is 0, and the request ends at the blank line.
                const int length = headers.value("content-length").toInt();
                if (buffer->size() < headerEnd + 4 + length)
                    return;
                lastPath = lines.value(0).split(' ').value(1);
                lastHeaders = headers;
                lastBody = buffer->mid(headerEnd + 4, length);
                ++requests;
                buffer->clear();
                if (m_quiet)
                    return;
                socket->write(m_response);
                socket->disconnectFromHost();
            });
        }
    });
}

QString LoopbackHttp::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

void LoopbackHttp::answer(const QByteArray& body, int status, const QByteArray& type)
{
    m_response = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type
                + "\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\nConnection: close\r\n\r\n" + body;
}

QList<QPair<QString, QString>> parseForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value.
        const int eq = pair.indexOf('=');
        fields.append({QString::fromUtf8(pair.left(eq)),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)))});
    }
    return fields;
}
