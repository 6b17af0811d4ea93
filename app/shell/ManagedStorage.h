#pragma once
// The program's own storage folders under the application data folder: files there are copies
// the program made (archive imports, PACS downloads, the mini PACS's received files) and are the
// only files it ever deletes from disk.

#include <QString>
#include <QStringList>

namespace managedstorage {

// Folder names directly inside the application data folder.
QStringList rootNames();

// The roots under dataFolder, each resolved through symbolic links where it exists.
QStringList roots(const QString& dataFolder);

// True when path equals a root or lies below one. Both sides are resolved through links first,
// and a root matches only whole path segments: "pacs_downloads_old/x" is not under "pacs_downloads".
bool isUnder(const QString& path, const QStringList& roots);

// Removes the managed files among paths, then each folder that directly held a removed file when
// that leaves it empty (never its parents). Returns the number of files removed.
int removeManagedFiles(const QStringList& paths, const QStringList& roots);

} // namespace managedstorage
