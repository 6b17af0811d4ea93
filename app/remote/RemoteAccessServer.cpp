/*
 * Lets remote viewers reach this computer: it keeps several tunnels to the relay open, turns a
 * tunnel that a viewer reaches into a session or a refusal, and opens a new one in its place.
 * start() and stop() govern the listening tunnels and the cache clean-up, while sessions already
 * admitted carry on through both. The sessions share one PACS retrieval at a time; further
 * requests wait in a queue and are told their place. A generation number raised by stop() makes
 * delayed calls from an earlier start() do nothing.
 */
#include "remote/RemoteAccessServer.h"
#include "remote/RemoteAccessSession.h"
#include "remote/RemoteTunnelSocket.h"
#include "remote/remoteprotocol.h"

#include "db/Database.h"
#include "pacs/PacsOpenCoordinator.h"
#include "pacs/pacs.h"
#include "services/jobs.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include <dirent.h>
#include <sys/resource.h>

Q_LOGGING_CATEGORY(lcHost, "quarnelwick.remote.host")

namespace {
// The clean-up runs every six hours, with a first pass 30 seconds after start(). The age limits
// below come to 72 hours for the transfer cache and two hours for PACS downloads.
constexpr int kCleanupIntervalMs = 21600000;
constexpr int kFirstCleanupMs = 30000;
constexpr qint64 kTransferCacheAgeMs = 259200000;
constexpr qint64 kDownloadAgeMs = 7200000;
// Idle sessions are looked for once a minute; the idle time itself is half an hour.
constexpr int kIdleCheckMs = 60000;
// Refused viewers' tunnels kept at once: one per connection identifier.
constexpr int kMaxRefusing = 5;

} // namespace

RemoteAccessServer::RemoteAccessServer(db::Database* database_, QObject* parent)
    : QObject(parent)
    , database(database_)
{
}

RemoteAccessServer::~RemoteAccessServer()
{
    // Closes the listeners first, so no new session can be added while the existing ones are
    // deleted. The list is then emptied before the deletes, so nothing that runs during them finds
    // a dying session in it.
    stop();
    // Sessions go before the pool, so that no answer comes back to one that is gone.
    // Answers still being built capture only values; their results go nowhere once the sessions
    // have gone, and the program's end waits for them.
    qDeleteAll(std::exchange(sessions, {}));
}

QThreadPool* RemoteAccessServer::answerPool()
{
    return jobs::JobContext::current().pool(jobs::Lane::Answers);
}

bool RemoteAccessServer::descriptorsAllowSession(qint64 openCount, qint64 limit)
{
    if (openCount < 0 || limit < 0)
        return true; // not known here: the caps on sessions still hold
    // Strictly more than the reserve must be left: with exactly kDescriptorReserve descriptors
    // free the session is refused.
    return limit - openCount > kDescriptorReserve;
}

// Each entry in /proc/self/fd is one open descriptor of this process. Where the folder cannot be
// opened the count is -1, which descriptorsAllowSession() takes as unknown.
qint64 RemoteAccessServer::openDescriptorCount()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    qint64 count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    // With descriptors 0, 1 and 2 open, opendir() adds a fourth, the loop counts 4 and the result
    // is 3.
    return count - 1; // the listing's own
}

// Reads the soft limit, the one at which opening a further descriptor fails. No limit at all is
// reported as -1, like a failed query, and so does not hold a session back.
qint64 RemoteAccessServer::descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(limit.rlim_cur);
}

// An empty string means the viewer may come in; otherwise the text is shown to the viewer. It must
// be asked before the new session joins the lists, since it compares the sessions already there
// with the caps.
QString RemoteAccessServer::admissionRefusal() const
{
    if (sessions.size() >= kMaxSessions)
        return QStringLiteral("Слишком много удалённых подключений к этому компьютеру (не более %1). Повторите "
                              "попытку позже.")
            .arg(kMaxSessions);
    // Counts the sessions admitted under the code in force now. Sessions let in under an earlier
    // code still count towards kMaxSessions, but not here.
    const qsizetype sameCode = std::count(sessionCodes.cbegin(), sessionCodes.cend(), currentCode());
    if (sameCode >= kMaxSessionsPerToken)
        return QStringLiteral("Слишком много подключений с этим кодом подключения (не более %1). Закройте лишние "
                              "окна удалённого доступа и повторите попытку.")
            .arg(kMaxSessionsPerToken);
    if (!descriptorsAllowSession(openDescriptorCount(), descriptorLimit()))
        return QStringLiteral("На удалённом компьютере не хватает системных ресурсов для нового подключения. "
                              "Повторите попытку позже.");
    return {};
}

void RemoteAccessServer::refuseViewer(RemoteTunnelSocket* tunnel, const QString& message)
{
    // The viewer's client reads answers to its requests only: the reason goes now and once more
    // as the answer to its first request, then the tunnel closes.
    tunnel->sendFrame(QJsonDocument(remoteproto::errorObject(message)).toJson(QJsonDocument::Compact));
    // Three events can end a refusal: the first request, a lost connection or the time limit.
    // Membership of the refusing list decides which comes first; later calls find the tunnel gone
    // from it and return.
    auto finish = [this, tunnel] {
        if (!refusing.removeOne(tunnel))
            return;
        tunnel->disconnect(this);
        tunnel->close();
        tunnel->deleteLater();
    };
    connect(tunnel, &RemoteTunnelSocket::frameReceived, this, [tunnel, message, finish] {
        tunnel->sendFrame(QJsonDocument(remoteproto::errorObject(message)).toJson(QJsonDocument::Compact));
        finish();
    });
    connect(tunnel, &RemoteTunnelSocket::disconnectedFromRelay, this, finish);
    // The tunnel is the timer's context, so the call is dropped if the tunnel has been deleted by
    // then.
    QTimer::singleShot(kRefusalLingerMs, tunnel, finish);
    refusing.append(tunnel);
    // A sixth refused tunnel pushes out the oldest. Taking it off the list first makes its own
    // pending finish do nothing.
    if (refusing.size() > kMaxRefusing) {
        RemoteTunnelSocket* oldest = refusing.takeFirst();
        oldest->disconnect(this);
        oldest->close();
        oldest->deleteLater();
    }
}

// Covers the running retrieval as well as the waiting ones. A viewer waiting for PACS may send
// nothing for a long time, and this keeps endIdleSessions() from taking it for idle.
bool RemoteAccessServer::hasRetrieveFor(const RemoteAccessSession* session) const
{
    if (activeRetrieveSession == session)
        return true;
    return std::any_of(retrieveQueue.cbegin(), retrieveQueue.cend(),
                       [session](const QueuedRetrieve& q) { return q.session == session; });
}

// nowMs must come from RemoteAccessSession::clockMs(), the clock the timer passes in, to be
// comparable with lastActivityMs().
void RemoteAccessServer::endIdleSessions(qint64 nowMs)
{
    // Works on a copy, because ending a session can lead to onSessionFinished(), which removes it
    // from the list being walked.
    const QList<RemoteAccessSession*> live = sessions;
    for (RemoteAccessSession* s : live) {
        if (s->hasWork() || hasRetrieveFor(s) || nowMs - s->lastActivityMs() < kSessionIdleMs)
            continue;
        s->endIdle(QStringLiteral("Соединение закрыто: запросов не было дольше %1 мин.").arg(kSessionIdleMs / 60000));
    }
}

// Gives five identifiers, one for each listening slot: "room" becomes room, room-w0, room-w1,
// room-w2 and room-w3. A blank host name falls back to "primary".
QStringList RemoteAccessServer::tunnelIds(const QString& hostId)
{
    QString base = hostId.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("primary");
    QStringList ids{base};
    for (int i = 0; i < 4; ++i)
        ids << QStringLiteral("%1-w%2").arg(base).arg(i);
    return ids;
}

// The newline keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would give the
// same digest.
QString RemoteAccessServer::currentCode() const
{
    // Only compared, never shown or sent: a digest keeps the secrets out of the table.
    return QString::fromLatin1(
        QCryptographicHash::hash((token + QLatin1Char('\n') + accessKey).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString RemoteAccessServer::activePrefix() const
{
    return sessions.isEmpty() ? QString() : QStringLiteral("Активных подключений: %1. ").arg(sessions.size());
}

void RemoteAccessServer::start(const QString& host, int port, const QString& token_, const QString& accessKey_,
                               const QString& fingerprint, const QString& hostId)
{
    // Restarting is allowed: stop() closes the old tunnels and raises the generation before the
    // new settings are stored, so clearing the listener list below loses no open tunnel.
    stop();
    relayHost = host;
    relayPort = port;
    token = token_;
    accessKey = accessKey_;
    certFingerprint = fingerprint;
    running = true;
    listeners.clear();
    // The slots are all made before the first is opened, as openListener() and its callbacks refer
    // to them by index.
    for (const QString& id : tunnelIds(hostId))
        listeners.append({id, nullptr});
    for (int i = 0; i < listeners.size(); ++i)
        openListener(i);
    if (!cleanupTimer) {
        cleanupTimer = new QTimer(this);
        connect(cleanupTimer, &QTimer::timeout, this, [this] { cleanupCaches(QDateTime::currentDateTime()); });
    }
    cleanupTimer->start(kCleanupIntervalMs);
    // If stop() or another start() comes within the 30 seconds, the numbers differ and this first
    // pass is skipped.
    const quint64 gen = generation;
    QTimer::singleShot(kFirstCleanupMs, this, [this, gen] {
        if (running && gen == generation)
            cleanupCaches(QDateTime::currentDateTime());
    });
}

// Leaves the sessions and the retrieval queue alone. With running cleared, openListener() refuses
// to open anything until the next start().
void RemoteAccessServer::stop()
{
    running = false;
    ++generation;
    for (auto& slot : listeners) {
        if (RemoteTunnelSocket* t = std::exchange(slot.second, nullptr)) {
            // Disconnected before it is closed, so that closing it is not taken for a failed
            // connection and followed by a reconnect.
            t->disconnect(this);
            t->close();
            t->deleteLater();
        }
    }
    if (cleanupTimer)
        cleanupTimer->stop();
}

void RemoteAccessServer::stopAndDisconnectAll()
{
    stop();
    // A copy, since closing a connection can remove the session from the list through
    // onSessionFinished().
    const QList<RemoteAccessSession*> live = sessions;
    for (RemoteAccessSession* s : live)
        s->closeConnection();
}

// Does nothing if the slot already has a tunnel, so callers must empty it first to get a new one.
void RemoteAccessServer::openListener(int slotIndex)
{
    if (!running || slotIndex < 0 || slotIndex >= listeners.size() || listeners[slotIndex].second)
        return;
    auto* tunnel = new RemoteTunnelSocket(this);
    listeners[slotIndex].second = tunnel;
    connect(tunnel, &RemoteTunnelSocket::connectedToPeer, this, [this, slotIndex, tunnel] {
        // Signals count only while the slot still holds this very tunnel; one that has been
        // replaced or handed over is ignored.
        if (slotIndex < listeners.size() && listeners[slotIndex].second == tunnel)
            onListenerConnectedToPeer(slotIndex);
    });
    connect(tunnel, &RemoteTunnelSocket::connectionFailed, this, [this, slotIndex, tunnel](const QString& reason) {
        if (slotIndex < listeners.size() && listeners[slotIndex].second == tunnel)
            onListenerConnectionFailed(slotIndex, reason);
    });
    // Only the first slot reports, otherwise the same status would be sent once for each of the
    // five.
    if (slotIndex == 0)
        emit statusChanged(activePrefix() + QStringLiteral("Ожидание удалённого подключения…"));
    tunnel->open(relayHost, relayPort, listeners[slotIndex].first, token, accessKey, certFingerprint);
}

void RemoteAccessServer::onListenerConnectedToPeer(int slotIndex)
{
    // The tunnel leaves its slot here and now belongs to the session or the refusal. The slot must
    // be empty before openListener(), which would otherwise return without opening anything.
    RemoteTunnelSocket* tunnel = std::exchange(listeners[slotIndex].second, nullptr);
    // From here on the listener's handlers must not react to this tunnel; a later drop concerns
    // the session or refuseViewer().
    tunnel->disconnect(this);
    const QString refusal = admissionRefusal();
    if (!refusal.isEmpty()) {
        qCWarning(lcHost).noquote() << "RemoteAccessServer: подключение отклонено:" << refusal;
        refuseViewer(tunnel, refusal);
        // The identifier goes back to listening at once, so a refused viewer does not block it for
        // the next one.
        openListener(slotIndex);
        return;
    }
    auto* session = new RemoteAccessSession(tunnel, database, this, this);
    connect(session, &RemoteAccessSession::finished, this, &RemoteAccessServer::onSessionFinished);
    sessions.append(session);
    // Stores the code in force at admission, which admissionRefusal() counts; onSessionFinished()
    // must remove the entry again or the place would stay taken.
    sessionCodes.insert(session, currentCode());
    if (!idleTimer) {
        idleTimer = new QTimer(this);
        connect(idleTimer, &QTimer::timeout, this, [this] { endIdleSessions(RemoteAccessSession::clockMs()); });
        idleTimer->start(kIdleCheckMs);
    }
    emit statusChanged(QStringLiteral("Удалённый клиент подключен (активных: %1)").arg(sessions.size()));
    openListener(slotIndex);
}

// The failed tunnel is dropped at once, but the slot stays empty for kReconnectMs before the next
// try. A stop() or restart in between changes the generation, and the delayed call then does
// nothing.
void RemoteAccessServer::onListenerConnectionFailed(int slotIndex, const QString& reason)
{
    if (RemoteTunnelSocket* t = std::exchange(listeners[slotIndex].second, nullptr)) {
        t->disconnect(this);
        t->close();
        t->deleteLater();
    }
    if (slotIndex == 0)
        emit statusChanged(activePrefix() + QStringLiteral("Переподключение к серверу… (%1)").arg(reason));
    const quint64 gen = generation;
    QTimer::singleShot(kReconnectMs, this, [this, slotIndex, gen] {
        if (gen == generation)
            openListener(slotIndex);
    });
}

void RemoteAccessServer::onSessionFinished(RemoteAccessSession* session)
{
    // Only the link to the session is cut. The retrieval itself goes on and retrieveBusy stays
    // set, so the next one does not start until onRetrieveFinished().
    if (activeRetrieveSession == session) {
        activeRetrieveSession = nullptr;
        activeRetrieveStudyUid.clear();
    }
    // Its waiting requests go as well, also behind its running one: no one would hear of them.
    const auto first = std::find_if(retrieveQueue.begin(), retrieveQueue.end(),
                                    [session](const QueuedRetrieve& q) { return q.session == session; });
    if (first != retrieveQueue.end()) {
        // Places before the first removed request do not change, so only those from there on are
        // told anew. With B, A, C, A waiting and A leaving, from is 1: B stays first without a
        // message and C hears that it is now second.
        const int from = int(first - retrieveQueue.begin());
        retrieveQueue.erase(std::remove_if(retrieveQueue.begin() + from, retrieveQueue.end(),
                                           [session](const QueuedRetrieve& q) { return q.session == session; }),
                            retrieveQueue.end());
        notifyQueuePositions(from);
    }
    sessions.removeAll(session);
    sessionCodes.remove(session);
    // Deleted later rather than here, because this slot is called from the session's own signal.
    session->deleteLater();
    emit statusChanged(QStringLiteral("Клиент отключился (активных: %1)").arg(sessions.size()));
}

// Returns true if the retrieval was started or queued. On false the request is over, and the
// session has already had the reason through retrieveFinished().
bool RemoteAccessServer::enqueueRetrieve(RemoteAccessSession* session, int serverIndex, const QString& studyUid)
{
    if (!retrieveBusy)
        return startRetrieve(session, serverIndex, studyUid);
    // The session's running retrieval is not counted, only its waiting ones.
    const auto mine = std::count_if(retrieveQueue.cbegin(), retrieveQueue.cend(),
                                    [session](const QueuedRetrieve& q) { return q.session == session; });
    if (mine >= kMaxQueuedRetrievesPerSession) {
        session->retrieveFinished(false,
                                  QStringLiteral("Слишком много загрузок с PACS от этого подключения: в очереди уже "
                                                 "%1 — дождитесь их завершения.")
                                      .arg(mine),
                                  studyUid, 0);
        return false;
    }
    if (retrieveQueue.size() >= kMaxQueuedRetrieves) {
        session->retrieveFinished(false,
                                  QStringLiteral("Очередь загрузок с PACS на удалённом компьютере заполнена (%1 "
                                                 "запросов) — повторите позже.")
                                      .arg(retrieveQueue.size()),
                                  studyUid, 0);
        return false;
    }
    retrieveQueue.append({session, serverIndex, studyUid});
    // The place is counted from 1, so after appending it equals the queue's length.
    session->sendRetrieveQueued(int(retrieveQueue.size()));
    return true;
}

bool RemoteAccessServer::startRetrieve(RemoteAccessSession* session, int serverIndex, const QString& studyUid)
{
    // Loaded afresh for each retrieval: the index was chosen when the request was made, and the
    // list of servers may have changed while it waited.
    const pacs::Config config = pacs::loadConfig();
    if (serverIndex < 0 || serverIndex >= config.servers.size()) {
        if (session)
            session->retrieveFinished(false,
                                      QStringLiteral("PACS-сервер с этим номером больше не настроен на удалённом "
                                                     "компьютере (конфигурация изменилась, пока запрос ждал в "
                                                     "очереди)."),
                                      studyUid, 0);
        return false;
    }
    if (!retrieveCoordinator) {
        retrieveCoordinator = new pacs::PacsOpenCoordinator(database, this);
        connect(retrieveCoordinator, &pacs::PacsOpenCoordinator::fileReceived, this,
                &RemoteAccessServer::onRetrieveProgress);
        connect(retrieveCoordinator, &pacs::PacsOpenCoordinator::finished, this,
                &RemoteAccessServer::onRetrieveFinished);
    }
    // Set before the coordinator starts, so that a result reported from within start() would find
    // the right session and not be overwritten afterwards.
    retrieveBusy = true;
    activeRetrieveSession = session;
    activeRetrieveStudyUid = studyUid;
    retrieveCoordinator->start(config.servers.at(serverIndex), config, studyUid,
                               pacs::PacsOpenCoordinator::downloadFolderFor(studyUid),
                               pacs::PacsOpenCoordinator::ImportOnly);
    return true;
}

void RemoteAccessServer::onRetrieveProgress(int received)
{
    // Empty when the viewer left during the retrieval; the count then goes to no one.
    if (activeRetrieveSession)
        activeRetrieveSession->sendRetrieveProgress(received);
}

void RemoteAccessServer::onRetrieveFinished(bool ok, const QString& message, int received)
{
    // Session and study are copied and the shared fields cleared before anyone is told, so the
    // server already counts as free when the session hears the result.
    QPointer<RemoteAccessSession> session = activeRetrieveSession;
    const QString uid = activeRetrieveStudyUid;
    activeRetrieveSession = nullptr;
    activeRetrieveStudyUid.clear();
    retrieveBusy = false;
    if (session)
        session->retrieveFinished(ok, message, uid, received);
    if (!retrieveQueue.isEmpty()) {
        const QueuedRetrieve next = retrieveQueue.takeFirst();
        // The queue is one shorter now, so those still waiting each move up by one and are told
        // before the next retrieval begins.
        notifyQueuePositions(0);
        startRetrieve(next.session, next.serverIndex, next.studyUid);
    }
}

void RemoteAccessServer::notifyQueuePositions(int from)
{
    for (int i = from; i < retrieveQueue.size(); ++i)
        if (retrieveQueue.at(i).session)
            retrieveQueue.at(i).session->sendRetrieveQueued(i + 1);
}

// The transfer cache goes by age alone and is tidied even when the database cannot answer; the
// PACS downloads also need the list of known studies.
void RemoteAccessServer::cleanupCaches(const QDateTime& now)
{
    remoteproto::removeOldFolders(remoteproto::transferCacheRoot(), kTransferCacheAgeMs, now);
    QSet<QString> known;
    if (!database->allStudyUids(&known))
        return; // the archive did not answer: imported studies' folders could look orphaned
    // The predicate is true for a folder named after a study in the database, which sets imported
    // studies apart from leftovers of retrievals that never got that far.
    remoteproto::removeOldFolders(remoteproto::pacsDownloadsRoot(), kDownloadAgeMs, now,
                                  [&known](const QString& name) { return known.contains(name); });
}
