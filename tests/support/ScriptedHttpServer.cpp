#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace testsupport {

namespace {
// What is queued on a socket before more of an endless answer is added.
constexpr qint64 kQueued = 256 * 1024;
} // namespace

ScriptedHttpServer::ScriptedHttpServer() = default;

ScriptedHttpServer::~ScriptedHttpServer()
{
    if (m_context) {
        QMetaObject::invokeMethod(
            m_context, [this] { qDeleteAll(m_context->children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait(10000);
        delete m_context;
    }
}

QByteArray ScriptedHttpServer::answer(int status, const QByteArray& reason, const QByteArray& contentType,
                                      const QByteArray& body, const QByteArray& extraHeaders)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    return out + body;
}

QList<QByteArray> ScriptedHttpServer::requestHeads() const
{
    QMutexLocker lock(&m_mutex);
    return m_heads;
}

QList<QByteArray> ScriptedHttpServer::requestBodies() const
{
    QMutexLocker lock(&m_mutex);
    return m_bodies;
}

bool ScriptedHttpServer::start(Script script)
{
    m_script = std::move(script);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    bool ok = false;
    QMetaObject::invokeMethod(
        m_context,
        [this, &ok] {
            m_server = new QTcpServer(m_context);
            ok = m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_context, [this] { accept(); });
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

void ScriptedHttpServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(m_context);
        struct State {
            QByteArray received;
            bool answered = false;
            ScriptedAnswer answer;
            qint64 repeated = 0;
            bool closing = false;
        };
        auto state = std::make_shared<State>();
        auto pump = [socket, state] {
            ScriptedAnswer& a = state->answer;
            while (!a.repeat.isEmpty() && state->repeated < a.repeatBytes && socket->bytesToWrite() < kQueued) {
                socket->write(a.repeat);
                state->repeated += a.repeat.size();
            }
            const bool allSent = a.repeat.isEmpty() || state->repeated >= a.repeatBytes;
            if (allSent && !a.stall && !state->closing) {
                state->closing = true;
                socket->disconnectFromHost(); // after what is queued has gone
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, state, pump] {
            state->received += socket->readAll();
            if (state->answered)
                return;
            const qsizetype end = state->received.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = state->received.left(end);
            qint64 contentLength = 0;
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    contentLength = line.mid(15).trimmed().toLongLong();
            }
            if (state->received.size() - end - 4 < contentLength)
                return;
            state->answered = true;
            const int index = m_requests.fetch_add(1);
            {
                QMutexLocker lock(&m_mutex);
                m_heads << head;
                m_bodies << state->received.mid(end + 4, contentLength);
            }
            state->answer = m_script(head, index);
            if (!state->answer.bytes.isEmpty())
                socket->write(state->answer.bytes);
            pump();
        });
    }
}

} // namespace testsupport
