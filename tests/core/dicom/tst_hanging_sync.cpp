// Scrolling a prior with the current series: slices matched by their place along the normal, on
// grids of other spacing and order, and across studies by the user's offset.
#include "support/TestMain.h"

#include "dicom/StudySliceSync.h"

#include <QTest>

#include <cmath>

using namespace dicom::hanging;

namespace {

// count slices at first + k * step mm along the normal of the plane (row, column); 0.7 x 0.9 mm
// pixels, the plane's origin moved off the axes.
QList<dicom::InstanceRow> stack(const char* frame, int count, double first, double step, const QVector<double>& row = {1, 0, 0},
                             const QVector<double>& column = {0, 1, 0})
{
    const double n[3] = {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                         row[0] * column[1] - row[1] * column[0]};
    QList<dicom::InstanceRow> rows;
    for (int k = 0; k < count; ++k) {
        dicom::InstanceRow r;
        r.hasSpatialInfo = true;
        r.frameOfReferenceUid = QString::fromLatin1(frame);
        r.pixelSpacingX = 0.7;
        r.pixelSpacingY = 0.9;
        const double at = first + k * step;
        r.imagePositionX = -180.0 + 5.0 * row[0] + at * n[0];
        r.imagePositionY = -160.0 + 5.0 * row[1] + at * n[1];
        r.imagePositionZ = 7.0 * column[2] + at * n[2];
        r.orientationRowX = row[0];
        r.orientationRowY = row[1];
        r.orientationRowZ = row[2];
        r.orientationColX = column[0];
        r.orientationColY = column[1];
        r.orientationColZ = column[2];
        rows.append(r);
    }
    return rows;
}

// The current series: 40 axial slices 1.25 mm apart from 0.
QList<dicom::InstanceRow> current()
{
    return stack("F1", 40, 0.0, 1.25);
}

} // namespace

class HangingSyncTest : public QObject {
    Q_OBJECT
private slots:
    void mapSlice_data()
    {
        const double c15 = std::cos(15.0 * M_PI / 180.0);
        const double s15 = std::sin(15.0 * M_PI / 180.0);
        QTest::addColumn<QList<dicom::InstanceRow>>("to");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("expected");
        QTest::newRow("same frame, 2.5 mm slices") << stack("F1", 20, 0.0, 2.5) << 10 << 0.0 << 5;
        QTest::newRow("halfway: the first of two") << stack("F1", 20, 0.0, 2.5) << 11 << 0.0 << 5;
        QTest::newRow("reversed order") << stack("F1", 40, 48.75, -1.25) << 0 << 0.0 << 39;
        QTest::newRow("same frame ignores the offset") << stack("F1", 20, 0.0, 2.5) << 10 << 50.0 << 5;
        QTest::newRow("prior, offset") << stack("F2", 30, -100.0, 3.0) << 10 << -100.0 << 4;
        QTest::newRow("prior, reversed, offset") << stack("F2", 30, -13.0, -3.0) << 10 << -100.0 << 25;
        QTest::newRow("prior past its end: its last") << stack("F2", 30, -100.0, 3.0) << 39 << 0.0 << 29;
        QTest::newRow("prior tilted 15°") << stack("F3", 30, 0.0, 2.0, {1, 0, 0}, {0, c15, -s15}) << 10 << 0.0 << 7;
        QTest::newRow("coronal: none") << stack("F1", 30, 0.0, 2.0, {1, 0, 0}, {0, 0, -1}) << 10 << 0.0 << -1;
        QTest::newRow("index outside the series") << stack("F1", 20, 0.0, 2.5) << 40 << 0.0 << -1;
        QTest::newRow("no geometry") << QList<dicom::InstanceRow>{dicom::InstanceRow{}} << 0 << 0.0 << -1;
    }
    void mapSlice()
    {
        QFETCH(QList<dicom::InstanceRow>, to);
        QFETCH(int, index);
        QFETCH(double, offset);
        QFETCH(int, expected);
        QCOMPARE(dicom::hanging::mapSlice(sliceAxis(current()), index, sliceAxis(to), offset), expected);
    }

    // Lining two studies up by hand on one pair of slices keeps every other slice in step.
    void alignmentHolds()
    {
        const SliceAxis from = sliceAxis(current());
        const SliceAxis prior = sliceAxis(stack("F2", 30, -100.0, 3.0));
        const double offset = alignmentOffset(from, 10, prior, 7);
        QCOMPARE(offset, -100.0 + 21.0 - 12.5);
        QCOMPARE(dicom::hanging::mapSlice(from, 10, prior, offset), 7);
        QCOMPARE(dicom::hanging::mapSlice(from, 20, prior, offset), 11); // 12.5 mm on: 4.17 slices of 3 mm
        QCOMPARE(alignmentOffset(from, 10, sliceAxis(stack("F1", 5, 0.0, 1.0)), 2), 0.0);
    }
};

QW_TEST_CLASS(HangingSyncTest)
#include "tst_hanging_sync.moc"
