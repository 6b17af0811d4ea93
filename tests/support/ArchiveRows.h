#pragma once
// Archive rows of fixture files, read back the way the program reads them: file summaries
// imported into a real archive file, then the series' instance rows.

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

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
    db::Database database;
    if (!database.open(dir.filePath(QStringLiteral("archive.db"))) || database.importFiles(summaries) != summaries.size())
        return {};
    return database.instancesForSeries(seriesUid);
}

} // namespace testsupport
