#include "LaunchFakes.h"
#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "shell/DicomTagEditorDialog.h"
#include "viewer/BackgroundBuild.h"
#include "viewer/LaunchActions.h"
#include "viewer/LaunchInputs.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <dcmtk/dcmdata/dctk.h>

#include <QAction>
#include <QFileInfo>
#include <QInputDialog>
#include <QTest>
#include <QToolButton>

using launchfakes::BoxCatcher;
using viewertest::Archive;

namespace {

const auto findAction = viewertest::actionByText;

const QString kNoSeries = QStringLiteral("В активной панели нет загруженной серии.");

bool backgroundBusy(QWidget* viewer)
{
    QProgressDialog* busy = backgroundbuild::busyDialogOf(viewer);
    return busy && busy->isVisible();
}

// A viewer on one axial CT series; activateEmptyPanel makes panel 1 of a 1 x 2 grid active.
struct Viewer {
    Archive archive;
    QString study = fixtures::newUid();
    QString ct;
    std::shared_ptr<launchfakes::FakeBrowser> browser = std::make_shared<launchfakes::FakeBrowser>();
    std::unique_ptr<ViewerWindow> w;

    explicit Viewer(const std::function<void(Viewer&)>& more = {}, int ctSlices = 4,
                    launch::Factories factories = launchfakes::recordingFactories())
    {
        ct = archive.add(viewertest::axialPlan(study, ctSlices, QStringLiteral("Axial CT")));
        if (more)
            more(*this);
        w = std::make_unique<ViewerWindow>(&archive.database, study, ct,
                                           launchfakes::services(std::move(factories), browser));
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QVERIFY(viewertest::opened(*w));
    }
    void activateEmptyPanel()
    {
        w->setGridLayout(1, 2);
        w->setActiveViewport(1);
    }
    ViewerLaunchers* l() const { return w->launchActions(); }
};

// The subtraction window as the viewer sees it: it hands over to the 3D window it opens.
class FakeCtaWindow : public QWidget {
    Q_OBJECT
public:
    explicit FakeCtaWindow(QWidget* parent) : QWidget(parent, Qt::Window) { setAttribute(Qt::WA_DeleteOnClose); }
signals:
    void volumeWindowOpened(QWidget* window);
};

} // namespace

class TestLaunchers : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        testsupport::clearSettings();
        launchfakes::made().clear();
    }
    void cleanup() { launchfakes::made().clear(); }

    // Every launcher that needs a series in the active panel says so, in its own words, and opens
    // nothing; those that search the whole study say what they did not find.
    void preconditionMessages_data()
    {
        QTest::addColumn<std::function<void(Viewer&)>>("act");
        QTest::addColumn<bool>("emptyPanel");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        const int info = QMessageBox::Information;
        const int warn = QMessageBox::Warning;
        using F = std::function<void(Viewer&)>;
        QTest::newRow("mpr") << F([](Viewer& v) { v.l()->openMpr(); }) << true << "MPR" << kNoSeries << info;
        QTest::newRow("vrt") << F([](Viewer& v) { v.l()->openVrt3D(); }) << true << "3D VRT" << kNoSeries << info;
        QTest::newRow("dce") << F([](Viewer& v) { v.l()->openDce(); }) << true << "DCE" << kNoSeries << info;
        QTest::newRow("subtraction") << F([](Viewer& v) { v.l()->openCtaSubtraction(); }) << true
                                     << "Субтракция КТ-ангиографии" << kNoSeries << info;
        QTest::newRow("nodule") << F([](Viewer& v) { v.l()->openLungNodule(); }) << true << "Узел в лёгком"
                                << kNoSeries << info;
        QTest::newRow("calcium") << F([](Viewer& v) { v.l()->openCoronaryCalcium(); }) << true
                                 << "Индекс коронарного кальция" << kNoSeries << info;
        QTest::newRow("hematoma") << F([](Viewer& v) { v.l()->openHematomaVolume(); }) << true << "Объём гематомы"
                                  << kNoSeries << info;
        QTest::newRow("phases") << F([](Viewer& v) { v.l()->openPhaseHuTable(); }) << true << "Таблица HU по фазам"
                                << kNoSeries << info;
        QTest::newRow("stones") << F([](Viewer& v) { v.l()->openStoneAnalysis(); }) << true << "Анализ конкрементов"
                                << kNoSeries << info;
        QTest::newRow("tags") << F([](Viewer& v) { v.l()->openTagEditor(); }) << true << "DICOM-теги"
                              << "Сначала откройте снимок в активной панели." << info;
        QTest::newRow("print") << F([](Viewer& v) { v.l()->print(); }) << true << "Печать" << kNoSeries << info;
        QTest::newRow("fusion") << F([](Viewer& v) { v.l()->showFusionMenu(); }) << true << "Совмещение"
                                << "Сначала откройте серию в активной панели." << info;
        QTest::newRow("curtain") << F([](Viewer& v) { v.l()->showCurtainMenu(); }) << true << "Шторка"
                                 << "Сначала откройте серию в активной панели." << info;
        QTest::newRow("curved") << F([](Viewer& v) { v.w->launchActions()->startCurvedMprBuild({{0, 0, 0}, {1, 1, 1}}, 0); }) << true
                                << "Криволинейный MPR" << kNoSeries << warn;
        QTest::newRow("autotrack") << F([](Viewer& v) { v.w->launchActions()->startVesselAutoTrack({{0, 0, 0}}); }) << true
                                   << "Автотрассировка сосуда" << kNoSeries << warn;
        // Whole-study launchers work from an empty panel too and report what the study lacks.
        QTest::newRow("stitching") << F([](Viewer& v) { v.l()->openStitching(); }) << true << "Склейка снимков"
                                   << "В исследовании не найдено хотя бы двух отдельных снимков (серий из "
                                      "одного-нескольких изображений, как у рентгена) для склейки."
                                   << info;
        QTest::newRow("cardiac") << F([](Viewer& v) { v.l()->openCardiacMri(); }) << true << "Кардио-МРТ"
                                 << "Не найдено ни одного SAX cine-стека в этом исследовании (нужно несколько срезов × "
                                    "несколько фаз сердечного цикла на срез — обычно 15-30 фаз)."
                                 << warn;
        // A loaded series of the wrong kind: one CT series without time phases and without a partner.
        QTest::newRow("dce without phases")
            << F([](Viewer& v) { v.l()->openDce(); }) << false << "DCE"
            << "Не удалось определить временные фазы для этой серии.\n\n" << warn;
        QTest::newRow("subtraction without pair")
            << F([](Viewer& v) { v.l()->openCtaSubtraction(); }) << false << "Субтракция КТ-ангиографии"
            << "Не удалось найти пару серий для субтракции.\n\nНе найдено пары КТ-серий" << warn;
        QTest::newRow("curtain of single images")
            << F([](Viewer& v) { v.l()->showCurtainMenu(); }) << false << "Шторка"
            << "В исследовании нет других многосрезовых серий для сравнения." << info;
    }

    void preconditionMessages()
    {
        QFETCH(std::function<void(Viewer&)>, act);
        QFETCH(bool, emptyPanel);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, icon);
        // A single-slice series beside the CT: never a curtain candidate.
        // 12 slices: too many for stitching.
        Viewer v(
            [](Viewer& self) {
                fixtures::SeriesPlan scout = viewertest::axialPlan(self.study, 1, QStringLiteral("Scout"));
                scout.seriesNumber = 2;
                self.archive.add(scout);
            },
            12);
        if (emptyPanel)
            v.activateEmptyPanel();
        BoxCatcher boxes;
        act(v);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, title);
        // Texts filled from a grouping or a pair search are checked up to their start.
        QVERIFY2(boxes.seen[0].text.startsWith(text), qPrintable(boxes.seen[0].text));
        QCOMPARE(int(boxes.seen[0].icon), icon);
        QVERIFY(launchfakes::made().isEmpty());
        QTRY_VERIFY(!backgroundBusy(v.w.get()));
    }

    // The windows get the arguments their constructors take, in order; a toggled entry closes its
    // open window on the next trigger and opens a new one after that.
    void windowsGetTheirArgumentsAndToggle()
    {
        Viewer v;
        ViewerWindow& w = *v.w;
        ImageViewportWidget* p = w.panel(0);
        p->showSlice(2);
        const double centre = p->currentWindowCentre();
        const double width = p->currentWindowWidth();

        QAction* nodule = findAction(&w, QStringLiteral("Узел в лёгком"));
        QVERIFY(nodule->isEnabled());
        nodule->trigger();
        QCOMPARE(launchfakes::made().size(), 1);
        const launchfakes::Made first = launchfakes::made().first();
        QCOMPARE(first.parent, &w);
        QCOMPARE(first.args.value("rows").toInt(), 4);
        QCOMPARE(first.args.value("slice").toInt(), 2);
        QCOMPARE(first.args.value("title").toString(), QStringLiteral("Axial CT"));
        QCOMPARE(first.args.value("centre").toDouble(), centre);
        QCOMPARE(first.args.value("width").toDouble(), width);
        QVERIFY(first.window->isVisible());
        nodule->trigger(); // open: closes it, opens nothing
        QTRY_VERIFY(!first.window);
        QCOMPARE(launchfakes::made().size(), 1);
        nodule->trigger();
        QCOMPARE(launchfakes::made().size(), 2);

        // Unregistered windows open anew on every trigger.
        auto* mprButton = w.findChild<QToolButton*>(QStringLiteral("mprButton"));
        mprButton->click();
        findAction(&w, QStringLiteral("3D МногоПлоскостная Реконструкция"))->trigger();
        QCOMPARE(launchfakes::madeOf("mpr").size(), 2);
        findAction(&w, QStringLiteral("3D VRT — объёмный рендеринг"))->trigger();
        QCOMPARE(launchfakes::madeOf("vrt3d").first().args.value("study").toString(), v.study);
        findAction(&w, QStringLiteral("Таблица HU по фазам контрастирования"))->trigger();
        const QVariantMap phases = launchfakes::madeOf("phaseHuTable").first().args;
        QCOMPARE(phases.value("series").toString(), v.ct);
        QCOMPARE(phases.value("slice").toInt(), 2);

        // Closing the viewer closes what it opened.
        QPointer<QWidget> mpr = launchfakes::madeOf("mpr").first().window;
        v.w.reset();
        QVERIFY(!mpr);
    }

    // Entries whose window has no factory wait disabled; the endoscopy switch arms the panel tool and
    // the seed click opens the window it records.
    void entriesFollowTheRegistry()
    {
        launch::Factories endoscopyOnly;
        endoscopyOnly.endoscopy = launchfakes::recordingFactories().endoscopy;
        Viewer v({}, 4, endoscopyOnly);
        ViewerWindow& w = *v.w;
        for (const char* text : {"3D МногоПлоскостная Реконструкция", "3D VRT — объёмный рендеринг", "Узел в лёгком",
                                 "Склейка длинных снимков", "Кардио-МРТ (SAX)", "Расчёты", "Классификации",
                                 "Криволинейный MPR — по точкам", "Автоматически по ходу сосуда",
                                 "Динамика накопления контраста (DCE)", "Субтракция КТ-ангиографии"})
            QVERIFY2(!findAction(&w, QString::fromUtf8(text))->isEnabled(), text);
        for (const char* text : {"Печать", "Сравнить с…", "DICOM-теги", "Экспортировать изображения…", "Fusion",
                                 "Шторка (сравнение фаз/серий)", "Виртуальная эндоскопия/колоноскопия"})
            QVERIFY2(findAction(&w, QString::fromUtf8(text))->isEnabled(), text);
        QVERIFY(launch::missingWindows(endoscopyOnly).contains(QStringLiteral("MprWindow")));
        QVERIFY(!launch::missingWindows(endoscopyOnly).contains(QStringLiteral("EndoscopyWindow")));

        QAction* endoscopy = findAction(&w, QStringLiteral("Виртуальная эндоскопия/колоноскопия"));
        endoscopy->trigger();
        QCOMPARE(panelcalls::measurementMode(w.panel(0)), 18);
        emit w.panel(0)->picking()->airwayAutoTraceSeedClicked({1.0, 2.0, 3.0});
        QCOMPARE(launchfakes::madeOf("endoscopy").size(), 1);
        QCOMPARE(launchfakes::madeOf("endoscopy").first().args.value("seedZ").toDouble(), 3.0);
        QPointer<QWidget> window = launchfakes::madeOf("endoscopy").first().window;
        QVERIFY(window->isVisible());
        w.windowFunctions()->refreshFunctionChecks();
        QVERIFY(endoscopy->isChecked());
        endoscopy->trigger(); // switched off: the window closes
        QTRY_VERIFY(!window);
    }

    // The DCE and subtraction entries follow the active panel: off on a series without phases, DCE on
    // for a series with time phases, subtraction on for a CT with a same-geometry partner.
    void dceAndSubtractionStatesFollowTheActivePanel()
    {
        QString dceUid, nativeUid, mrUid;
        Viewer v([&](Viewer& self) {
            fixtures::SeriesPlan dce = viewertest::axialPlan(self.study, 4, QStringLiteral("DCE"));
            dce.modality = QStringLiteral("MR");
            dce.seriesNumber = 5;
            dce.positions = {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}};
            dce.customize = [](DcmDataset& ds, int slice) {
                ds.putAndInsertString(DCM_TemporalPositionIndex, slice < 2 ? "1" : "2");
            };
            dceUid = self.archive.add(dce);
            fixtures::SeriesPlan native = viewertest::axialPlan(self.study, 4, QStringLiteral("Native"));
            native.seriesNumber = 2;
            nativeUid = self.archive.add(native);
            // An ultrasound sweep: no other series of its modality, so no phases anywhere.
            fixtures::SeriesPlan us = viewertest::sagittalPlan(self.study, 4);
            us.modality = QStringLiteral("US");
            mrUid = self.archive.add(us);
        });
        ViewerWindow& w = *v.w;
        QAction* dce = findAction(&w, QStringLiteral("Динамика накопления контраста (DCE)"));
        QAction* subtraction = findAction(&w, QStringLiteral("Субтракция КТ-ангиографии"));
        w.setGridLayout(1, 3);
        w.setActiveViewport(1);
        w.loadSeriesByUid(mrUid);
        QVERIFY(!dce->isEnabled());
        QVERIFY(!subtraction->isEnabled());
        w.setActiveViewport(2);
        w.loadSeriesByUid(dceUid);
        QVERIFY(dce->isEnabled());
        QVERIFY(!subtraction->isEnabled());
        w.setActiveViewport(0); // the CT, beside its native partner
        QVERIFY(subtraction->isEnabled());
        w.setActiveViewport(2);
        // The window opens where the panel stands, not on the series' first image.
        w.panel(2)->showSlice(3);
        const std::optional<db::InstanceRow> shown = w.panel(2)->currentInstance();
        QVERIFY(shown && shown->filePath != w.panel(2)->loadedInstances().first().filePath);
        dce->trigger();
        QCOMPARE(launchfakes::madeOf("dce").size(), 1);
        QCOMPARE(launchfakes::madeOf("dce").first().args.value("phases").toInt(), 2);
        QCOMPARE(launchfakes::madeOf("dce").first().args.value("shown").toString(), shown->filePath);
        w.setActiveViewport(0);
        subtraction->trigger();
        QCOMPARE(launchfakes::madeOf("cta").size(), 1);
        Q_UNUSED(nativeUid);
    }

    // The progress window closes itself once the 3D window on the difference is open: the ticked
    // entry then closes that 3D window instead of starting a second subtraction.
    void subtractionEntryClosesItsVolumeWindow()
    {
        launch::Factories factories = launchfakes::recordingFactories();
        int made = 0;
        factories.ctaSubtraction = [&made](const analysis::SubtractionResult&, QWidget* parent) -> QWidget* {
            ++made;
            return new FakeCtaWindow(parent);
        };
        Viewer v([](Viewer& self) {
            fixtures::SeriesPlan native = viewertest::axialPlan(self.study, 4, QStringLiteral("Native"));
            native.seriesNumber = 2;
            self.archive.add(native);
        }, 4, factories);
        ViewerWindow& w = *v.w;
        QAction* subtraction = findAction(&w, QStringLiteral("Субтракция КТ-ангиографии"));
        QVERIFY(subtraction->isEnabled());
        subtraction->trigger();
        QCOMPARE(made, 1);
        auto* progress = w.findChild<FakeCtaWindow*>();
        QVERIFY(progress && progress->isVisible());
        QPointer<QWidget> volume = new QWidget(&w, Qt::Window);
        volume->setAttribute(Qt::WA_DeleteOnClose);
        emit progress->volumeWindowOpened(volume);
        volume->show();
        progress->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        w.windowFunctions()->refreshFunctionChecks();
        QVERIFY(subtraction->isChecked());
        subtraction->trigger();
        QTRY_VERIFY(!volume);
        QCOMPARE(made, 1);
        QVERIFY(!subtraction->isChecked());
        subtraction->trigger(); // nothing open: a new subtraction
        QCOMPARE(made, 2);
    }

    // The entries that arm the path tool decide which window the finished path opens: the
    // auto-track keeps a panoramic choice, the endoscopy switch clears any choice.
    void pathPresentationFollowsTheEntries_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("presentation");
        const QString curved = QStringLiteral("Криволинейный MPR — по точкам");
        const QString vessel = QStringLiteral("Сосудистый анализ");
        const QString panoramic = QStringLiteral("Ортопантомограмма");
        const QString autoTrack = QStringLiteral("Автоматически по ходу сосуда");
        const QString endoscopy = QStringLiteral("Виртуальная эндоскопия/колоноскопия");
        QTest::newRow("none chosen") << QStringList() << 0;
        QTest::newRow("curved") << QStringList{vessel, curved} << 0;
        QTest::newRow("vessel") << QStringList{vessel} << 1;
        QTest::newRow("panoramic") << QStringList{panoramic} << 2;
        QTest::newRow("auto-track after curved") << QStringList{curved, autoTrack} << 1;
        QTest::newRow("auto-track after panoramic") << QStringList{panoramic, autoTrack} << 2;
        QTest::newRow("endoscopy after panoramic") << QStringList{panoramic, endoscopy} << 0;
    }
    void pathPresentationFollowsTheEntries()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, presentation);
        Viewer v;
        for (const QString& text : entries)
            findAction(v.w.get(), text)->trigger();
        emit v.w->panel(0)->picking()->curvedMprPathFinished({{0, 0, 0}, {5, 5, 1}, {10, 5, 2}});
        QTRY_COMPARE(launchfakes::madeOf("curvedMpr").size(), 1);
        QCOMPARE(launchfakes::madeOf("curvedMpr").first().args.value("presentation").toInt(), presentation);
    }

    // The tag editor opens on the active panel's current file with the study's files; a reported
    // write reloads the active panel's series and asks the study browser to refresh. "К списку
    // исследований" asks the browser to come back in this viewer's place.
    void tagEditorReloadsAfterAWrite()
    {
        Viewer v;
        ViewerWindow& w = *v.w;
        findAction(&w, QStringLiteral("К списку исследований"))->trigger();
        QCOMPARE(v.browser->broughtBackFor, QList<QWidget*>{&w});
        int& refreshed = v.browser->refreshes;
        w.panel(0)->showSlice(1);
        findAction(&w, QStringLiteral("DICOM-теги"))->trigger();
        auto* editor = w.findChild<DicomTagEditorDialog*>();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->windowTitle(),
                 QStringLiteral("DICOM-теги — %1").arg(QFileInfo(v.archive.lastFiles.at(1)).fileName()));
        w.panel(0)->loadSeries({}, db::SeriesOverlayInfo()); // so that a reload shows
        emit editor->tagsChanged();
        QCOMPARE(refreshed, 1);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 4);
        QCOMPARE(w.state().seriesUidOf(0), v.ct);
        editor->close();
    }

    // Stitching takes every image of the study's small series, with labels naming series without
    // description by number; a series of 11 images and the 4-slice CT add nothing.
    void stitchingInputs()
    {
        Viewer v(
            [](Viewer& self) {
            for (int number : {3, 4}) {
                fixtures::SeriesPlan xr = viewertest::axialPlan(self.study, 1, number == 3 ? QString() : "Legs");
                xr.modality = QStringLiteral("CR");
                xr.seriesNumber = number;
                self.archive.add(xr);
            }
            fixtures::SeriesPlan many = viewertest::axialPlan(self.study, 11, QStringLiteral("Many"));
            many.seriesNumber = 9;
            self.archive.add(many);
            },
            12);
        const QList<launch::StitchingInput> inputs = launchinputs::stitchingInputs(&v.archive.database, v.study);
        QCOMPARE(inputs.size(), 2);
        QCOMPARE(inputs[0].label, QStringLiteral("CR серия 3 — снимок 1"));
        QCOMPARE(inputs[1].label, QStringLiteral("CR Legs — снимок 1"));
        QCOMPARE(inputs[0].pixelSpacingX, fixtures::SeriesPlan().columnSpacing);
        QCOMPARE(inputs[0].pixelSpacingY, fixtures::SeriesPlan().rowSpacing);
        v.activateEmptyPanel();
        findAction(v.w.get(), QStringLiteral("Склейка длинных снимков"))->trigger();
        QCOMPARE(launchfakes::madeOf("stitching").size(), 1);
        QCOMPARE(launchinputs::studyFiles(&v.archive.database, v.study).size(), 12 + 1 + 1 + 11);
    }
};

QW_TEST_CLASS(TestLaunchers)
#include "tst_launchers.moc"
