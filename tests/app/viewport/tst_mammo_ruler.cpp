/*
 * Writes a mammogram with chosen spacing values, loads it into a viewport and formats the length
 * of a 100 pixel line using the scale the panel's measurement controller reports. No line is
 * drawn: the geometry functions are called directly, so the label depends on the file and the
 * scale alone.
 */
#include "support/ArchiveRows.h"
#include "support/Mammograms.h"
#include "support/TestMain.h"

#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementGeometry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// The ruler of a mammogram written by pydicom measures at the breast: the file's Imager Pixel
// Spacing brought back by its magnification factor, and says so.
class MammoRulerTest : public QObject {
    Q_OBJECT

private slots:
    void rulerAtTheBreast_data()
    {
        QTest::addColumn<QJsonObject>("plan");
        QTest::addColumn<QString>("label"); // of 100 pixels across
        // 0.1 mm at the detector / 1.25 = 0.08 mm: 8.0 mm.
        QTest::newRow("magnified") << QJsonObject{{"imagerPixelSpacing", QJsonArray{0.1, 0.1}}, {"magnification", 1.25}}
                                   << QStringLiteral("8.0 мм (поправка на увеличение ×1.25)");
        // Without a magnification factor there is nothing to correct by: 100 × 0.1 mm stays 10.0
        // mm and is marked as measured at the detector.
        QTest::newRow("detector only") << QJsonObject{{"imagerPixelSpacing", QJsonArray{0.1, 0.1}}}
                                       << QStringLiteral("10.0 мм (детектор)");
        // Pixel Spacing wins over the other two values and adds no note: 100 × 0.07 mm = 7.0 mm,
        // not the corrected 8.0.
        QTest::newRow("Pixel Spacing")
            << QJsonObject{{"pixelSpacing", QJsonArray{0.07, 0.07}}, {"imagerPixelSpacing", QJsonArray{0.1, 0.1}},
                           {"magnification", 1.25}}
            << QStringLiteral("7.0 мм");
    }

    void rulerAtTheBreast()
    {
        QFETCH(QJsonObject, plan);
        QFETCH(QString, label);
        QTemporaryDir dir;
        QString error;
        // View and laterality are the same for each row, so they are added to the fetched plan
        // here.
        plan.insert("view", "CC");
        plan.insert("laterality", "L");
        const QString path = mammograms::write(dir.filePath("l_cc.dcm"), plan, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        ImageViewportWidget panel;
        panel.resize(600, 600);
        panel.show();
        db::SeriesOverlayInfo info;
        info.modality = QStringLiteral("MG");
        panel.loadSeries(testsupport::archiveRows({path}), info);
        panel.showSlice(0);
        const measuregeom::PixelScale s = panel.measurementController()->pixelScale();
        // The ends differ only in x, so only the column spacing counts. The scale is passed twice,
        // first to compute the length, then to choose its unit and note.
        QCOMPARE(measuregeom::lengthText(measuregeom::physicalLength({0, 0}, {100, 0}, s), s), label);
    }
};

QW_TEST_CLASS(MammoRulerTest)
#include "tst_mammo_ruler.moc"
