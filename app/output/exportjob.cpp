#include "output/exportjob.h"

#include "dicom/Deidentification.h"
#include "output/Mp4VideoWriter.h"
#include "output/exportnames.h"
#include "output/safewrite.h"
#include "services/jobs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace exportjob {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool savePicture(const QImage& image, const QString& target, const char* format, int quality, QString* error)
{
    // Encoded in memory first: the encoder's own writes would not notice a full disk.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString reason = QStringLiteral("ошибка кодирования");
    if (!image.save(&buffer, format, quality) || !safewrite::writeFile(target, bytes, &reason)) {
        setError(error, QStringLiteral("Не удалось сохранить %1 (%2)").arg(target, reason));
        return false;
    }
    return true;
}

// A byte-for-byte copy that never replaces an existing file and never leaves a partial one.
bool copyFile(const QString& source, const QString& target, QString* error)
{
    if (QFileInfo::exists(target)) {
        setError(error, QStringLiteral("Не удалось скопировать %1 (файл %2 уже существует)").arg(source, target));
        return false;
    }
    QFile in(source);
    QSaveFile out(target);
    QString reason;
    bool ok = in.open(QIODevice::ReadOnly);
    if (!ok)
        reason = in.errorString();
    else
        ok = safewrite::open(out, &reason);
    while (ok) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                reason = in.errorString();
                out.cancelWriting();
                ok = false;
            }
            break;
        }
        ok = safewrite::writeAll(out, chunk, &reason);
    }
    if (ok && !out.commit()) {
        reason = out.errorString();
        ok = false;
    }
    if (!ok)
        setError(error, QStringLiteral("Не удалось скопировать %1 (%2)").arg(source, reason));
    return ok;
}

QString entry(const QString& target, const QString& error)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(target), error);
}

// The names of one export: series of one description (and, where asked, names already in the
// folder) get "(2)", "(3)" … after their series part, so that no file of the export takes the
// place of another. Names are compared case-blind, as the folder may end up on such a system.
class NamePlan {
public:
    explicit NamePlan(QString prefix) : prefix(std::move(prefix)) {}

    // The series part for count files of this series in folder; avoidExisting also passes over
    // names taken on disk.
    QString seriesPart(const QString& folder, const QString& base, int count, const QString& extension,
                       bool avoidExisting)
    {
        QString part = base;
        for (int n = 2;; ++n) {
            bool free = true;
            for (int i = 0; i < count && free; ++i) {
                const QString path = QDir(folder).filePath(exportnames::numberedFileName(prefix, part, i + 1, extension));
                free = !used.contains(path.toCaseFolded()) && !(avoidExisting && QFileInfo::exists(path));
            }
            if (free || n > 100000)
                break;
            part = QStringLiteral("%1(%2)").arg(base).arg(n);
        }
        for (int i = 0; i < count; ++i)
            used.insert(QDir(folder).filePath(exportnames::numberedFileName(prefix, part, i + 1, extension)).toCaseFolded());
        return part;
    }
    // One video per series: "<prefix><series>.mp4", "<prefix><series>(2).mp4" …
    QString videoPath(const QString& folder, const QString& base)
    {
        QString part = base;
        QString path = QDir(folder).filePath(QStringLiteral("%1%2.mp4").arg(prefix, part));
        for (int n = 2; used.contains(path.toCaseFolded()) && n <= 100000; ++n) {
            part = QStringLiteral("%1(%2)").arg(base).arg(n);
            path = QDir(folder).filePath(QStringLiteral("%1%2.mp4").arg(prefix, part));
        }
        used.insert(path.toCaseFolded());
        return path;
    }

private:
    QString prefix;
    QSet<QString> used;
};

struct Task {
    int source = 0;
    int instance = 0;
    QString target;
    bool ok = false;
    QString error;
};

} // namespace

QString extension(Format format)
{
    switch (format) {
    case Format::Jpeg:
        return QStringLiteral("jpg");
    case Format::Bmp:
        return QStringLiteral("bmp");
    case Format::Mp4:
        return QStringLiteral("mp4");
    case Format::Dicom:
        break;
    }
    return QStringLiteral("dcm");
}

bool anonymised(const Settings& settings)
{
    return settings.format == Format::Dicom && settings.frame.annotations == exportframe::Annotations::Basic;
}

bool anonymousNames(const Settings& settings)
{
    return settings.frame.annotations == exportframe::Annotations::Basic;
}

bool exportInstance(const Settings& settings, const db::InstanceRow& instance, const db::SeriesOverlayInfo& overlay,
                    double windowCenter, double windowWidth, int sliceNumber, int sliceCount,
                    const QList<exportframe::Measurement>& measurements, const QString& target, QString* error)
{
    if (settings.format == Format::Dicom) {
        if (anonymised(settings)) {
            // The de-identification writes over its target: a file already there is kept.
            if (QFileInfo::exists(target)) {
                setError(error, QStringLiteral("Не удалось сохранить %1 (файл уже существует)").arg(target));
                return false;
            }
            dicom::deid::Export run = dicom::deid::newExport(settings.deid);
            if (!settings.deidSecret.isEmpty())
                run.secret = settings.deidSecret;
            return dicom::deid::deidentifyFile(run, instance.filePath, target, error);
        }
        return copyFile(instance.filePath, target, error);
    }
    const auto image = exportframe::render(instance, overlay, windowCenter, windowWidth, sliceNumber, sliceCount,
                                           measurements, settings.frame, error);
    if (!image)
        return false;
    return savePicture(*image, target, settings.format == Format::Jpeg ? "JPEG" : "BMP", settings.jpegQuality, error);
}

bool exportVideo(const Settings& settings, const Source& source, const QString& target, QString* error,
                 const std::atomic_bool* stop)
{
    if (source.instances.isEmpty()) {
        setError(error, QStringLiteral("Пустая серия — нечего экспортировать в видео"));
        return false;
    }
    // Frames are rendered in batches on the work lane while the encoder takes the previous batch;
    // an unfinished writer removes its temporary file, so a failed video leaves nothing behind.
    // This runs as a task of that lane: a batch is offered to idle threads only, and what nobody
    // took is rendered here, so a full lane never leaves the export waiting for its own frames.
    struct Frame {
        std::optional<QImage> image;
        QString error;
    };
    const int count = int(source.instances.size());
    // Declared before the batches, which may still write into it until they are gone.
    std::vector<Frame> frames(static_cast<size_t>(count));
    auto renderFrame = [&settings, &source, &frames, count](int i) {
        Frame& frame = frames[size_t(i)];
        frame.image = exportframe::render(source.instances[i], source.overlay, source.windowCenter,
                                          source.windowWidth, i, count,
                                          source.measurements.value(source.sliceIndexOf(i)), settings.frame,
                                          &frame.error);
    };
    const int lanes = jobs::JobContext::current().pool(jobs::Lane::Work)->maxThreadCount();
    const int batchSize = 2 * qMax(1, qMin(lanes, 8));
    auto startBatch = [&](int first) {
        const int n = qMin(count, first + batchSize) - first;
        return std::make_unique<jobs::Parallel>(n, [first, &renderFrame](int k) { renderFrame(first + k); });
    };

    Mp4VideoWriter writer;
    int width = 0;
    int height = 0;
    std::unique_ptr<jobs::Parallel> batch = startBatch(0);
    // Stopped: the frames not begun are dropped (the batches' end waits for those running) and
    // the unfinished writer takes its file with it.
    auto stopped = [&] {
        if (!stop || !stop->load())
            return false;
        setError(error, QString());
        return true;
    };
    for (int first = 0; first < count; first += batchSize) {
        if (stopped())
            return false;
        batch->finish();
        const int end = qMin(count, first + batchSize);
        if (end < count)
            batch = startBatch(end);
        else
            batch.reset();
        for (int i = first; i < end; ++i) {
            if (stopped())
                return false;
            Frame frame = std::move(frames[size_t(i)]);
            if (!frame.image) {
                setError(error, frame.error);
                return false;
            }
            QImage& image = *frame.image;
            if (i == 0) {
                width = image.width() - image.width() % 2;
                height = image.height() - image.height() % 2;
                if (width < 2 || height < 2) {
                    setError(error, QStringLiteral("Слишком маленький размер кадра для видео"));
                    return false;
                }
                if (!writer.open(target, width, height, settings.fps, width * height * 4, error))
                    return false;
            }
            if (image.width() != width || image.height() != height)
                image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (image.format() != QImage::Format_RGB32)
                image = image.convertToFormat(QImage::Format_RGB32);
            if (!writer.writeFrame(image, error))
                return false;
        }
    }
    return writer.close(error);
}

Outcome run(const Settings& given, const QList<Source>& sources, const std::atomic_bool* stop,
            const std::function<void(int, int)>& progress)
{
    // One secret for the whole export: its copies keep their references to each other.
    Settings settings = given;
    if (anonymised(settings) && settings.deidSecret.isEmpty())
        settings.deidSecret = dicom::deid::newExport(settings.deid).secret;
    Outcome outcome;
    auto stopped = [stop] { return stop && stop->load(); };
    NamePlan names(settings.prefix);

    if (settings.format == Format::Mp4) {
        int total = 0;
        for (const Source& s : sources)
            total += s.instances.isEmpty() ? 0 : 1;
        int done = 0;
        int videos = 0;
        for (const Source& source : sources) {
            if (source.instances.isEmpty())
                continue;
            if (stopped()) {
                outcome.cancelled = true;
                break;
            }
            const QString series = anonymousNames(settings) ? exportnames::anonymousSeriesPart(videos++)
                                                            : exportnames::seriesPart(source.overlay.seriesDescription);
            const QString target = names.videoPath(settings.folder, series);
            QString error;
            if (exportVideo(settings, source, target, &error, stop))
                ++outcome.files;
            else if (!error.isEmpty())
                outcome.errors << entry(target, error);
            else {
                outcome.cancelled = true; // stopped in the middle: no file, no error
                break;
            }
            if (progress)
                progress(++done, total);
        }
        return outcome;
    }

    // Name every file first (folders made here, on one thread), then write them in parallel.
    QList<Task> tasks;
    const QString extension = exportjob::extension(settings.format);
    for (int s = 0; s < sources.size(); ++s) {
        const Source& source = sources[s];
        QString folder = settings.folder;
        if (settings.format == Format::Dicom) {
            const QString sub = anonymised(settings) ? exportnames::anonymousFolderName()
                                                     : exportnames::patientFolderName(source.overlay);
            folder = QDir(settings.folder).filePath(sub);
            QDir().mkpath(folder); // a failure shows up as failed files below
        }
        // An anonymous file is named by its place in the export alone; an anonymised copy never
        // takes the place of a file in the folder (its names repeat from export to export).
        const QString series = names.seriesPart(folder,
                                                anonymousNames(settings)
                                                    ? exportnames::anonymousSeriesPart(s)
                                                    : exportnames::seriesPart(source.overlay.seriesDescription),
                                                int(source.instances.size()), extension, anonymised(settings));
        for (int i = 0; i < source.instances.size(); ++i) {
            Task task;
            task.source = s;
            task.instance = i;
            task.target = QDir(folder).filePath(exportnames::numberedFileName(settings.prefix, series, i + 1, extension));
            tasks << task;
        }
    }
    const int total = int(tasks.size());
    std::atomic_int done{0};
    std::mutex progressMutex;
    // Pieces on the work lane's idle threads, the rest on this thread (itself a task of that lane):
    // a full lane still makes progress and never waits for its own queue.
    Task* const taskData = tasks.data(); // detached once here, before the threads share it
    jobs::parallel(total, [&](int i) {
        Task& task = taskData[i];
        if (stopped())
            return;
        if (!exportnames::liesInside(settings.folder, task.target)) {
            task.error = QStringLiteral("Недопустимое имя файла %1").arg(task.target);
        } else {
            const Source& source = sources[task.source];
            task.ok = exportInstance(settings, source.instances[task.instance], source.overlay, source.windowCenter,
                                     source.windowWidth, task.instance, int(source.instances.size()),
                                     source.measurements.value(source.sliceIndexOf(task.instance)), task.target,
                                     &task.error);
        }
        const int now = ++done;
        if (progress) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress(now, total);
        }
    });
    // What is on disk counts: a file reported written must be there.
    for (const Task& task : tasks) {
        if (task.ok && QFileInfo::exists(task.target))
            ++outcome.files;
        else if (task.ok)
            outcome.errors << entry(task.target, QStringLiteral("файл не найден после записи"));
        else if (!task.error.isEmpty())
            outcome.errors << entry(task.target, task.error);
    }
    outcome.cancelled = stopped() && done.load() < total;
    return outcome;
}

} // namespace exportjob
