#pragma once

#include <QString>

namespace pacs {

// One remote DICOM node. Values are stored as entered; a bad port or AE title only fails when
// an association is attempted.
struct ServerEntry {
    QString host;
    int port = 104;
    QString aeTitle;
    QString description;
    int retrieveMode = 0; // 0: C-MOVE, 1: C-GET
};

} // namespace pacs
