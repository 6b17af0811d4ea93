#pragma once
// Captions and order of the grouped series list, as pure functions of archive texts.

#include "viewport/SeriesOverlayInfo.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace serieslist {

// "── date · patient ──\ndescription" with placeholders for empty texts; a yyyyMMdd date is shown
// as dd.MM.yyyy, anything else as stored.
QString groupHeaderText(const QString& studyDate, const QString& patientName, const QString& studyDescription);

// "description\nmodality\nN срез." with placeholders for an empty description or modality.
QString seriesText(const QString& seriesDescription, const QString& modality, int instanceCount);

// Study UIDs, newest study first by date and time as stored; undated studies last.
QStringList studiesNewestFirst(const QMap<QString, db::SeriesOverlayInfo>& headers);

QString checkMark();
// The text with the check mark added or removed; unchanged when already so.
QString withCheckMark(const QString& text, bool on);

} // namespace serieslist
