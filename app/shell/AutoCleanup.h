#pragma once
// Which studies the clean-up at start removes: by age, then the oldest while the archive is over
// its size limit. Protected studies are never chosen.

#include "db/Settings.h"
#include "db/StudyRow.h"

#include <QDate>
#include <QList>
#include <QStringList>

#include <atomic>
#include <functional>

namespace autocleanup {

// rows oldest first, as the archive lists them; sizeOf gives a study's size on disk in bytes.
QStringList chooseStudies(const QList<db::StudyRow>& rows, const db::cleanup::Settings& policy, const QDate& today,
                          const std::function<qint64(const QString& studyUid)>& sizeOf);

// Sum of the sizes of the distinct existing files; a missing file counts 0.
qint64 filesSize(const QStringList& paths);

// The whole choice read from the archive file with a connection of its own, so that it can run on
// a pool thread while the program starts: its rows, and the sizes of their files when the size
// rule is on. An archive that cannot be read chooses nothing (error, when given, says why), and
// so does a raised stop flag (the program is ending).
QStringList chooseFromArchive(const QString& archivePath, const db::cleanup::Settings& policy, const QDate& today,
                              QString* error = nullptr, const std::atomic_bool* stop = nullptr);

} // namespace autocleanup
