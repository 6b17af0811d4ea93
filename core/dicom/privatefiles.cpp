#include "dicom/privatefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace dicom::privatefiles {

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

// Clears the group and other bits of one entry, never through a link; true when it changed.
bool tightenEntry(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & kOthersBits) == 0)
        return false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return false;
    return ::chmod(native.constData(), st.st_mode & 07777 & ~kOthersBits) == 0;
}

} // namespace

void restrictProcessUmask()
{
    ::umask(S_IRWXG | S_IRWXO);
}

bool makePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const QFileInfo info(path);
    if (info.isSymLink())
        return info.isDir(); // a link the user made is theirs to keep
    return QFile::setPermissions(path, kFolderMode);
}

void tightenArchive(const QString& indexPath)
{
    if (indexPath.isEmpty() || indexPath.startsWith(QLatin1Char(':')))
        return; // ":memory:" and other names without a file
    const QFileInfo index(indexPath);
    tightenEntry(index.absolutePath());
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        tightenEntry(index.absoluteFilePath() + QLatin1String(suffix));
}

int tightenTree(const QString& root)
{
    int changed = tightenEntry(root) ? 1 : 0;
    const QFileInfo rootInfo(root);
    if (rootInfo.isSymLink() || !rootInfo.isDir())
        return changed;
    // Links are neither followed nor changed: what they point to is not ours to decide.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        changed += tightenEntry(it.next()) ? 1 : 0;
    return changed;
}

} // namespace dicom::privatefiles
