// Every window the viewer opens, on the screen this test runs on (CTest runs it on 1280 × 800,
// 1366 × 768 and 1920 × 1080 virtual screens): each opens within the screen's free area with its
// buttons and texts whole, the viewer's toolbar gives way through its extension button, and the
// reference hubs' page names are readable in full.
#include "ScreenFit.h"

#include "app/analysis/CardiacStackFixture.h"
#include "app/analysis/ContrastStudyFixture.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "support/WidgetRig.h"

#include "analysis/AnalysisLaunch.h"
#include "analysis/CardiacMsLaunch.h"
#include "analysis/ContrastLaunch.h"
#include "analysis/DceSeriesGrouper.h"
#include "analysis/MsLesionsDialog.h"
#include "analysis/SheetsLaunch.h"
#include "analysis/StitchingLaunch.h"
#include "analysis/SubtractionSeriesFinder.h"
#include "calculators/CalculatorsLaunch.h"
#include "mpr/CurvedMprLaunch.h"
#include "mpr/MprLaunch.h"
#include "output/disc/BurnDiscDialog.h"
#include "services/theme.h"
#include "shell/ViewerLauncher.h"
#include "viewer/ViewerWindow.h"
#include "vrt3d/EndoscopyLaunch.h"
#include "vrt3d/Vrt3DLaunch.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

using Open = std::function<QWidget*()>;

// One study with what every window needs: a CT (0.7 × 0.9 mm pixels, 1.25 mm slices), its
// contrast run, DCE phases, a cardiac cine stack and two radiographs to stitch.
struct Study : contraststudy::Study {
    // Series UID of the native run. The launches and finders below start from it, and the viewer
    // opens on it.
    QString ct;
    launch::Rows ctRows;
    // Native and arterial runs matched by the finder. Its `error` is checked in initTestCase, so a
    // broken fixture stops the run there and is not taken for a window that does not fit.
    analysis::SubtractionResult pair;
    analysis::DceSeries dce;
    analysis::CardiacSaxStack cardiac;
    QList<launch::StitchingInput> radiographs;

    // Order matters: a series has to be in the database before the finder or the grouper looks for
    // it, so each lookup follows the addSeries calls it depends on.
    Study()
    {
        // Rows, columns and the three spacings all differ, so a window that lays out its panes by
        // physical size gets a non-square image (48 × 0.7 = 33.6 mm by 40 × 0.9 = 36 mm).
        const auto anisotropic = [](fixtures::SeriesPlan& plan) {
            plan.rows = 48;
            plan.columns = 40;
            plan.rowSpacing = 0.7;
            plan.columnSpacing = 0.9;
            plan.sliceSpacing = plan.sliceThickness = 1.25;
            plan.patientName = QStringLiteral("SCREEN^FIT");
        };
        // A disc of radius 4 pixels around (20, 24), the middle of the 40 × 48 image: (24, 24)
        // gives 16 and is inside, (23, 27) gives 18 and is outside.
        const auto tube = [](int x, int y) { return (x - 20) * (x - 20) + (y - 24) * (y - 24) <= 16; };
        ct = addSeries(1, QStringLiteral("Native"), 48, 10, [](int x, int, int) { return 40 + x; }, 36000.0, 0.0,
                       anisotropic);
        // Same ramp as the native run, plus 300 inside the disc, so the two runs differ only
        // there: at (20, 24) the native value is 60 and this one 360.
        addSeries(2, QStringLiteral("Arterial"), 48, 10,
                  [tube](int x, int y, int) { return 40 + x + (tube(x, y) ? 300 : 0); }, 36100.0, 0.0, anisotropic);
        ctRows = rows(ct);
        pair = analysis::SubtractionSeriesFinder::findPair(&database, studyUid, ct);
        QString firstPhase;
        for (int p = 0; p < 4; ++p) {
            // The slope grows with the phase, so later phases are brighter away from the left
            // edge: at x = 10 the four phases hold 100, 110, 120 and 130. The last argument rises
            // by 60 per phase, which keeps them in sequence.
            const QString uid = addSeries(10 + p, QStringLiteral("DCE %1").arg(p), 24, 2,
                                          [p](int x, int, int) { return 100 + x * p; }, 37000.0 + 60.0 * p);
            if (p == 0)
                firstPhase = uid;
        }
        // Called once all four phases are stored; the first phase is the series from which the
        // grouper looks for the others.
        dce = analysis::DceSeriesGrouper::groupSeriesInStudy(&database, studyUid, firstPhase);
        cardiac = cardiactest::writeCineStack(dir.filePath(QStringLiteral("cine")), 3, 6, 48);
        for (int i = 0; i < 2; ++i) {
            // A repeating diagonal pattern instead of a flat image; `i` shifts it by one grey
            // level, so (10, 20) holds 130 in the first radiograph and 131 in the second.
            const QString uid = addSeries(30 + i, QStringLiteral("Leg %1").arg(i), 64, 1,
                                          [i](int x, int y, int) { return (x * 7 + y * 3 + i) % 200; }, -1.0, 0.0,
                                          [](fixtures::SeriesPlan& plan) { plan.modality = QStringLiteral("CR"); });
            const launch::Rows leg = rows(uid);
            // `first()` needs at least one row; each radiograph is written as a single image, and
            // that image is the one to stitch.
            radiographs << launch::StitchingInput{leg.first().filePath, 0, QStringLiteral("Leg %1").arg(i), 1.0, 1.0};
        }
    }
};

// Each call adds one module's launchers to the same struct. A window tested below through
// `factories` needs its module registered here.
launch::Factories programFactories()
{
    launch::Factories f;
    calculators::registerFactories(f);
    mprlaunch::registerFactories(f);
    analysiswindows::registerFactories(f);
    vrt3d::registerFactories(f);
    endoscopy::registerFactories(f);
    curvedmprlaunch::registerFactories(f);
    cardiacms::registerFactories(f);
    stitching::registerFactories(f);
    contrastwindows::registerFactories(f);
    measurementsheets::registerFactories(f);
    return f;
}

// Taken before and after an action, two of these sets subtract to the windows the action brought
// up. The viewer stays open throughout and drops out of the difference.
QSet<QWidget*> shownTopLevels()
{
    QSet<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown.insert(w);
    return shown;
}

} // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Study> study;
    // The viewer is shared by all tests and is the parent passed to the windows they open, so a
    // test has to leave it open and its toolbar folded.
    QPointer<ViewerWindow> viewer;
    launch::Factories factories;

    // Shows the window as its launcher does, lets it settle and lists what is out of reach in it
    // and in every window it brings up (the subtraction window hands over to a 3D window).
    QStringList showAndCheck(QWidget* made)
    {
        if (!made)
            return {QStringLiteral("no window was made")};
        // Taken before show(), so that the window itself and whatever it brings up both count as
        // new.
        const QSet<QWidget*> before = shownTopLevels();
        // A window may delete itself while the event loop runs in the waits below; the guarded
        // pointer then turns null instead of dangling.
        QPointer<QWidget> window = made;
        window->show();
        QTest::qWait(500); // first-show fits and queued layouts
        // A window that hands over to another one is gone by the time that one shows.
        if (!window || !window->isVisible())
            (void)QTest::qWaitFor([&] { return !(shownTopLevels() - before).isEmpty(); }, 15000);
        QStringList problems;
        // Guarded as well: checking one window runs the event loop, which can destroy another one
        // still in the list.
        QList<QPointer<QWidget>> shown;
        if (window && window->isVisible())
            shown << window;
        // The window made here is already in the list, and being newly visible it is in the
        // difference too; the comparison keeps it from being checked twice.
        for (QWidget* w : shownTopLevels() - before)
            if (w != window)
                shown << w;
        // The result of the hand-over wait is ignored above, because a successor that never came
        // ends up here with an empty list.
        if (shown.isEmpty())
            return {QStringLiteral("nothing was shown")};
        for (const QPointer<QWidget>& w : shown) {
            if (!w || !QTest::qWaitForWindowExposed(w, 10000))
                continue;
            contraststudy::shoot(w, w->windowTitle().left(40));
            problems << screenfit::misfits(w);
        }
        // Only the windows that came up besides the given one are closed. The given one is left to
        // the caller, which still searches its trees before closing it.
        for (const QPointer<QWidget>& w : shown)
            if (w && w != window) {
                w->setAttribute(Qt::WA_DeleteOnClose);
                w->close();
            }
        return problems;
    }

    // Runs `open` (which may block in a modal dialog) and checks every window it brings up.
    QStringList openAndCheck(const std::function<void()>& open)
    {
        const QSet<QWidget*> before = shownTopLevels();
        QStringList problems;
        bool seen = false;
        // Registered before open() runs: if that blocks in a modal dialog's own event loop, only
        // this callback can check the dialog and close it, which lets open() return.
        testsupport::whenModal([&](QWidget* modal) {
            seen = true;
            QTest::qWait(300);
            problems << screenfit::misfits(modal);
            modal->close();
        });
        open();
        // A modal dialog is already closed by now and known only through `seen`, which ends the
        // wait at once; a non-modal window is found by the difference of the two sets.
        const bool opened = QTest::qWaitFor([&] { return seen || !(shownTopLevels() - before).isEmpty(); }, 5000);
        // Windows still open after open() returned, that is, those that did not block. They are
        // closed here so that the next row starts from the viewer alone.
        for (QWidget* w : shownTopLevels() - before) {
            seen = true;
            if (!QTest::qWaitForWindowExposed(w, 10000))
                problems << QStringLiteral("%1 was not shown").arg(w->windowTitle());
            QTest::qWait(300);
            problems << screenfit::misfits(w);
            w->close();
        }
        if (!opened || !seen)
            problems << QStringLiteral("nothing opened");
        return problems;
    }

private slots:
    void initTestCase()
    {
        // The environment and then the theme are set before any window exists, so every window is
        // measured with the same settings and style.
        testsupport::initTestEnvironment();
        theme::apply(*qApp, true);
        // Built here and not as a plain member, because members are constructed before Qt Test
        // calls initTestCase and so before the environment is set up.
        study = std::make_unique<Study>();
        QVERIFY(!study->ctRows.isEmpty());
        QVERIFY2(study->pair.error.isEmpty(), qPrintable(study->pair.error));
        QVERIFY2(study->dce.errorMessage.isEmpty(), qPrintable(study->dce.errorMessage));
        factories = programFactories();
        // The viewer gets a pointer to the study's database, so the study has to outlive it. The
        // factories must be filled before this line, since they are handed over in the services.
        viewer = new ViewerWindow(&study->database, study->studyUid, study->ct,
                                  ViewerServices{factories, std::make_shared<shell::StudyBrowserOperations>(), {}, {}});
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer, 10000));
        // An exposed viewer may still be loading its series; its layout is measured only after
        // opening has ended and queued layouts have run.
        QVERIFY(QTest::qWaitFor([this] { return !viewer->isOpening(); }, 10000));
        QTest::qWait(300);
        qInfo("screen %dx%d", viewer->screen()->availableGeometry().width(), viewer->screen()->availableGeometry().height());
    }

    // The viewer goes first, while the database it points to is still alive: `study` is a member
    // and is destroyed only with the test object.
    void cleanupTestCase() { delete viewer; }

    // The viewer fits, and whatever of its toolbar does not fit is behind the extension button,
    // which shows: «Расчёты» and «Классификации», at the right end, stay reachable.
    void viewerAndItsToolbar()
    {
        const QStringList problems = screenfit::misfits(viewer);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QToolBar* bar = viewer->viewerToolbar();
        QVERIFY(bar);
        // The object name Qt itself gives to the toolbar's extension button.
        auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(extension);
        // Hidden actions and separators are passed over, as their absence says nothing about
        // space. isVisibleTo(bar) asks about the button within the toolbar, whatever the state of
        // the windows around it.
        bool allShown = true;
        for (QAction* a : bar->actions())
            if (a->isVisible() && !a->isSeparator())
                if (QWidget* w = bar->widgetForAction(a); w && !w->isVisibleTo(bar))
                    allShown = false;
        // Holds both ways: the button must show when something is folded away and must not when
        // everything fits. On a screen wide enough for the whole toolbar the test ends just below.
        QCOMPARE(extension->isVisibleTo(bar), !allShown);
        if (allShown)
            return;
        // The extension button stands out of the toolbar's background.
        const QImage shot = testsupport::grabImage(extension);
        // The pixel near the corner stands for the background; the arrow is expected away from it.
        // At least 6 pixels must differ from it by more than the tolerance of 60.
        const QRgb background = shot.pixel(1, 1);
        int differing = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (!testsupport::colourNear(QColor(shot.pixel(x, y)), QColor(background), 60))
                    ++differing;
        QVERIFY2(differing >= 6, "the extension button shows no visible arrow");
        // It opens the rest of the toolbar.
        extension->click();
        QTest::qWait(300);
        for (const QString& name : {QStringLiteral("calculators"), QStringLiteral("classifications")}) {
            // findChild sees only descendants of the toolbar. An action added to it but owned by
            // another object is found by name in its action list instead.
            QAction* action = bar->findChild<QAction*>(name);
            if (!action) {
                for (QAction* a : bar->actions())
                    if (a->objectName() == name)
                        action = a;
            }
            QVERIFY(action);
            QWidget* button = bar->widgetForAction(action);
            // The extension pops up through the event loop, slowly on a loaded machine.
            QTRY_VERIFY2_WITH_TIMEOUT(button && button->isVisible(), qPrintable(name), 5000);
            // Compared in global coordinates, because the unfolded part may reach beyond the
            // toolbar, and its buttons must still lie in the free area of the screen.
            const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
            QVERIFY2(viewer->screen()->availableGeometry().contains(global), qPrintable(name));
        }
        // A second click folds the toolbar again, so the tests that follow find the viewer as it
        // was.
        extension->click();
        QTest::qWait(200);
    }

    void everyWindowFits_data()
    {
        // The column holds a function, not a window: the window is built only when its row runs,
        // so no two rows have theirs open at once.
        QTest::addColumn<std::function<QWidget*(ScreenFitTest*)>>("open");
        using O = std::function<QWidget*(ScreenFitTest*)>;
        // For windows whose factories share one signature: takes a pointer to the member and calls
        // it on the test's factories when the row runs. Index 4 is valid, as the series has 10
        // slices.
        const auto slice = [](launch::Factories::SliceWindow launch::Factories::*member) {
            return O([member](ScreenFitTest* t) {
                return (t->factories.*member)(t->study->ctRows, 4, QStringLiteral("Native"), t->viewer, 40, 400);
            });
        };
        QTest::newRow("MPR") << O([](ScreenFitTest* t) {
            return t->factories.mpr(t->study->ctRows, QStringLiteral("Native"), t->viewer, 40, 400, t->factories);
        });
        QTest::newRow("3D VRT") << O([](ScreenFitTest* t) {
            return t->factories.vrt3d(t->study->ctRows, QStringLiteral("Native"), t->viewer, 40, 400, t->study->studyUid);
        });
        QTest::newRow("endoscopy") << O([](ScreenFitTest* t) {
            return t->factories.endoscopy(t->study->ctRows, {10, 10, 5}, 40, 400, QStringLiteral("Native"), t->viewer);
        });
        for (int presentation : {launch::CurvedMpr, launch::VesselAnalysis, launch::Panoramic}) {
            QTest::newRow(qPrintable(QStringLiteral("curved MPR %1").arg(presentation))) << O([presentation](ScreenFitTest* t) {
                // The offsets centre the volume on x = y = 0: 40 × 0.7 / 2 = 14 and 40 × 0.9 / 2 =
                // 18. In depth it spans 40 × 1.25 = 50, so the tube from 0 to 45 fits, and the
                // path points at 5, 25 and 40 lie on its axis.
                const fixtures::VesselVolumePlan plan{40, 40, 40, {0.7, 0.9, 1.25}, {-14.0, -18.0, 0.0}, -1000.0f};
                auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(plan, {0, 0, 0}, {0, 0, 45}, 4.0));
                return t->factories.curvedMpr(volume, {{0, 0, 5}, {0, 0, 25}, {0, 0, 40}}, 40, 400, t->viewer, presentation,
                                              std::nullopt, t->factories);
            });
        }
        // Given the CT rows, since only the window's layout is judged here and not its picture.
        QTest::newRow("PET MIP") << O([](ScreenFitTest* t) {
            return t->factories.petMip(t->study->ctRows, QStringLiteral("Native"), t->viewer, {}, true);
        });
        QTest::newRow("DCE") << O([](ScreenFitTest* t) {
            return t->factories.dce(t->study->dce, QStringLiteral("DCE"), t->viewer, 40, 400, db::InstanceRow());
        });
        QTest::newRow("CTA subtraction") << O([](ScreenFitTest* t) {
            return t->factories.ctaSubtraction(t->study->pair, t->viewer);
        });
        QTest::newRow("lung nodule") << slice(&launch::Factories::lungNodule);
        QTest::newRow("coronary calcium") << slice(&launch::Factories::coronaryCalcium);
        QTest::newRow("hematoma") << slice(&launch::Factories::hematomaVolume);
        QTest::newRow("stones") << slice(&launch::Factories::stoneAnalysis);
        QTest::newRow("HU by phases") << O([](ScreenFitTest* t) {
            return t->factories.phaseHuTable(&t->study->database, t->study->studyUid, t->study->ct, t->study->ctRows, 4,
                                             QStringLiteral("Native"), t->viewer, 40, 400);
        });
        QTest::newRow("stitching") << O([](ScreenFitTest* t) {
            return t->factories.stitching(t->study->radiographs, &t->study->database, t->study->studyUid, t->viewer);
        });
        QTest::newRow("cardiac MRI") << O([](ScreenFitTest* t) {
            db::Database::PatientAnthropometry body;
            body.heightCm = 180;
            body.weightKg = 80;
            body.sex = QStringLiteral("M");
            return t->factories.cardiacMri(t->study->cardiac, t->study->studyUid, body, t->viewer);
        });
        QTest::newRow("calculators") << O([](ScreenFitTest* t) {
            return t->factories.calculators(t->viewer, &t->study->database, t->study->studyUid);
        });
        QTest::newRow("classifications") << O([](ScreenFitTest* t) { return t->factories.classifications(t->viewer); });
        QTest::newRow("MS lesions") << O([](ScreenFitTest* t) -> QWidget* {
            return static_cast<QWidget*>(t->factories.msLesions(t->study->studyUid, t->viewer));
        });
        // Constructed directly, without a factory.
        QTest::newRow("burn disc") << O([](ScreenFitTest* t) -> QWidget* {
            return new BurnDiscDialog(120'000'000, 30'000'000, 40'000'000, 50'000'000, QStringLiteral("SCREEN FIT"), t->viewer);
        });
    }
    void everyWindowFits()
    {
        QFETCH(std::function<QWidget*(ScreenFitTest*)>, open);
        // Guarded, because a window that hands over to another may be gone when showAndCheck
        // returns; each later use tests it first.
        QPointer<QWidget> window = open(this);
        QVERIFY(window);
        const QStringList problems = showAndCheck(window);
        // Read while the window is still open, as rows are measured in the laid-out tree. Trees on
        // hidden pages are left out.
        QStringList cutNames;
        if (window)
            for (QTreeWidget* tree : window->findChildren<QTreeWidget*>())
                if (tree->isVisibleTo(window))
                    cutNames << screenfit::cutTreeItems(tree);
        // Closed before the verdicts below: a failing QVERIFY2 returns from the function at once
        // and would leave the window open for the next row.
        if (window) {
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->close();
        }
        // Runs the event loop so that the deletion queued by close() takes place before the next
        // row.
        QTest::qWait(50);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY2(cutNames.isEmpty(), qPrintable(cutNames.join(QLatin1Char('\n'))));
    }

    // The dialogs of the toolbar and of the additional-functions menu, opened as a click does.
    void toolbarDialogsFit_data()
    {
        QTest::addColumn<QString>("entry");
        // These must equal the action texts to the letter, including the single «…» character,
        // because the test finds each action by its text.
        for (const char* entry : {"Экспортировать изображения…", "Печать", "DICOM-теги", "Черновик протокола…",
                                  "Сообщить об ошибке…"})
            QTest::newRow(entry) << QString::fromUtf8(entry);
    }
    void toolbarDialogsFit()
    {
        QFETCH(QString, entry);
        QAction* action = nullptr;
        // Searches every action below the viewer, in menus as well as on the toolbar; if several
        // have the same text, the last one is used.
        for (QAction* a : viewer->findChildren<QAction*>())
            if (a->text() == entry)
                action = a;
        QVERIFY(action);
        // trigger() does nothing on a disabled action, which would otherwise be reported only as
        // «nothing opened».
        QVERIFY(action->isEnabled());
        const QStringList problems = openAndCheck([action] { action->trigger(); });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QW_TEST_CLASS(ScreenFitTest)
#include "tst_screenfit.moc"
