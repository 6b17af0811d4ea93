#pragma once
// Captions, order and stepping of the grouped series list, as pure functions of archive texts and
// of the rows' series UIDs.

#include "viewport/SeriesOverlayInfo.h"

#include <QFontMetrics>
#include <QMap>
#include <QString>
#include <QStringList>

namespace serieslist {

// "── date · patient ──\ndescription" with placeholders for empty texts; a yyyyMMdd date is shown
// as dd.MM.yyyy, anything else as stored.
QString groupHeaderText(const QString& studyDate, const QString& patientName, const QString& studyDescription);

// "description\nmodality\nN срез." with placeholders for an empty description or modality.
QString seriesText(const QString& seriesDescription, const QString& modality, int instanceCount);
// A series of non-image objects: "description\nkind\nобъектов: N".
QString objectSeriesText(const QString& seriesDescription, const QString& kind, int objectCount);

// The status text when a non-image series is asked into a panel.
QString noImagesText(const QString& seriesDescription, const QString& kind);

// The description as a thumbnail caption `width` pixels wide shows it: words wrap as they are,
// and a word too long for a line is shortened in its middle ("Thorax_1.2…Contrast"), so that no
// line is cut at the thumbnail's edge. The row's tool tip carries the whole name.
QString fittedDescription(const QString& seriesDescription, const QFontMetrics& metrics, int width);

// Study UIDs, newest study first by date and time as stored; undated studies last.
QStringList studiesNewestFirst(const QMap<QString, db::SeriesOverlayInfo>& headers);

// The row stepping from the series `current` by `direction` (+1 next, -1 previous) lands on, given
// every row's series UID (empty for a group header): header rows are skipped, and -1 means no
// step (an empty list, past either end, or back onto the same row). An empty or unlisted current
// starts from the last row going back and from the first going forward.
// Rows that no panel shows (non-image series) are given as empty UIDs and skipped alike.
int stepTarget(const QStringList& rowSeriesUids, const QString& current, int direction);

QString checkMark();
// The text with the check mark added or removed; unchanged when already so.
QString withCheckMark(const QString& text, bool on);

} // namespace serieslist
