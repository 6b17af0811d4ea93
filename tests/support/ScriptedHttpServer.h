#pragma once
// A loopback HTTP server for what a real archive will not do: each request is answered with the
// bytes a script gives (a broken multipart answer, an endless one, one that stops midway). It runs
// on a thread of its own, so a client may wait for it on the test's thread.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class QObject;
class QTcpServer;

namespace testsupport {

struct ScriptedAnswer {
    QByteArray bytes;       // sent once the request (header block and body) is in
    QByteArray repeat;      // then sent again and again as the client takes it...
    qint64 repeatBytes = 0; // ...up to this many bytes in all
    bool stall = false;     // afterwards keep the connection open, sending nothing; else close it
};

class ScriptedHttpServer {
public:
    // index counts requests from 0.
    using Script = std::function<ScriptedAnswer(const QByteArray& requestHead, int index)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool start(Script script);
    quint16 port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int requestCount() const { return m_requests.load(); }
    QList<QByteArray> requestHeads() const;
    QList<QByteArray> requestBodies() const;

    // A complete HTTP/1.1 answer with Content-Length, closing the connection.
    static QByteArray answer(int status, const QByteArray& reason, const QByteArray& contentType,
                             const QByteArray& body, const QByteArray& extraHeaders = QByteArray());

private:
    void accept();

    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread; parent of the server and its sockets
    QTcpServer* m_server = nullptr;
    Script m_script;
    quint16 m_port = 0;
    std::atomic_int m_requests{0};
    mutable QMutex m_mutex;
    QList<QByteArray> m_heads;
    QList<QByteArray> m_bodies;
};

} // namespace testsupport
