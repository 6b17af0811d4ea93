// Distances on ultrasound images: in the calibrated region holding both ends, in its units; none
// outside one. The regions come from a file pydicom writes.
#include "support/TestMain.h"
#include "support/Ultrasound.h"

#include "dicom/UltrasoundRegions.h"

#include <QTemporaryDir>
#include <QTest>

using namespace dicom::ultrasound;

class UltrasoundRegionsTest : public QObject {
    Q_OBJECT

    QList<Region> regions;

private slots:
    void initTestCase()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("us.dcm"));
        QString error;
        QVERIFY2(!ultrasoundfixture::write(path, &error).isEmpty(), qPrintable(error));
        QVERIFY2(readRegions(path, &regions, &error), qPrintable(error));
        QCOMPARE(regions.size(), 2);
        QCOMPARE(regions[0].spatialFormat, 1);
        QCOMPARE(regions[0].unitsX, Units::Centimetre);
        QCOMPARE(regions[0].maxY, 79);
        QCOMPARE(regions[1].spatialFormat, 3);
        QCOMPARE(regions[1].unitsX, Units::Second);
        QCOMPARE(regions[1].unitsY, Units::CentimetrePerSecond);
        QCOMPARE(regions[1].deltaY, 2.0);
    }

    void linesTakeTheirRegionsUnits_data()
    {
        QTest::addColumn<QPointF>("a");
        QTest::addColumn<QPointF>("b");
        QTest::addColumn<QString>("text");
        // 30 px across at 0.2 mm and 40 px down at 0.3 mm: 6 and 12 mm, 13.4 mm along the line.
        QTest::newRow("tissue, anisotropic") << QPointF(20.5, 10.5) << QPointF(50.5, 50.5) << QStringLiteral("13.4 мм");
        // 25 px at 10 ms and 15 px at 2 cm/s.
        QTest::newRow("Doppler strip") << QPointF(10.5, 100.5) << QPointF(35.5, 85.5)
                                       << QStringLiteral("Δt 0.250 с · Δv 30.00 см/с");
        QTest::newRow("one end in each region") << QPointF(20.5, 50.5) << QPointF(20.5, 100.5)
                                                << QStringLiteral("50.0 пикс (концы в разных областях или область без калибровки)");
    }
    void linesTakeTheirRegionsUnits()
    {
        QFETCH(QPointF, a);
        QFETCH(QPointF, b);
        QFETCH(QString, text);
        const LineMeasure m = measureLine(regions, a, b);
        QCOMPARE(m.text, text);
        QCOMPARE(m.calibrated, !text.contains(QStringLiteral("пикс")));
    }

    void noMillimetresOutsideACalibratedRegion()
    {
        QList<Region> only{regions[1]};
        QCOMPARE(measureLine(only, QPointF(20.5, 10.5), QPointF(50.5, 50.5)).text,
                 QStringLiteral("50.0 пикс (вне калиброванной области)"));
        // A region that says no units is no calibration either.
        Region bare = regions[0];
        bare.unitsY = Units::None;
        QVERIFY(!measureLine({bare}, QPointF(20.5, 10.5), QPointF(50.5, 50.5)).calibrated);
        // A strip inside a larger region measures in its own units.
        Region big = regions[0];
        big.maxY = 119;
        const LineMeasure inner = measureLine({big, regions[1]}, QPointF(10.5, 100.5), QPointF(35.5, 85.5));
        QCOMPARE(inner.unitsX, Units::Second);
    }
};

QW_TEST_CLASS(UltrasoundRegionsTest)
#include "tst_ultrasound_regions.moc"
