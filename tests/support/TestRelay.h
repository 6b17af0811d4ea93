#pragma once
// A relay of the tests' own: secure WebSockets on loopback with a certificate made by
// `openssl req`, pairing connections by "id", refusing a wrong relay-auth value, holding what the
// first end sent until the second arrives, and forwarding binary messages unchanged.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class QWebSocket;
class QWebSocketServer;

namespace testsupport {

class TestRelay : public QObject {
    Q_OBJECT
public:
    explicit TestRelay(const QString& expectedAuth, QObject* parent = nullptr);
    ~TestRelay() override;

    // Makes a self-signed certificate, or uses the given one, and listens on 127.0.0.1 (on the
    // given port, else one the system picks).
    bool start(const QString& certPath = {}, const QString& keyPath = {}, quint16 port = 0);
    quint16 port() const;
    QString fingerprint() const { return fingerprintHex; } // SHA-256, hex, lower case
    QString certificatePath() const { return certPath; }
    int connectionCount() const { return int(all.size()); }
    // Identifiers with a connection waiting for its partner, sorted.
    QStringList waitingIds() const;
    // Ends the connection waiting under id, as a relay restart would.
    void closeWaiting(const QString& id);

    // Sees each forwarded message and returns what goes on instead (none, it, several).
    std::function<QList<QByteArray>(const QByteArray&)> filter;
    // While stalled, messages are kept and nothing is forwarded.
    void setStalled(bool stalled);
    void dropAll();

    // Makes a key and a certificate; with a CA, one signed by it. False on failure.
    static bool makeCertificate(const QString& dir, const QString& name, QString* certPath, QString* keyPath,
                                const QString& caCert = {}, const QString& caKey = {});

private:
    void onNewConnection();
    void forward(QWebSocket* from, const QByteArray& message);
    void flush(QWebSocket* to);
    void onClosed(QWebSocket* socket);

    QString auth;
    QTemporaryDir dir;
    QString certPath;
    QString fingerprintHex;
    QWebSocketServer* server = nullptr;
    QHash<QString, QWebSocket*> waiting;
    QHash<QWebSocket*, QWebSocket*> partner;
    QHash<QWebSocket*, QList<QByteArray>> held;  // messages for this socket not yet delivered
    QHash<QWebSocket*, QList<QByteArray>> early; // sent by this socket before it had a partner
    QList<QWebSocket*> all;
    bool stalled = false;
};

} // namespace testsupport
