#pragma once

#include <QString>

namespace db {

// One stored image of a series with what a mammography protocol places it by (first frame row).
struct MammoImageRow {
    QString sopInstanceUid;
    QString sopClassUid;
    QString filePath;
    qint64 instanceNumber = 0; // as the archive orders frames (Instance Number × stride)
    QString view;              // "CC", "MLO" …
    QString laterality;        // "R", "L", "B"
    QString patientOrientation; // as written, "P\\FL"
    // False for a row written before these columns were kept: its file has to be read.
    bool known = false;
};

} // namespace db
