/*
 * Tells whether a path lies in one of a fixed set of folders under the data folder, and deletes
 * only files that do. isUnder resolves the path it is given but compares it with the roots as they
 * stand, so callers must pass the list made by roots(), which has already been resolved the same
 * way.
 */
#include "ManagedStorage.h"

#include "pacs/MiniPacs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace managedstorage {

namespace {
// The path with links resolved as far as it exists: a file already gone still compares by the
// real location of its folder.
QString resolved(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString head = clean;
    QString tail;
    // Shortens head until something exists. With only /data/a on disk, /data/a/gone/x.dcm moves
    // x.dcm and then gone into tail, and the result is the real path of /data/a plus gone/x.dcm.
    while (!head.isEmpty()) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty())
            return tail.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + tail);
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        tail = tail.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + QLatin1Char('/') + tail;
        head = head.left(slash);
    }
    return clean;
}
} // namespace

QStringList rootNames()
{
    return {QStringLiteral("imported_from_zip"), QStringLiteral("pacs_downloads"), pacs::miniPacsReceiveFolderName(),
            QStringLiteral("remote_downloads"), QStringLiteral("reading_objects")};
}

QStringList roots(const QString& dataFolder)
{
    QStringList out;
    for (const QString& name : rootNames())
        out << resolved(QDir(dataFolder).filePath(name));
    return out;
}

bool isUnder(const QString& path, const QStringList& roots)
{
    if (path.isEmpty())
        return false;
    const QString p = resolved(path);
    for (const QString& root : roots) {
        if (p == root || p.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

int removeManagedFiles(const QStringList& paths, const QStringList& roots)
{
    int removed = 0;
    QSet<QString> folders;
    for (const QString& path : paths) {
        if (!isUnder(path, roots))
            continue;
        folders.insert(QFileInfo(path).absolutePath());
        if (QFile::remove(path))
            ++removed;
    }
    // Folders wait until the files are gone because rmdir succeeds only on an empty one; the set
    // gives each folder a single try.
    for (const QString& folder : folders) {
        // A folder still holding something stays; a root itself is never removed.
        if (!roots.contains(resolved(folder)))
            QDir().rmdir(folder);
    }
    return removed;
}

} // namespace managedstorage
