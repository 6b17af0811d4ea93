#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "render/RawPixelSampler.h"

#include <QTemporaryDir>
#include <QTest>

using render::CalciumLesion;
using render::RawPixelSampler;

namespace {

// '#' 200, '+' 130, '-' -50, '.' 0 (values in HU after the default rescale of 1 and 0).
const char* const kMap[16] = {
    "................",
    "..##............", // L shape
    "..#.......#...#.", // U shape: two arms joined at row 4
    "..........#...#.",
    ".....#....#####.", // (5,4) and (6,5) touch at a corner only
    "......#.........",
    "................",
    "..###...........", // ring around a hole
    "..#.#...........",
    "..###...........",
    "................",
    "..........--....", // negative group
    "................",
    "........+.......",
    "................",
    "................",
};

int valueOf(char c)
{
    switch (c) {
    case '#': return 200;
    case '+': return 130;
    case '-': return -50;
    default: return 0;
    }
}

const QList<QPointF> kWholeImage{{0, 0}, {16, 0}, {16, 16}, {0, 16}};

QList<int> counts(const QList<CalciumLesion>& lesions)
{
    QList<int> out;
    for (const CalciumLesion& l : lesions) {
        if (l.pixelCount != l.pixels.size())
            return {-1};
        out << l.pixelCount;
    }
    return out;
}

} // namespace

class RenderCalciumTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    RawPixelSampler s;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fixtures::SeriesPlan plan;
        plan.pixel = [](int x, int y, int) { return valueOf(kMap[y][x]); };
        const QString file = fixtures::writeSingle(tmp.filePath(QStringLiteral("map.dcm")), plan);
        QString error;
        QVERIFY2(s.load(file, 0, &error), qPrintable(error));
    }

    // Groups come in the order a row scan meets their first pixels; 4-connectivity only;
    // a ring is one group without its hole.
    void groupsInScanOrder()
    {
        const QList<CalciumLesion> lesions = s.findCalciumLesionsInPolygon(kWholeImage, 130.0, 1e300);
        QCOMPARE(counts(lesions), (QList<int>{3, 9, 1, 1, 8, 1}));
        QCOMPARE(lesions[0].pixels.first(), QPoint(2, 1));
        QCOMPARE(lesions[2].pixels, QList<QPoint>{QPoint(5, 4)});
        QCOMPARE(lesions[3].pixels, QList<QPoint>{QPoint(6, 5)});
        QVERIFY(!lesions[4].pixels.contains(QPoint(3, 8)));
        QCOMPARE(lesions[4].peakValue, 200.0);
        QCOMPARE(lesions[5].peakValue, 130.0);
        // Last in, first out: from (2,1) the right neighbour is pushed before the lower one.
        QCOMPARE(lesions[0].pixels, (QList<QPoint>{{2, 1}, {2, 2}, {3, 1}}));
    }

    void rangeIsClosed_data()
    {
        QTest::addColumn<double>("minValue");
        QTest::addColumn<double>("maxValue");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("exactly 130") << 130.0 << 130.0 << QList<int>{1};
        QTest::newRow("exactly 200") << 200.0 << 200.0 << QList<int>{3, 9, 1, 1, 8};
        QTest::newRow("between") << 130.5 << 199.5 << QList<int>{};
    }

    void rangeIsClosed()
    {
        QFETCH(double, minValue);
        QFETCH(double, maxValue);
        QFETCH(QList<int>, expected);
        QCOMPARE(counts(s.findCalciumLesionsInPolygon(kWholeImage, minValue, maxValue)), expected);
    }

    void negativeGroupPeaksAtZero()
    {
        const QList<CalciumLesion> lesions = s.findCalciumLesionsInPolygon(kWholeImage, -100.0, -1.0);
        QCOMPARE(counts(lesions), QList<int>{2});
        QCOMPARE(lesions[0].peakValue, 0.0);
    }

    // The ellipse cuts the U: its two arms, joined only outside, are separate groups, and the
    // middle of the bottom bar that reaches inside is a third.
    void ellipseCutsGroups()
    {
        const QList<CalciumLesion> lesions = s.findCalciumLesionsInEllipse(12, 2, 2.5, 2, 130.0, 1e300);
        QCOMPARE(counts(lesions), (QList<int>{2, 2, 1}));
        QCOMPARE(lesions[0].pixels, (QList<QPoint>{{10, 2}, {10, 3}}));
        QCOMPARE(lesions[1].pixels, (QList<QPoint>{{14, 2}, {14, 3}}));
        QCOMPARE(lesions[2].pixels, QList<QPoint>{QPoint(12, 4)});
        // Partly outside the image: only pixels inside count.
        QCOMPARE(counts(s.findCalciumLesionsInEllipse(0, 0, 4, 3, 130.0, 1e300)), QList<int>{3});
    }

    void degenerateRegionsFindNothing()
    {
        QVERIFY(s.findCalciumLesionsInPolygon({{0, 0}, {16, 16}}, 130.0, 1e300).isEmpty());
        QVERIFY(s.findCalciumLesionsInEllipse(5, 5, 0, 4, 130.0, 1e300).isEmpty());
        QVERIFY(s.findCalciumLesionsInEllipse(-40, -40, 3, 3, 130.0, 1e300).isEmpty());
        RawPixelSampler unloaded;
        QVERIFY(unloaded.findCalciumLesionsInPolygon(kWholeImage, -1e300, 1e300).isEmpty());
        QVERIFY(unloaded.findCalciumLesionsInEllipse(5, 5, 4, 4, -1e300, 1e300).isEmpty());
    }

    // A large group is walked without recursion: the whole frame as one group.
    void wholeFrameIsOneGroup()
    {
        const QList<CalciumLesion> lesions = s.findCalciumLesionsInPolygon(kWholeImage, -1e300, 1e300);
        QCOMPARE(counts(lesions), QList<int>{256});
    }
};

QW_TEST_CLASS(RenderCalciumTest)

#include "tst_calcium.moc"
