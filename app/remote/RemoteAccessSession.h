#pragma once
// Serves one remote viewer for as long as it stays connected: answers its requests from this
// workstation's archive and PACS configuration, one at a time, in the order they came. Answers
// are built in pool tasks (archive reads on connections of their own, transfer copies, PACS
// queries); a file's next chunk is read only when the last one has left, so the GUI thread never
// waits on disk or network for long. A viewer that floods requests or stops reading its answers
// holds a bounded amount of this workstation's memory: the next request is taken up only while
// its answers already queued stay under kMaxQueuedBytes, at most kMaxRequestsPerSecond are taken
// up a second, and requests past kMaxWaitingRequests are dropped with one error answer.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class RemoteTunnelSocket;
class RemoteAccessServer;

namespace db {
class Database;
}

class RemoteAccessSession : public QObject {
    Q_OBJECT
public:
    RemoteAccessSession(RemoteTunnelSocket* tunnel, db::Database* database, RemoteAccessServer* server,
                        QObject* parent = nullptr);
    ~RemoteAccessSession() override;

    void retrieveFinished(bool ok, const QString& message, const QString& studyUid, int receivedFileCount);
    void sendRetrieveProgress(int received);
    void sendRetrieveQueued(int position);
    // Ends the viewer's connection (the configuration was deleted or replaced).
    void closeConnection();
    // Tells the viewer why and ends its connection: it asked nothing for too long.
    void endIdle(const QString& message);
    // When the viewer last sent a frame, on clockMs's clock; true while a request is in work.
    qint64 lastActivityMs() const { return lastActivity; }
    bool hasWork() const { return busy || !waiting.isEmpty(); }
    qint64 queuedBytes() const;
    // A steady clock in milliseconds, for idle times.
    static qint64 clockMs();

    // A viewer asks one thing at a time; a few more wait, the rest of a flood is dropped.
    static constexpr int kMaxWaitingRequests = 8;
    // One answer of the largest size (a frame's limit) and a few file chunks fit; a viewer that
    // does not read its answers stops here instead of filling this workstation's memory.
    static constexpr qint64 kMaxQueuedBytes = 8 * 1048576;
    // Far above a viewer's own pace (one request, then its answer), far below a flood.
    static constexpr int kMaxRequestsPerSecond = 200;

    // Counts the requests taken up in the current second; false once the second's share is used.
    struct RequestRate {
        qint64 windowStart = -1;
        int taken = 0;
        bool admit(qint64 nowMs);
        qint64 msUntilNextWindow(qint64 nowMs) const;
    };

signals:
    void finished(RemoteAccessSession* self);

public slots:
    void onFrameReceived(const QByteArray& plaintext);
    void onDisconnectedFromRelay(const QString& reason);

private:
    void takeNextRequest();
    void onFrameWritten();
    void handleRequest(const QJsonObject& request);
    // Runs build on the host's answer pool and sends what it returns (one frame).
    void answerInPool(std::function<QByteArray()> build);
    void sendFile(const QJsonObject& request);
    void handlePacsFind(const QJsonObject& request);
    void sendPacsServers();
    void handlePacsRetrieve(const QJsonObject& request);
    void sendError(const QString& message);
    void sendJson(const QJsonObject& object);
    QString transferCachePath(const QString& studyUid) const;

    void startStreaming(const QString& studyUid, int index, qint64 offset, const QString& storedFile,
                        const QString& copyPath, qint64 size, const QString& sha256);
    void sendNextChunks();
    void requestDone();

    RemoteTunnelSocket* tunnel;
    db::Database* database;
    RemoteAccessServer* server;
    QString archivePath; // for the pool tasks' own connections
    QList<QByteArray> waiting; // requests that came while one was still being answered
    bool busy = false;
    bool floodAnswered = false; // one error answer per flood, not one per dropped request
    RequestRate rate;
    QTimer rateTimer;
    qint64 lastActivity = 0;
    QFile streamFile;
    qint64 streamPosition = 0;
    qint64 streamSize = 0;
    int streamIndex = -1;
    bool ended = false;
};
