#pragma once
// The hosting side of remote access: keeps a waiting tunnel at the relay under each of its five
// connection identifiers, turns every tunnel a viewer joins into a session, reconnects after
// failures, runs the PACS retrievals viewers ask for one at a time and cleans up after them.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

class QThreadPool;
class QTimer;
class RemoteAccessSession;
class RemoteTunnelSocket;

namespace db {
class Database;
}
namespace pacs {
class PacsOpenCoordinator;
}

class RemoteAccessServer : public QObject {
    Q_OBJECT
public:
    explicit RemoteAccessServer(db::Database* database, QObject* parent = nullptr);
    ~RemoteAccessServer() override;

    // token admits the tunnels to the relay; accessKey seals everything end to end.
    void start(const QString& host, int port, const QString& token, const QString& accessKey,
               const QString& certFingerprint, const QString& hostId);
    void stop();
    // Ends every viewer's connection as well: the configuration they came through is gone.
    void stopAndDisconnectAll();
    bool enqueueRetrieve(RemoteAccessSession* session, int serverIndex, const QString& studyUid);

    bool isRunning() const { return running; }
    int sessionCount() const { return int(sessions.size()); }
    static QStringList tunnelIds(const QString& hostId);
    // Removes what remote work left behind, as of now; public for the clean-up's own test.
    void cleanupCaches(const QDateTime& now);
    // Ends the sessions whose viewer sent nothing for kSessionIdleMs up to now (clock of
    // RemoteAccessSession::clockMs) while nothing was in work for it; public for its test.
    void endIdleSessions(qint64 nowMs);
    // Where sessions build their answers: a lane of their own, so that many viewers share a few
    // archive readers and leave the work lane to the rest of the program.
    QThreadPool* answerPool();

    // Whether a new viewer may take descriptors with openCount of limit open: the reserve stays
    // for the archive, the mini PACS and the DICOM services.
    static bool descriptorsAllowSession(qint64 openCount, qint64 limit);
    // This process's open descriptors and its limit (RLIMIT_NOFILE, soft); −1 when unknown.
    static qint64 openDescriptorCount();
    static qint64 descriptorLimit();

    static constexpr int kReconnectMs = 5000;
    // Retrievals waiting behind the running one, from all viewers: each is a whole C-MOVE run in
    // turn, so a longer line would wait for hours. The bound also keeps the position notices
    // small: a move of the line tells each request behind the moved place its new position once,
    // so at most kMaxQueuedRetrieves − 1 notices per move and a full line drains with 120.
    static constexpr int kMaxQueuedRetrieves = 16;
    // Retrievals of one viewer connection waiting at a time: a viewer asks one thing at a time,
    // so more than this is a flood that would starve the other viewers.
    static constexpr int kMaxQueuedRetrievesPerSession = 2;
    // Three viewer workstations with all their download connections, and a spare.
    static constexpr int kMaxSessionsPerToken = 16;
    // Viewers of a replaced connection code keep working while the new code's viewers join.
    static constexpr int kMaxSessions = 2 * kMaxSessionsPerToken;
    // A viewer that asked nothing for half an hour gives its place back.
    static constexpr qint64 kSessionIdleMs = 30 * 60 * 1000;
    // Descriptors never handed to viewers: the archive's files, the mini PACS's associations and
    // stored files and the DICOM clients need them more.
    static constexpr qint64 kDescriptorReserve = 256;
    // How long a refused viewer's tunnel stays to answer its first request with the reason.
    static constexpr int kRefusalLingerMs = 10000;

signals:
    void statusChanged(const QString& status);

private slots:
    void onListenerConnectedToPeer(int slotIndex);
    void onListenerConnectionFailed(int slotIndex, const QString& reason);
    void onSessionFinished(RemoteAccessSession* session);

private:
    struct QueuedRetrieve {
        QPointer<RemoteAccessSession> session;
        int serverIndex = -1;
        QString studyUid;
    };

    void openListener(int slotIndex);
    // Why a viewer that just joined may not have a session, or empty.
    QString admissionRefusal() const;
    void refuseViewer(RemoteTunnelSocket* tunnel, const QString& message);
    bool hasRetrieveFor(const RemoteAccessSession* session) const;
    bool startRetrieve(RemoteAccessSession* session, int serverIndex, const QString& studyUid);
    // Tells the waiting requests from position from + 1 on their new places; those ahead did not move.
    void notifyQueuePositions(int from);
    void onRetrieveProgress(int received);
    void onRetrieveFinished(bool ok, const QString& message, int received);
    QString activePrefix() const;
    // Which connection code the viewers now joining came with.
    QString currentCode() const;

    db::Database* database;
    QList<QPair<QString, RemoteTunnelSocket*>> listeners;
    QList<RemoteAccessSession*> sessions;
    QHash<const RemoteAccessSession*, QString> sessionCodes; // the code (token and key) each session came with
    QList<RemoteTunnelSocket*> refusing; // refused viewers' tunnels, until they have been told
    QTimer* idleTimer = nullptr;
    QString relayHost;
    int relayPort = 0;
    QString token;
    QString accessKey;
    QString certFingerprint;
    bool running = false;
    quint64 generation = 0; // a reconnect scheduled before a restart does nothing after it
    pacs::PacsOpenCoordinator* retrieveCoordinator = nullptr;
    QPointer<RemoteAccessSession> activeRetrieveSession;
    QString activeRetrieveStudyUid;
    bool retrieveBusy = false;
    QList<QueuedRetrieve> retrieveQueue;
    QTimer* cleanupTimer = nullptr;
};
