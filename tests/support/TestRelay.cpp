#include "TestRelay.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace testsupport {

TestRelay::TestRelay(const QString& expectedAuth, QObject* parent)
    : QObject(parent)
    , auth(expectedAuth)
{
}

TestRelay::~TestRelay()
{
    for (QWebSocket* s : std::as_const(all)) {
        s->disconnect(this);
        s->abort();
        delete s;
    }
}

bool TestRelay::makeCertificate(const QString& dir, const QString& name, QString* cert, QString* key,
                                const QString& caCert, const QString& caKey)
{
    *cert = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
    *key = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    bool ok = false;
    if (caCert.isEmpty()) {
        runTool(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), *key, QStringLiteral("-out"), *cert, QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE")},
                &ok);
        return ok && QFile::exists(*cert);
    }
    const QString csr = dir + QLatin1Char('/') + name + QStringLiteral(".csr");
    const QString ext = dir + QLatin1Char('/') + name + QStringLiteral(".ext");
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly))
        return false;
    extFile.write("subjectAltName=IP:127.0.0.1\n");
    extFile.close();
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), *key,
             QStringLiteral("-out"), csr, QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
            &ok);
    if (!ok)
        return false;
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"), caCert,
             QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), *cert,
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext},
            &ok);
    return ok && QFile::exists(*cert);
}

bool TestRelay::start(const QString& certFile, const QString& keyFile, quint16 port)
{
    QString keyPath = keyFile;
    certPath = certFile;
    if (certPath.isEmpty() && !makeCertificate(dir.path(), QStringLiteral("relay"), &certPath, &keyPath))
        return false;
    QFile cf(certPath), kf(keyPath);
    if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate cert(cf.readAll(), QSsl::Pem);
    const QSslKey key(kf.readAll(), QSsl::Ec, QSsl::Pem);
    if (cert.isNull() || key.isNull())
        return false;
    fingerprintHex = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex());
    server = new QWebSocketServer(QStringLiteral("test-relay"), QWebSocketServer::SecureMode, this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(tls);
    connect(server, &QWebSocketServer::newConnection, this, &TestRelay::onNewConnection);
    return server->listen(QHostAddress::LocalHost, port);
}

quint16 TestRelay::port() const
{
    return server ? server->serverPort() : 0;
}

void TestRelay::setStalled(bool on)
{
    stalled = on;
    if (!stalled)
        for (QWebSocket* s : std::as_const(all))
            flush(s);
}

void TestRelay::dropAll()
{
    const QList<QWebSocket*> sockets = all;
    for (QWebSocket* s : sockets)
        s->abort();
}

QStringList TestRelay::waitingIds() const
{
    QStringList ids = waiting.keys();
    ids.sort();
    return ids;
}

void TestRelay::closeWaiting(const QString& id)
{
    if (QWebSocket* s = waiting.value(id))
        s->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("relay restarted"));
}

void TestRelay::onNewConnection()
{
    while (QWebSocket* s = server->nextPendingConnection()) {
        all.append(s);
        connect(s, &QWebSocket::disconnected, this, [this, s] { onClosed(s); });
        const QUrlQuery query(s->requestUrl());
        const QString id = query.queryItemValue(QStringLiteral("id"));
        if (s->requestUrl().path() != QLatin1String("/tunnel") || id.isEmpty()
            || query.queryItemValue(QStringLiteral("token")) != auth) {
            s->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("relay-auth refused"));
            continue;
        }
        connect(s, &QWebSocket::binaryMessageReceived, this, [this, s](const QByteArray& m) { forward(s, m); });
        if (QWebSocket* other = waiting.take(id)) {
            partner.insert(s, other);
            partner.insert(other, s);
            held[s].append(early.take(other));
            held[other].append(early.take(s));
            flush(s);
            flush(other);
        } else {
            if (QWebSocket* old = waiting.value(id))
                old->close();
            waiting.insert(id, s);
        }
    }
}

void TestRelay::forward(QWebSocket* from, const QByteArray& message)
{
    // Held for the other end, which may not have arrived yet.
    QWebSocket* to = partner.value(from);
    QList<QByteArray> out = filter ? filter(message) : QList<QByteArray>{message};
    if (!to) {
        early[from].append(out); // a greeting for the end still to come
        return;
    }
    held[to].append(out);
    flush(to);
}

void TestRelay::flush(QWebSocket* to)
{
    if (stalled)
        return;
    QList<QByteArray> pending = held.take(to);
    for (const QByteArray& m : pending)
        to->sendBinaryMessage(m);
}

void TestRelay::onClosed(QWebSocket* s)
{
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it.value() == s)
            it = waiting.erase(it);
        else
            ++it;
    }
    if (QWebSocket* other = partner.take(s)) {
        partner.remove(other);
        other->close();
    }
    held.remove(s);
    early.remove(s);
    all.removeAll(s);
    s->deleteLater();
}

} // namespace testsupport
