#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "analysis/RegionSegments.h"
#include "dicom/SegmentationFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace analysis;
namespace rs = analysis::regionsegments;

// The analysis windows' regions as segments on the grid of their source images: each family's
// voxel count, and each voxel on the plane of the image it was found on.
namespace {

// 20 columns x 16 rows, 0.9 mm between columns, 0.7 mm between rows, slices 1.25 mm apart.
// Block A (x 4..8, y 3..5: 15 pixels) at 200 HU and block B (x 13..14, y 10..11: 4 pixels) at
// 300 HU on every slice, 100 HU elsewhere.
fixtures::SeriesPlan blocksPlan(double zShift = 0.0)
{
    fixtures::SeriesPlan plan;
    plan.columns = 20;
    plan.rows = 16;
    plan.origin = {0.0, 0.0, zShift};
    plan.pixel = [](int x, int y, int) {
        if (x >= 4 && x <= 8 && y >= 3 && y <= 5)
            return 200;
        if (x >= 13 && x <= 14 && y >= 10 && y <= 11)
            return 300;
        return 100;
    };
    return plan;
}

SearchRegion box(const QRectF& r, const QString& tag = QString())
{
    return {false, {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}, tag};
}

const QRectF kAroundA(2, 1, 9, 7);
const QRectF kAroundB(12, 9, 4, 4);

rs::Family family(const QString& key)
{
    return {key, key, rs::morphologicallyAbnormalStructure(), rs::mass(), QColor(255, 0, 0)};
}

// Voxels of a segment on the plane made from row.
int onPlane(const dicom::seg::Segmentation& seg, int segment, const db::InstanceRow& row)
{
    const int plane = rs::planeOf(seg, row);
    if (plane < 0 || !seg.masks[size_t(segment)][size_t(plane)])
        return 0;
    return int(seg.masks[size_t(segment)][size_t(plane)]->filled());
}

QStringList labels(const dicom::seg::Segmentation& seg)
{
    QStringList out;
    for (const dicom::seg::Segment& s : seg.segments)
        out << QStringLiteral("%1:%2").arg(s.number).arg(s.label);
    return out;
}

} // namespace

class TestRegionSegments : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QList<db::InstanceRow> rows;     // slice order
    QList<db::InstanceRow> reversed; // the same rows, last slice first

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        rows = testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("blocks")), blocksPlan()).files);
        QCOMPARE(rows.size(), 4);
        reversed = rows;
        std::reverse(reversed.begin(), reversed.end());
    }

    // Hematoma, stones and calcium from the same phantom. The windows hand rows in any order:
    // reversed here, so a plane matched by list index instead of file puts voxels on the wrong slice.
    void lesionFamilies()
    {
        QString error;
        // Hematoma: outlines on slices 1 and 3 (reversed indices 2 and 0); 150..250 HU takes block A.
        RegionSnapshot outlines(4);
        outlines[0] = {box(kAroundA)};
        outlines[2] = {box(kAroundA)};
        for (const bool borrow : {true, false}) {
            dicom::seg::Segmentation seg;
            QVERIFY2(rs::hematomaSegmentation(reversed, outlines, borrow, 250, 150, family(QStringLiteral("blood")), &seg,
                                              &error),
                     qPrintable(error));
            QCOMPARE(seg.grid.planes.size(), size_t(4));
            QCOMPARE(rs::voxelCount(seg, 0), borrow ? 45 : 30);
            const QList<int> expected = borrow ? QList<int>{0, 15, 15, 15} : QList<int>{0, 15, 0, 15};
            for (int i = 0; i < 4; ++i)
                QCOMPARE(onPlane(seg, 0, rows[i]), expected[i]);
        }

        // Stones: the first outlined on slice 0 around A, the second on slice 2 around B; a third
        // outlined where nothing reaches the threshold is dropped.
        {
            QList<RegionSnapshot> stones(3, RegionSnapshot(4));
            stones[0][3] = {box(kAroundA)};
            stones[1][1] = {box(kAroundB)};
            stones[2][1] = {box(QRectF(0, 12, 4, 3))};
            dicom::seg::Segmentation seg;
            QVERIFY2(rs::stoneSegmentation(reversed, stones,
                                           {family(QStringLiteral("Камень 1")), family(QStringLiteral("Камень 2")),
                                            family(QStringLiteral("Камень 3"))},
                                           150, &seg, &error),
                     qPrintable(error));
            QCOMPARE(labels(seg), (QStringList{QStringLiteral("1:Камень 1"), QStringLiteral("2:Камень 2")}));
            QCOMPARE(onPlane(seg, 0, rows[0]), 15);
            QCOMPARE(onPlane(seg, 1, rows[2]), 4);
            QCOMPARE(rs::voxelCount(seg, 0) + rs::voxelCount(seg, 1), 19);
        }

        // Calcium, as a pass finds it: LAD around A on slices 0 and 1, RCA around B on slice 3, an
        // untagged family's outline around B on slice 2. LM has no lesion and is left out.
        {
            QList<CalciumSlice> slices;
            slices << calciumOnSlice(rows[0], {box(kAroundA, QStringLiteral("LAD"))}, 0)
                   << calciumOnSlice(rows[1], {box(kAroundA, QStringLiteral("LAD"))}, 1)
                   << calciumOnSlice(rows[2], {box(kAroundB, QStringLiteral("OTHER"))}, 2)
                   << calciumOnSlice(rows[3], {box(kAroundB, QStringLiteral("RCA"))}, 3);
            QVERIFY(slices[0].lesions.value(0).pixels.isEmpty()); // runs only, as the window holds them
            dicom::seg::Segmentation seg;
            QVERIFY2(rs::calciumSegmentation(rows, slices,
                                             {family(QStringLiteral("LM")), family(QStringLiteral("LAD")),
                                              family(QStringLiteral("RCA"))},
                                             &seg, &error),
                     qPrintable(error));
            QCOMPARE(labels(seg), (QStringList{QStringLiteral("1:LAD"), QStringLiteral("2:RCA")}));
            QCOMPARE(rs::voxelCount(seg, 0), 30);
            QCOMPARE(onPlane(seg, 1, rows[3]), 4);
            QCOMPARE(rs::voxelCount(seg, 1), 4);
        }

        // Nothing found: a failure with a reason, not an empty object.
        dicom::seg::Segmentation none;
        error.clear();
        QVERIFY(!rs::hematomaSegmentation(rows, RegionSnapshot(4), true, 150, 250, family(QStringLiteral("b")), &none,
                                          &error));
        QVERIFY(!error.isEmpty());
    }

    // Contours of two phases whose images share positions: one plane per image, the myocardium
    // the epicardial contour less the endocardial one, filled at pixel centres.
    void contoursPerPhase()
    {
        const QList<db::InstanceRow> es =
            testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("es")), blocksPlan()).files);
        QCOMPARE(es.size(), 4);
        const SearchRegion epi = box(QRectF(2, 2, 10, 8));   // centres x 2..11, y 2..9: 80
        const SearchRegion endo = box(QRectF(4, 4, 4, 3));   // x 4..7, y 4..6: 12
        const SearchRegion ellipse{true, {QPointF(10, 8), QPointF(14, 12)}, QString()}; // radius 2 about (12, 10)
        QList<rs::OutlinedFamily> families{
            {family(QStringLiteral("ЛЖ полость (КДФ)")), {{rows[0], {endo}, {}}, {rows[1], {endo}, {}}}},
            {family(QStringLiteral("Миокард ЛЖ (КДФ)")), {{rows[0], {epi}, {endo}}}},
            {family(QStringLiteral("ЛЖ полость (КСФ)")), {{es[1], {ellipse}, {}}}},
            {family(QStringLiteral("ПЖ полость (КСФ)")), {}},
        };
        dicom::seg::Segmentation seg;
        QString error;
        QVERIFY2(rs::outlinedSegmentation({rows[0], rows[1], es[0], es[1]}, families, &seg, &error), qPrintable(error));
        QCOMPARE(seg.grid.planes.size(), size_t(4));
        QCOMPARE(seg.segments.size(), 3);
        QCOMPARE(onPlane(seg, 0, rows[0]), 12);
        QCOMPARE(onPlane(seg, 0, rows[1]), 12);
        QCOMPARE(onPlane(seg, 0, es[0]), 0);
        QCOMPARE(onPlane(seg, 1, rows[0]), 68);
        // Integer points within 2 of (12, 10): 13, the regions' rule for an ellipse.
        QCOMPARE(onPlane(seg, 2, es[1]), 13);
        QCOMPARE(onPlane(seg, 2, rows[1]), 0);

        // Written and read back: the phases' frames share positions, so a reader places them on
        // one plane per position; each segment keeps its voxels.
        dicom::reading::NewObject object;
        object.studySourcePath = rows[0].filePath;
        object.seriesInstanceUid = fixtures::newUid();
        object.sopInstanceUid = fixtures::newUid();
        object.seriesNumber = 9;
        const QString path = tmp.filePath(QStringLiteral("phases.dcm"));
        QVERIFY2(dicom::seg::writeSegmentation(seg, object, path, &error), qPrintable(error));
        dicom::seg::Segmentation back;
        QVERIFY2(dicom::seg::readSegmentation(path, &back, &error), qPrintable(error));
        QCOMPARE(back.segments.size(), 3);
        QCOMPARE(back.grid.planes.size(), size_t(2));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rs::voxelCount(back, i), rs::voxelCount(seg, i));
    }

    // MS lesions as ellipsoids on the grid of the series they were measured on, which is found
    // among the study's series by where the axis ends lie.
    void msLesions()
    {
        const QList<db::InstanceRow> shifted =
            testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("shift")), blocksPlan(0.6)).files);
        const double sx = 0.9, sy = 0.7, sz = 1.25;
        auto at = [&](double c, double r, double k) { return QVector3D(float(c * sx), float(r * sy), float(k * sz)); };
        // A sphere of radius 2 mm about voxel (10, 8, 1), one 6 mm line along x.
        MsLesion sphere;
        sphere.id = 1;
        sphere.axes = {{at(10, 8, 1) - QVector3D(2, 0, 0), at(10, 8, 1) + QVector3D(2, 0, 0)}};
        // Enhancing: 6 mm along the columns (y), 2 mm along the rows (x) about voxel (5, 8, 2).
        MsLesion oval;
        oval.id = 2;
        oval.enhancing = true;
        oval.axes = {{at(5, 8, 2) - QVector3D(1, 0, 0), at(5, 8, 2) + QVector3D(1, 0, 0)},
                     {at(5, 8, 2) - QVector3D(0, 3, 0), at(5, 8, 2) + QVector3D(0, 3, 0)}};
        const QList<MsLesion> lesions{sphere, oval};

        QCOMPARE(rs::msLesionSeries({shifted, rows}, lesions), 1);
        QCOMPARE(rs::msLesionSeries({shifted}, lesions), -1);

        int sphereCount = 0, ovalCount = 0;
        for (int k = -2; k <= 2; ++k)
            for (int r = -6; r <= 6; ++r)
                for (int c = -6; c <= 6; ++c) {
                    const double x = c * sx, y = r * sy, z = k * sz;
                    sphereCount += x * x + y * y + z * z <= 4.0;
                    ovalCount += x * x + (y / 3) * (y / 3) + z * z <= 1.0;
                }
        dicom::seg::Segmentation seg;
        QString error;
        QVERIFY2(rs::msLesionSegmentation(reversed, lesions, &seg, &error), qPrintable(error));
        QCOMPARE(seg.segments.size(), 2);
        QVERIFY(seg.segments[0].type.sameAs(rs::enhancingLesion()));
        QCOMPARE(rs::voxelCount(seg, 0), ovalCount);
        QCOMPARE(onPlane(seg, 0, rows[2]), ovalCount);
        QCOMPARE(rs::voxelCount(seg, 1), sphereCount);
        QVERIFY(onPlane(seg, 1, rows[1]) > onPlane(seg, 1, rows[0]));
        QCOMPARE(onPlane(seg, 1, rows[3]), 0);
    }

    // Every category is in CID 7150 and every type in CID 7151 with its exact meaning, by
    // pydicom's tables.
    void codesAreOfTheContextGroups()
    {
        QJsonArray codes;
        auto add = [&](int cid, const dicom::reading::Code& c) {
            codes.append(QJsonObject{{QStringLiteral("cid"), cid},
                                     {QStringLiteral("value"), c.value},
                                     {QStringLiteral("scheme"), c.scheme},
                                     {QStringLiteral("meaning"), c.meaning}});
        };
        add(7150, rs::morphologicallyAbnormalStructure());
        add(7150, rs::anatomicalStructure());
        for (const auto& c : {rs::mass(), rs::hemorrhage(), rs::enhancingLesion(), rs::nonEnhancingLesion(),
                              rs::leftVentricle(), rs::rightVentricle(), rs::muscle()})
            add(7151, c);
        const QString script = QStringLiteral(R"(
import json, sys
from pydicom.sr._cid_dict import cid_concepts
from pydicom.sr._concepts_dict import concepts
for c in json.loads(sys.argv[1]):
    members = {(scheme, code): meaning for scheme, names in cid_concepts[c['cid']].items()
               for name in names for code, (meaning, _) in concepts[scheme][name].items()}
    found = members.get((c['scheme'], c['value']))
    print('ok' if found == c['meaning'] else 'BAD %s %s %r (table: %r)' % (c['cid'], c['value'], c['meaning'], found))
)");
        bool ok = false;
        const QString out = testsupport::runTool(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), script, QString::fromUtf8(QJsonDocument(codes).toJson(QJsonDocument::Compact))}, &ok);
        QVERIFY2(ok, qPrintable(out));
        QCOMPARE(out.trimmed().split(QLatin1Char('\n')), QStringList(codes.size(), QStringLiteral("ok")));
    }
};

QW_TEST_CLASS(TestRegionSegments)
#include "tst_region_segments.moc"
