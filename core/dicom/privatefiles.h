#pragma once
// Patient data on disk is private to the user who runs the program: the archive folder, its index
// and stored files, and every cache of studies (folders 0700, files 0600). New files get it from
// the process's umask; the helpers below give it to what is named explicitly (roots of the data
// and cache folders) and take it back from what an older version left readable by others.
// Export destinations the user chooses are not touched.

#include <QFileDevice>
#include <QString>

namespace dicom::privatefiles {

constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ReadUser | QFileDevice::WriteUser;
constexpr QFileDevice::Permissions kFolderMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                 | QFileDevice::WriteUser | QFileDevice::ExeUser;

// Makes every file and folder the process creates from now on private (umask 077). Called once at
// the program's start, before any thread exists.
void restrictProcessUmask();

// Creates the folder with its missing parents and makes the folder itself private (0700). The
// parents keep their modes: they may be the user's own folders.
bool makePrivateFolder(const QString& path);

// The archive's index and the journals beside it (-journal, -wal, -shm) become 0600 and the folder
// holding it 0700, whatever an older version left. Missing files are skipped.
void tightenArchive(const QString& indexPath);

// Takes group and other permissions off the folder and everything below it; links are not
// followed. Returns the number of entries changed. Slow on a large archive: a pool task's work.
int tightenTree(const QString& root);

} // namespace dicom::privatefiles
