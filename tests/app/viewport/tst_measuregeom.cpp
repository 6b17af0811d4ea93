// The numbers behind measurement labels, without a widget.
#include "support/TestMain.h"

#include "db/InstanceRow.h"
#include "viewport/Calibration.h"
#include "viewport/MeasurementGeometry.h"

#include <QTest>
#include <QtMath>

#include <cmath>

using namespace measuregeom;

class TestMeasureGeometry : public QObject {
    Q_OBJECT

private slots:
    void distances()
    {
        QCOMPARE(distancePointToSegment({0, 5}, {0, 0}, {10, 0}), 5.0);
        QCOMPARE(distancePointToSegment({-3, 4}, {0, 0}, {10, 0}), 5.0);
        QCOMPARE(distancePointToSegment({13, 4}, {0, 0}, {10, 0}), 5.0);
        QCOMPARE(distancePointToSegment({3, 4}, {0, 0}, {0, 0}), 5.0);
    }

    void angles_data()
    {
        QTest::addColumn<QPointF>("a1");
        QTest::addColumn<QPointF>("b0");
        QTest::addColumn<QPointF>("b1");
        QTest::addColumn<QString>("angle");
        QTest::addColumn<QString>("cobb");
        // Line a runs from the origin to a1 in every row.
        QTest::newRow("right and up") << QPointF(10, 0) << QPointF(0, 0) << QPointF(0, -10) << "90.0°" << "Cobb 90.0°";
        QTest::newRow("right and left") << QPointF(10, 0) << QPointF(0, 0) << QPointF(-10, 0) << "180.0°" << "Cobb 0.0°";
        QTest::newRow("right and down") << QPointF(10, 0) << QPointF(0, 0) << QPointF(0, 10) << "90.0°" << "Cobb 90.0°";
        const double r = qDegreesToRadians(100.0);
        QTest::newRow("crossing at 100") << QPointF(10, 0) << QPointF(0, 0) << QPointF(10 * std::cos(r), -10 * std::sin(r))
                                         << "100.0°" << "Cobb 80.0°";
        QTest::newRow("parallel, opposite") << QPointF(10, 0) << QPointF(0, 5) << QPointF(-10, 5) << "180.0°" << "Cobb 0.0°";
        QTest::newRow("zero arm") << QPointF(0, 0) << QPointF(0, 0) << QPointF(0, -10) << "0.0°" << "Cobb 0.0°";
    }

    void angles()
    {
        QFETCH(QPointF, a1);
        QFETCH(QPointF, b0);
        QFETCH(QPointF, b1);
        QFETCH(QString, angle);
        QFETCH(QString, cobb);
        QCOMPARE(angleText(angleBetweenDegrees({0, 0}, a1, b0, b1)), angle);
        QCOMPARE(cobbText(cobbDegrees({0, 0}, a1, b0, b1)), cobb);
    }

    void areas()
    {
        const PixelScale pixels;
        QCOMPARE(areaText(ellipseAreaPerimeter({0, 0}, {10, 10}), pixels), QStringLiteral("S=78.5 px²  P=31.4 px"));
        QCOMPARE(areaText(ellipseAreaPerimeter({20, 10}, {0, 0}), pixels), QStringLiteral("S=157.1 px²  P=48.4 px"));
        QCOMPARE(areaText(ellipseAreaPerimeter({5, 5}, {5, 5}), pixels), QStringLiteral("S=0.0 px²  P=0.0 px"));
        const QList<QPointF> triangle{{0, 0}, {3, 0}, {0, 4}};
        QCOMPARE(areaText(polygonAreaPerimeter(triangle), pixels), QStringLiteral("S=6.0 px²  P=12.0 px"));
        const PixelScale half = squareScale(0.5);
        QCOMPARE(areaText(polygonAreaPerimeter(physical(triangle, half)), half), QStringLiteral("S=1.5 мм²  P=6.0 мм"));
        // A region's area line: the area alone, in the units and with the note the area tools use.
        QCOMPARE(regionAreaText(ellipseAreaPerimeter({20, 10}, {0, 0}).area, pixels), QStringLiteral("S=157.1 px²"));
        QCOMPARE(regionAreaText(ellipseAreaPerimeter(physical(QPointF(0, 0), half), physical(QPointF(20, 10), half)).area, half),
                 QStringLiteral("S=39.3 мм²"));
        QCOMPARE(regionAreaText(78.54, PixelScale{0.5, 0.5, true, true}), QStringLiteral("S=78.5 мм² (детектор)"));
        QCOMPARE(centroid(triangle), QPointF(1, 4.0 / 3.0));
    }

    void arrowHeads()
    {
        const auto head = arrowHead({0, 0}, {100, 0});
        QCOMPARE(head[0], QPointF(100, 0));
        QVERIFY(std::abs(head[1].x() - (100 - 10.876)) < 0.01 && std::abs(head[1].y() + 5.071) < 0.01);
        QVERIFY(std::abs(head[2].x() - (100 - 10.876)) < 0.01 && std::abs(head[2].y() - 5.071) < 0.01);
    }

    // The scale of a row, axis by axis: x is the column spacing (Pixel Spacing's second value),
    // y the row spacing (its first); a 100 x 100 pixel step is measured across, down and along
    // the diagonal.
    void pixelScales_data()
    {
        QTest::addColumn<double>("rowSpacing");
        QTest::addColumn<double>("columnSpacing");
        QTest::addColumn<double>("imagerRow");
        QTest::addColumn<double>("imagerColumn");
        QTest::addColumn<double>("aspectRatio");
        QTest::addColumn<double>("calibration");
        QTest::addColumn<QStringList>("labels"); // across, down, diagonal
        QTest::addColumn<double>("aspect");
        const double nan = std::nan("");
        QTest::newRow("CT 0.8\\0.6") << 0.8 << 0.6 << 0.0 << 0.0 << 0.0 << 0.0
                                     << QStringList{"60.0 мм", "80.0 мм", "100.0 мм"} << 0.8 / 0.6;
        QTest::newRow("square 0.5") << 0.5 << 0.5 << 0.0 << 0.0 << 0.0 << 0.0
                                    << QStringList{"50.0 мм", "50.0 мм", "70.7 мм"} << 1.0;
        QTest::newRow("row spacing only") << 0.5 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0
                                          << QStringList{"50.0 мм", "50.0 мм", "70.7 мм"} << 1.0;
        QTest::newRow("CR imager 0.15\\0.2")
            << 0.0 << 0.0 << 0.15 << 0.2 << 0.0 << 0.0
            << QStringList{"20.0 мм (детектор)", "15.0 мм (детектор)", "25.0 мм (детектор)"} << 0.75;
        QTest::newRow("Pixel Spacing wins over imager")
            << 0.8 << 0.6 << 0.15 << 0.2 << 0.0 << 0.0 << QStringList{"60.0 мм", "80.0 мм", "100.0 мм"} << 0.8 / 0.6;
        QTest::newRow("aspect ratio 4\\3 only") << 0.0 << 0.0 << 0.0 << 0.0 << 4.0 / 3.0 << 0.0
                                               << QStringList{"100.0 px", "133.3 px", "166.7 px"} << 4.0 / 3.0;
        QTest::newRow("nothing") << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0
                                 << QStringList{"100.0 px", "100.0 px", "141.4 px"} << 1.0;
        QTest::newRow("NaN spacing") << nan << -1.0 << 0.0 << 0.0 << 0.0 << 0.0
                                     << QStringList{"100.0 px", "100.0 px", "141.4 px"} << 1.0;
        // A calibration is millimetres per column spacing; the rows keep their ratio, and the
        // detector note goes with the file's own scale.
        QTest::newRow("CT calibrated") << 0.8 << 0.6 << 0.0 << 0.0 << 0.0 << 0.3
                                       << QStringList{"30.0 мм", "40.0 мм", "50.0 мм"} << 0.8 / 0.6;
        QTest::newRow("CR calibrated") << 0.0 << 0.0 << 0.15 << 0.2 << 0.0 << 0.4
                                       << QStringList{"40.0 мм", "30.0 мм", "50.0 мм"} << 0.75;
        QTest::newRow("uncalibrated square") << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.125
                                             << QStringList{"12.5 мм", "12.5 мм", "17.7 мм"} << 1.0;
        QTest::newRow("NaN calibration") << 0.7 << 0.7 << 0.0 << 0.0 << 0.0 << nan
                                         << QStringList{"70.0 мм", "70.0 мм", "99.0 мм"} << 1.0;
        QTest::newRow("negative calibration") << 0.7 << 0.7 << 0.0 << 0.0 << 0.0 << -2.0
                                              << QStringList{"70.0 мм", "70.0 мм", "99.0 мм"} << 1.0;
    }

    void pixelScales()
    {
        QFETCH(double, rowSpacing);
        QFETCH(double, columnSpacing);
        QFETCH(double, imagerRow);
        QFETCH(double, imagerColumn);
        QFETCH(double, aspectRatio);
        QFETCH(double, calibration);
        QFETCH(QStringList, labels);
        QFETCH(double, aspect);
        db::InstanceRow row;
        row.pixelSpacingY = rowSpacing;
        row.pixelSpacingX = columnSpacing;
        row.imagerPixelSpacingY = imagerRow;
        row.imagerPixelSpacingX = imagerColumn;
        row.pixelAspectRatio = aspectRatio;
        const PixelScale s = pixelScale(row, calibration);
        const QPointF o(10, 20);
        QCOMPARE(lengthText(physicalLength(o, o + QPointF(100, 0), s), s), labels[0]);
        QCOMPARE(lengthText(physicalLength(o, o + QPointF(0, 100), s), s), labels[1]);
        QCOMPARE(lengthText(physicalLength(o, o + QPointF(100, -100), s), s), labels[2]);
        QVERIFY(std::abs(pixelAspect(row) - aspect) < 1e-9);
    }

    // Imager Pixel Spacing divided by the magnification factor, 100 pixels across and down:
    // 0.1 mm / 1.25 = 0.08 mm, 8.0 mm; 0.085 / 1.7 = 0.05, 5.0 mm down.
    void magnifiedScales_data()
    {
        QTest::addColumn<double>("pixelSpacing");
        QTest::addColumn<double>("imagerRow");
        QTest::addColumn<double>("imagerColumn");
        QTest::addColumn<double>("magnification");
        QTest::addColumn<double>("calibration");
        QTest::addColumn<QStringList>("labels"); // across, down
        QTest::newRow("square, 1.25") << 0.0 << 0.1 << 0.1 << 1.25 << 0.0
                                      << QStringList{"8.0 мм (поправка на увеличение ×1.25)",
                                                     "8.0 мм (поправка на увеличение ×1.25)"};
        QTest::newRow("unequal, 1.7") << 0.0 << 0.085 << 0.17 << 1.7 << 0.0
                                      << QStringList{"10.0 мм (поправка на увеличение ×1.70)",
                                                     "5.0 мм (поправка на увеличение ×1.70)"};
        // Pixel Spacing is already at the body part: the factor is not applied twice.
        QTest::newRow("Pixel Spacing wins") << 0.065 << 0.1 << 0.1 << 1.5 << 0.0
                                            << QStringList{"6.5 мм", "6.5 мм"};
        QTest::newRow("no factor") << 0.0 << 0.1 << 0.1 << 0.0 << 0.0
                                   << QStringList{"10.0 мм (детектор)", "10.0 мм (детектор)"};
        QTest::newRow("NaN factor") << 0.0 << 0.1 << 0.1 << std::nan("") << 0.0
                                    << QStringList{"10.0 мм (детектор)", "10.0 мм (детектор)"};
        // The user's calibration fixes the size; no note.
        QTest::newRow("calibrated") << 0.0 << 0.1 << 0.1 << 1.25 << 0.2 << QStringList{"20.0 мм", "20.0 мм"};
    }

    void magnifiedScales()
    {
        QFETCH(double, pixelSpacing);
        QFETCH(double, imagerRow);
        QFETCH(double, imagerColumn);
        QFETCH(double, magnification);
        QFETCH(double, calibration);
        QFETCH(QStringList, labels);
        db::InstanceRow row;
        row.pixelSpacingX = row.pixelSpacingY = pixelSpacing;
        row.imagerPixelSpacingY = imagerRow;
        row.imagerPixelSpacingX = imagerColumn;
        QCOMPARE(usesImagerSpacing(row), pixelSpacing == 0.0);
        const PixelScale s = pixelScale(row, calibration, magnification);
        const QPointF o(10, 20);
        QCOMPARE(lengthText(physicalLength(o, o + QPointF(100, 0), s), s), labels[0]);
        QCOMPARE(lengthText(physicalLength(o, o + QPointF(0, 100), s), s), labels[1]);
    }

    void statisticsTexts()
    {
        render::RoiStats s;
        QCOMPARE(statsText(s), QStringLiteral("ROI пуст"));
        s = {-12.04, 3.26, -40.4, 20.6, 17};
        QCOMPARE(statsText(s), QStringLiteral("Mean -12.0  Min -40  Max 21  SD 3.3  (n=17)"));
        QCOMPARE(number(std::nan(""), 1), QStringLiteral("0.0"));
        QCOMPARE(number(-0.01, 1), QStringLiteral("0.0")); // no negative zero
        QCOMPARE(number(-0.4, 0), QStringLiteral("0"));
    }

    void calibrationKeys_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("valid");
        QTest::newRow("dicom") << "1.2.840.10008.5.1.4.1.1.2" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "1.2.abc" << false;
        QTest::newRow("path") << "1.2/../x" << false;
        QTest::newRow("65 characters") << QString(65, QLatin1Char('1')) << false;
        QTest::newRow("64 characters") << QString(64, QLatin1Char('1')) << true;
    }

    void calibrationKeys()
    {
        QFETCH(QString, uid);
        QFETCH(bool, valid);
        QCOMPARE(calibration::isDicomUid(uid), valid);
        QCOMPARE(calibration::settingsKey(uid).isEmpty(), !valid);
    }
};

QW_TEST_CLASS(TestMeasureGeometry)
#include "tst_measuregeom.moc"
