/*
 * Builds a folder that carries a study together with the program that shows it, and computes the
 * lists, sizes and texts that go with it. writeLayout() is the main path: it copies the program
 * files, creates the marker, turns the source list into numbered file IDs, runs one FileStep per
 * file through runSteps() and writeOne(), and lists the results in a DICOMDIR last.
 * addPreparedViewers() works on such a finished folder, because it reads the marker and the
 * "DICOM" tree from it. Failures of the copies stop a run with a message, while DICOMDIR and extra
 * viewer problems come back only as warnings. The functions share no state beyond a copy buffer
 * kept per thread.
 */
#include "shell/portable.h"

#include "dicom/Deidentification.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "output/exportnames.h"
#include "services/jobs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portable {

namespace {

// 4 << 20 is 4,194,304 bytes (4 MiB): the buffer each copying thread keeps once it has to fall
// back to reads and writes.
constexpr qint64 kCopyChunk = 4 << 20;

} // namespace

QString manifestFileName()
{
    return QStringLiteral("quarnelwick.manifest");
}

// Three outcomes, tried in order: a manifest beside the program wins without a look at its
// content, then the sibling bundle if its first line matches, then the program's folder again. The
// caller can't tell the first from the last by the result; programFiles() finds out by opening the
// manifest itself.
QString programCopyFolder(const QString& programFolder, const QString& executablePath)
{
    const QDir dir(programFolder);
    if (QFileInfo(dir.filePath(manifestFileName())).isFile())
        return programFolder;
    // cleanPath() works on the text alone: "/b/app" gives "/b/portable-bundle".
    const QString bundle = QDir::cleanPath(dir.filePath(QStringLiteral("../portable-bundle")));
    const QFileInfo running(executablePath);
    QFile manifest(QDir(bundle).filePath(manifestFileName()));
    // The bundle's manifest names the executable it was made from: an older build's is not taken.
    const QString made = QStringLiteral("# program %1 %2").arg(running.size()).arg(running.lastModified().toSecsSinceEpoch());
    // Only the first line is compared, and trimmed() drops its line end. An executable of 1000
    // bytes changed at second 1700000000 needs exactly "# program 1000 1700000000". The leading
    // "#" matters as well: programFiles() skips such a line instead of taking it for a path.
    if (QFileInfo(QDir(bundle).filePath(running.fileName())).isFile() && manifest.open(QIODevice::ReadOnly)
        && QString::fromUtf8(manifest.readLine()).trimmed() == made)
        return bundle;
    return programFolder;
}

void useBundledDicomDictionary(const QString& programFolder)
{
    // A variable that is set but empty counts as set too, so the environment's choice stands even
    // then.
    if (qEnvironmentVariableIsSet("DCMDICTPATH"))
        return;
    const QDir own(QDir(programFolder).filePath(QStringLiteral("dcmtk")));
    QStringList paths;
    for (const QString& name : {QStringLiteral("dicom.dic"), QStringLiteral("private.dic")}) {
        if (QFileInfo(own.filePath(name)).isFile())
            paths << own.filePath(name);
    }
    // With neither file present the variable stays unset, as an empty value would still count as a
    // setting. One dictionary alone is enough to set it.
    if (!paths.isEmpty())
        qputenv("DCMDICTPATH", QFile::encodeName(paths.join(QLatin1Char(':'))));
}

// Judges only the last component of the path, so callers that hold a longer relative path must
// pass its first component themselves, as programFiles() does.
bool isExcludedFromPortableCopy(const QString& entryPath)
{
    const QString name = QFileInfo(entryPath).fileName();
    if (name == QLatin1String("mac_portable") || name == QLatin1String("windows_portable"))
        return true;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // -1 means no dot and 0 a name that merely starts with one: a file called ".pdb" has no suffix
    // here and is kept.
    if (dot <= 0)
        return false;
    static const QStringList kExcluded = {QStringLiteral(".sqlite3"), QStringLiteral(".pdb"), QStringLiteral(".lib"),
                                          QStringLiteral(".exp"), QStringLiteral(".ilk")};
    // The match is on the text from the last dot on: "viewer.pdb" gives ".pdb" and is excluded,
    // "libz.so.1" gives ".1" and stays.
    return kExcluded.contains(name.mid(dot));
}

QString macViewerSourceDir(const QString& programFolder)
{
    const QString dir = QDir(programFolder).filePath(QStringLiteral("mac_portable/Kavrilon.app"));
    return QFileInfo(dir).isDir() ? dir : QString();
}

// The folder alone is not enough: the executable must be in it, since the disc's autorun and
// readme texts name that file.
QString windowsViewerSourceDir(const QString& programFolder)
{
    const QString dir = QDir(programFolder).filePath(QStringLiteral("windows_portable"));
    return QFileInfo(dir + QStringLiteral("/Quarnelwick.exe")).isFile() ? dir : QString();
}

qint64 directorySize(const QString& folder)
{
    qint64 total = 0;
    // Symbolic links are neither counted nor followed, so a linked folder adds nothing. The sum is
    // of file lengths, not of the blocks they take on a medium.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// The manifest is read as one relative path a line, with blank lines and "#" lines skipped. The
// result keeps the manifest's order and holds each path once; writeLayout() joins these paths to
// both the program folder and the target, which is why they must stay relative and inside.
QStringList programFiles(const QString& programFolder, const QString& executablePath)
{
    const QDir dir(programFolder);
    QFile manifest(dir.filePath(manifestFileName()));
    QStringList out;
    // Without a manifest the executable is named only if it really lies in programFolder;
    // otherwise the list is empty.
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
        // Cleaning comes before the checks so that they see the real shape of the path:
        // "lib/../../x" becomes "../x" and is refused, and "./a" and "a" count as the same entry.
        // The exclusion test looks at the first component, so "windows_portable/x.dll" is left out
        // by its folder.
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
    // The manifest need not list itself. It has to travel, because a program started from the copy
    // then finds it beside itself and programCopyFolder() takes that folder as the bundle.
    if (!seen.contains(manifestFileName()))
        out << manifestFileName();
    return out;
}

qint64 filesSize(const QString& folder, const QStringList& relativePaths)
{
    qint64 total = 0;
    // A file that doesn't exist has size 0 in QFileInfo, so a missing entry lowers the sum without
    // any error.
    for (const QString& rel : relativePaths)
        total += QFileInfo(QDir(folder).filePath(rel)).size();
    return total;
}

// Compares the paths as text, so two spellings of one file stay two entries. Empty paths are
// dropped: "a", "b", "a", "" gives "a", "b".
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

// The number runs on through the folders and is never restarted, so file names are unique on the
// whole medium. writeLayout() and writeFilesOnly() create folders by the same arithmetic and must
// change together with it.
QString mediumFileId(int number)
{
    // "IM" and six digits up to 999,999 files, "I" and seven past them: 8 characters at most.
    const QString name = number <= 999999 ? QStringLiteral("IM%1").arg(number, 6, 10, QLatin1Char('0'))
                                          : QStringLiteral("I%1").arg(number, 7, 10, QLatin1Char('0'));
    // Subtracting 1 first keeps the last file of a folder in it: 5000 gives 4999 / 5000 + 1 = 1,
    // hence "DICOM/IM005000", and 5001 gives 2, hence "DICOM/D0002/IM005001". File 1,000,000
    // becomes "DICOM/D0200/I1000000".
    const int folder = (number - 1) / kFilesPerFolder + 1;
    if (folder <= 1)
        return QStringLiteral("DICOM/") + name;
    return QStringLiteral("DICOM/D%1/").arg(folder, 4, 10, QLatin1Char('0')) + name;
}

// The files must be in place under root before this is called. A failure becomes text for the user
// and not a false result, because the images are already written and remain usable.
QStringList writeDicomDir(const QString& root, const QStringList& fileIds, dicom::media::Medium medium)
{
    QStringList warnings;
    QString why;
    dicom::media::WriteReport report;
    if (!dicom::media::writeDicomDir(root, fileIds, medium, &why, &report))
        warnings << QStringLiteral("%1. Снимки записаны, но другие программы могут не найти их без DICOMDIR.").arg(why);
    // Looked at after a failure as well, so both warnings can come from one call. The count covers
    // all files left out, but at most 20 of them are listed to keep the message readable.
    if (!report.leftOut.isEmpty()) {
        warnings << QStringLiteral("Файлов не внесено в DICOMDIR: %1 (сами файлы записаны):\n%2")
                        .arg(report.leftOut.size())
                        .arg(report.leftOut.mid(0, 20).join(QLatin1Char('\n')));
    }
    return warnings;
}

bool copyFile(const QString& source, const QString& target, QString* reason)
{
    auto failWith = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    // Reads errno at the moment of the call. The error paths below therefore store the text first
    // and only then close or unlink, since those calls may change errno.
    auto systemText = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failWith(systemText());
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        const QString text = systemText();
        ::close(in);
        return failWith(text);
    }
    // Written under a temporary name and renamed over the target: a copy cut short by a full
    // disk never takes the place of a good file.
    QByteArray temporary = QFile::encodeName(target) + ".part-XXXXXX";
    // mkstemp() replaces the X's in the buffer with a unique ending and creates the file, so
    // parallel copies can't collide. The name lies beside the target, which keeps the final rename
    // within one file system.
    const int out = ::mkstemp(temporary.data());
    if (out < 0) {
        const QString text = systemText();
        ::close(in);
        return failWith(text);
    }
    // For failures while both descriptors are open. The text arrives as an argument, so it was
    // taken before the calls here can touch errno.
    auto abandon = [&](const QString& text) {
        ::close(in);
        ::close(out);
        ::unlink(temporary.constData());
        return failWith(text);
    };
    // In the kernel where it can (as cp does); a loop of reads and writes where it cannot.
    off_t copied = 0;
    bool kernelCopy = true;
    // The length is the one seen by fstat() at the start. An empty source skips the loop and still
    // gives an empty target through the rename below.
    while (copied < info.st_size) {
        ssize_t n = -1;
        if (kernelCopy) {
            // The null offsets make the kernel use and advance the positions of both descriptors,
            // so a call that copied only part is simply continued by the next round.
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(info.st_size - copied), 0);
            // Falling back is allowed only before the first byte, for errors saying that this pair
            // of files can't be copied this way. Once something was copied, an error is a real
            // failure and ends the copy below.
            if (n < 0 && copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            // runSteps() copies on several threads, so each has its own buffer; it is allocated on
            // first use and kept for that thread's later files.
            static thread_local QByteArray buffer(int(kCopyChunk), Qt::Uninitialized);
            const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
            if (got < 0)
                return abandon(systemText());
            n = 0;
            // write() may take fewer bytes than it was given. Without this loop the rest of the
            // chunk would be lost, as the next read() goes on behind it.
            while (n < got) {
                const ssize_t put = ::write(out, buffer.constData() + n, size_t(got - n));
                if (put < 0)
                    return abandon(systemText());
                n += put;
            }
        }
        // Only the kernel copy gets here with a negative n; the other branch has returned on its
        // own errors.
        if (n < 0)
            return abandon(systemText());
        if (n == 0)
            break; // the source got shorter while it was copied: what was there is kept
        copied += n;
    }
    // The program's execute bit must survive the copy.
    const bool modeSet = ::fchmod(out, info.st_mode & 07777) == 0;
    // Taken before close(), which may set errno anew. The mode has to be set at all because
    // mkstemp() creates the file for its owner only.
    const QString modeText = modeSet ? QString() : systemText();
    // Some file systems report a failed write only on closing, so this result decides too. The
    // descriptor isn't closed again on failure, since its number could already belong to another
    // thread's file.
    if (::close(out) != 0 || !modeSet) {
        const QString text = modeSet ? systemText() : modeText;
        ::close(in);
        ::unlink(temporary.constData());
        return failWith(text);
    }
    ::close(in);
    // The rename replaces an existing target in one step: a reader sees the old file or the
    // complete new one.
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        const QString text = systemText();
        ::unlink(temporary.constData());
        return failWith(text);
    }
    return true;
}

// Calls itself for each entry of a folder and hands plain files to copyFile(). It merges into an
// existing target: files of the same name are replaced and others stay. Links are followed, so
// their content is copied, and a link that leads nowhere fails the exists() test. The first
// failure ends the whole copy and leaves what was written so far.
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

// One copy to make, with both paths complete. Study files are added with two values only and so
// keep program at false; the folder of dest must exist, because writeOne() creates none.
struct FileStep {
    QString source;
    QString dest;
    bool program = false; // a file of the program copy, not of the study
};

// One file of the layout; empty on success, else the message of the failure.
// deid is null for plain copies; one Export serves every file, so that the copies stay linked.
QString writeOne(const FileStep& step, const dicom::deid::Export* deid, bool compress)
{
    QString why;
    // Comes first so that a program file is copied byte for byte whatever the deid and compress
    // arguments say.
    if (step.program) {
        if (!copyFile(step.source, step.dest, &why))
            return QStringLiteral("Ошибка копирования: %1").arg(why);
        return QString();
    }
    if (deid) {
        if (!dicom::deid::deidentifyFile(*deid, step.source, step.dest, &why))
            return QStringLiteral("Не удалось анонимизировать %1: %2").arg(step.source, why);
        // Compresses the anonymised copy in place, with dest as both input and output. Starting
        // from step.source here would put the patient's data back into the target.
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
QString runSteps(const QList<FileStep>& steps, const dicom::deid::Export* deid, bool compress, const Progress& progress)
{
    const int total = int(steps.size());
    // Copies from the page cache gain from several threads as well as the recompression does.
    const bool parallel = total > 1;
    // A single step, or none, runs on the calling thread without any helper; an empty list gives
    // an empty text, which means success.
    if (!parallel) {
        for (int i = 0; i < total; ++i) {
            const QString failure = writeOne(steps[i], deid, compress);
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
    // The value total stands for "no failure yet", as every valid index is below it.
    std::atomic<int> firstFailure{total};
    QMutex failureLock;
    QString failureText;
    auto worker = [&] {
        for (;;) {
            // Each index is handed out once and in rising order. So when file 7 fails, files 0 to
            // 6 have all been taken already and are still finished; if 5 fails later than 7, its
            // text replaces that of 7. The message is thus the one a run in sequence would have
            // given.
            const int i = next.fetch_add(1);
            if (i >= total || i > firstFailure.load())
                return;
            const QString failure = writeOne(steps[i], deid, compress);
            if (!failure.isEmpty()) {
                // The index is compared and stored together with its text under the lock, so that
                // the two belong to the same file.
                QMutexLocker lock(&failureLock);
                if (i < firstFailure.load()) {
                    firstFailure.store(i);
                    failureText = failure;
                }
                return;
            }
            // Counts finished files, not indices. With several workers progress is called from
            // several threads, possibly at once, and 5 may be reported before 4; the callback has
            // to cope with that.
            const int n = done.fetch_add(1) + 1;
            if (progress)
                progress(n, total);
        }
    };
    // One core stays with the GUI thread; copies are bound by memory and disk, four threads fill them.
    const int cores = std::max(1, QThread::idealThreadCount() - 1);
    // With 8 cores, cores is 7: recompressing or anonymising 100 files uses 7 threads, plainly
    // copying them 4, and copying 3 files 3. There are never more threads than files.
    const int threads = std::max(1, std::min({deid || compress ? cores : std::min(cores, 4), total}));
    // The calling thread (a working thread, never the GUI thread) copies too, and only idle
    // threads of the work lane join it: it never waits for a helper queued behind its own lane.
    jobs::parallel(threads, [&worker](int) { worker(); });
    // Read without the lock, and the workers hold references to the locals above: both need
    // jobs::parallel() to return only once every worker has ended.
    return failureText;
}

} // namespace

// Runs in a fixed order: program files, marker, study files, DICOMDIR. On false, error holds the
// message and the target keeps what was written; a caller that wants an empty target must clear it
// itself.
bool writeLayout(const ExportPlan& plan, const QString& target, bool anonymize, bool compressLossless,
                 const Progress& progress, QString* error, QStringList* warnings)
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
    QList<FileStep> programSteps;
    for (const QString& rel : plan.programFiles) {
        const QString dest = targetDir.filePath(rel);
        // All folders are made here on one thread, before runSteps() starts to copy into them.
        if (!QDir().mkpath(QFileInfo(dest).absolutePath()))
            return fail(QStringLiteral("Ошибка копирования: %1").arg(QStringLiteral("не удалось создать папку %1")
                                                                         .arg(QFileInfo(dest).absolutePath())));
        programSteps.append({programDir.filePath(rel), dest, true});
    }
    // Plain copies without a progress callback, so the counts the caller sees cover the study
    // files alone.
    const QString programFailure = runSteps(programSteps, nullptr, false, {});
    if (!programFailure.isEmpty())
        return fail(programFailure);
    // The marker is an empty file: its presence is all that is written. addPreparedViewers() later
    // copies it into the Mac bundle.
    QFile marker(targetDir.filePath(QStringLiteral("portable.marker")));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Не удалось создать portable.marker"));
    marker.close();
    QList<FileStep> steps;
    QStringList ids;
    steps.reserve(plan.sourceFiles.size());
    for (int i = 0; i < plan.sourceFiles.size(); ++i) {
        ids << mediumFileId(i + 1);
        steps.append({plan.sourceFiles[i], targetDir.filePath(ids.last())});
        // Folders are made only at i = 0, 5000, 10000 and so on, exactly where mediumFileId(i + 1)
        // moves on to a new one.
        if (i % kFilesPerFolder == 0 && !QDir().mkpath(QFileInfo(steps.last().dest).path()))
            return fail(QStringLiteral("Ошибка копирования: %1")
                            .arg(QStringLiteral("не удалось создать папку %1").arg(QFileInfo(steps.last().dest).path())));
    }
    if (steps.isEmpty())
        return fail(QStringLiteral("В исследовании не найдено ни одного файла для копирования"));
    // Made once, before the threads start, and kept until runSteps() returns, as the workers use
    // it through a pointer.
    std::optional<dicom::deid::Export> deid;
    if (anonymize)
        deid = dicom::deid::newExport(plan.deid);
    const QString failure = runSteps(steps, deid ? &*deid : nullptr, compressLossless, progress);
    if (!failure.isEmpty())
        return fail(failure);
    // Runs after every copy is in its final form, so that the directory describes the anonymised
    // or recompressed files. Its warnings don't change the result: the export still counts as
    // done.
    const QStringList dicomDirWarnings = writeDicomDir(target, ids, plan.medium);
    if (warnings)
        *warnings << dicomDirWarnings;
    return true;
}

// The plain counterpart of writeLayout(): one file after another on the calling thread, copied
// unchanged, with neither program nor marker. It stops at the first failure and keeps the files
// copied before it.
bool writeFilesOnly(const QStringList& sourceFiles, const QString& folder, QString* error, QStringList* warnings)
{
    if (sourceFiles.isEmpty()) {
        if (error)
            *error = QStringLiteral("В исследовании не найдено файлов для копирования");
        return false;
    }
    QStringList ids;
    for (int i = 0; i < sourceFiles.size(); ++i) {
        ids << mediumFileId(i + 1);
        const QString dest = QDir(folder).filePath(ids.last());
        QString why;
        // The folder test stands first, so that copyFile() is reached only once the folder for
        // this file exists.
        if ((i % kFilesPerFolder == 0 && !QDir().mkpath(QFileInfo(dest).path())) || !copyFile(sourceFiles[i], dest, &why)) {
            if (error)
                *error = QStringLiteral("Не удалось скопировать %1").arg(sourceFiles[i]);
            return false;
        }
    }
    const QStringList dicomDirWarnings = writeDicomDir(folder, ids, dicom::media::Medium::Usb);
    if (warnings)
        *warnings << dicomDirWarnings;
    return true;
}

// Call it after writeLayout() has filled target. A viewer that was asked for but isn't beside the
// program is skipped without a warning, and a failed one leaves its partial copy behind.
QStringList addPreparedViewers(const QString& programFolder, const QString& target, bool includeMac,
                               bool includeWindows)
{
    QStringList warnings;
    const QDir targetDir(target);
    const QString mac = macViewerSourceDir(programFolder);
    if (includeMac && !mac.isEmpty()) {
        const QString bundle = targetDir.filePath(QStringLiteral("Kavrilon.app"));
        // The Mac program gets its own marker and study beside its executable inside the bundle.
        // The images are therefore on the medium twice, which counts when its free space is
        // estimated.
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
            // A marker or "DICOM" in the prepared folder must not be merged into the study's own.
            if (entry.fileName() == QLatin1String("portable.marker") || entry.fileName() == QLatin1String("DICOM"))
                continue;
            QString why;
            if (!copyTree(entry.filePath(), targetDir.filePath(entry.fileName()), &why)) {
                warnings << QStringLiteral("Не удалось добавить Windows-версию просмотрщика (%1) — продолжаем без неё.")
                                .arg(why);
                // One warning covers the whole viewer; the entries after the failed one are not
                // tried.
                break;
            }
        }
    }
    return warnings;
}

namespace {

// The last line gets its line end too, and an empty string in the list becomes a blank line.
QByteArray crlfLines(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + "\r\n";
    return out;
}

} // namespace

QString programCopyStartHint()
{
#ifdef Q_OS_WIN
    return QStringLiteral("двойным кликом по exe-файлу внутри неё");
#else
    return QStringLiteral("файлом quarnelwick внутри неё (в терминале: ./quarnelwick); нужные библиотеки лежат рядом, "
                          "устанавливать ничего не нужно");
#endif
}

// The Windows part appears only when that viewer is included, while the macOS part is there in
// either case, as instructions or as a note that no viewer is on the disc. The flags should
// therefore match what was really added to it.
QByteArray readmeText(bool macViewer, bool windowsViewer)
{
    QStringList lines = {QStringLiteral("Kavrilon-dcm — диск с исследованием"), QString(32, QLatin1Char('=')), QString()};
    if (windowsViewer) {
        lines << QStringLiteral("Windows: просмотрщик запустится автоматически (AutoPlay) либо запустите Quarnelwick.exe "
                                "вручную.")
              << QString();
    }
#ifndef Q_OS_WIN
    // The program that writes the disc is the Linux one: its copy is on every disc.
    lines << QStringLiteral("Linux (x86-64, проверено на Debian 12): запустите файл quarnelwick в корне диска (в терминале: "
                            "./quarnelwick) — нужные библиотеки лежат рядом, устанавливать ничего не нужно.")
          << QString();
#endif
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

// Quarnelwick.exe is named without a folder, which fits addPreparedViewers(): it puts the Windows
// files at the top level.
QByteArray autorunText(const QString& label)
{
    return crlfLines({QStringLiteral("[autorun]"), QStringLiteral("open=Quarnelwick.exe"),
                      QStringLiteral("icon=Quarnelwick.exe,0"), QStringLiteral("label=") + label});
}

// A folder that doesn't exist gives false, just as an empty one does, and so does one that holds
// only hidden entries such as ".Trash-1000".
bool isNonEmptyFolder(const QString& folder)
{
    const QDir dir(folder);
    return dir.exists() && !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace portable
