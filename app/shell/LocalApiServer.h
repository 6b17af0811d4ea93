#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace kavrilon {

// Minimal HTTP/1.1 server on the IPv4 loopback through which a web page (by its Origin) or a
// second instance of the program (by the key of HandoffSecret.h) asks the running instance to
// open a study or to come to the front. One request per connection.
// Any local process can write an Origin header, and other users of the machine reach 127.0.0.1
// too: an open request that carries no key is handed on as a page's request, for the user to
// confirm, never opened by itself.
class LocalApiServer : public QObject {
    Q_OBJECT
public:
    // Limits per connection: what a well-behaved page or instance never comes near.
    static constexpr int kMaxHeadBytes = 16 * 1024;
    static constexpr int kMaxBodyBytes = 64 * 1024;
    static constexpr int kIdleTimeoutMs = 10000;
    static constexpr int kMaxConnections = 32;
    // A connection that has not sent its request line by then is a slot holder, not a client.
    static constexpr int kRequestLineTimeoutMs = 2000;
    // Open requests start retrieves and questions: a page or process gets a few per second.
    static constexpr int kMaxOpenRequestsPerSecond = 5;

    LocalApiServer(quint16 port, QObject* parent = nullptr);
    ~LocalApiServer() override;

    // Listens on 127.0.0.1 only and publishes the hand-off key for second instances.
    bool listen(QString* error = nullptr);
    quint16 port() const { return m_port; }
    // The idle limit of new connections (kIdleTimeoutMs unless changed, e.g. by a test).
    void setIdleTimeout(int ms) { idleTimeoutMs = ms; }
    void setRequestLineTimeout(int ms) { requestLineTimeoutMs = ms; }

    static bool isOriginAllowed(const QByteArray& origin);

    // Asked before an open request is taken: true while the program cannot take one now (a
    // question about an earlier one waits for the user). Such requests are answered 409 at once.
    void setOpenRequestsOnHold(std::function<bool()> onHold) { openRequestsOnHold = std::move(onHold); }

signals:
    // serverName: a configured node named by its name ("serverName" of the request) instead of an
    // address; empty when the request gave none.
    void openStudyRequested(const QString& studyInstanceUID, const QString& serverHost, int serverPort,
                            const QString& serverAeTitle, const QString& serverName);
    void focusRequested();
    // An open request that came with an allowed Origin but without the key: not opened until the
    // user agrees (PageOpenConfirmation).
    void pageOpenRequested(const QString& origin, const QString& studyInstanceUID, const QString& serverHost,
                           int serverPort, const QString& serverAeTitle, const QString& serverName);

private slots:
    void onNewConnection();
    void onSocketReadyRead();
    void onSocketDisconnected();

private:
    void tryHandleBufferedRequest(QTcpSocket* socket);
    void handleRequest(QTcpSocket* socket, const QByteArray& method, const QByteArray& path,
                       const QHash<QByteArray, QByteArray>& headers, const QByteArray& body);
    void handleOpenRequest(QTcpSocket* socket, const QByteArray& body, const QByteArray& origin, bool keyed);
    void writeCorsPreflight(QTcpSocket* socket, const QByteArray& origin, bool privateNetwork);
    void writeResponse(QTcpSocket* socket, int status, const QByteArray& reasonPhrase, const QByteArray& contentType,
                       const QByteArray& body, const QByteArray& origin);
    void finish(QTcpSocket* socket);
    // Makes room for a new connection: the oldest one still without a request line goes first.
    bool dropStalestConnection();
    bool openRequestAllowedNow();

    // A connection still waiting for its request.
    struct Pending {
        QByteArray buffer;
        qint64 connectedAtMs = 0;
        bool requestLineSeen = false;
    };

    QTcpServer* server;
    quint16 m_port;
    QHash<QTcpSocket*, Pending> buffers;
    QElapsedTimer m_clock;
    QList<qint64> recentOpenRequestsMs;
    int requestLineTimeoutMs = kRequestLineTimeoutMs;
    QByteArray handoffKey; // empty until listening
    int idleTimeoutMs = kIdleTimeoutMs;
    std::function<bool()> openRequestsOnHold;
};

} // namespace kavrilon
