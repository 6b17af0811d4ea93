#pragma once

#include <QMetaType>
#include <QString>

namespace dicom {

// One element of a file as text, as the tag editor lists and edits it.
struct DicomTagEntry {
    quint16 group = 0;
    quint16 element = 0;
    QString vr;    // toolkit's VR name, e.g. "PN", "UN"
    QString name;  // dictionary name (the toolkit's placeholder for unknown tags)
    QString value; // all values joined by "\", decoded as UTF-8 or Windows-1251
};

} // namespace dicom

Q_DECLARE_METATYPE(dicom::DicomTagEntry)
