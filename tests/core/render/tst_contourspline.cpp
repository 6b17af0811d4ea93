#include "support/TestMain.h"

#include "render/ContourSpline.h"

#include <QTest>

#include <cmath>

namespace {

// A cubic Bézier piece of the path at parameter t (the path stores its ends and inner controls).
QPointF pieceAt(const QPainterPath& path, int piece, double t)
{
    const QPointF a = path.elementAt(3 * piece);
    const QPointF b = path.elementAt(3 * piece + 1);
    const QPointF c = path.elementAt(3 * piece + 2);
    const QPointF d = path.elementAt(3 * piece + 3);
    const double u = 1.0 - t;
    return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

bool near(const QPointF& a, const QPointF& b)
{
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

} // namespace

class TestContourSpline : public QObject {
    Q_OBJECT
private slots:
    // The curve goes through the vertices in order, and halfway between two vertices it lies
    // where the Catmull-Rom basis matrix puts it: 0.5 * [2 P1 + (P2 - P0) t + (2 P0 - 5 P1 + 4 P2
    // - P3) t² + (3 P1 - P0 - 3 P2 + P3) t³] at t = 1/2, i.e. (9 (P1 + P2) - P0 - P3) / 16. Open
    // curves repeat their end vertices as the missing neighbours.
    void throughVerticesAndHalfway_data()
    {
        QTest::addColumn<QList<QPointF>>("vertices");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QList<QPointF>>("halfway");
        QTest::newRow("closed quadrilateral")
            << QList<QPointF>{{1, 0}, {5, 1}, {4, 4}, {0, 2}} << true
            << QList<QPointF>{{25.0 / 8, 3.0 / 16}, {5, 43.0 / 16}, {15.0 / 8, 53.0 / 16}, {0, 13.0 / 16}};
        QTest::newRow("open, clamped ends")
            << QList<QPointF>{{0, 0}, {2, 1}, {3, 4}} << false << QList<QPointF>{{15.0 / 16, 5.0 / 16}, {21.0 / 8, 41.0 / 16}};
    }

    void throughVerticesAndHalfway()
    {
        QFETCH(QList<QPointF>, vertices);
        QFETCH(bool, closed);
        QFETCH(QList<QPointF>, halfway);
        const QPainterPath path = render::catmullRomPath(vertices, closed);
        QCOMPARE(path.elementCount(), 1 + 3 * int(halfway.size()));
        for (int i = 0; i < halfway.size(); ++i) {
            const QPointF start = pieceAt(path, i, 0.0);
            const QPointF end = pieceAt(path, i, 1.0);
            QVERIFY2(near(start, vertices.at(i)), qPrintable(QString::number(i)));
            QVERIFY2(near(end, vertices.at((i + 1) % vertices.size())), qPrintable(QString::number(i)));
            const QPointF mid = pieceAt(path, i, 0.5);
            QVERIFY2(near(mid, halfway.at(i)),
                     qPrintable(QStringLiteral("piece %1: %2, %3").arg(i).arg(mid.x()).arg(mid.y())));
        }
    }

    // A closed curve has no corner where it wraps around, and draws nothing for no vertices.
    void closedCurveIsSmoothAtItsStart()
    {
        const QPainterPath path = render::catmullRomPath({{1, 0}, {5, 1}, {4, 4}, {0, 2}}, true);
        const int n = path.elementCount();
        const QPointF in = QPointF(path.elementAt(n - 1)) - QPointF(path.elementAt(n - 2));
        const QPointF out = QPointF(path.elementAt(1)) - QPointF(path.elementAt(0));
        QVERIFY(std::abs(in.x() * out.y() - in.y() * out.x()) < 1e-9);
        QVERIFY(QPointF::dotProduct(in, out) > 0);
        QVERIFY(render::catmullRomPath({}, true).isEmpty());
    }
};

QW_TEST_CLASS(TestContourSpline)
#include "tst_contourspline.moc"
