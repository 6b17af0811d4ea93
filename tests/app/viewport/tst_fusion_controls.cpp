#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "render/FusionRenderer.h"
#include "render/VolumeCache.h"
#include "viewport/FusionControls.h"
#include "viewport/FusionOverlay.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/OverlayStack.h"

#include <QComboBox>
#include <QGraphicsView>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {

// 16 x 16 x 4 slices, 0.7 x 0.9 mm pixels 1.25 mm apart; the value rises along x: 0.5 per column.
fixtures::SeriesPlan rampPlan(const QString& modality)
{
    fixtures::SeriesPlan plan;
    plan.slices = 4;
    plan.columnSpacing = 0.7;
    plan.rowSpacing = 0.9;
    plan.sliceSpacing = plan.sliceThickness = 1.25;
    plan.modality = modality;
    plan.rescaleSlope = 0.5;
    plan.pixel = [](int x, int, int) { return x; };
    return plan;
}

} // namespace

// The PET ramps on the panel: a PET opens in hot iron over 0–6, the bar under the picture
// chooses the ramp and the opacity, and the fused slice is the ramp's blend.
class TestFusionControls : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> base;
    std::shared_ptr<render::FusionVolume> pet;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        base = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), rampPlan("CT")).files);
        const auto rows =
            testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("pt")), rampPlan("PT")).files);
        QString error;
        pet = std::make_shared<render::FusionVolume>(render::VolumeCache::getOrBuildFusionVolume(rows, &error));
        QVERIFY2(pet->isValid(), qPrintable(error));
        QCOMPARE(pet->maxValue, 7.5);
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("modality");
        QTest::addColumn<double>("unitsPerSuv");
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("map");
        QTest::newRow("PET: 0–6 in hot iron") << QStringLiteral("PT") << 1.0 << 3.0 << 6.0
                                              << int(render::FusionColormap::HotIron);
        QTest::newRow("PET with 2000 units to one SUV") << QStringLiteral("PT") << 2000.0 << 6000.0 << 12000.0
                                                        << int(render::FusionColormap::HotIron);
        QTest::newRow("CT: its whole range in hot") << QStringLiteral("CT") << 1.0 << 3.75 << 7.5
                                                    << int(render::FusionColormap::Hot);
    }
    void defaults()
    {
        QFETCH(QString, modality);
        QFETCH(double, unitsPerSuv);
        QFETCH(double, centre);
        QFETCH(double, width);
        QFETCH(int, map);
        const FusionOverlay::Display d = FusionOverlay::defaultDisplay(modality, *pet, unitsPerSuv);
        QCOMPARE(d.centre, centre);
        QCOMPARE(d.width, width);
        QCOMPARE(int(d.colormap), map);
    }

    // Each ramp chosen in the bar colours the fused slice as the renderer's ramp does.
    void barChoosesRampAndOpacity()
    {
        ImageViewportWidget panel;
        panel.resize(700, 520);
        panel.show();
        panel.loadSeries(base, db::SeriesOverlayInfo());
        panel.showSlice(1);
        OverlayStack* overlays = panel.overlays();
        FusionControls* bar = overlays->fusionControls();
        QVERIFY(bar && !bar->isVisible());

        const FusionOverlay::Display d = FusionOverlay::defaultDisplay(QStringLiteral("PT"), *pet);
        overlays->setFusionColormap(d.colormap);
        overlays->setFusion(pet, d.centre, d.width, QStringLiteral("PT · PET"));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->rampBox()->currentText(), QStringLiteral("Горячее железо"));
        QCOMPARE(bar->opacitySlider()->value(), 40);
        // Laid over the viewport's bottom middle, inside it.
        const QRect area = panel.graphicsView()->viewport()->geometry();
        QVERIFY(area.contains(bar->geometry()));
        QVERIFY(qAbs(bar->geometry().center().x() - area.center().x()) <= 1);

        QStringList names;
        for (int i = 0; i < bar->rampBox()->count(); ++i)
            names << bar->rampBox()->itemText(i);
        QCOMPARE(names, (QStringList{QStringLiteral("Горячее железо"), QStringLiteral("Радуга"),
                                     QStringLiteral("ПЭТ (NIH)"), QStringLiteral("Тепловая"), QStringLiteral("Jet"),
                                     QStringLiteral("Оттенки серого")}));

        QComboBox* ramps = bar->rampBox();
        ramps->setFocus();
        QTest::keyClick(ramps, Qt::Key_Down); // the next ramp: rainbow
        QCOMPARE(overlays->fusionColormap(), render::FusionColormap::Rainbow);
        QTest::keyClick(ramps, Qt::Key_Down);
        QCOMPARE(overlays->fusionColormap(), render::FusionColormap::PetNih);
        bar->opacitySlider()->setValue(75);
        QCOMPARE(overlays->fusionOpacity(), 0.75);

        // The fused slice of the chosen ramp and opacity.
        FusionOverlay overlay;
        overlay.set(pet, d.centre, d.width, QString());
        overlay.setColormap(overlays->fusionColormap());
        overlay.setOpacity(overlays->fusionOpacity());
        QImage grey(16, 16, QImage::Format_Grayscale8);
        grey.fill(60);
        const QImage fused = overlay.apply(grey, base.at(1));
        QCOMPARE(fused, render::FusionRenderer::renderFusedSlice(grey, base.at(1), *pet, d.centre, d.width,
                                                                 render::FusionColormap::PetNih, 0.75));
        // Column 8 holds 4.0 SUV, two thirds up the window: a PET-ramp colour over the grey.
        const QColor ramp = render::FusionRenderer::colormapColor(4.0 / 6.0, render::FusionColormap::PetNih);
        const double q = 4.0 / 6.0 * 0.75;
        QCOMPARE(fused.pixel(8, 5), qRgb(int((1 - q) * 60 + q * ramp.red()), int((1 - q) * 60 + q * ramp.green()),
                                         int((1 - q) * 60 + q * ramp.blue())));

        overlays->clearFusion();
        QVERIFY(!bar->isVisible());
    }
};

QW_TEST_CLASS(TestFusionControls)
#include "tst_fusion_controls.moc"
