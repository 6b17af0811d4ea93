#include "remote/RemoteAccessSession.h"
#include "remote/RemoteAccessServer.h"
#include "remote/RemoteTunnelSocket.h"
#include "remote/remoteprotocol.h"

#include "db/Database.h"
#include "pacs/PacsClient.h"
#include "pacs/PacsUid.h"
#include "pacs/pacs.h"
#include "services/jobs.h"

#include <QDir>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QThreadPool>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSession, "quarnelwick.remote.session")

namespace {
QString str(const QJsonObject& o, const char* member)
{
    return o.value(QLatin1String(member)).toString();
}
// Frames the tunnel may hold for this session at a time while a file streams.
constexpr int kChunksInFlight = 4;
constexpr qint64 kRateWindowMs = 1000;

const QString kBadRequest = QStringLiteral("некорректный запрос");
const QString kTooManyRequests =
    QStringLiteral("слишком много запросов: сервер ещё отвечает на предыдущие, запрос отклонён");

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The answers below run on pool threads: each opens the archive file through a connection of its
// own, as every reader off the GUI thread does.
bool openArchive(db::Database& reader, const QString& archivePath, QString* error)
{
    if (reader.openForReading(archivePath))
        return true;
    *error = QStringLiteral("не удалось открыть архив: %1").arg(reader.lastError());
    return false;
}

// "listStudies".
QByteArray studiesAnswer(const QString& archivePath, const QJsonObject& request)
{
    db::Database reader;
    QString error;
    if (!openArchive(reader, archivePath, &error))
        return compact(remoteproto::errorObject(error));
    return compact(remoteproto::studiesPage(reader, request));
}

// "getFileList".
QByteArray fileListAnswer(const QString& archivePath, const QString& uid)
{
    db::Database reader;
    QString error;
    if (!openArchive(reader, archivePath, &error))
        return compact(remoteproto::errorObject(error));
    return compact({{QStringLiteral("type"), QStringLiteral("fileList")},
                    {QStringLiteral("studyUid"), uid},
                    {QStringLiteral("count"), int(reader.instanceFilePathsForStudy(uid).size())}});
}

// "listPacsServers".
QByteArray pacsServersAnswer()
{
    const pacs::Config config = pacs::loadConfig();
    QJsonArray servers;
    for (int i = 0; i < config.servers.size(); ++i) {
        const pacs::ServerEntry& s = config.servers.at(i);
        // A DICOMweb node has no host: its URL names it.
        const QString address = s.isDicomWeb() ? s.web.baseUrl : s.host;
        servers.append(QJsonObject{{QStringLiteral("index"), i},
                                   {QStringLiteral("name"), s.description.isEmpty() ? address : s.description}});
    }
    return compact({{QStringLiteral("type"), QStringLiteral("pacsServers")}, {QStringLiteral("servers"), servers}});
}

// "getFile" up to the transfer copy: the stored file of that index and its copy, or an error.
struct FileToSend {
    QString error;
    QString stored;
    remoteproto::TransferCopy copy;
};

FileToSend prepareFile(const QString& archivePath, const QString& uid, int index, const QString& folder)
{
    FileToSend out;
    db::Database reader;
    if (!openArchive(reader, archivePath, &out.error))
        return out;
    QStringList paths = reader.instanceFilePathsForStudy(uid);
    // One order for every request, whatever order the archive returns them in.
    std::sort(paths.begin(), paths.end());
    if (index < 0 || index >= paths.size()) {
        out.error = QStringLiteral("некорректный индекс файла: %1").arg(index);
        return out;
    }
    out.stored = paths.at(index);
    out.copy = remoteproto::prepareTransferCopy(out.stored, folder, index);
    if (out.copy.path.isEmpty())
        out.error = QStringLiteral("не удалось подготовить файл к передаче (индекс %1): %2").arg(index).arg(out.copy.error);
    return out;
}
} // namespace

bool RemoteAccessSession::RequestRate::admit(qint64 nowMs)
{
    if (windowStart < 0 || nowMs - windowStart >= kRateWindowMs) {
        windowStart = nowMs;
        taken = 0;
    }
    if (taken >= kMaxRequestsPerSecond)
        return false;
    ++taken;
    return true;
}

qint64 RemoteAccessSession::RequestRate::msUntilNextWindow(qint64 nowMs) const
{
    return std::max<qint64>(1, windowStart + kRateWindowMs - nowMs);
}

qint64 RemoteAccessSession::clockMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

RemoteAccessSession::RemoteAccessSession(RemoteTunnelSocket* tunnel_, db::Database* database_,
                                         RemoteAccessServer* server_, QObject* parent)
    : QObject(parent)
    , tunnel(tunnel_)
    , database(database_)
    , server(server_)
    , archivePath(database_->filePath())
    , lastActivity(clockMs())
{
    rateTimer.setSingleShot(true);
    connect(&rateTimer, &QTimer::timeout, this, &RemoteAccessSession::takeNextRequest);
    tunnel->setParent(this);
    connect(tunnel, &RemoteTunnelSocket::frameReceived, this, &RemoteAccessSession::onFrameReceived);
    connect(tunnel, &RemoteTunnelSocket::disconnectedFromRelay, this, &RemoteAccessSession::onDisconnectedFromRelay);
    // A session closed by its owner hears of its end as a failure.
    connect(tunnel, &RemoteTunnelSocket::connectionFailed, this, &RemoteAccessSession::onDisconnectedFromRelay);
    connect(tunnel, &RemoteTunnelSocket::frameWritten, this, &RemoteAccessSession::onFrameWritten);
}

RemoteAccessSession::~RemoteAccessSession() = default;

void RemoteAccessSession::closeConnection()
{
    tunnel->close();
}

void RemoteAccessSession::endIdle(const QString& message)
{
    sendError(message);
    closeConnection();
}

qint64 RemoteAccessSession::queuedBytes() const
{
    return tunnel->queuedBytes();
}

void RemoteAccessSession::onFrameReceived(const QByteArray& plaintext)
{
    lastActivity = clockMs();
    if (ended)
        return;
    if (waiting.size() >= kMaxWaitingRequests) {
        // The viewer asks one thing at a time; a flood beyond that is dropped, and told so once.
        if (!floodAnswered) {
            floodAnswered = true;
            sendError(kTooManyRequests);
        }
        return;
    }
    waiting.append(plaintext);
    takeNextRequest();
}

void RemoteAccessSession::takeNextRequest()
{
    while (!busy && !ended && !waiting.isEmpty()) {
        // A viewer that does not read its answers gets no more until they have left.
        if (tunnel->queuedBytes() > kMaxQueuedBytes)
            return; // onFrameWritten comes back here
        const qint64 now = clockMs();
        if (!rate.admit(now)) {
            if (!rateTimer.isActive())
                rateTimer.start(int(rate.msUntilNextWindow(now)));
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(waiting.takeFirst());
        floodAnswered = false;
        busy = true;
        if (!doc.isObject()) {
            sendError(kBadRequest);
            busy = false;
            continue;
        }
        handleRequest(doc.object());
    }
}

void RemoteAccessSession::onFrameWritten()
{
    sendNextChunks();
    takeNextRequest();
}

void RemoteAccessSession::requestDone()
{
    busy = false;
    takeNextRequest();
}

void RemoteAccessSession::answerInPool(std::function<QByteArray()> build)
{
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (!ended)
            tunnel->sendFrame(watcher->result());
        requestDone();
    });
    watcher->setFuture(jobs::future(std::move(build), jobs::Lane::Answers));
}

void RemoteAccessSession::handleRequest(const QJsonObject& request)
{
    const QString type = str(request, "type");
    const QString path = archivePath;
    if (type == QLatin1String("listStudies")) {
        answerInPool([path, request] { return studiesAnswer(path, request); });
    } else if (type == QLatin1String("getFileList")) {
        const QString uid = str(request, "studyUid");
        if (!pacsuid::isDicomUid(uid)) {
            sendError(kBadRequest);
            requestDone();
            return;
        }
        answerInPool([path, uid] { return fileListAnswer(path, uid); });
    } else if (type == QLatin1String("getFile")) {
        sendFile(request);
    } else if (type == QLatin1String("listPacsServers")) {
        sendPacsServers();
    } else if (type == QLatin1String("pacsFind")) {
        handlePacsFind(request);
    } else if (type == QLatin1String("pacsRetrieve")) {
        handlePacsRetrieve(request);
        requestDone();
    } else {
        sendError(QStringLiteral("неизвестная команда: %1").arg(type.left(200)));
        requestDone();
    }
}

QString RemoteAccessSession::transferCachePath(const QString& studyUid) const
{
    return QDir(remoteproto::transferCacheRoot()).filePath(studyUid);
}

void RemoteAccessSession::sendFile(const QJsonObject& request)
{
    const QString uid = str(request, "studyUid");
    const int index = remoteproto::readIndex(request, QStringLiteral("index"));
    const qint64 offset = remoteproto::readOffset(request);
    // The UID names a folder: only DICOM UID syntax is taken.
    if (!pacsuid::isDicomUid(uid)) {
        sendError(kBadRequest);
        requestDone();
        return;
    }
    const QString folder = transferCachePath(uid);
    auto* watcher = new QFutureWatcher<FileToSend>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [=] {
        watcher->deleteLater();
        const FileToSend file = watcher->result();
        if (!file.error.isEmpty() || ended) {
            if (!ended)
                sendError(file.error);
            requestDone();
            return;
        }
        startStreaming(uid, index, offset, file.stored, file.copy.path, file.copy.size, file.copy.sha256);
    });
    watcher->setFuture(jobs::future([path = archivePath, uid, index, folder] { return prepareFile(path, uid, index, folder); },
                                    jobs::Lane::Answers));
}

void RemoteAccessSession::startStreaming(const QString& uid, int index, qint64 asked, const QString& stored,
                                         const QString& copyPath, qint64 size, const QString& sha256)
{
    streamFile.setFileName(copyPath);
    if (!streamFile.open(QIODevice::ReadOnly)) {
        sendError(QStringLiteral("не удалось открыть файл на сервере (индекс %1)").arg(index));
        requestDone();
        return;
    }
    size = streamFile.size();
    const qint64 offset = remoteproto::startOffset(asked, size);
    if (offset > 0 && !streamFile.seek(offset)) {
        streamFile.close();
        sendError(QStringLiteral("не удалось перейти к позиции %1 в файле (индекс %2)").arg(offset).arg(index));
        requestDone();
        return;
    }
    qCInfo(lcSession) << "RemoteAccessSession: отправка файла" << index << "(" << size << "байт, с позиции" << offset
                      << ") из" << stored;
    sendJson({{QStringLiteral("type"), QStringLiteral("fileHeader")},
              {QStringLiteral("studyUid"), uid},
              {QStringLiteral("index"), index},
              {QStringLiteral("sizeBytes"), size},
              {QStringLiteral("offset"), offset},
              {QStringLiteral("sha256"), sha256}});
    streamIndex = index;
    streamPosition = offset;
    streamSize = size;
    sendNextChunks();
}

void RemoteAccessSession::sendNextChunks()
{
    if (!streamFile.isOpen())
        return;
    while (tunnel->pendingFrames() < kChunksInFlight && streamPosition < streamSize) {
        const QByteArray chunk = streamFile.read(remoteproto::kChunkSize);
        if (chunk.isEmpty())
            break; // a short copy: the viewer's own time limit ends its wait
        streamPosition += chunk.size();
        tunnel->sendFrame(chunk);
    }
    if (streamPosition >= streamSize || streamFile.atEnd()) {
        qCInfo(lcSession) << "RemoteAccessSession: файл" << streamIndex << "отправлен полностью (" << streamPosition
                          << "/" << streamSize << "байт)";
        streamFile.close();
        requestDone();
    }
}

void RemoteAccessSession::sendPacsServers()
{
    answerInPool(pacsServersAnswer);
}

void RemoteAccessSession::handlePacsFind(const QJsonObject& request)
{
    const pacs::Config config = pacs::loadConfig();
    const int index = remoteproto::readIndex(request, QStringLiteral("serverIndex"));
    if (index < 0 || index >= config.servers.size()) {
        sendError(QStringLiteral("некорректный индекс PACS-сервера: %1").arg(index));
        requestDone();
        return;
    }
    pacs::StudyFilter filter;
    filter.patientName = str(request, "patientName").left(64);
    filter.patientId = str(request, "patientId").left(64);
    filter.modalities = str(request, "modality").left(64);
    filter.dateFrom = str(request, "dateFrom").left(8);
    filter.dateTo = str(request, "dateTo").left(8);
    const pacs::ServerEntry server = config.servers.at(index);
    struct Answer {
        QList<pacs::StudyResult> results;
        QString error;
    };
    auto* watcher = new QFutureWatcher<Answer>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [=] {
        watcher->deleteLater();
        const Answer answer = watcher->result();
        if (answer.error.isEmpty() || !answer.results.isEmpty()) {
            QJsonArray results;
            for (const pacs::StudyResult& r : answer.results)
                results.append(remoteproto::resultObject(r));
            sendJson({{QStringLiteral("type"), QStringLiteral("pacsResults")}, {QStringLiteral("results"), results}});
        } else {
            qCWarning(lcSession).noquote() << "RemoteAccessSession: C-FIND не удался, сервер" << server.host << ":"
                                           << server.port << "AE=" << server.aeTitle << "локальный AE="
                                           << config.localAeTitle << "ошибка:" << answer.error;
            sendError(QStringLiteral("C-FIND (%1:%2, AE %3): %4")
                          .arg(server.host)
                          .arg(server.port)
                          .arg(server.aeTitle, answer.error));
        }
        requestDone();
    });
    watcher->setFuture(jobs::future([server, config, filter] {
        Answer a;
        a.results = pacs::PacsClient::findStudies(server, config, filter, &a.error);
        return a;
    }));
}

void RemoteAccessSession::handlePacsRetrieve(const QJsonObject& request)
{
    const pacs::Config config = pacs::loadConfig();
    const int index = remoteproto::readIndex(request, QStringLiteral("serverIndex"));
    const QString uid = str(request, "studyUid");
    // The UID names the download folder: only DICOM UID syntax is taken.
    if (index < 0 || index >= config.servers.size() || !pacsuid::isDicomUid(uid)) {
        sendError(QStringLiteral("некорректный запрос pacsRetrieve"));
        return;
    }
    server->enqueueRetrieve(this, index, uid);
}

void RemoteAccessSession::retrieveFinished(bool ok, const QString& message, const QString& studyUid, int count)
{
    if (!ok) {
        sendError(message);
        return;
    }
    sendJson({{QStringLiteral("type"), QStringLiteral("pacsRetrieveDone")},
              {QStringLiteral("studyUid"), studyUid},
              {QStringLiteral("receivedFileCount"), count}});
}

void RemoteAccessSession::sendRetrieveProgress(int received)
{
    // Progress is a hint: a viewer that does not read gets the final answer only.
    if (tunnel->queuedBytes() > kMaxQueuedBytes)
        return;
    sendJson({{QStringLiteral("type"), QStringLiteral("pacsRetrieveProgress")}, {QStringLiteral("received"), received}});
}

void RemoteAccessSession::sendRetrieveQueued(int position)
{
    sendJson({{QStringLiteral("type"), QStringLiteral("pacsRetrieveQueued")}, {QStringLiteral("position"), position}});
}

void RemoteAccessSession::sendError(const QString& message)
{
    sendJson(remoteproto::errorObject(message));
}

void RemoteAccessSession::sendJson(const QJsonObject& object)
{
    tunnel->sendFrame(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void RemoteAccessSession::onDisconnectedFromRelay(const QString& reason)
{
    if (ended)
        return;
    ended = true;
    waiting.clear();
    rateTimer.stop();
    streamFile.close();
    qCWarning(lcSession) << "RemoteAccessSession: клиент отключился, причина:" << reason;
    emit finished(this);
}
