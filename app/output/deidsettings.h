#pragma once
// The remembered options of anonymised copies, shared by the image export and the disc burn.

#include "dicom/Deidentification.h"

#include <QHash>
#include <QString>

namespace deidsettings {

// Name and ID stay the neutral ones; the two options as last chosen.
dicom::deid::Options load();
void setKeepDateIntervals(bool on);
void setCleanDescriptions(bool on);

// The warning before anonymised copies of images whose pixels show or may show text: how many of
// `total`, per series (the name from seriesOf by file, else the file's own description), and the
// question to go on. `action` names what goes on ("экспорт", "запись диска").
QString burnedInWarning(const QList<dicom::deid::BurnedInFile>& found, int total,
                        const QHash<QString, QString>& seriesOf, const QString& action);

} // namespace deidsettings
