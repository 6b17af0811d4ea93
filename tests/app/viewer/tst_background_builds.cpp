#include "LaunchFakes.h"
#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "render/VolumeCache.h"
#include "viewer/BackgroundBuild.h"
#include "viewer/LaunchActions.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QThreadPool>

using launchfakes::BoxCatcher;
using viewertest::Archive;

namespace {

bool busyShown(QWidget* viewer)
{
    QProgressDialog* busy = backgroundbuild::busyDialogOf(viewer);
    return busy && busy->isVisible();
}

// A CT in panel 0, a second CT of the same grid, an MR, a one-slice scout and a series whose
// files carry no position or orientation, so that no volume can be built from it.
struct Study {
    Archive archive;
    QString study = fixtures::newUid();
    QString ct, arterial, mr, scout, flat;
    std::unique_ptr<ViewerWindow> w;

    Study()
    {
        ct = archive.add(viewertest::axialPlan(study, 4, QStringLiteral("Native")));
        fixtures::SeriesPlan art = viewertest::axialPlan(study, 4, QStringLiteral("Arterial"));
        art.seriesNumber = 2;
        art.pixel = [](int x, int, int) { return x * 60; };
        arterial = archive.add(art);
        fixtures::SeriesPlan sag = viewertest::sagittalPlan(study, 4);
        sag.seriesNumber = 3;
        mr = archive.add(sag);
        fixtures::SeriesPlan one = viewertest::axialPlan(study, 1, QStringLiteral("Scout"));
        one.seriesNumber = 4;
        scout = archive.add(one);
        fixtures::SeriesPlan noGeometry = viewertest::axialPlan(study, 4, QStringLiteral("Flat"));
        noGeometry.seriesNumber = 5;
        noGeometry.writeGeometry = false;
        flat = archive.add(noGeometry);
        w = std::make_unique<ViewerWindow>(&archive.database, study, ct, launchfakes::services());
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QVERIFY(viewertest::opened(*w));
    }
};

QStringList popupTexts(QWidget* popup)
{
    QStringList texts;
    if (auto* menu = qobject_cast<QMenu*>(popup))
        for (QAction* a : menu->actions())
            texts << a->text();
    return texts;
}

} // namespace

class TestBackgroundBuilds : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        testsupport::clearSettings();
        launchfakes::made().clear();
        render::VolumeCache::clearForTesting();
    }
    void cleanup() { launchfakes::made().clear(); }

    // A build whose volume cannot be made shows its warning with the build's reason (opened from the
    // completion without a nested event loop), closes the busy dialog, opens no window and leaves
    // the panel as it was and usable.
    void failedBuildWarnsAndLeavesThePanelUsable_data()
    {
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString reason = QStringLiteral("У серии для наложения нет пространственной информации");
        QTest::newRow("fusion") << 0 << "Совмещение" << QStringLiteral("Не удалось построить слой совмещения: ") + reason;
        QTest::newRow("curtain") << 1 << "Шторка" << QStringLiteral("Не удалось подготовить серию для шторки: ") + reason;
        QTest::newRow("curved MPR") << 2 << "Криволинейный MPR"
                                    << QStringLiteral("Не удалось построить реконструкцию: ") + reason;
        QTest::newRow("auto-track") << 3 << "Автотрассировка сосуда"
                                    << QStringLiteral("Не удалось построить объём серии: ") + reason;
    }

    void failedBuildWarnsAndLeavesThePanelUsable()
    {
        QFETCH(int, build);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Study s;
        ViewerWindow& w = *s.w;
        ImageViewportWidget* p = w.panel(0);
        if (build >= 2)
            w.loadSeriesByUid(s.flat); // the path and the seed are picked on the series itself
        BoxCatcher boxes;
        switch (build) {
        case 0: w.launchActions()->startFusionBuild(s.flat, QStringLiteral("CT · Flat")); break;
        case 1: w.launchActions()->startCurtainBuild(s.flat, QStringLiteral("Flat")); break;
        case 2: w.launchActions()->startCurvedMprBuild({{0, 0, 0}, {3, 3, 0}}, 0); break;
        default: w.launchActions()->startVesselAutoTrack({{4, 4, 1}}); break;
        }
        QVERIFY(busyShown(&w));
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, title);
        QVERIFY2(boxes.seen[0].text.startsWith(text), qPrintable(boxes.seen[0].text));
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
        QVERIFY(!boxes.seen[0].nested);
        QTRY_VERIFY(!busyShown(&w));
        QVERIFY(launchfakes::made().isEmpty());
        QVERIFY(!p->overlays()->hasFusion());
        QVERIFY(p->hasSeriesLoaded());
        p->showSlice(3);
        QCOMPARE(p->currentSliceIndex(), 3);
        // The viewer takes input again: the next build runs and applies.
        w.loadSeriesByUid(s.ct);
        w.launchActions()->startFusionBuild(s.arterial, QStringLiteral("CT · Arterial"));
        QTRY_VERIFY(p->overlays()->hasFusion());
        QCOMPARE(boxes.seen.size(), 1);
    }

    // The menus offer the study's other series (the curtain only multi-slice ones, same modality
    // first); a chosen series is built and laid over the panel; a second trigger takes it off.
    void menusStartBuildsThatApply()
    {
        Study s;
        ViewerWindow& w = *s.w;
        ImageViewportWidget* p = w.panel(0);
        QStringList offered;
        testsupport::whenPopup([&](QWidget* popup) {
            offered = popupTexts(popup);
            static_cast<QMenu*>(popup)->actions().first()->trigger();
            popup->close();
        });
        w.launchActions()->showCurtainMenu();
        QCOMPARE(offered, QStringList({"CT · Arterial (4 сн.)", "CT · Flat (4 сн.)", "MR · Sagittal T2 (4 сн.)"}));
        QTRY_VERIFY(panelcalls::hasCurtainVolume(p));

        testsupport::whenPopup([&](QWidget* popup) {
            offered = popupTexts(popup);
            static_cast<QMenu*>(popup)->actions().at(1)->trigger();
            popup->close();
        });
        w.launchActions()->showFusionMenu();
        QCOMPARE(offered, QStringList({"CT · Arterial", "MR · Sagittal T2", "CT · Scout", "CT · Flat"}));
        QTRY_VERIFY(p->overlays()->hasFusion());
        w.launchActions()->showFusionMenu(); // on: switched off without a menu
        QVERIFY(!p->overlays()->hasFusion());
    }

    // A curved-MPR path reaches the window behind the seam with the volume, the path, the panel's
    // window and the presentation; a one-point path starts nothing. A trace that finds no vessel warns
    // with the tracer's reason and opens nothing.
    void curvedMprAndAutoTrackThroughTheSeam()
    {
        Study s;
        ViewerWindow& w = *s.w;
        ImageViewportWidget* p = w.panel(0);
        w.launchActions()->startCurvedMprBuild({{0, 0, 0}}, 0);
        QVERIFY(!busyShown(&w));
        w.launchActions()->startCurvedMprBuild({{0, 0, 0}, {5, 5, 1}, {10, 5, 2}}, 2);
        QTRY_COMPARE(launchfakes::madeOf("curvedMpr").size(), 1);
        const QVariantMap args = launchfakes::madeOf("curvedMpr").first().args;
        QCOMPARE(args.value("valid").toBool(), true);
        QCOMPARE(args.value("points").toInt(), 3);
        QCOMPARE(args.value("presentation").toInt(), 2);
        QCOMPARE(args.value("centre").toDouble(), p->currentWindowCentre());
        QCOMPARE(args.value("initial").toBool(), false);

        BoxCatcher boxes;
        w.launchActions()->startVesselAutoTrack({{0, 0, 0}, {1, 1, 1}}); // two points: not a seed
        QVERIFY(!busyShown(&w));
        w.launchActions()->startVesselAutoTrack({{8, 8, 1}});
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Автотрассировка сосуда"));
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
        QVERIFY(!boxes.seen[0].text.isEmpty());
        QVERIFY(!boxes.seen[0].text.startsWith(QStringLiteral("Не удалось построить объём")));
        QVERIFY(!boxes.seen[0].nested);
        QCOMPARE(launchfakes::madeOf("curvedMpr").size(), 1);
    }

    // A path or seed finished on a panel that shows no series: the warning opens from the panel's
    // gesture and the gesture's handler returns at once, the box still open (no nested event loop
    // inside the panel's mouse handling).
    void gestureOnAnEmptyPanelWarnsWithoutWaiting_data()
    {
        QTest::addColumn<bool>("seed");
        QTest::addColumn<QString>("title");
        QTest::newRow("curved path") << false << QStringLiteral("Криволинейный MPR");
        QTest::newRow("vessel seed") << true << QStringLiteral("Автотрассировка сосуда");
    }

    void gestureOnAnEmptyPanelWarnsWithoutWaiting()
    {
        QFETCH(bool, seed);
        QFETCH(QString, title);
        Study s;
        ViewerWindow& w = *s.w;
        w.setGridLayout(1, 2);
        w.setActiveViewport(1);
        ImageViewportWidget* empty = w.panel(1);
        BoxCatcher boxes;
        if (seed)
            emit empty->picking()->vesselAutoTrackSeedPicked({{4, 4, 1}});
        else
            emit empty->picking()->curvedMprPathFinished({{0, 0, 0}, {3, 3, 0}});
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), QStringLiteral("В активной панели нет загруженной серии."));
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(!boxes.seen[0].nested);
        QVERIFY(!busyShown(&w));
        QVERIFY(launchfakes::made().isEmpty());
    }

    // Closing the viewer while its builds run: the tasks end in the pool, their results are dropped,
    // no message shows and nothing touches the deleted window (the sanitizer watches).
    void closingTheViewerDropsRunningBuilds()
    {
        Study s;
        BoxCatcher boxes;
        s.w->launchActions()->startFusionBuild(s.flat, QStringLiteral("CT · Flat"));
        s.w->launchActions()->startCurtainBuild(s.arterial, QStringLiteral("Arterial"));
        s.w->launchActions()->startCurvedMprBuild({{0, 0, 0}, {3, 3, 0}}, 0);
        s.w->close();
        s.w.reset();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCoreApplication::processEvents();
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(launchfakes::made().isEmpty());
    }

    // The panel's series closed before the build ends: the layer is dropped, not laid over nothing.
    void seriesClosedBeforeTheBuildEnds()
    {
        Study s;
        ViewerWindow& w = *s.w;
        ImageViewportWidget* p = w.panel(0);
        BoxCatcher boxes;
        w.launchActions()->startFusionBuild(s.arterial, QStringLiteral("CT · Arterial"));
        p->loadSeries({}, db::SeriesOverlayInfo());
        QTRY_VERIFY(!busyShown(&w));
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(!p->overlays()->hasFusion());
    }
};

QW_TEST_CLASS(TestBackgroundBuilds)
#include "tst_background_builds.moc"
