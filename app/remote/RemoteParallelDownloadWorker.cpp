/*
 * Downloads one range of a study's files in index order over a single client, blocking its thread
 * until the range ends. plan() splits a study into such ranges, and each range's bounds and
 * connection id suit one worker's constructor. run() connects, skips files already marked
 * complete, and retries the others, reconnecting when the link has dropped. The first file that
 * exhausts its tries ends the whole range. Every way out of run() emits finished(), after
 * fileFailed() when something went wrong.
 */
#include "remote/RemoteParallelDownloadWorker.h"

#include "remote/RemoteAccessClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <memory>

Q_LOGGING_CATEGORY(lcRemoteDownload, "quarnelwick.remote.download")

namespace {
constexpr int kConnectMs = 15000;
constexpr int kDownloadMs = 30000;
} // namespace

RemoteParallelDownloadWorker::RemoteParallelDownloadWorker(const QString& host, int port, const QString& token,
                                                           const QString& accessKey, const QString& certFingerprint,
                                                           const QString& studyUid,
                                                           const QString& destDir, int firstIndex, int endIndex,
                                                           const QString& connectionId, QObject* parent)
    : QObject(parent)
    , host(host)
    , port(port)
    , token(token)
    , accessKey(accessKey)
    , certFingerprint(certFingerprint)
    , studyUid(studyUid)
    , destDir(destDir)
    , firstIndex(firstIndex)
    , endIndex(endIndex)
    , connectionId(connectionId)
{
}

QList<RemoteParallelDownloadWorker::Range> RemoteParallelDownloadWorker::plan(int fileCount, const QString& nodeId)
{
    QList<Range> ranges;
    if (fileCount <= 0)
        return ranges;
    const QString node = nodeId.trimmed().isEmpty() ? QStringLiteral("primary") : nodeId.trimmed();
    // Never more ranges than files, so none is empty: three files give three ranges of one.
    const int count = qMin(fileCount, kWorkers);
    const int q = fileCount / count;
    const int r = fileCount % count;
    int start = 0;
    for (int i = 0; i < count; ++i) {
        // The first r ranges take one extra file. Ten files over four workers give q = 2 and r =
        // 2, hence 0-3, 3-6, 6-8 and 8-10, ends exclusive.
        const int end = start + q + (i < r ? 1 : 0);
        ranges.append({start, end, QStringLiteral("%1-w%2").arg(node).arg(i)});
        start = end;
    }
    return ranges;
}

void RemoteParallelDownloadWorker::requestStop()
{
    // Has to be called directly from another thread: run() does not return to its event loop, so a
    // queued call would arrive only after the work is over. The flag is atomic for that reason.
    stopRequested.exchange(true);
}

void RemoteParallelDownloadWorker::run()
{
    // Created here rather than in the constructor, so the client belongs to the thread that run()
    // executes on.
    auto client = std::make_unique<RemoteAccessClient>();
    QString lastError;
    bool connected = false;
    for (int attempt = 0; attempt < 3 && !connected; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kPauseMs);
        connected =
            client->connectToHost(host, port, token, accessKey, certFingerprint, &lastError, kConnectMs, connectionId);
    }
    if (!connected) {
        emit fileFailed(QStringLiteral("не удалось подключиться: %1").arg(lastError));
        emit finished();
        return;
    }
    const QDir dir(destDir);
    for (int index = firstIndex; index < endIndex && !stopRequested.load(); ++index) {
        const QString dataPath = dir.filePath(QStringLiteral("%1.dcm").arg(index));
        const QString markerPath = dir.filePath(QStringLiteral("%1.dcm.done").arg(index));
        // Only marker and data file together count as complete; such a file is reported as
        // downloaded without being requested again.
        if (QFile::exists(markerPath)) {
            if (QFile::exists(dataPath)) {
                emit fileDownloaded(index, dataPath);
                continue;
            }
            // A marker without its file proves nothing: fetch the file again.
            QFile::remove(markerPath);
        }
        lastError.clear();
        bool done = false;
        for (int attempt = 1; !done; ++attempt) {
            if (attempt > kTries || stopRequested.load()) {
                emit fileFailed(QStringLiteral("файл %1: %2").arg(index).arg(lastError));
                emit finished();
                return;
            }
            if (attempt > 1) {
                QThread::msleep(kPauseMs);
                // A failed reconnect uses up one of the kTries attempts, since continue goes
                // through ++attempt.
                if (!client->isConnected()
                    && !client->connectToHost(host, port, token, accessKey, certFingerprint, &lastError, kConnectMs,
                                              connectionId))
                    continue;
            }
            done = client->downloadFile(studyUid, index, dataPath, {}, &lastError, kDownloadMs);
        }
        // Written only after downloadFile succeeded, so an interrupted download leaves no marker.
        // If the marker cannot be created, the file is still reported now, but a later run will
        // request it again.
        QFile marker(markerPath);
        if (!marker.open(QIODevice::WriteOnly))
            qCWarning(lcRemoteDownload) << "RemoteParallelDownloadWorker: не удалось создать файл-маркер"
                                        << QFileInfo(markerPath).fileName();
        marker.close();
        emit fileDownloaded(index, dataPath);
    }
    emit finished();
}
