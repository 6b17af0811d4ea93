#pragma once
// Comparison of the open study with another study: where the compared series goes in the panel
// grid, and how the studies of the patient are offered. The placement is a pure rule, so that the
// grid fault it mends (a compared series sent to a panel outside the visible grid) stays tested.

#include "db/InstanceRow.h"
#include "db/SeriesRow.h"
#include "db/StudyRow.h"
#include "viewer/PanelSlot.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QString>

#include <array>

namespace db {
class Database;
}

namespace studycomparison {

struct Placement {
    int rows = 1;
    int columns = 2;
    int panel = 1;
};

// holdsSeries[i]: panel i shows a series. Panel i sits at row i / 3, column i % 3. The first empty
// panel inside the grid (made at least 1 x 2); when none, the grid grows (up to 3 x 3) until one
// is inside; when the full 3 x 3 grid holds series everywhere, the last panel is replaced.
Placement place(int rows, int columns, const std::array<bool, viewerpanels::kCount>& holdsSeries);

// What a comparison opens of the other study: its header and its first series. error is the
// message to show instead (no series, or none of its files on disk).
struct ComparedSeries {
    QString error;
    db::SeriesOverlayInfo header;  // texts 0 to 6 of the study
    db::SeriesOverlayInfo overlay; // header with the series' texts
    db::SeriesRow series;
    QList<db::InstanceRow> rows;
};
ComparedSeries firstSeries(db::Database* archive, const QString& studyUid);

// "dd.MM.yyyy · description" for the study menu; a date that does not parse stays as stored.
QString menuEntryText(const db::StudyRow& study);

} // namespace studycomparison
