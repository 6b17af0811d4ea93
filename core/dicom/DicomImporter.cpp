#include "dicom/DicomImporter.h"

#include "dicom/DicomDir.h"
#include "dicom/SummaryReaderPool.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <condition_variable>
#include <mutex>

namespace dicom {

namespace {
// Keeps the listener's event queue short.
constexpr int kProgressEvery = 25;
// A batch of filesFound goes out when it is this large, or this old.
constexpr int kDeliveryBatch = 64;
constexpr int kDeliveryMs = 20;
} // namespace

// One import's state on the walk's thread: the files handed to the readers, and the results told
// to the listeners in the order the files were handed over.
class DicomImporter::Walk {
public:
    explicit Walk(DicomImporter& importer)
        : q(importer)
    {
    }

    int scanned = 0;
    int found = 0;
    int skipped = 0;
    qint64 submitted = 0;
    // Results delivered from this index on came from the folder walk, not from the DICOMDIR.
    qint64 walkFrom = -1;
    int unlisted = 0;
    bool throughDicomDir = false;

    // Hands a file to the readers once they have room for it, telling the listeners of every
    // file already read on the way.
    void offer(const QString& path, const QString& rootPrefix)
    {
        while (pool.full())
            takeOne(true);
        pool.submit(path, rootPrefix);
        ++submitted;
        while (takeOne(false)) {
        }
    }

    // Every file handed over told, and the last batch sent.
    void finish()
    {
        while (pool.inFlight() > 0)
            takeOne(true);
        if (!batch.isEmpty())
            sendBatch();
    }

private:
    // The oldest result when it is ready (waiting for it when wait is set); a batch that has
    // grown old while waiting goes out meanwhile.
    bool takeOne(bool wait)
    {
        SummaryReaderPool::Result r;
        for (;;) {
            const int waitMs = !wait ? 0 : batch.isEmpty() ? -1 : int(qMax<qint64>(0, kDeliveryMs - batchAge.elapsed()));
            if (pool.take(&r, waitMs))
                break;
            if (!wait || pool.inFlight() == 0)
                return false;
            sendBatch();
        }
        deliver(r);
        return true;
    }

    void deliver(SummaryReaderPool::Result& r)
    {
        const qint64 index = delivered++;
        ++scanned;
        switch (r.verdict) {
        case SummaryReaderPool::Verdict::Ignored:
            ++skipped;
            break;
        case SummaryReaderPool::Verdict::Empty:
            ++skipped;
            emit q.fileSkipped(r.path, QStringLiteral("пустой файл"));
            break;
        case SummaryReaderPool::Verdict::NotDicom:
            ++skipped;
            emit q.fileSkipped(r.path, QStringLiteral("не файл DICOM"));
            break;
        case SummaryReaderPool::Verdict::Unreadable:
            ++skipped;
            emit q.fileSkipped(r.path, QStringLiteral("файл DICOM не читается"));
            break;
        case SummaryReaderPool::Verdict::Read:
            ++found;
            if (throughDicomDir && walkFrom >= 0 && index >= walkFrom)
                ++unlisted;
            emit q.fileFound(r.summary);
            if (batch.isEmpty())
                batchAge.start();
            batch.append(std::move(r.summary));
            if (batch.size() >= kDeliveryBatch || batchAge.elapsed() >= kDeliveryMs)
                sendBatch();
            break;
        }
        if (scanned % kProgressEvery == 0)
            emit q.progress(scanned, found);
    }

    void sendBatch()
    {
        if (batch.isEmpty())
            return;
        // The readers stop too once their window is full: nothing piles up meanwhile.
        q.waitForListener(deliveredInBatches);
        deliveredInBatches += batch.size();
        emit q.filesFound(batch);
        batch.clear();
    }

    DicomImporter& q;
    SummaryReaderPool pool;
    qint64 delivered = 0;
    qint64 deliveredInBatches = 0;
    QList<DicomFileSummary> batch;
    QElapsedTimer batchAge;
};

// How far the listener has come, and the stop request that ends any wait for it.
struct DicomImporter::Pace {
    std::mutex mutex;
    std::condition_variable changed;
    qint64 acknowledged = 0;
    bool stop = false;
};

DicomImporter::DicomImporter(QObject* parent)
    : QObject(parent)
    , pace(std::make_shared<Pace>())
{
}

void DicomImporter::requestStop()
{
    {
        const std::lock_guard<std::mutex> lock(pace->mutex);
        stopRequested.store(true, std::memory_order_relaxed);
        pace->stop = true;
    }
    pace->changed.notify_all();
}

std::function<void(int)> DicomImporter::acknowledger() const
{
    return [p = pace](int count) {
        {
            const std::lock_guard<std::mutex> lock(p->mutex);
            p->acknowledged += count;
        }
        p->changed.notify_all();
    };
}

void DicomImporter::waitForListener(qint64 delivered)
{
    if (deliveryLimit <= 0)
        return;
    std::unique_lock<std::mutex> lock(pace->mutex);
    pace->changed.wait(lock, [&] { return pace->stop || delivered - pace->acknowledged < deliveryLimit; });
}

void DicomImporter::importDirectory(const QString& directoryPath)
{
    const QFileInfo root(directoryPath);
    if (!root.exists() || !root.isDir()) {
        emit errorOccurred(QStringLiteral("Путь не существует или не является папкой: %1").arg(directoryPath));
        emit finished(0, 0);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(pace->mutex);
        pace->acknowledged = 0;
    }

    Walk walk(*this);
    // Files the DICOMDIR listed (canonical paths): the walk after it passes them by.
    QSet<QString> listed;
    const QString dicomDir = media::findDicomDir(directoryPath);
    const QString dicomDirCanonical = QFileInfo(dicomDir).canonicalFilePath();
    if (!dicomDir.isEmpty()) {
        const media::Contents contents = media::readDicomDir(dicomDir);
        if (contents.ok) {
            walk.throughDicomDir = true;
            emit notice(QStringLiteral("Импорт по DICOMDIR: в нём файлов — %1").arg(contents.files.size()));
            for (const QString& problem : contents.problems) {
                ++walk.skipped;
                emit fileSkipped(dicomDir, problem);
            }
            for (const QString& path : contents.files) {
                if (stopping())
                    break;
                listed.insert(path);
                walk.offer(path, QString());
            }
        } else {
            emit notice(QStringLiteral("DICOMDIR не прочитан (%1) — папка просмотрена целиком").arg(contents.error));
        }
    }

    // Files only, no hidden ones; subfolders are entered but symbolic links to folders are not
    // followed, so a link loop cannot trap the walk.
    walk.walkFrom = walk.submitted;
    QDirIterator it(directoryPath, QDir::Files, QDirIterator::Subdirectories);
    const QString rootPrefix = confinedToRoot ? root.canonicalFilePath() + QLatin1Char('/') : QString();
    while (!stopping() && it.hasNext()) {
        const QString path = it.next();
        if (!dicomDir.isEmpty()) {
            const QString canonical = it.fileInfo().canonicalFilePath();
            if (canonical == dicomDirCanonical || listed.contains(canonical))
                continue;
        }
        walk.offer(path, rootPrefix);
    }
    // A stop leaves the files already handed over to be read and told: they were found before it.
    walk.finish();
    if (walk.unlisted > 0)
        emit notice(QStringLiteral("Файлов DICOM, которых нет в DICOMDIR: %1 — импортированы тоже").arg(walk.unlisted));
    emit progress(walk.scanned, walk.found);
    emit finished(walk.found, walk.skipped);
}

} // namespace dicom
