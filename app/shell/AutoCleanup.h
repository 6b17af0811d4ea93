#pragma once
// Which studies the clean-up at start removes: by age, then the oldest while the archive is over
// its size limit. Protected studies are never chosen.

#include "db/Settings.h"
#include "db/StudyRow.h"

#include <QDate>
#include <QList>
#include <QStringList>

#include <functional>

namespace autocleanup {

// rows oldest first, as the archive lists them; sizeOf gives a study's size on disk in bytes.
QStringList chooseStudies(const QList<db::StudyRow>& rows, const app::Settings& policy, const QDate& today,
                          const std::function<qint64(const QString& studyUid)>& sizeOf);

// Sum of the sizes of the distinct existing files; a missing file counts 0.
qint64 filesSize(const QStringList& paths);

} // namespace autocleanup
