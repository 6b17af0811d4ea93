#pragma once
// Studies for the contrast windows, written by the fixture builder into a temporary folder and
// imported into a real archive: DCE phases, CT phases with known HU, native and contrast pairs.

#include "support/DicomFixtures.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

namespace contraststudy {

struct Study {
    QTemporaryDir dir;
    db::Database database;
    QString studyUid = fixtures::newUid();
    QString frameOfReference = fixtures::newUid();

    Study() { database.open(dir.filePath(QStringLiteral("archive.db"))); }

    // One series of the study; values are HU (stored with intercept −1024). Returns its UID.
    QString addSeries(int number, const QString& description, int size, int slices,
                      std::function<int(int x, int y, int z)> hu, double acquisitionSeconds = -1.0,
                      double zOrigin = 0.0, std::function<void(fixtures::SeriesPlan&)> adjust = {})
    {
        fixtures::SeriesPlan plan;
        plan.studyUid = studyUid;
        plan.frameOfReferenceUid = frameOfReference;
        plan.seriesNumber = number;
        plan.seriesDescription = description;
        plan.rows = plan.columns = size;
        plan.slices = slices;
        plan.rowSpacing = plan.columnSpacing = 1.0;
        plan.sliceSpacing = plan.sliceThickness = 2.0;
        plan.origin = {0.0, 0.0, zOrigin};
        plan.rescaleIntercept = -1024;
        plan.pixel = [hu](int x, int y, int z) { return hu(x, y, z) + 1024; };
        if (acquisitionSeconds >= 0.0)
            plan.acquisitionTime = [acquisitionSeconds](int) { return acquisitionSeconds; };
        if (adjust)
            adjust(plan);
        const fixtures::WrittenSeries written =
            fixtures::writeSeries(dir.filePath(QStringLiteral("s%1").arg(number)), plan);
        QList<dicom::DicomFileSummary> batch;
        for (const QString& f : written.files)
            if (auto s = dicom::DicomFile::readSummary(f))
                batch << *s;
        database.importFiles(batch);
        return written.seriesUid;
    }

    QList<db::InstanceRow> rows(const QString& seriesUid) const { return database.instancesForSeries(seriesUid); }
};

// With QW_SHOTS_DIR set (a run under Xvfb for a look at the windows), saves the window's picture.
inline void shoot(QWidget* window, const QString& name)
{
    const QString dir = qEnvironmentVariable("QW_SHOTS_DIR");
    if (!dir.isEmpty())
        window->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace contraststudy
