#include "support/TestMain.h"

#include "render/RawPixelSampler.h"

#include <QRandomGenerator>
#include <QTest>

using render::PixelMask;
using render::RawPixelSampler;

namespace {

// The per-pixel rules the region statistics use, written out plainly.
bool inPolygon(double x, double y, const QList<QPointF>& polygon)
{
    bool inside = false;
    for (qsizetype i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const QPointF a = polygon[i], b = polygon[j];
        if ((y < a.y()) != (y < b.y()) && x < (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()) + a.x())
            inside = !inside;
    }
    return inside;
}

bool inEllipse(int x, int y, double cx, double cy, double rx, double ry)
{
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// A sampler whose every pixel is 0, so a search over everything returns the region itself.
RawPixelSampler flat(int w, int h)
{
    RawPixelSampler s;
    s.loaded = true;
    s.width = w;
    s.height = h;
    s.values.assign(size_t(w) * size_t(h), 0.0);
    return s;
}

int pixelsFound(const QList<render::CalciumLesion>& groups)
{
    int n = 0;
    for (const auto& g : groups)
        n += g.pixelCount;
    return n;
}

} // namespace

class PixelMaskTest : public QObject {
    Q_OBJECT

private slots:
    // Row spans give exactly the pixels of the point tests, for star polygons (concave, crossing
    // edges, vertices on pixel centres, partly outside) and ellipses of any size and place.
    void spansMatchPointTests()
    {
        const int w = 61, h = 47;
        const RawPixelSampler s = flat(w, h);
        QRandomGenerator rng(1234);
        for (int round = 0; round < 300; ++round) {
            QList<QPointF> polygon;
            const int n = 3 + int(rng.bounded(20));
            const bool onGrid = round % 3 == 0;
            for (int i = 0; i < n; ++i) {
                double x = rng.bounded(90.0) - 15.0, y = rng.bounded(70.0) - 12.0;
                if (onGrid) {
                    x = std::floor(x) + 0.5;
                    y = std::floor(y) + 0.5;
                }
                polygon << QPointF(x, y);
            }
            PixelMask mask(w, h);
            mask.addPolygon(polygon);
            int expected = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool in = inPolygon(x + 0.5, y + 0.5, polygon);
                    expected += in;
                    QVERIFY2(mask.contains(x, y) == in, qPrintable(QStringLiteral("polygon %1 at %2,%3").arg(round).arg(x).arg(y)));
                }
            QCOMPARE(pixelsFound(s.findCalciumLesionsInPolygon(polygon, -1.0, 1.0)), expected);

            const double cx = rng.bounded(80.0) - 10.0, cy = rng.bounded(60.0) - 7.0;
            const double rx = round % 5 == 0 ? 0.5 : rng.bounded(30.0) + 0.1, ry = rng.bounded(25.0) + 0.1;
            PixelMask ellipse(w, h);
            ellipse.addEllipse(cx, cy, rx, ry);
            expected = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool in = inEllipse(x, y, cx, cy, rx, ry);
                    expected += in;
                    QVERIFY2(ellipse.contains(x, y) == in, qPrintable(QStringLiteral("ellipse %1 at %2,%3").arg(round).arg(x).arg(y)));
                }
            QCOMPARE(pixelsFound(s.findCalciumLesionsInEllipse(cx, cy, rx, ry, -1.0, 1.0)), expected);
        }
    }

    // A union of two regions joins a group that each region alone splits; a mask of another
    // frame size finds nothing.
    void unionJoinsGroups()
    {
        RawPixelSampler s = flat(20, 10);
        PixelMask left(20, 10), both(20, 10);
        left.addPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
        both.addPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
        both.addPolygon({{10, 0}, {20, 0}, {20, 10}, {10, 10}});
        QCOMPARE(s.findCalciumLesionsInMask(left, 0, 0).size(), 1);
        QCOMPARE(s.findCalciumLesionsInMask(both, 0, 0).value(0).pixelCount, 200);
        QCOMPARE(both.x0, 0);
        QCOMPARE(both.x1, 19);
        QVERIFY(s.findCalciumLesionsInMask(PixelMask(10, 10), -1, 1).isEmpty());
    }
};

QW_TEST_CLASS(PixelMaskTest)

#include "tst_pixel_mask.moc"
