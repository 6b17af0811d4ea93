// PET/CT in the viewer: the built-in protocol lays out CT, PET in SUV, the PET fused over the CT
// and the rotating MIP; with a prior PET/CT the current beside the prior, both in SUV; a click on
// the MIP sends every panel to the hottest voxel of the clicked ray; the menu opens the MIP as a
// window of its own. The MIP view plays at a steady rate, pauses, and turns by hand. The studies
// are pydicom phantoms of spheres of known uptake in a warm body, the CT on a grid of its own.
#include "LaunchFakes.h"
#include "ViewerFixture.h"
#include "support/PetCtPhantom.h"
#include "support/TestEnvironment.h"
#include "support/WidgetRig.h"
#include "support/TestMain.h"

#include "render/RotatingMip.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/LaunchActions.h"
#include "viewport/OverlayStack.h"
#include "vrt3d/PetMipView.h"
#include "vrt3d/Vrt3DLaunch.h"

#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <cmath>

using viewertest::Archive;

namespace {

// The slice of a panel nearest a patient height (axial series).
double shownZ(ImageViewportWidget* panel)
{
    const std::optional<db::InstanceRow> row = panel->currentInstance();
    return row ? row->imagePositionZ : std::nan("");
}

bool near(double a, double b, double relative = 1e-6)
{
    return std::abs(a - b) <= relative * std::max(std::abs(a), std::abs(b));
}

// The widget point where a patient point shows in the view's picture.
QPoint pointOf(const PetMipView* view, const std::array<double, 3>& p)
{
    const render::RotatingMipFrame& f = view->frame();
    double d[3];
    for (int a = 0; a < 3; ++a)
        d[a] = p[size_t(a)] - f.centre[size_t(a)];
    const double column = (d[0] * f.right[0] + d[1] * f.right[1]) / f.pixelMm + (f.width - 1) / 2.0;
    const double row = (f.height - 1) / 2.0 - d[2] / f.rowMm;
    const QRectF r = render::rotatingMipDrawRect(f, QSizeF(view->size()));
    return QPointF(r.left() + (column + 0.5) / f.width * r.width(), r.top() + (row + 0.5) / f.height * r.height()).toPoint();
}

struct PetCtPatient {
    Archive archive;
    QTemporaryDir folder;
    testsupport::PetCtPhantom current;
    testsupport::PetCtPhantom prior;
    std::shared_ptr<HangingProtocolStore> store;
    QString problem;

    explicit PetCtPatient(bool withPrior)
    {
        testsupport::PetCtPlan plan;
        if (!testsupport::writePetCtPhantom(folder.filePath(QStringLiteral("current")), plan, &current, &problem))
            return;
        archive.importFiles(current.petFiles + current.ctFiles);
        if (withPrior) {
            // Six months earlier, another weight and a hotter disease: its own SUV factor.
            testsupport::PetCtPlan earlier = plan;
            earlier.studyDate = QStringLiteral("20250901");
            earlier.weightKg = 90.0;
            earlier.sphereSuv = 12.0;
            earlier.petSize = {40, 40, 20};
            if (!testsupport::writePetCtPhantom(folder.filePath(QStringLiteral("prior")), earlier, &prior, &problem))
                return;
            archive.importFiles(prior.petFiles + prior.ctFiles);
        }
        store = std::make_shared<HangingProtocolStore>(folder.filePath(QStringLiteral("hanging-protocols.json")));
    }

    std::unique_ptr<ViewerWindow> open(const QString& series = QString())
    {
        ViewerServices services = launchfakes::services();
        services.factories.petMip = &vrt3d::createPetMip;
        services.hangingProtocols = store;
        auto w = std::make_unique<ViewerWindow>(&archive.database, current.studyUid, series, services);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1200, 900);
        w->show();
        if (!viewertest::opened(*w) || !QTest::qWaitFor([&w] { return !w->hangingProtocols()->layingOut(); }, 10000))
            return nullptr;
        return w;
    }
};

PetMipView* mipOver(ViewerWindow* w, int cell)
{
    return qobject_cast<PetMipView*>(w->launchActions()->petMipOver(w->panel(cell)));
}

// A ball of SUV 10 (in units of 100 per SUV) in a body of 1, on 4 × 5 × 3 mm voxels.
std::shared_ptr<const render::MprVolume> ballVolume()
{
    auto v = std::make_shared<render::MprVolume>();
    v->width = 40;
    v->height = 30;
    v->depth = 24;
    v->spacingX = 4.0;
    v->spacingY = 5.0;
    v->spacingZ = 3.0;
    v->hasPatientGeometry = true;
    v->origin = QVector3D(-78, -72.5, -34.5);
    v->rowStep = QVector3D(4, 0, 0);
    v->colStep = QVector3D(0, 5, 0);
    v->sliceStep = QVector3D(0, 0, 3);
    v->voxels.assign(v->voxelCount(), 100.0f);
    for (int z = 0; z < v->depth; ++z)
        for (int y = 0; y < v->height; ++y)
            for (int x = 0; x < v->width; ++x) {
                const QVector3D p = v->voxelToPatient(x, y, z) - QVector3D(20, -10, 6);
                if (p.length() <= 15.0f)
                    v->voxels[size_t(x) + size_t(v->width) * (size_t(y) + size_t(v->height) * size_t(z))] = 1000.0f;
            }
    v->minValue = 100.0;
    v->maxValue = 1000.0;
    v->generation = render::MprVolume::nextGeneration();
    return v;
}

} // namespace

class TestPetReading : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Without a prior: CT, PET, fused and MIP on a 2 × 2 grid. The PET reads 0–6 SUVbw in its
    // own Bq/ml, the fused layer too; a click on a sphere in the MIP sends every panel there.
    void petCtWithoutPrior()
    {
        PetCtPatient patient(false);
        if (!patient.problem.isEmpty())
            QSKIP(qPrintable(patient.problem));
        auto w = patient.open();
        QVERIFY(w);
        QCOMPARE(w->hangingProtocols()->protocolName(), QStringLiteral("ПЭТ/КТ"));
        QCOMPARE(w->hangingProtocols()->stage(), 1); // the comparison is passed over
        QCOMPARE(w->panelGrid()->rows(), 2);
        QCOMPARE(w->panelGrid()->columns(), 2);
        const ViewerState& s = w->state();
        QCOMPARE(s.seriesUidOf(0), patient.current.ctSeriesUid);
        QCOMPARE(s.seriesUidOf(1), patient.current.petSeriesUid);
        QCOMPARE(s.seriesUidOf(3), patient.current.ctSeriesUid);
        QCOMPARE(s.seriesUidOf(4), patient.current.petSeriesUid);
        const double units = patient.current.unitsPerSuv;
        QVERIFY2(near(w->panel(1)->currentWindowCentre(), 3.0 * units, 1e-3),
                 qPrintable(QStringLiteral("%1 vs %2").arg(w->panel(1)->currentWindowCentre()).arg(3.0 * units)));
        QVERIFY(near(w->panel(1)->currentWindowWidth(), 6.0 * units, 1e-3));
        // The fused panel: the CT with the PET over it, in SUV.
        QTRY_VERIFY_WITH_TIMEOUT(w->panel(3)->overlays()->hasFusion(), 20000);
        QVERIFY(near(w->panel(3)->overlays()->fusionWindowCentre(), 3.0 * units, 1e-3));
        QVERIFY(near(w->panel(3)->overlays()->fusionWindowWidth(), 6.0 * units, 1e-3));
        QVERIFY(!w->panel(0)->overlays()->hasFusion());
        // The menu's fusion of the PET over the CT panel takes the same SUV window.
        w->setActiveViewport(0);
        w->launchActions()->startFusionBuild(patient.current.petSeriesUid, QStringLiteral("PT · PET WB AC"));
        QTRY_VERIFY_WITH_TIMEOUT(w->panel(0)->overlays()->hasFusion(), 20000);
        QVERIFY(near(w->panel(0)->overlays()->fusionWindowWidth(), 6.0 * units, 1e-3));
        w->panel(0)->overlays()->clearFusion();
        // The MIP over the fourth panel, turning.
        PetMipView* mip = mipOver(w.get(), 4);
        QVERIFY(mip);
        QVERIFY(mip->isVisible());
        QCOMPARE(mip->geometry(), w->panel(4)->rect());
        QTRY_VERIFY_WITH_TIMEOUT(mip->hasPicture(), 20000);
        QVERIFY(mip->isPlaying());
        QVERIFY(near(mip->windowHigh(), 6.0 * units, 1e-6));

        // Stopped at the front view, a click on the hottest sphere: every panel goes to its level.
        mip->setPlaying(false);
        QSignalSpy shown(mip, &PetMipView::frameShown);
        mip->setAngle(0.0);
        QTRY_VERIFY_WITH_TIMEOUT(mip->shownAngle() == 0.0, 10000);
        const testsupport::PetCtSphere* hottest = &patient.current.spheres.front();
        for (const testsupport::PetCtSphere& sp : patient.current.spheres)
            if (sp.suv > hottest->suv)
                hottest = &sp;
        QVERIFY(mip->clickAt(pointOf(mip, hottest->centreMm)));
        const std::optional<render::HottestVoxel> hot = mip->chosenVoxel();
        QVERIFY(hot);
        // The voxel is in the sphere, at its uptake.
        const double dz = hot->patient[2] - hottest->centreMm[2];
        QVERIFY2(std::abs(dz) <= hottest->diameterMm / 2 + 2.0, qPrintable(QString::number(dz)));
        QVERIFY2(std::abs(hot->value / units - hottest->suv) < 0.05, qPrintable(QString::number(hot->value / units)));
        for (int cell : {0, 1, 3}) {
            const double z = shownZ(w->panel(cell));
            // The nearest slice of the panel's own grid: PET slices 3.27 mm, CT 2.5 mm apart.
            QVERIFY2(std::abs(z - hot->patient[2]) <= 1.7,
                     qPrintable(QStringLiteral("panel %1 at %2, voxel at %3").arg(cell).arg(z).arg(hot->patient[2])));
        }
        QVERIFY(w->panelSync()->cursorMarkerOf(0).has_value());
        // Another series in the MIP's panel takes the MIP away.
        w->setActiveViewport(4);
        w->loadSeriesByUid(patient.current.ctSeriesUid);
        QTRY_VERIFY(!mipOver(w.get(), 4));
    }

    // With a prior PET/CT: the current beside the prior, PET, fused and MIP, each PET in SUV by
    // its own dose and weight; the next stage is the current study's own four panels.
    void petCtWithPrior()
    {
        PetCtPatient patient(true);
        if (!patient.problem.isEmpty())
            QSKIP(qPrintable(patient.problem));
        auto w = patient.open();
        QVERIFY(w);
        QCOMPARE(w->panelGrid()->rows(), 3);
        QCOMPARE(w->panelGrid()->columns(), 2);
        const ViewerState& s = w->state();
        QCOMPARE(s.seriesUidOf(0), patient.current.petSeriesUid);
        QCOMPARE(s.seriesUidOf(1), patient.prior.petSeriesUid);
        QCOMPARE(s.seriesUidOf(3), patient.current.ctSeriesUid);
        QCOMPARE(s.seriesUidOf(4), patient.prior.ctSeriesUid);
        QCOMPARE(s.seriesUidOf(6), patient.current.petSeriesUid);
        QCOMPARE(s.seriesUidOf(7), patient.prior.petSeriesUid);
        QVERIFY(!near(patient.current.unitsPerSuv, patient.prior.unitsPerSuv, 1e-3));
        QVERIFY(near(w->panel(0)->currentWindowWidth(), 6.0 * patient.current.unitsPerSuv, 1e-3));
        QVERIFY(near(w->panel(1)->currentWindowWidth(), 6.0 * patient.prior.unitsPerSuv, 1e-3));
        QTRY_VERIFY_WITH_TIMEOUT(w->panel(3)->overlays()->hasFusion() && w->panel(4)->overlays()->hasFusion(), 20000);
        QVERIFY(near(w->panel(4)->overlays()->fusionWindowWidth(), 6.0 * patient.prior.unitsPerSuv, 1e-3));
        QVERIFY(mipOver(w.get(), 6) && mipOver(w.get(), 7));
        QTRY_VERIFY_WITH_TIMEOUT(mipOver(w.get(), 7)->hasVolume(), 20000);
        QVERIFY(near(mipOver(w.get(), 7)->windowHigh(), 6.0 * patient.prior.unitsPerSuv, 1e-6));

        w->hangingProtocols()->stepStage(1);
        QVERIFY(QTest::qWaitFor([&w] { return !w->hangingProtocols()->layingOut(); }, 10000));
        QCOMPARE(w->hangingProtocols()->stage(), 1);
        QCOMPARE(w->panelGrid()->rows(), 2);
        QCOMPARE(s.seriesUidOf(0), patient.current.ctSeriesUid);
        QCOMPARE(s.seriesUidOf(4), patient.current.petSeriesUid);
        QVERIFY(mipOver(w.get(), 4));
        // The comparison's MIPs went with their panels, off the grid: hidden, they make no pictures.
        for (int cell : {6, 7})
            QVERIFY(!mipOver(w.get(), cell) || !mipOver(w.get(), cell)->isVisible());
        // And back: the comparison is there to step to.
        w->hangingProtocols()->stepStage(-1);
        QVERIFY(QTest::qWaitFor([&w] { return !w->hangingProtocols()->layingOut(); }, 10000));
        QCOMPARE(w->hangingProtocols()->stage(), 0);
    }

    // «MIP ПЭТ (вращение)» with the CT active opens the study's PET in a window of its own.
    void menuOpensTheMipWindow()
    {
        PetCtPatient patient(false);
        if (!patient.problem.isEmpty())
            QSKIP(qPrintable(patient.problem));
        auto w = patient.open();
        QVERIFY(w);
        w->setActiveViewport(0); // the CT
        QAction* entry = viewertest::actionByText(w.get(), QStringLiteral("MIP ПЭТ (вращение)"));
        QVERIFY(entry);
        QVERIFY(entry->isEnabled());
        entry->trigger();
        PetMipView* window = nullptr;
        for (PetMipView* v : w->findChildren<PetMipView*>())
            if (v->isWindow())
                window = v;
        QVERIFY(window);
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("MIP ПЭТ — ")));
        QTRY_VERIFY_WITH_TIMEOUT(window->hasPicture(), 20000);
        window->close();
    }

    // The view turns at a steady rate by the clock, stops and goes on, turns by hand when dragged
    // (which stops the play), and a click without a drag chooses the hottest voxel of its ray.
    void viewPlaysPausesAndTurnsByHand()
    {
        std::array<double, 3> chosen{};
        int clicks = 0;
        PetMipView view(ballVolume(), 100.0, QString(), QStringLiteral("Шар"), nullptr,
                        [&](const std::array<double, 3>& p) {
                            chosen = p;
                            ++clicks;
                        });
        view.resize(400, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.hasPicture());
        QVERIFY(view.isPlaying());
        QElapsedTimer clock;
        clock.start();
        const double start = view.angle();
        QTest::qWait(600);
        const double turned = std::remainder(view.angle() - start, 360.0); // across 0° too
        const double expected = PetMipView::kDegreesPerSecond * double(clock.elapsed()) / 1000.0;
        QVERIFY2(std::abs(turned - expected) < 8.0, qPrintable(QStringLiteral("%1° for %2°").arg(turned).arg(expected)));
        QTRY_VERIFY(view.framesShown() >= 3);
        // A second view (a prior's MIP beside the current one) turns in step with the first.
        PetMipView beside(ballVolume(), 100.0, QString(), QStringLiteral("Шар, прежний"), nullptr, {});
        beside.resize(300, 300);
        beside.show();
        QTRY_VERIFY(beside.hasPicture());
        QTest::qWait(100);
        QVERIFY2(std::abs(std::remainder(beside.angle() - view.angle(), 360.0)) < 3.0,
                 qPrintable(QStringLiteral("%1° and %2°").arg(beside.angle()).arg(view.angle())));

        QTest::mouseClick(view.playButton(), Qt::LeftButton);
        QVERIFY(!view.isPlaying());
        const double paused = view.angle();
        QTest::qWait(200);
        QCOMPARE(view.angle(), paused);
        QTest::keyClick(&view, Qt::Key_Space);
        QVERIFY(view.isPlaying());

        // A drag of 60 pixels turns it by 30° and stops the play.
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 200));
        const double before = view.angle();
        QTest::mouseMove(&view, QPoint(130, 200));
        QTest::mouseMove(&view, QPoint(160, 200));
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(160, 200));
        QVERIFY(!view.isPlaying());
        QVERIFY(std::abs(std::remainder(view.angle() - before - 30.0, 360.0)) < 1e-6);
        QCOMPARE(clicks, 0);

        // A click on the ball at the front view: its hottest voxel, inside the ball.
        view.setAngle(0.0);
        QTRY_VERIFY(view.shownAngle() == 0.0);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, pointOf(&view, {20.0, -10.0, 6.0}));
        QCOMPARE(clicks, 1);
        const double distance = std::hypot(chosen[0] - 20.0, chosen[1] + 10.0, chosen[2] - 6.0);
        QVERIFY2(distance <= 15.0, qPrintable(QString::number(distance)));
        QCOMPARE(view.chosenVoxel()->value, 1000.0f);
        // Beside the picture: nothing.
        QVERIFY(!view.clickAt(QPoint(1, 1)));
    }
};

QW_TEST_CLASS(TestPetReading)
#include "tst_pet_reading.moc"
