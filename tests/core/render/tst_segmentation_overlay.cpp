#include "support/TestMain.h"

#include "render/SegmentationOverlay.h"

#include <QTest>

using dicom::seg::Grid;
using dicom::seg::GridPlane;
using dicom::seg::Segment;
using dicom::seg::Segmentation;

namespace {

// Three planes of 10 x 8 pixels, 0.7 mm between columns, 0.9 mm between rows, 1.25 mm apart,
// turned off the axes (rows along (0.6, 0.8, 0), columns along z) so that swapped axes or
// spacings draw elsewhere.
Segmentation fixture()
{
    Segmentation seg;
    Grid& g = seg.grid;
    g.columns = 10;
    g.rows = 8;
    const double r[3] = {0.6, 0.8, 0.0}, c[3] = {0.0, 0.0, -1.0};
    std::copy(r, r + 3, g.rowDirection);
    std::copy(c, c + 3, g.columnDirection);
    g.columnSpacing = 0.7;
    g.rowSpacing = 0.9;
    g.planeSpacing = 1.25;
    g.frameOfReferenceUid = QStringLiteral("1.2.3");
    double n[3];
    g.normal(n);
    for (int k = 0; k < 3; ++k) {
        GridPlane p;
        for (int a = 0; a < 3; ++a)
            p.position[a] = 10.0 * (a + 1) + n[a] * 1.25 * k;
        g.planes.push_back(p);
    }
    seg.addSegment(Segment{1, QStringLiteral("block")});
    seg.addSegment(Segment{2, QStringLiteral("other")});
    // Segment 1: columns 2..4, rows 3..5 on plane 1.
    for (int row = 3; row <= 5; ++row)
        for (int col = 2; col <= 4; ++col)
            seg.editableMask(0, 1).setBit(row * 10 + col);
    return seg;
}

render::PlaneSampling planeOf(const Segmentation& seg, int k, double scale = 1.0)
{
    render::PlaneSampling p;
    const Grid& g = seg.grid;
    for (int a = 0; a < 3; ++a) {
        p.rowStep[a] = g.rowDirection[a] * g.columnSpacing * scale;
        p.columnStep[a] = g.columnDirection[a] * g.rowSpacing * scale;
        // Pixel centres of a finer picture start half a fine pixel inside the voxel's corner.
        p.origin[a] = g.planes[size_t(k)].position[a] - (0.5 - 0.5 * scale) * (g.rowDirection[a] * g.columnSpacing
                                                                               + g.columnDirection[a] * g.rowSpacing);
    }
    p.width = int(std::lround(g.columns / scale));
    p.height = int(std::lround(g.rows / scale));
    return p;
}

bool painted(const QImage& image, int x, int y) { return !image.isNull() && qAlpha(image.pixel(x, y)) > 0; }

} // namespace

class SegmentationOverlayTest : public QObject {
    Q_OBJECT
private slots:
    void sourcePlaneShowsTheBlockWithItsOutline()
    {
        const Segmentation seg = fixture();
        QVector<render::SegmentStyle> styles(2);
        styles[0].colour = QColor(255, 0, 0);
        styles[0].opacity = 0.5;
        const QImage image = render::paintSegmentation(seg, styles, planeOf(seg, 1), QStringLiteral("1.2.3"));
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(10, 8));
        // The centre is filled at half opacity, the border opaque, outside untouched.
        const QRgb centre = image.pixel(3, 4);
        QVERIFY2(qAbs(qAlpha(centre) - 128) <= 1, qPrintable(QString::number(qAlpha(centre))));
        QVERIFY(qAbs(qRed(centre) - 128) <= 1); // premultiplied
        QCOMPARE(qAlpha(image.pixel(2, 3)), 255);
        QCOMPARE(qAlpha(image.pixel(4, 5)), 255);
        for (const QPoint& outside : {QPoint(1, 4), QPoint(5, 4), QPoint(3, 2), QPoint(3, 6), QPoint(0, 0)})
            QVERIFY2(!painted(image, outside.x(), outside.y()), qPrintable(QStringLiteral("%1,%2").arg(outside.x()).arg(outside.y())));

        // Planes without the block, a plane between planes, hidden, another frame of reference: nothing.
        QVERIFY(render::paintSegmentation(seg, styles, planeOf(seg, 0)).isNull());
        render::PlaneSampling between = planeOf(seg, 1);
        double n[3];
        seg.grid.normal(n);
        for (int a = 0; a < 3; ++a)
            between.origin[a] += n[a] * 0.7;
        QVERIFY(render::paintSegmentation(seg, styles, between).isNull());
        QVector<render::SegmentStyle> hidden = styles;
        hidden[0].visible = false;
        QVERIFY(render::paintSegmentation(seg, hidden, planeOf(seg, 1)).isNull());
        QVERIFY(render::paintSegmentation(seg, styles, planeOf(seg, 1), QStringLiteral("9.9")).isNull());
    }

    void finerPictureIsResampled()
    {
        const Segmentation seg = fixture();
        const QImage image = render::paintSegmentation(seg, {}, planeOf(seg, 1, 0.5));
        QCOMPARE(image.size(), QSize(20, 16));
        // Voxel columns 2..4 cover fine pixels 4..9, rows 3..5 fine rows 6..11.
        QVERIFY(painted(image, 4, 6) && painted(image, 9, 11) && painted(image, 6, 8));
        QVERIFY(!painted(image, 3, 8) && !painted(image, 10, 8) && !painted(image, 6, 5) && !painted(image, 6, 12));
    }

    void crossingPlaneTakesEachPixelFromItsPlane()
    {
        Segmentation seg = fixture();
        // Column 3, row 4 filled on all three planes for segment 2.
        for (int k = 0; k < 3; ++k)
            seg.editableMask(1, k).setBit(4 * 10 + 3);
        // A picture across the planes through column 3: its x runs along the grid's rows (row
        // spacing), its y along the normal (plane spacing).
        const Grid& g = seg.grid;
        double n[3];
        g.normal(n);
        render::PlaneSampling p;
        for (int a = 0; a < 3; ++a) {
            p.origin[a] = g.planes[0].position[a] + 3 * g.columnSpacing * g.rowDirection[a];
            p.rowStep[a] = g.columnDirection[a] * g.rowSpacing;
            p.columnStep[a] = n[a] * g.planeSpacing;
        }
        p.width = g.rows;
        p.height = 3;
        QVector<render::SegmentStyle> styles(2);
        styles[1].colour = QColor(0, 0, 255);
        styles[1].opacity = 1.0;
        const QImage image = render::paintSegmentation(seg, styles, p);
        QVERIFY(!image.isNull());
        for (int k = 0; k < 3; ++k) {
            QVERIFY(painted(image, 4, k));
            QCOMPARE(qBlue(image.pixel(4, k)), 255);
        }
        // The block of segment 1 (rows 3..5 on plane 1) shows on the middle line only.
        QVERIFY(painted(image, 3, 1) && painted(image, 5, 1));
        QVERIFY(!painted(image, 3, 0) && !painted(image, 3, 2) && !painted(image, 6, 1));
    }

    void fractionalValuesScaleTheFill()
    {
        Segmentation seg = fixture();
        seg.type = Segmentation::Type::Fractional;
        seg.fractionalType = QStringLiteral("OCCUPANCY");
        auto mask = std::make_shared<dicom::seg::PlaneMask>(dicom::seg::PlaneMask::bytes(80));
        mask->data[4 * 10 + 3] = 255;
        mask->data[4 * 10 + 4] = 51; // a fifth: drawn faintly, no outline
        seg.masks[1][2] = mask;
        QVector<render::SegmentStyle> styles(2);
        styles[0].visible = false;
        styles[1].opacity = 1.0;
        const QImage image = render::paintSegmentation(seg, styles, planeOf(seg, 2));
        QCOMPARE(qAlpha(image.pixel(3, 4)), 255);
        QCOMPARE(qAlpha(image.pixel(4, 4)), 51);
        QVERIFY(!painted(image, 5, 4));
        // The occupancy counts: 1.2 voxels of 0.7 x 0.9 x 1.25 mm.
        QVERIFY(qAbs(seg.volumeMl(1) - 1.2 * 0.7 * 0.9 * 1.25 / 1000.0) < 1e-9);
        seg.fractionalType = QStringLiteral("PROBABILITY");
        QVERIFY(qAbs(seg.volumeMl(1) - 1.0 * 0.7 * 0.9 * 1.25 / 1000.0) < 1e-9);
        QVERIFY(qAbs(seg.volumeMl(0) - 9 * 0.7 * 0.9 * 1.25 / 1000.0) < 1e-9);
    }

    // A mask read from a file keeps only its non-empty span: it reads, paints, counts and takes
    // edits as the whole plane it stands for.
    void trimmedMasksActAsWholePlanes()
    {
        Segmentation seg = fixture();
        const dicom::seg::PlaneMask whole = *seg.masks[0][1];
        dicom::seg::PlaneMask trimmed = whole;
        trimmed.trim();
        QCOMPARE(trimmed.offset, 32); // pixels 32..54 lie in bytes 4..6
        QCOMPARE(int(trimmed.data.size()), 3);
        for (int i = -3; i < 90; ++i)
            QCOMPARE(trimmed.at(i), i >= 0 && i < 80 ? whole.at(i) : uint8_t(0));
        QCOMPARE(trimmed.whole(80).data, whole.data);
        QCOMPARE(trimmed.filled(), 9.0);
        const QImage before = render::paintSegmentation(seg, {}, planeOf(seg, 1));
        seg.masks[0][1] = std::make_shared<dicom::seg::PlaneMask>(trimmed);
        QCOMPARE(render::paintSegmentation(seg, {}, planeOf(seg, 1)), before);
        seg.editableMask(0, 1).setBit(0);
        QCOMPARE(seg.masks[0][1]->at(0), uint8_t(255));
        QCOMPARE(seg.masks[0][1]->at(3 * 10 + 2), uint8_t(255));
        QVERIFY(dicom::seg::PlaneMask::trimmed(std::vector<uint8_t>(10, 0), false).isEmpty());
    }
};

QW_TEST_CLASS(SegmentationOverlayTest)
#include "tst_segmentation_overlay.moc"
