#pragma once

#include <QString>

namespace db {

// One stored SOP instance (one file), whatever its number of frames: what a DICOM peer queries
// and retrieves at image level.
struct SopInstanceRow {
    QString sopInstanceUid;
    QString sopClassUid; // empty for files indexed before the class was kept
    QString seriesInstanceUid;
    QString studyInstanceUid;
    qint64 instanceNumber = 0; // the file's own Instance Number
    int numberOfFrames = 1;
    int rows = 0;
    int columns = 0;
    QString filePath;
};

} // namespace db
