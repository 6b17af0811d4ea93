/*
 * Talks to a remote host through one RemoteTunnelSocket, sending JSON requests and turning the
 * answers into study lists, PACS results and files on disk. A call blocks its caller but spins a
 * local QEventLoop until an answer, a disconnection or a timer ends it, so other events of the
 * thread still run meanwhile. connectToHost has to come first: it creates the tunnel and stores
 * the parameters ensureCleanTunnel needs to open it again. A download given up while the host may
 * still be sending sets needsReopen, which makes the next request start on a fresh tunnel.
 */
#include "remote/RemoteAccessClient.h"

#include "pacs/PacsUid.h"
#include "remote/RemoteTunnelSocket.h"
#include "remote/remoteprotocol.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

namespace {

const QString kNoConnection = QStringLiteral("нет соединения");
const QString kBadReply = QStringLiteral("некорректный ответ сервера");

// Callers may pass a null error when they do not want the reason.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Bytes that are not a JSON object give an empty object, whose "type" reads as an empty string and
// so matches no expected reply. isObject is for callers that must tell this from a real object
// lacking the field.
QJsonObject parseObject(const QByteArray& bytes, bool* isObject = nullptr)
{
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &perr);
    if (isObject)
        *isObject = perr.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Hashes what a partial file already holds, so that a resumed transfer is checked whole.
bool hashExisting(const QString& path, qint64 size, QCryptographicHash& hash)
{
    if (size <= 0)
        return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Reads blocks of at most 1 MiB, so a large partial file is not loaded whole: 2.5 MiB takes
    // reads of 1, 1 and 0.5 MiB. A file that ends before size bytes yields an empty block and
    // fails instead of looping forever.
    qint64 left = size;
    while (left > 0) {
        const QByteArray block = f.read(qMin<qint64>(left, 1 << 20));
        if (block.isEmpty())
            return false;
        hash.addData(block);
        left -= block.size();
    }
    return true;
}

// Accepts lower-case digits only, so the caller lowers the text first. 64 hex digits are the 32
// bytes of a SHA-256.
bool isSha256Hex(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

// Rounds up, so that a small need is not shown as 0 MB: 1 byte gives 1, 1048576 bytes give 1 and
// 1048577 give 2.
qint64 wholeMegabytes(qint64 bytes)
{
    return bytes <= 0 ? 0 : (bytes + (1 << 20) - 1) >> 20;
}

} // namespace

bool RemoteAccessClient::enoughFreeSpace(qint64 available, qint64 needed, qint64 reserve)
{
    return db::freespace::enough(available, needed, reserve);
}

bool RemoteAccessClient::checkFreeSpace(const QString& path, qint64 needed, QString* error)
{
    // In the message below the need is rounded up and the free space down, so the figures do not
    // make the disk look roomier than it is. A negative amount of free space is shown as 0.
    const qint64 available = db::freespace::available(path);
    if (enoughFreeSpace(available, needed))
        return true;
    setError(error, QStringLiteral("недостаточно места на диске для файла %1: нужно %2 МБ, свободно %3 МБ, "
                                   "а %4 МБ должны оставаться свободными")
                        .arg(QFileInfo(path).fileName())
                        .arg(wholeMegabytes(needed))
                        .arg(available < 0 ? 0 : available >> 20)
                        .arg(kFreeSpaceReserve >> 20));
    return false;
}

RemoteAccessClient::RemoteAccessClient(QObject* parent)
    : QObject(parent)
{
}

RemoteAccessClient::~RemoteAccessClient()
{
    dropTunnel();
}

void RemoteAccessClient::dropTunnel()
{
    if (!tunnel)
        return;
    // A tunnel closed on purpose reports connectionFailed, never disconnectedFromRelay.
    disconnect(tunnel, nullptr, this, nullptr);
    tunnel->close();
    // deleteLater leaves the destruction to the event loop, so a socket that is still delivering a
    // signal is not destroyed under its own call.
    tunnel->deleteLater();
    tunnel = nullptr;
}

// Opens a new tunnel in place of the current one and waits until the peer is connected, the
// attempt fails or timeoutMs runs out. Only the first of these outcomes counts.
bool RemoteAccessClient::connectToHost(const QString& h, int p, const QString& t, const QString& key,
                                       const QString& fp, QString* error, int timeoutMs, const QString& id)
{
    dropTunnel();
    // When ensureCleanTunnel calls, these arguments refer to the members themselves. dropTunnel
    // does not touch them, so each assignment simply keeps its value.
    host = h;
    port = p;
    token = t;
    accessKey = key;
    fingerprint = fp;
    connectionId = id;
    needsReopen = false;
    tunnel = new RemoteTunnelSocket(this);
    connect(tunnel, &RemoteTunnelSocket::disconnectedFromRelay, this, &RemoteAccessClient::disconnectedUnexpectedly);

    // The lambdas below use the loop as their context object, so their connections vanish when it
    // goes out of scope. Without that, a later signal of the surviving tunnel would write to
    // locals that no longer exist.
    QEventLoop loop;
    bool connected = false;
    // quit() does not stop signals already on their way, so this flag keeps a second outcome from
    // overwriting the first.
    bool ended = false;
    QString reason;
    connect(tunnel, &RemoteTunnelSocket::connectedToPeer, &loop, [&] {
        if (ended)
            return;
        ended = connected = true;
        loop.quit();
    });
    connect(tunnel, &RemoteTunnelSocket::connectionFailed, &loop, [&](const QString& r) {
        if (ended)
            return;
        ended = true;
        reason = r;
        loop.quit();
    });
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&] {
        if (ended)
            return;
        ended = timedOut = true;
        loop.quit();
    });
    tunnel->open(h, p, id, t, key, fp);
    timer.start(timeoutMs);
    // open() may report its outcome before it returns. quit() has no effect on a loop that is not
    // running yet, and the timer's handler does nothing once ended is set, so entering exec() then
    // would wait forever.
    if (!ended)
        loop.exec();
    if (connected)
        return true;
    // A late tunnel stays current: it may still reach its peer.
    if (!timedOut)
        setError(error, reason);
    else if (tunnel->sawForeignGreeting())
        // Someone answered, but under another key: the code is not the host's current one.
        setError(error, QStringLiteral("Удалённый компьютер ответил, но шифрованное соединение не установилось: ключ "
                                       "доступа в коде подключения не совпадает с ключом этого компьютера (код "
                                       "устарел после повторной настройки или введён с ошибкой). Попросите владельца "
                                       "узла скопировать новый код подключения в окне «Удалённый доступ»."));
    else
        setError(error, QStringLiteral("Таймаут подключения — сервер не отвечает. Проверьте, что на удалённом "
                                       "компьютере включён приём подключений (\"Удалённый доступ\" → "
                                       "\"Принимать удалённые подключения\"). Проверьте код подключения (ключ "
                                       "доступа)."));
    return false;
}

bool RemoteAccessClient::isConnected() const
{
    return tunnel && tunnel->isPeerReady();
}

// Run before a request is sent, so that chunks left over from an abandoned download are not taken
// for its answer. Without a tunnel it fails, since there may be no parameters to connect with.
bool RemoteAccessClient::ensureCleanTunnel(QString* error, int timeoutMs)
{
    if (!tunnel) {
        setError(error, kNoConnection);
        return false;
    }
    if (!needsReopen)
        return true;
    // Reopening waits 15 seconds at most and does not use up the request's own time: with
    // timeoutMs of 60000 the caller may wait 15000 for the tunnel and then 60000 for the reply.
    return connectToHost(host, port, token, accessKey, fingerprint, error, qMin(timeoutMs, 15000), connectionId);
}

// Sends one frame and returns the next frame that arrives, whatever it holds. Nothing ties a reply
// to its request, so requests must not overlap on one tunnel. An empty result means failure, with
// error already set.
QByteArray RemoteAccessClient::sendRequest(const QByteArray& request, QString* error, int timeoutMs)
{
    if (!ensureCleanTunnel(error, timeoutMs))
        return {};
    QEventLoop loop;
    bool ended = false;
    bool received = false;
    QString reason;
    QByteArray reply;
    connect(tunnel, &RemoteTunnelSocket::frameReceived, &loop, [&](const QByteArray& frame) {
        if (ended)
            return;
        ended = received = true;
        reply = frame;
        loop.quit();
    });
    connect(tunnel, &RemoteTunnelSocket::disconnectedFromRelay, &loop, [&](const QString& r) {
        if (ended)
            return;
        ended = true;
        // An empty reason would read as a timeout below, so a single space stands for a
        // disconnection without one; trimmed() removes it from the message.
        reason = r.isEmpty() ? QStringLiteral(" ") : r;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&] {
        ended = true;
        loop.quit();
    });
    tunnel->sendFrame(request);
    timer.start(timeoutMs);
    loop.exec();
    if (received)
        return reply;
    setError(error, reason.isEmpty() ? QStringLiteral("Нет ответа от сервера (таймаут)")
                                     : QStringLiteral("Соединение прервано: %1").arg(reason.trimmed()));
    return {};
}

namespace {
// Steps 1 to 5 of every plain request: the reply's object when its type is the expected one.
bool readReply(const QByteArray& reply, const QString& expected, QJsonObject* out, QString* error)
{
    // sendRequest has already stored the reason for an empty reply, so error is left as it is.
    if (reply.isEmpty())
        return false;
    const QJsonObject o = parseObject(reply);
    const QString type = str(o, "type");
    // The error type is tested before the expected one, so that the host's own message reaches the
    // user instead of the general text about a bad reply.
    if (type == QLatin1String("error")) {
        setError(error, str(o, "message"));
        return false;
    }
    if (type != expected) {
        setError(error, kBadReply);
        return false;
    }
    *out = o;
    return true;
}
} // namespace

// Fetches the list page by page and hands it over only when complete; after a failure on a later
// page, studies is unchanged. The page, byte and study limits bound what a host can make this side
// hold.
bool RemoteAccessClient::listStudies(QList<StudyInfo>* studies, QString* error, int timeoutMs)
{
    QList<StudyInfo> list;
    qint64 listBytes = 0;
    for (int page = 0;; ++page) {
        if (page >= kMaxStudyPages) {
            setError(error, QStringLiteral("сервер прислал слишком длинный список исследований (более %1 страниц)")
                                .arg(kMaxStudyPages));
            return false;
        }
        // The next page starts after what has been received, not at a multiple of the page size:
        // if the first reply brings 3 studies, the second request asks for offset 3.
        const qint64 offset = list.size();
        const QByteArray reply = sendRequest(compact({{QStringLiteral("type"), QStringLiteral("listStudies")},
                                                      {QStringLiteral("offset"), offset},
                                                      {QStringLiteral("limit"), remoteproto::kStudiesPerPage}}),
                                             error, timeoutMs);
        // Counts the raw replies over all pages, so many moderate pages reach the same limit as
        // one huge page.
        listBytes += reply.size();
        QJsonObject o;
        if (!readReply(reply, QStringLiteral("studies"), &o, error))
            return false;
        const QJsonArray array = o.value(QStringLiteral("studies")).toArray();
        // Counted before any is kept: a page of empty objects costs far more here than on the wire.
        if (listBytes > kMaxStudyListBytes || list.size() + array.size() > kMaxListedStudies) {
            setError(error, QStringLiteral("сервер прислал слишком большой список исследований (более %1 исследований "
                                           "или %2 МБ) — список не принят")
                                .arg(kMaxListedStudies)
                                .arg(kMaxStudyListBytes >> 20));
            return false;
        }
        for (const QJsonValue& v : array) {
            const QJsonObject s = v.toObject();
            list.append({str(s, "uid"), str(s, "patientName"), str(s, "patientId"), str(s, "studyDate"),
                         str(s, "studyDescription"), str(s, "modalities"),
                         s.value(QStringLiteral("seriesCount")).toInt(),
                         s.value(QStringLiteral("instanceCount")).toInt()});
        }
        // A host without pages sends its whole list at once.
        if (!o.contains(QStringLiteral("more")))
            break;
        const bool more = o.value(QStringLiteral("more")).toBool();
        // A page must start where the list stands and a page that promises more must bring some:
        // otherwise the walk would never end or would mix up the list.
        if (qint64(o.value(QStringLiteral("offset")).toDouble(-1)) != offset || (more && array.isEmpty())) {
            setError(error, kBadReply);
            return false;
        }
        if (!more)
            break;
    }
    if (studies)
        *studies = list;
    return true;
}

bool RemoteAccessClient::getFileList(const QString& studyUid, int* count, QString* error, int timeoutMs)
{
    QJsonObject o;
    if (!readReply(sendRequest(compact({{QStringLiteral("type"), QStringLiteral("getFileList")},
                                        {QStringLiteral("studyUid"), studyUid}}),
                               error, timeoutMs),
                   QStringLiteral("fileList"), &o, error))
        return false;
    // Read as a double so that the check sees the number as sent: toInt() would turn 2.5 into its
    // default of 0 and hide the bad reply. A missing count gives 0 files.
    const double n = o.value(QStringLiteral("count")).toDouble(0);
    // Each file becomes one on this disk: a count no study reaches is refused, not fetched.
    if (!(n >= 0) || n > kMaxStudyFiles || n != std::floor(n)) {
        setError(error, QStringLiteral("сервер сообщил недопустимое число файлов исследования: %1 (допустимо не более %2)")
                            .arg(QString::number(n, 'f', 0).left(24))
                            .arg(kMaxStudyFiles));
        return false;
    }
    if (count)
        *count = int(n);
    return true;
}

bool RemoteAccessClient::listPacsServers(QList<PacsServerInfo>* servers, QString* error, int timeoutMs)
{
    QJsonObject o;
    if (!readReply(sendRequest(compact({{QStringLiteral("type"), QStringLiteral("listPacsServers")}}), error,
                               timeoutMs),
                   QStringLiteral("pacsServers"), &o, error))
        return false;
    QList<PacsServerInfo> list;
    for (const QJsonValue& v : o.value(QStringLiteral("servers")).toArray()) {
        const QJsonObject s = v.toObject();
        // A server without an index gets -1, so it is not mistaken for the one at position 0.
        list.append({s.value(QStringLiteral("index")).toInt(-1), str(s, "name")});
    }
    if (servers)
        *servers = list;
    return true;
}

bool RemoteAccessClient::pacsFind(int serverIndex, const QString& patientName, const QString& patientId,
                                  const QString& modality, const QString& dateFrom, const QString& dateTo,
                                  QList<PacsStudyInfo>* results, QString* error, int timeoutMs)
{
    QJsonObject o;
    const QJsonObject request{{QStringLiteral("type"), QStringLiteral("pacsFind")},
                              {QStringLiteral("serverIndex"), serverIndex},
                              {QStringLiteral("patientName"), patientName},
                              {QStringLiteral("patientId"), patientId},
                              {QStringLiteral("modality"), modality},
                              {QStringLiteral("dateFrom"), dateFrom},
                              {QStringLiteral("dateTo"), dateTo}};
    if (!readReply(sendRequest(compact(request), error, timeoutMs), QStringLiteral("pacsResults"), &o, error))
        return false;
    QList<PacsStudyInfo> list;
    for (const QJsonValue& v : o.value(QStringLiteral("results")).toArray()) {
        const QJsonObject s = v.toObject();
        // The series and instance counts are kept as text here, unlike in listStudies; a JSON
        // number in these two fields would come out empty.
        list.append({str(s, "uid"), str(s, "patientName"), str(s, "patientId"), str(s, "studyDate"),
                     str(s, "studyDescription"), str(s, "modalities"), str(s, "numberOfSeries"),
                     str(s, "numberOfInstances")});
    }
    if (results)
        *results = list;
    return true;
}

// Fetches one file, resuming from whatever localPath already holds. The first frame must be a JSON
// header with size, offset and SHA-256; the frames after it are raw bytes, appended until the size
// is reached. The file is then kept only if the hash over old and new bytes matches. An
// interruption keeps the partial file for the next call, while a refused header or wrong content
// removes it.
bool RemoteAccessClient::downloadFile(const QString& studyUid, int index, const QString& localPath,
                                      const std::function<void(qint64, qint64)>& progress, QString* error,
                                      int timeoutMs)
{
    if (!pacsuid::isDicomUid(studyUid)) {
        setError(error, pacsuid::badUidText(studyUid));
        return false;
    }
    // Done before the file is opened, so a failed reopening does not leave an empty file behind.
    if (!ensureCleanTunnel(error, timeoutMs))
        return false;
    const QFileInfo info(localPath);
    const qint64 localSize = info.exists() ? info.size() : 0;
    QFile file(localPath);
    // Unbuffered, so that a failed write is seen at the frame that failed, not at close.
    const QIODevice::OpenMode mode = (localSize > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)
                                     | QIODevice::Unbuffered;
    if (!file.open(mode)) {
        setError(error, QStringLiteral("не удалось открыть локальный файл %1").arg(localPath));
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The outcome is not acted on until the end: if the old bytes could not be read, the final
    // check fails and the file is removed.
    const bool hashed = hashExisting(localPath, localSize, hash);

    qint64 total = -1;
    // Counts bytes on disk, not bytes received in this call: resuming at 300 of 1000 starts it at
    // 300, so the progress shown carries on from there.
    qint64 present = localSize;
    qint64 spaceCheckedAt = localSize;
    QString expectedSha;
    bool headerReceived = false;
    bool failed = false;
    bool discard = false;
    bool ended = false;
    QString failure;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    // Ends the wait with a reason. drop asks for the partial file to be removed; streamLeft says
    // that frames of this file may still arrive. Both flags can only be raised here, not cleared.
    auto fail = [&](const QString& text, bool drop, bool streamLeft) {
        failed = true;
        discard = discard || drop;
        failure = text;
        // The host may still be sending this file; those chunks must not answer the next call.
        needsReopen = needsReopen || streamLeft;
        ended = true;
        loop.quit();
    };
    connect(&idle, &QTimer::timeout, &loop, [&] {
        if (!ended)
            fail(QStringLiteral("таймаут при скачивании файла"), false, true);
    });
    connect(tunnel, &RemoteTunnelSocket::frameReceived, &loop, [&](const QByteArray& frame) {
        if (ended)
            return;
        // Each frame restarts the timer, so timeoutMs limits the silence between frames and not
        // the length of the whole transfer.
        idle.start(timeoutMs);
        if (!headerReceived) {
            bool isObject = false;
            const QJsonObject o = parseObject(frame, &isObject);
            const QString type = str(o, "type");
            if (!isObject) {
                fail(QStringLiteral("некорректный заголовок файла"), true, true);
            } else if (type == QLatin1String("error")) {
                // An error reply means that no chunks follow, so the tunnel stays usable. The
                // local file is removed even if it held bytes from an earlier call.
                fail(str(o, "message"), true, false);
            } else if (type == QLatin1String("fileHeader")) {
                const QJsonValue sizeValue = o.value(QStringLiteral("sizeBytes"));
                // A JSON number is a double, exact for every whole number up to about 9.007e15.
                // The limit below stays under that, so the conversion to qint64 loses nothing.
                const double announced = sizeValue.toDouble(-1);
                const qint64 hostOffset = qint64(o.value(QStringLiteral("offset")).toDouble());
                expectedSha = str(o, "sha256").toLower();
                // Without a size there is no end to the file, without a hash no proof of it.
                if (!sizeValue.isDouble() || !(announced >= 0) || announced > 9.0e15
                    || announced != std::floor(announced) || !isSha256Hex(expectedSha)) {
                    fail(QStringLiteral("сервер не сообщил размер или контрольную сумму файла %1 — файл не принят")
                             .arg(index),
                         true, true);
                    return;
                }
                total = qint64(announced);
                QString spaceError;
                // Bytes are appended, so the host must start exactly where the file ends. With
                // 1000 bytes here and an answer of offset 0, the start would be written twice. A
                // host offset at or past the total leaves nothing to send, so the tunnel need not
                // be reopened.
                if (hostOffset != localSize) {
                    fail(QStringLiteral("сервер вернул другую позицию файла (%1 вместо %2) — докачка невозможна")
                             .arg(hostOffset)
                             .arg(localSize),
                         true, hostOffset < total);
                } else if (!checkFreeSpace(localPath, total - present, &spaceError)) {
                    fail(spaceError, true, present < total);
                } else {
                    headerReceived = true;
                    // Nothing is left to receive when the file is empty or an earlier call already
                    // stored it all. Waiting for a chunk would end in a timeout; the hash is still
                    // checked after the loop.
                    if (present >= total) {
                        ended = true;
                        loop.quit();
                    }
                }
            } else {
                fail(QStringLiteral("неожиданный ответ вместо заголовка файла"), true, true);
            }
            return;
        }
        // Checked before writing, so the file cannot grow past its announced size: at 900 of 1000
        // bytes, a frame of 200 is refused whole.
        if (present + frame.size() > total) {
            fail(kBadReply, true, true);
            return;
        }
        const qint64 written = file.write(frame);
        if (written > 0) {
            present += written;
            // Only what reached the disk is hashed and counted. If 600 of 1000 bytes are written,
            // present grows by 600, in step with the file size the next call resumes from.
            hash.addData(frame.left(int(written)));
        }
        if (written != frame.size()) {
            // The file keeps the bytes truly written; a later call resumes from there.
            fail(QStringLiteral("не удалось записать локальный файл %1: %2").arg(localPath, file.errorString()), false,
                 present < total);
            return;
        }
        // Others may fill the disk while the file streams: look again now and then.
        if (present - spaceCheckedAt >= kFreeSpaceRecheckBytes) {
            spaceCheckedAt = present;
            QString spaceError;
            if (!checkFreeSpace(localPath, total - present, &spaceError)) {
                fail(spaceError, true, present < total);
                return;
            }
        }
        if (progress)
            progress(present, total);
        if (present >= total) {
            ended = true;
            loop.quit();
        }
    });
    connect(tunnel, &RemoteTunnelSocket::disconnectedFromRelay, &loop, [&](const QString& reason) {
        // The partial file is kept. An empty reason is replaced after the loop by the text saying
        // that a retry continues from here.
        if (!ended)
            fail(reason, false, false);
    });
    tunnel->sendFrame(compact({{QStringLiteral("type"), QStringLiteral("getFile")},
                               {QStringLiteral("studyUid"), studyUid},
                               {QStringLiteral("index"), index},
                               {QStringLiteral("offset"), localSize}}));
    idle.start(timeoutMs);
    loop.exec();
    // Closed before the possible removal below, because Windows does not delete a file that is
    // still open.
    file.close();

    if (!failed && headerReceived && present >= total) {
        // Complete by size; complete in fact only when the bytes are the host's.
        if (hashed && hash.result().toHex() == expectedSha.toLatin1())
            return true;
        failure = QStringLiteral("файл %1 пришёл повреждённым (контрольная сумма не совпала) — он будет скачан заново")
                      .arg(index);
        discard = true;
    } else if (!failed) {
        failure = QStringLiteral("Таймаут при скачивании файла");
    }
    if (failure.isEmpty())
        failure = QStringLiteral("соединение прервано во время скачивания — частично скачанный файл сохранён, "
                                 "повторная попытка продолжит с этого места.");
    if (discard)
        QFile::remove(localPath);
    setError(error, failure);
    return false;
}

// Asks the remote host to fetch a study from one of its PACS servers and waits for the word that
// it is done. No file arrives through this call; it only passes on the queue position and the
// received count, and either callback may be empty.
bool RemoteAccessClient::pacsRetrieve(int serverIndex, const QString& studyUid, const std::function<void(int)>& progress,
                                      QString* error, int watchdogTimeoutMs, const std::function<void(int)>& queued)
{
    if (!ensureCleanTunnel(error, watchdogTimeoutMs))
        return false;
    QEventLoop loop;
    // finished says that the wait is over for whatever reason, done that it ended well; the return
    // value depends on done alone.
    bool done = false;
    bool finished = false;
    QString failure;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, &loop, [&] {
        if (finished)
            return;
        finished = true;
        failure = QStringLiteral("сервер долго не отвечает — возможно, зависший PACS-запрос");
        loop.quit();
    });
    connect(tunnel, &RemoteTunnelSocket::frameReceived, &loop, [&](const QByteArray& frame) {
        if (finished)
            return;
        // Queue and progress messages restart the watchdog, so a long retrieval may take far more
        // than watchdogTimeoutMs as long as the host keeps reporting. Frames of an unknown type
        // restart it too and are otherwise ignored.
        watchdog.start(watchdogTimeoutMs);
        const QJsonObject o = parseObject(frame);
        const QString type = str(o, "type");
        if (type == QLatin1String("pacsRetrieveQueued")) {
            if (queued)
                queued(o.value(QStringLiteral("position")).toInt());
        } else if (type == QLatin1String("pacsRetrieveProgress")) {
            if (progress)
                progress(o.value(QStringLiteral("received")).toInt());
        } else if (type == QLatin1String("pacsRetrieveDone")) {
            done = finished = true;
            loop.quit();
        } else if (type == QLatin1String("error")) {
            failure = str(o, "message");
            finished = true;
            loop.quit();
        }
    });
    connect(tunnel, &RemoteTunnelSocket::disconnectedFromRelay, &loop, [&](const QString& reason) {
        if (finished)
            return;
        failure = reason;
        finished = true;
        loop.quit();
    });
    tunnel->sendFrame(compact({{QStringLiteral("type"), QStringLiteral("pacsRetrieve")},
                               {QStringLiteral("serverIndex"), serverIndex},
                               {QStringLiteral("studyUid"), studyUid}}));
    watchdog.start(watchdogTimeoutMs);
    loop.exec();
    if (done)
        return true;
    // The general text covers an error message or a disconnection reason that came empty.
    setError(error, failure.isEmpty() ? QStringLiteral("не удалось получить исследование с PACS удалённого компьютера")
                                      : failure);
    return false;
}
