#pragma once
// What the launchers compute from the archive before a window exists: the stitching images, the
// files of the study for the tag editor, the DCE phases and the subtraction pair, and whether the
// DCE and subtraction entries can start at all. Pure archive reads, testable without widgets.

#include "analysis/DceSeriesGrouper.h"
#include "analysis/SubtractionSeriesFinder.h"
#include "db/InstanceRow.h"
#include "viewer/LaunchRegistry.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace db {
class Database;
}

namespace launchinputs {

// Every image of the study's series of 1 to 10 frames, series in archive order, rows in instance
// order, labelled "<modality> <description or серия N> — снимок <instance number>".
QList<launch::StitchingInput> stitchingInputs(db::Database* database, const QString& studyUid);

// The files of every row of the study, series by series; a multi-frame file once per frame.
QStringList studyFiles(db::Database* database, const QString& studyUid);

// The phases inside the series itself, else those found across the study.
analysis::DceSeries dceSeries(db::Database* database, const QString& studyUid, const QString& seriesUid,
                            const QList<db::InstanceRow>& rows);

// Whether the DCE entry can start on the active panel's series (the entry's enabled state).
bool dceAvailable(db::Database* database, const QString& studyUid, const QString& seriesUid,
                  const QList<db::InstanceRow>& rows);

bool subtractionUsable(const analysis::SubtractionResult& pair);

} // namespace launchinputs
