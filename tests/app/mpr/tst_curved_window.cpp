// The curved reformat window on tube phantoms: the picture from the background with the newest
// parameters, clicks along the curve, the reference line and cross-sections, presets and drags,
// the presentations' defaults, bad curves, and the launch factory.

#include "MprRig.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "mpr/CrossSectionPanel.h"
#include "mpr/CurvedMprLaunch.h"
#include "mpr/CurvedMprControls.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/VesselAnalysisWindow.h"

#include <QAction>
#include <QComboBox>
#include <QGraphicsLineItem>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QSlider>
#include <QToolBar>
#include <QtTest>

#include <cmath>

using Points = QList<std::array<double, 3>>;

namespace {

// Anisotropic voxels; a tube of radius 4 mm along z, of 400 HU with a 900 HU bead at z = 30 mm.
const fixtures::VesselVolumePlan kPlan{50, 40, 70, {0.6, 0.8, 1.0}, {-15.0, -16.0, 0.0}, 0.0f};
const Points kCurve{{0.0, 0.0, 10.0}, {0.0, 0.0, 50.0}};

std::shared_ptr<render::FusionVolume> tube()
{
    auto v = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(kPlan, {0, 0, 0}, {0, 0, 70}, 4.0));
    fixtures::paintVesselBox(*v, {-1.0, -1.0, 29.5}, {1.0, 1.0, 30.5}, 900.0f);
    return v;
}

bool settled(CurvedMprWindow& w)
{
    return QTest::qWaitFor([&] { return !w.isRebuilding() && !w.lastResult().image.isNull(); }, 20000);
}

} // namespace

class CurvedWindowTest : public QObject {
    Q_OBJECT

private slots:
    void presentationsOpenWithTheirDefaults_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("orientation");
        QTest::addColumn<int>("thicknessTenths");
        QTest::addColumn<bool>("vesselTools");
        QTest::newRow("curved") << 0 << QStringLiteral("Авто") << 0 << false;
        QTest::newRow("vessel") << 1 << QStringLiteral("Авто") << 0 << true;
        QTest::newRow("panoramic") << 2 << QStringLiteral("Горизонтально") << 250 << false;
    }
    void presentationsOpenWithTheirDefaults()
    {
        QFETCH(int, mode);
        QFETCH(QString, orientation);
        QFETCH(int, thicknessTenths);
        QFETCH(bool, vesselTools);
        CurvedMprWindow w(tube(), kCurve, 300, 800, nullptr, CurvedMprWindow::PresentationMode(mode));
        QCOMPARE(w.controls().orientationBox()->currentText(), orientation);
        QCOMPARE(w.controls().thicknessSlider()->value(), thicknessTenths);
        QCOMPARE(w.controls().slabBox()->currentText(), QStringLiteral("Максимум (MIP)"));
        QCOMPARE(w.vesselProfileAction() != nullptr, vesselTools);
        QCOMPARE(w.crossSectionPanel() != nullptr, vesselTools);
        if (vesselTools)
            QVERIFY(!w.aortaMapAction()->isEnabled()); // no dialog registered yet
        QVERIFY(settled(w));
        QVERIFY(w.windowTitle().endsWith(QStringLiteral(" — длина %1 %2 мм")
                                             .arg(mode == 2 ? QStringLiteral("дуги") : QStringLiteral("кривой"))
                                             .arg(w.lastResult().curveLengthMm, 0, 'f', 1)));
    }

    // At 1280 px every tool and reconstruction parameter is on screen, none behind an extension;
    // wider, the parameters share one row. The window is laid out as a child, so that its width
    // is not held to the test platform's screen.
    void toolBarsFitTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rows");
        QTest::newRow("1280 px") << 1280 << 3;
        QTest::newRow("1920 px") << 1920 << 2;
    }
    void toolBarsFitTheWidth()
    {
        QFETCH(int, width);
        QFETCH(int, rows);
        for (int mode : {0, 1, 2}) {
            QWidget host;
            auto* w = new CurvedMprWindow(tube(), kCurve, 300, 800, &host, CurvedMprWindow::PresentationMode(mode));
            w->setWindowFlags(Qt::Widget);
            w->setGeometry(0, 0, width, 760);
            host.resize(400, 300);
            host.show();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(&host));
            QTRY_COMPARE(w->width(), width);
            QTest::qWait(20);
            QSet<int> tops;
            for (QToolBar* bar : w->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
                tops.insert(bar->y());
                for (QAction* a : bar->actions()) {
                    QWidget* shown = bar->widgetForAction(a);
                    if (!shown || a->isSeparator())
                        continue;
                    const auto* label = qobject_cast<QLabel*>(shown);
                    QVERIFY2(shown->isVisibleTo(w) && bar->rect().contains(shown->geometry()),
                             qPrintable(QStringLiteral("«%1» in «%2», presentation %3")
                                            .arg(label ? label->text() : a->text().isEmpty() ? a->toolTip().left(40) : a->text())
                                            .arg(bar->windowTitle())
                                            .arg(mode)));
                }
            }
            QVERIFY2(tops.size() == rows, qPrintable(QStringLiteral("%1 rows, presentation %2").arg(tops.size()).arg(mode)));
        }
    }

    void clicksFollowTheCurveAndTheNewestParametersWin()
    {
        CurvedMprWindow w(tube(), kCurve, 300, 800, nullptr, CurvedMprWindow::VesselAnalysis);
        w.resize(1200, 700);
        w.show();
        // Points given from the lower slice upwards start at the higher one.
        QCOMPARE(w.points().first()[2], 50.0);
        QVERIFY(settled(w));
        QCOMPARE(w.crossSectionPanel()->entryCount(), 21);

        // Three quick width changes: the picture ends with the last one.
        w.controls().widthSlider()->setValue(40);
        w.controls().widthSlider()->setValue(60);
        w.controls().widthSlider()->setValue(80);
        QVERIFY(settled(w));
        QCOMPARE(w.lastResult().widthMm, 80.0);

        // The bead at 30 mm lies 20 mm along the reversed curve.
        const analysis::CurvedMprResult& r = w.lastResult();
        const double along = 20.0 / r.stepMm / (r.vertical ? r.imageHeight : r.imageWidth);
        w.onResultPositionClicked(r.vertical ? 0.5 : along, r.vertical ? along : 0.5);
        QVERIFY2(std::abs(w.referencePositionMm() - 20.0) <= r.stepMm, qPrintable(QString::number(w.referencePositionMm())));
        QVERIFY(w.resultViewport()->picture().crosshairLine(1)->isVisible());
        // The clicked column's centre point is the bead's, within a voxel.
        const auto& c = r.centerline[int(std::lround(w.referencePositionMm() / r.stepMm))];
        QVERIFY2(std::hypot(c[0], c[1], c[2] - 30.0) <= 1.0, qPrintable(QString::number(c[2])));

        // A cross-section picked beyond the curve's end clamps to it.
        emit w.crossSectionPanel()->sliceActivated(0.0);
        w.onResultPositionClicked(r.vertical ? 0.5 : 1.0, r.vertical ? 1.0 : 0.5);
        emit w.crossSectionPanel()->sliceActivated(10.0);
        QCOMPARE(w.referencePositionMm(), w.lastResult().curveLengthMm);

        // A drag moves only the result's window; presets clamp the width to 1.
        w.applyWindowPreset(40, -5);
        QCOMPARE(w.params().windowWidth, 1.0);
        QCOMPARE(w.crossSectionPanel()->windowWidth(), 1.0);

        // "Профиль сосуда" opens a window each time.
        w.vesselProfileAction()->trigger();
        w.vesselProfileAction()->trigger();
        QCOMPARE(w.findChildren<VesselAnalysisWindow*>().size(), 2);
    }

    void roiStatisticsOfTheResultCountTheEllipse()
    {
        const QList<float> values{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QCOMPARE(CurvedMprWindow::roiStatisticsText(values, 3, 3, QRectF(0, 0, 2, 2)),
                 QStringLiteral("Mean 5.0  Min 2  Max 8  SD 2.0  (n=5)"));
        QCOMPARE(CurvedMprWindow::roiStatisticsText(values, 3, 3, QRectF(0, 0, 0, 2)), QStringLiteral("ROI пуст"));
        QCOMPARE(CurvedMprWindow::roiStatisticsText(values, 3, 3, QRectF(-1, -1, 2, 2)),
                 QStringLiteral("Mean 2.3  Min 1  Max 4  SD 1.2  (n=3)"));
    }

    void badCurvesWarnAndLeaveTheWindowAlone()
    {
        // Outside the series: the warning, no picture, no crash.
        CurvedMprWindow outside(tube(), Points{{500, 500, 500}, {600, 600, 600}}, 300, 800, nullptr,
                                CurvedMprWindow::CurvedMpr);
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = outside.findChild<QMessageBox*>()) != nullptr, 20000);
        QCOMPARE(box->text(), QStringLiteral("Не удалось перестроить — проверьте, что точки не выходят за пределы серии."));
        QVERIFY(outside.lastResult().image.isNull());
        // One point, or none: nothing is built and nothing is said.
        CurvedMprWindow one(tube(), Points{{0, 0, 20}}, 300, 800, nullptr, CurvedMprWindow::VesselAnalysis);
        QTRY_VERIFY(!one.isRebuilding()); // only the editors load
        QVERIFY(one.lastResult().image.isNull());
        one.onResultPositionClicked(0.5, 0.5);
        QCOMPARE(one.referencePositionMm(), 0.0);
        QVERIFY(!one.findChild<QMessageBox*>());
        // Without a volume the window still opens.
        CurvedMprWindow empty(nullptr, kCurve, 300, 800, nullptr, CurvedMprWindow::CurvedMpr);
        QVERIFY(!empty.isRebuilding());
    }

    void factoryOpensTheWindowAndClosingMidRebuildIsSafe()
    {
        launch::Factories f;
        curvedmprlaunch::registerFactories(f);
        QVERIFY(bool(f.curvedMpr));
        QPointer<QWidget> w = f.curvedMpr(tube(), kCurve, 300, 800, nullptr, 2, std::make_pair(250.0, 600.0), f);
        QVERIFY(w);
        auto* window = qobject_cast<CurvedMprWindow*>(w.data());
        QVERIFY(window);
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(window->isRebuilding());
        window->close(); // deleted while its rebuild runs
        QTRY_VERIFY(w.isNull());
        QTest::qWait(200);
    }
};

QW_TEST_CLASS(CurvedWindowTest)
#include "tst_curved_window.moc"
