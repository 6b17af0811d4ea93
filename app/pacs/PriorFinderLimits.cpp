/*
 * Keeps the user's size limit for a prior and decides whether a fetch may start or go on. measure
 * takes a snapshot of the folder and its disk, and overLimit judges it against a baseline without
 * touching the disk, so the slow part can run on another thread. An empty text from overLimit
 * means go on.
 */
#include "PriorFinderLimits.h"

#include "db/SettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace priorfetch {

namespace {

const QString kMaxKey = QStringLiteral("pacs/priorFetchMaxMB");

// A part still being received is an unnamed temporary file in the folder (Linux's O_TMPFILE): no
// listing of the folder shows it, only the process's open files do.
qint64 unnamedBytes(const QString& folder)
{
    qint64 bytes = 0;
#ifdef Q_OS_LINUX
    const QByteArray prefix = QFile::encodeName(QDir(folder).absolutePath()) + '/';
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return 0;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
        char target[4096];
        // readlink writes no terminating zero, so the path is built from the returned length.
        const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QByteArray path(target, int(n));
        struct stat st;
        // For such a file the link reads like "/folder/#123 (deleted)". stat follows the link to
        // the open file itself, which gives its present size though it has no name.
        if (path.startsWith(prefix) && path.endsWith(" (deleted)") && stat(link.constData(), &st) == 0
            && S_ISREG(st.st_mode))
            bytes += st.st_size;
    }
    closedir(fds);
#else
    Q_UNUSED(folder)
#endif
    return bytes;
}

} // namespace

int storedMaxMegabytes()
{
    const int stored = db::SettingsStore::current().value(kMaxKey, kDefaultMaxMegabytes).toInt();
    // Bounded on reading as well as on storing: a stored text that is no number reads as 0 and
    // becomes 16.
    return qBound(kMinMaxMegabytes, stored, kMaxMaxMegabytes);
}

void storeMaxMegabytes(int megabytes)
{
    db::SettingsStore::current().setValue(kMaxKey, qBound(kMinMaxMegabytes, megabytes, kMaxMaxMegabytes));
}

Limits loadLimits()
{
    Limits limits;
    // Widened before the shift: 2048 MB is 2147483648 bytes, one more than a 32-bit int holds.
    limits.maxBytes = qint64(storedMaxMegabytes()) << 20;
    return limits;
}

Usage measure(const QString& folder)
{
    Usage usage;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        usage.bytes += it.fileInfo().size();
    }
    usage.bytes += unnamedBytes(folder);
    usage.available = db::freespace::available(folder);
    return usage;
}

QString overLimit(const Usage& now, qint64 baseline, const Limits& limits)
{
    // The floor comes first, so a full disk is the reason given even when the size limit is passed
    // too.
    if (!db::freespace::enough(now.available, 0, limits.freeFloor))
        return QStringLiteral("недостаточно места на диске: свободно %1 МБ, а %2 МБ должны оставаться свободными")
            .arg(now.available < 0 ? 0 : now.available >> 20)
            .arg(limits.freeFloor >> 20);
    // Only growth counts: with 300 MB there before and a limit of 2048 MB, a folder of 2348 MB
    // still passes and one byte more does not.
    if (now.bytes - baseline > limits.maxBytes)
        return QStringLiteral("исследование больше предела в %1 МБ (предел задаётся в конфигурации PACS)")
            .arg(limits.maxBytes >> 20);
    return QString();
}

} // namespace priorfetch
