/*
 * Table-driven checks of two vessel measuring helpers: locking a pointer to the vertical or
 * horizontal line through an anchor, and the narrowing of a lumen as a percentage of its vessel.
 * Qt Test runs a slot once per row of its _data namesake, so column names and types must match the
 * QFETCH calls.
 */
#include "support/TestMain.h"

#include "calc/VesselMeasure.h"

#include <QTest>

#include <cmath>
#include <limits>

class VesselMeasureTest : public QObject {
    Q_OBJECT
private slots:
    void axisLocked_data()
    {
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("vertical keeps x") << QPointF(10, 20) << QPointF(37, 5) << true << QPointF(10, 5);
        QTest::newRow("horizontal keeps y") << QPointF(10, 20) << QPointF(37, 5) << false << QPointF(37, 20);
        QTest::newRow("on the anchor") << QPointF(3, 4) << QPointF(3, 4) << true << QPointF(3, 4);
    }
    void axisLocked()
    {
        QFETCH(QPointF, anchor);
        QFETCH(QPointF, pointer);
        QFETCH(bool, vertical);
        QFETCH(QPointF, expected);
        QCOMPARE(radiocalc::vesselmeasure::axisLocked(anchor, pointer, vertical), expected);
    }

    void stenosisPercent_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<double>("vessel");
        QTest::addColumn<double>("lumen");
        QTest::addColumn<double>("percent");
        // (8 - 2) / 8 * 100 = 75.
        QTest::newRow("8 mm vessel, 2 mm lumen") << 8.0 << 2.0 << 75.0;
        QTest::newRow("closed lumen") << 50.0 << 0.0 << 100.0;
        // Unclamped, this would be (4 - 5) / 4 * 100 = -25.
        QTest::newRow("lumen wider than the vessel") << 4.0 << 5.0 << 0.0;
        QTest::newRow("equal") << 6.5 << 6.5 << 0.0;
        QTest::newRow("no reference") << 0.0 << 2.0 << 0.0;
        // A closed lumen would otherwise give 100, so 0 shows that 1e-9 itself still counts as no
        // reference.
        QTest::newRow("reference at the limit") << 1e-9 << 0.0 << 0.0;
        QTest::newRow("negative reference") << -3.0 << 1.0 << 0.0;
        QTest::newRow("NaN lumen") << 8.0 << nan << 0.0;
        QTest::newRow("infinite vessel") << inf << 2.0 << 0.0;
        // Unclamped, this would be 125.
        QTest::newRow("negative lumen clamps") << 8.0 << -2.0 << 100.0;
    }
    void stenosisPercent()
    {
        QFETCH(double, vessel);
        QFETCH(double, lumen);
        QFETCH(double, percent);
        const double got = radiocalc::vesselmeasure::stenosisPercent(vessel, lumen);
        QVERIFY(std::isfinite(got));
        // QCOMPARE's tolerance for doubles is relative, so rows expecting 0.0 need exactly zero.
        QCOMPARE(got, percent);
    }
};

QW_TEST_CLASS(VesselMeasureTest)
#include "tst_vessel_measure.moc"
