#pragma once
// A short-axis cine stack written with the fixture builder and read back as archive rows: slices
// 10 mm apart, 8 mm thick, 1 mm pixels, phases with Trigger Time and a ring whose radius follows
// the phase. Slices listed in emptySlices keep their location but no phases.

#include "analysis/CardiacSaxGrouper.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QDir>
#include <QSet>

#include <cmath>

namespace cardiactest {

inline analysis::CardiacSaxStack writeCineStack(const QString& dir, int slices, int phases, int side = 96,
                                             const QSet<int>& emptySlices = {})
{
    analysis::CardiacSaxStack stack;
    const QString study = fixtures::newUid();
    for (int k = 0; k < slices; ++k) {
        analysis::CardiacSaxSlice slice;
        slice.sliceLocation = 10.0 * k;
        if (!emptySlices.contains(k)) {
            fixtures::SeriesPlan plan;
            plan.modality = QStringLiteral("MR");
            plan.studyUid = study;
            plan.frameOfReferenceUid = QStringLiteral("1.2.3.4.5");
            plan.seriesNumber = 10 + k;
            plan.rows = plan.columns = side;
            plan.slices = phases;
            plan.sliceThickness = 8.0;
            plan.sliceSpacing = 0.0;
            plan.origin = {0.0, 0.0, 10.0 * k};
            plan.pixel = [side, phases](int x, int y, int phase) {
                const double r = side * (0.3 - 0.1 * std::sin(M_PI * phase / phases));
                const double d = std::hypot(x - side / 2.0, y - side / 2.0);
                return std::abs(d - r) < 3 ? 900 : 100;
            };
            plan.customize = [k](DcmDataset& ds, int phase) {
                ds.putAndInsertString(DCM_TriggerTime, QByteArray::number(40 * phase).constData());
                ds.putAndInsertString(DCM_SliceLocation, QByteArray::number(10 * k).constData());
                ds.putAndInsertString(DCM_PatientSize, "1.80");
                ds.putAndInsertString(DCM_PatientWeight, "80");
            };
            const QString folder = QDir(dir).filePath(QStringLiteral("slice%1").arg(k));
            slice.phases = testsupport::archiveRows(fixtures::writeSeries(folder, plan).files);
        }
        stack.slices << slice;
    }
    return stack;
}

} // namespace cardiactest
