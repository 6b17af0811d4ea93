/*
 * Accepts TLS connections on a loopback port, opens a plain TCP connection to the backend for
 * each, and copies bytes both ways as they arrive. start() loads the certificate and key on the
 * caller's thread, then sets up the server on m_thread; from there that thread's event loop drives
 * the copying through signals. The server and the sockets are children of m_context, which lets
 * the destructor clear them together.
 */
#include "TlsFront.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

namespace testsupport {

TlsFront::TlsFront() = default;

TlsFront::~TlsFront()
{
    if (m_context) {
        // Sockets and the server have to be deleted on the thread they live on, while its event
        // loop still runs. The call blocks until that is done, and the context itself goes only
        // after the thread was told to quit.
        QMetaObject::invokeMethod(
            m_context, [this] { qDeleteAll(m_context->children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait(10000);
        delete m_context;
    }
}

bool TlsFront::start(const QString& certificatePem, const QString& keyPem, quint16 backendPort, QString* error)
{
    QFile certFile(certificatePem), keyFile(keyPem);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1 or %2").arg(certificatePem, keyPem);
        return false;
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    // The key is read as RSA; a key of another kind comes out null and ends in the error below.
    const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (certs.isEmpty() || key.isNull()) {
        if (error)
            *error = QStringLiteral("bad certificate or key");
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certs.first());
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);

    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    bool ok = false;
    // Blocking keeps the reference to ok valid while the lambda runs, and has m_port set before
    // start() returns.
    QMetaObject::invokeMethod(
        m_context,
        [this, config, backendPort, &ok] {
            auto* server = new QSslServer(m_context);
            server->setSslConfiguration(config);
            ok = server->listen(QHostAddress::LocalHost, 0);
            m_port = server->serverPort();
            QObject::connect(server, &QTcpServer::pendingConnectionAvailable, m_context, [this, server, backendPort] {
                while (QTcpSocket* accepted = server->nextPendingConnection()) {
                    QPointer<QTcpSocket> client(accepted);
                    client->setParent(m_context);
                    QPointer<QTcpSocket> backend(new QTcpSocket(m_context));
                    backend->connectToHost(QHostAddress::LocalHost, backendPort); // writes wait for the connection
                    QObject::connect(client, &QIODevice::readyRead, backend, [client, backend] {
                        if (client && backend)
                            backend->write(client->readAll());
                    });
                    QObject::connect(backend, &QIODevice::readyRead, client, [client, backend] {
                        if (client && backend)
                            client->write(backend->readAll());
                    });
                    QObject::connect(client, &QAbstractSocket::disconnected, backend, [backend] {
                        if (backend)
                            backend->disconnectFromHost();
                    });
                    QObject::connect(backend, &QAbstractSocket::disconnected, client, [client, backend] {
                        if (client && backend) {
                            // The backend's last bytes may still be unread when it closes, so they
                            // are passed on first; disconnectFromHost() then lets pending writes
                            // go out before it closes.
                            client->write(backend->readAll());
                            client->disconnectFromHost();
                        }
                    });
                    // Bytes that were decrypted before readyRead was connected raise no signal of
                    // their own, so they are fetched here.
                    if (client->bytesAvailable() > 0)
                        backend->write(client->readAll());
                }
            });
        },
        Qt::BlockingQueuedConnection);
    if (!ok && error)
        *error = QStringLiteral("the TLS front did not listen");
    return ok;
}

} // namespace testsupport
