#include "shell/portable.h"

#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "output/exportnames.h"
#include "output/safewrite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace portable {

namespace {

constexpr qint64 kCopyChunk = 4 << 20;

QString systemReason(const QFileDevice& file)
{
    return file.errorString();
}

} // namespace

QString manifestFileName()
{
    return QStringLiteral("quarnelwick.manifest");
}

bool isExcludedFromPortableCopy(const QString& entryPath)
{
    const QString name = QFileInfo(entryPath).fileName();
    if (name == QLatin1String("mac_portable") || name == QLatin1String("windows_portable"))
        return true;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    static const QStringList kExcluded = {QStringLiteral(".sqlite3"), QStringLiteral(".pdb"), QStringLiteral(".lib"),
                                          QStringLiteral(".exp"), QStringLiteral(".ilk")};
    return kExcluded.contains(name.mid(dot));
}

QString macViewerSourceDir(const QString& programFolder)
{
    const QString dir = QDir(programFolder).filePath(QStringLiteral("mac_portable/Kavrilon.app"));
    return QFileInfo(dir).isDir() ? dir : QString();
}

QString windowsViewerSourceDir(const QString& programFolder)
{
    const QString dir = QDir(programFolder).filePath(QStringLiteral("windows_portable"));
    return QFileInfo(dir + QStringLiteral("/Quarnelwick.exe")).isFile() ? dir : QString();
}

qint64 directorySize(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QStringList programFiles(const QString& programFolder, const QString& executablePath)
{
    const QDir dir(programFolder);
    QFile manifest(dir.filePath(manifestFileName()));
    QStringList out;
    if (!manifest.open(QIODevice::ReadOnly)) {
        const QString name = QFileInfo(executablePath).fileName();
        if (!name.isEmpty() && QFileInfo(dir.filePath(name)).isFile())
            out << name;
        return out;
    }
    QSet<QString> seen;
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString clean = QDir::cleanPath(line);
        // A list edited by hand must not copy anything from outside the program folder.
        if (QDir::isAbsolutePath(clean) || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"))
            || isExcludedFromPortableCopy(clean.section(QLatin1Char('/'), 0, 0)) || seen.contains(clean))
            continue;
        if (!QFileInfo(dir.filePath(clean)).isFile() || !exportnames::liesInside(programFolder, dir.filePath(clean)))
            continue;
        seen.insert(clean);
        out << clean;
    }
    if (!seen.contains(manifestFileName()))
        out << manifestFileName();
    return out;
}

qint64 filesSize(const QString& folder, const QStringList& relativePaths)
{
    qint64 total = 0;
    for (const QString& rel : relativePaths)
        total += QFileInfo(QDir(folder).filePath(rel)).size();
    return total;
}

QStringList distinctFiles(const QStringList& paths)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& p : paths) {
        if (p.isEmpty() || seen.contains(p))
            continue;
        seen.insert(p);
        out << p;
    }
    return out;
}

QString numberedName(int number)
{
    return QStringLiteral("IMG_%1.dcm").arg(number, 6, 10, QLatin1Char('0'));
}

bool copyFile(const QString& source, const QString& target, QString* reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = systemReason(in);
        return false;
    }
    QSaveFile out(target);
    if (!safewrite::open(out, reason))
        return false;
    for (;;) {
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                if (reason)
                    *reason = systemReason(in);
                out.cancelWriting();
                return false;
            }
            break;
        }
        if (!safewrite::writeAll(out, chunk, reason))
            return false;
    }
    if (!out.commit()) {
        if (reason)
            *reason = out.errorString();
        return false;
    }
    // The program's execute bit must survive the copy.
    QFile::setPermissions(target, in.permissions());
    return true;
}

bool copyTree(const QString& source, const QString& target, QString* reason)
{
    const QFileInfo info(source);
    if (!info.exists()) {
        if (reason)
            *reason = QStringLiteral("нет такого файла или папки: %1").arg(source);
        return false;
    }
    if (!info.isDir())
        return copyFile(source, target, reason);
    if (!QDir().mkpath(target)) {
        if (reason)
            *reason = QStringLiteral("не удалось создать папку %1").arg(target);
        return false;
    }
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!copyTree(entry.filePath(), QDir(target).filePath(entry.fileName()), reason))
            return false;
    }
    return true;
}

namespace {

struct FileStep {
    QString source;
    QString dest;
};

// One file of the layout; empty on success, else the message of the failure.
QString writeOne(const FileStep& step, bool anonymize, bool compress)
{
    QString why;
    if (anonymize) {
        if (!dicom::DicomFile::anonymizeAndSave(step.source, step.dest, QStringLiteral("ANONYMOUS"),
                                                QStringLiteral("ANONYMOUS"), &why))
            return QStringLiteral("Не удалось анонимизировать %1: %2").arg(step.source, why);
        if (compress && !dicom::DicomFile::recompressJpegLsLossless(step.dest, step.dest, &why))
            return QStringLiteral("Не удалось сжать %1: %2").arg(step.dest, why);
        return QString();
    }
    if (compress) {
        if (!dicom::DicomFile::recompressJpegLsLossless(step.source, step.dest, &why))
            return QStringLiteral("Не удалось сжать %1: %2").arg(step.source, why);
        return QString();
    }
    if (!copyFile(step.source, step.dest, &why))
        return QStringLiteral("Не удалось скопировать %1").arg(step.source);
    return QString();
}

// Runs the steps on several threads; the failure of the earliest failing file is reported and no
// file after it is started.
QString runSteps(const QList<FileStep>& steps, bool anonymize, bool compress, const Progress& progress)
{
    const int total = int(steps.size());
    const bool parallel = (anonymize || compress) && total > 1;
    if (!parallel) {
        for (int i = 0; i < total; ++i) {
            const QString failure = writeOne(steps[i], anonymize, compress);
            if (!failure.isEmpty())
                return failure;
            if (progress)
                progress(i + 1, total);
        }
        return QString();
    }
    dicom::registerCodecs(); // before the threads, so that none of them registers
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> firstFailure{total};
    QMutex failureLock;
    QString failureText;
    auto worker = [&] {
        for (;;) {
            const int i = next.fetch_add(1);
            if (i >= total || i > firstFailure.load())
                return;
            const QString failure = writeOne(steps[i], anonymize, compress);
            if (!failure.isEmpty()) {
                QMutexLocker lock(&failureLock);
                if (i < firstFailure.load()) {
                    firstFailure.store(i);
                    failureText = failure;
                }
                return;
            }
            const int n = done.fetch_add(1) + 1;
            if (progress)
                progress(n, total);
        }
    };
    QThreadPool pool;
    const int threads = std::max(1, std::min(QThread::idealThreadCount(), total));
    pool.setMaxThreadCount(threads);
    for (int t = 0; t < threads; ++t)
        pool.start(worker);
    pool.waitForDone(); // on a working thread, never the GUI thread
    return failureText;
}

} // namespace

bool writeLayout(const ExportPlan& plan, const QString& target, bool anonymize, bool compressLossless,
                 const Progress& progress, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QDir targetDir(target);
    if (!QDir().mkpath(target))
        return fail(QStringLiteral("Ошибка копирования: %1").arg(QStringLiteral("не удалось создать папку %1").arg(target)));
    const QDir programDir(plan.programFolder);
    if (!programDir.exists())
        return fail(QStringLiteral("Ошибка копирования: %1")
                        .arg(QStringLiteral("нет папки программы %1").arg(plan.programFolder)));
    for (const QString& rel : plan.programFiles) {
        const QString dest = targetDir.filePath(rel);
        QString why;
        if (!QDir().mkpath(QFileInfo(dest).absolutePath()) || !copyFile(programDir.filePath(rel), dest, &why))
            return fail(QStringLiteral("Ошибка копирования: %1").arg(why.isEmpty() ? dest : why));
    }
    QFile marker(targetDir.filePath(QStringLiteral("portable.marker")));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Не удалось создать portable.marker"));
    marker.close();
    targetDir.mkpath(QStringLiteral("DICOM"));

    QList<FileStep> steps;
    steps.reserve(plan.sourceFiles.size());
    for (int i = 0; i < plan.sourceFiles.size(); ++i)
        steps.append({plan.sourceFiles[i], targetDir.filePath(QStringLiteral("DICOM/") + numberedName(i + 1))});
    if (steps.isEmpty())
        return fail(QStringLiteral("В исследовании не найдено ни одного файла для копирования"));
    const QString failure = runSteps(steps, anonymize, compressLossless, progress);
    if (!failure.isEmpty())
        return fail(failure);
    return true;
}

bool writeFilesOnly(const QStringList& sourceFiles, const QString& folder, QString* error)
{
    if (sourceFiles.isEmpty()) {
        if (error)
            *error = QStringLiteral("В исследовании не найдено файлов для копирования");
        return false;
    }
    for (int i = 0; i < sourceFiles.size(); ++i) {
        QString why;
        if (!copyFile(sourceFiles[i], QDir(folder).filePath(numberedName(i + 1)), &why)) {
            if (error)
                *error = QStringLiteral("Не удалось скопировать %1").arg(sourceFiles[i]);
            return false;
        }
    }
    return true;
}

QStringList addPreparedViewers(const QString& programFolder, const QString& target, bool includeMac,
                               bool includeWindows)
{
    QStringList warnings;
    const QDir targetDir(target);
    const QString mac = macViewerSourceDir(programFolder);
    if (includeMac && !mac.isEmpty()) {
        const QString bundle = targetDir.filePath(QStringLiteral("Kavrilon.app"));
        const QString study = bundle + QStringLiteral("/Contents/MacOS");
        QString why;
        if (!copyTree(mac, bundle, &why) || !QDir().mkpath(study)
            || !copyFile(targetDir.filePath(QStringLiteral("portable.marker")), study + QStringLiteral("/portable.marker"),
                         &why)
            || !copyTree(targetDir.filePath(QStringLiteral("DICOM")), study + QStringLiteral("/DICOM"), &why))
            warnings << QStringLiteral("Не удалось добавить macOS-версию просмотрщика (%1) — продолжаем без неё.").arg(why);
    }
    const QString windows = windowsViewerSourceDir(programFolder);
    if (includeWindows && !windows.isEmpty()) {
        // The Linux program's study folder is the target too: the marker and "DICOM" are already
        // there; the Windows files sit at the top level beside them.
        const QFileInfoList entries = QDir(windows).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.fileName() == QLatin1String("portable.marker") || entry.fileName() == QLatin1String("DICOM"))
                continue;
            QString why;
            if (!copyTree(entry.filePath(), targetDir.filePath(entry.fileName()), &why)) {
                warnings << QStringLiteral("Не удалось добавить Windows-версию просмотрщика (%1) — продолжаем без неё.")
                                .arg(why);
                break;
            }
        }
    }
    return warnings;
}

namespace {

QByteArray crlfLines(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + "\r\n";
    return out;
}

} // namespace

QByteArray readmeText(bool macViewer, bool windowsViewer)
{
    QStringList lines = {QStringLiteral("Kavrilon-dcm — диск с исследованием"), QString(32, QLatin1Char('=')), QString()};
    if (windowsViewer) {
        lines << QStringLiteral("Windows: просмотрщик запустится автоматически (AutoPlay) либо запустите Quarnelwick.exe "
                                "вручную.")
              << QString();
    }
    if (macViewer) {
        lines << QStringLiteral("macOS: откройте файл Kavrilon.app двойным щелчком в Finder.")
              << QStringLiteral("Если появится сообщение о том, что приложение от неопознанного разработчика — "
                                "щёлкните по Kavrilon.app правой кнопкой (или Control+клик), выберите \"Открыть\" и "
                                "подтвердите запуск ещё раз (это разовое действие macOS Gatekeeper для приложений без "
                                "нотариальной заверки Apple).");
    } else {
        lines << QStringLiteral("macOS: отдельный просмотрщик для Mac на этот диск не включён — снимки (папка DICOM) "
                                "можно открыть любым DICOM-совместимым приложением или через веб-версию Kavrilon-dcm.");
    }
    return crlfLines(lines);
}

QByteArray autorunText(const QString& label)
{
    return crlfLines({QStringLiteral("[autorun]"), QStringLiteral("open=Quarnelwick.exe"),
                      QStringLiteral("icon=Quarnelwick.exe,0"), QStringLiteral("label=") + label});
}

bool isNonEmptyFolder(const QString& folder)
{
    const QDir dir(folder);
    return dir.exists() && !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace portable
