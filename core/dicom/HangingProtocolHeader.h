#pragma once
// What the rules ask of a series that the archive does not keep (kernel, Image Type, View
// Position), read from one of its files, headers only.

#include <QString>
#include <QStringList>

namespace dicom::hanging {

struct SeriesHeader {
    bool read = false; // false when the file could not be read: the fields are empty then
    QString kernel;    // Convolution Kernel, its values joined by spaces
    QStringList imageType;
    QString viewPosition;
};

SeriesHeader readSeriesHeader(const QString& path);

} // namespace dicom::hanging
