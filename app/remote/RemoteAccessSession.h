#pragma once
// Serves one remote viewer for as long as it stays connected: answers its requests from this
// workstation's archive and PACS configuration, one at a time, in the order they came. Transfer
// copies and PACS queries run as pool tasks; a file's next chunk is read only when the last one
// has left, so the GUI thread never waits on disk or network for long.

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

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

    static constexpr int kMaxWaitingRequests = 8;

signals:
    void finished(RemoteAccessSession* self);

public slots:
    void onFrameReceived(const QByteArray& plaintext);
    void onDisconnectedFromRelay(const QString& reason);

private:
    void handleRequest(const QJsonObject& request);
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
    QList<QByteArray> waiting; // requests that came while one was still being answered
    bool busy = false;
    QFile streamFile;
    qint64 streamPosition = 0;
    qint64 streamSize = 0;
    int streamIndex = -1;
    bool ended = false;
};
