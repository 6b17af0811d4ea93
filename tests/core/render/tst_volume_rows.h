#pragma once
// Archive rows and builder inputs for fixture series, read back the way the program reads them:
// file summaries imported into a real archive file.

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/MprVolume.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

namespace volumetest {

inline QList<db::InstanceRow> archiveRows(const QStringList& files)
{
    QTemporaryDir dir;
    QList<dicom::DicomFileSummary> summaries;
    QString seriesUid;
    for (const QString& f : files) {
        if (auto s = dicom::DicomFile::readSummary(f)) {
            seriesUid = s->seriesInstanceUid;
            summaries << *s;
        }
    }
    QList<db::InstanceRow> rows;
    {
        db::Database database;
        if (!database.open(dir.filePath(QStringLiteral("archive.db"))) || database.importFiles(summaries) != summaries.size())
            return rows;
        rows = database.instancesForSeries(seriesUid);
    }
    return rows;
}

inline render::MprSliceInput sliceInput(const db::InstanceRow& row)
{
    render::MprSliceInput in;
    in.filePath = row.filePath;
    in.sliceLocation = row.sliceLocation;
    in.pixelSpacingX = row.pixelSpacingX;
    in.pixelSpacingY = row.pixelSpacingY;
    in.sliceThickness = row.sliceThickness;
    in.frameIndex = row.frameIndex;
    if (row.hasSpatialInfo) {
        in.orientation = std::array<double, 6>{row.orientationRowX, row.orientationRowY, row.orientationRowZ,
                                               row.orientationColX, row.orientationColY, row.orientationColZ};
        in.position = std::array<double, 3>{row.imagePositionX, row.imagePositionY, row.imagePositionZ};
    }
    return in;
}

inline QList<render::MprSliceInput> sliceInputs(const QList<db::InstanceRow>& rows)
{
    QList<render::MprSliceInput> out;
    for (const db::InstanceRow& r : rows)
        out << sliceInput(r);
    return out;
}

} // namespace volumetest
