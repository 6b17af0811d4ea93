#include "LaunchFakes.h"
#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolFile.h"
#include "services/WindowPreset.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/ReadingSession.h"
#include "viewer/PanelGrid.h"
#include "viewer/SrDocumentDialog.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/PanelViewTransform.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

using viewertest::Archive;

namespace {

fixtures::SeriesPlan chest(const QString& study, const QString& date, const QString& description, int number,
                           const char* kernel = "", int slices = 4)
{
    fixtures::SeriesPlan plan = viewertest::axialPlan(study, slices, description);
    plan.studyDate = date;
    plan.studyDescription = QStringLiteral("CT CHEST");
    plan.seriesNumber = number;
    plan.customize = [kernel](DcmDataset& ds, int) {
        ds.putAndInsertString(DCM_BodyPartExamined, "CHEST");
        if (*kernel)
            ds.putAndInsertString(DCM_ConvolutionKernel, kernel);
    };
    return plan;
}

// A key object selection of the study: no pixels, one instance.
fixtures::SeriesPlan keyObject(const QString& study)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = study;
    plan.slices = 1;
    plan.seriesNumber = 99;
    plan.modality = QStringLiteral("KO");
    plan.seriesDescription = QStringLiteral("Key images");
    plan.customize = [](DcmDataset& ds, int) {
        ds.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.88.59");
        for (const DcmTagKey& tag : {DCM_PixelData, DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_BitsStored,
                                     DCM_HighBit, DCM_PixelRepresentation, DCM_SamplesPerPixel,
                                     DCM_PhotometricInterpretation})
            ds.findAndDeleteElement(tag);
    };
    return plan;
}

bool documentDialogShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<SrDocumentDialog*>(w))
            return true;
    return false;
}

// Files of a series as a retrieve hands them to the open viewer: imported, then reported.
void deliver(Archive& archive, ViewerWindow* w, const fixtures::SeriesPlan& plan, QString* uid = nullptr)
{
    const QString series = archive.add(plan);
    w->appendInstancesIfSeriesVisible(series, archive.database.instancesForSeries(series));
    if (uid)
        *uid = series;
}

// A CT chest study of P0001 (two axial series), its prior of 2023 and, closer in time, a study of
// another patient of the same name and birth date under Patient ID P0002.
struct ChestPatient {
    Archive archive;
    QTemporaryDir folder;
    QString current = fixtures::newUid();
    QString prior = fixtures::newUid();
    QString namesake = fixtures::newUid();
    QString currentLung, currentSoft, priorLung, namesakeLung;
    std::shared_ptr<HangingProtocolStore> store;

    // withCurrent: false leaves the current study's images out of the archive, for tests that
    // deliver them as a retrieve would.
    explicit ChestPatient(bool withCurrent = true)
    {
        if (withCurrent) {
            currentLung = archive.add(currentLungPlan());
            currentSoft = archive.add(currentSoftPlan());
        }
        priorLung = archive.add(chest(prior, QStringLiteral("20230601"), QStringLiteral("Lung 1.0"), 1, "B70f"));
        fixtures::SeriesPlan other = chest(namesake, QStringLiteral("20231201"), QStringLiteral("Lung 1.0"), 1);
        other.patientId = QStringLiteral("P0002");
        namesakeLung = archive.add(other);
        store = std::make_shared<HangingProtocolStore>(protocolsPath());
    }

    QString protocolsPath() const { return folder.filePath(QStringLiteral("hanging-protocols.json")); }
    // The protocols file as the test gives it, in place of the built-in one.
    bool writeProtocolsFile(const QByteArray& bytes) const
    {
        QFile f(protocolsPath());
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    fixtures::SeriesPlan currentLungPlan(int slices = 4) const
    {
        return chest(current, QStringLiteral("20240115"), QStringLiteral("Lung 1.0"), 1, "B70f", slices);
    }
    fixtures::SeriesPlan currentSoftPlan(int slices = 4) const
    {
        return chest(current, QStringLiteral("20240115"), QStringLiteral("Soft 3.0"), 2, "B30f", slices);
    }

    // viaSeam: the priors come from the shell's hook, which hands every other study of the
    // archive (as a search by name would): the choice must still keep to the Patient ID.
    // priorHere: whether the hook hands the prior yet (a prior still being fetched is not).
    std::unique_ptr<ViewerWindow> open(bool viaSeam = false, const QString& series = QString(),
                                       std::shared_ptr<bool> priorHere = std::make_shared<bool>(true))
    {
        ViewerServices services = launchfakes::services();
        services.hangingProtocols = store;
        if (viaSeam) {
            db::Database* db = &archive.database;
            const QString priorUid = prior;
            services.priorStudies = [db, priorHere, priorUid](const db::StudyRow& current) {
                QList<db::StudyRow> others;
                for (const db::StudyRow& s : db->allStudies())
                    if (s.studyInstanceUid != current.studyInstanceUid && (*priorHere || s.studyInstanceUid != priorUid))
                        others << s;
                return others;
            };
        }
        auto w = std::make_unique<ViewerWindow>(&archive.database, current, series, services);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        if (!viewertest::opened(*w) || !QTest::qWaitFor([&w] { return !w->hangingProtocols()->layingOut(); }, 5000))
            return nullptr;
        return w;
    }
};

QString cornerText(ImageViewportWidget* p)
{
    QStringList texts;
    for (QLabel* l : p->cornerLabels())
        texts << l->text();
    return texts.join(QLatin1Char('\n'));
}

WindowPreset preset(const QString& name)
{
    for (const WindowPreset& p : builtinWindowPresets())
        if (p.name == name)
            return p;
    return {};
}

void pressStageKey(ViewerWindow* w, int key)
{
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->panel(w->state().activeIndex), Qt::Key(key), Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([w] { return !w->hangingProtocols()->layingOut(); }, 5000));
}

} // namespace

class TestHangingViewer : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // The built-in CT chest protocol: a 2 x 2 grid, the current study on the left and its prior on
    // the right, lung window above and mediastinum below, scrolling together; the prior's panel
    // carries the prior's date. The namesake under another ID is never chosen, by either route.
    void chestStudyOpensWithItsPrior_data()
    {
        QTest::addColumn<bool>("viaSeam");
        QTest::newRow("archive of the same ID") << false;
        QTest::newRow("hook handing every study") << true;
    }

    void chestStudyOpensWithItsPrior()
    {
        QFETCH(bool, viaSeam);
        ChestPatient patient;
        auto w = patient.open(viaSeam);
        QVERIFY(w);
        QCOMPARE(w->panelGrid()->rows(), 2);
        QCOMPARE(w->panelGrid()->columns(), 2);
        const ViewerState& s = w->state();
        QCOMPARE(s.seriesUidOf(0), patient.currentLung);
        QCOMPARE(s.seriesUidOf(1), patient.priorLung);
        // The soft-tissue kernel below the lung one; the prior has only its lung series, shown twice.
        QCOMPARE(s.seriesUidOf(3), patient.currentSoft);
        QCOMPARE(s.seriesUidOf(4), patient.priorLung);
        QVERIFY(!s.studyHeaders.contains(patient.namesake));
        const WindowPreset lung = preset(QStringLiteral("Лёгкие"));
        const WindowPreset mediastinum = preset(QStringLiteral("Средостение"));
        QVERIFY(lung.width > 0 && mediastinum.width > 0);
        for (int cell : {0, 1}) {
            QCOMPARE(w->panel(cell)->currentWindowCentre(), lung.center);
            QCOMPARE(w->panel(cell)->currentWindowWidth(), lung.width);
        }
        for (int cell : {3, 4}) {
            QCOMPARE(w->panel(cell)->currentWindowCentre(), mediastinum.center);
            QCOMPARE(w->panel(cell)->currentWindowWidth(), mediastinum.width);
        }
        QVERIFY2(cornerText(w->panel(1)).contains(QStringLiteral("01.06.2023")), qPrintable(cornerText(w->panel(1))));
        QVERIFY(!cornerText(w->panel(0)).contains(QStringLiteral("2023")));
        QCOMPARE(s.activeIndex, 0);
        QVERIFY(w->panelSync()->syncSlices());
        // The protocol's windows are no work of the reader's: closing asks nothing.
        QVERIFY(!w->readingSession()->hasUnsavedWork());
        QVERIFY2(w->statusBar()->currentMessage().contains(QStringLiteral("КТ органов грудной клетки")),
                 qPrintable(w->statusBar()->currentMessage()));
    }

    // The panels fill one per turn: the current study's first, so that the reader never sees the
    // prior alone on screen while the current one is still coming.
    void currentStudyIsHungFirst()
    {
        ChestPatient patient;
        ViewerServices services = launchfakes::services();
        services.hangingProtocols = patient.store;
        ViewerWindow w(&patient.archive.database, patient.current, QString(), services);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        QStringList loaded;
        for (int cell : {0, 1, 3, 4})
            connect(w.panel(cell), &ImageViewportWidget::seriesLoaded, &w,
                    [&loaded](const QString& uid) { loaded << uid; });
        w.show();
        QVERIFY(viewertest::opened(w));
        QTRY_VERIFY(!w.hangingProtocols()->layingOut());
        QCOMPARE(loaded, (QStringList{patient.currentLung, patient.currentSoft, patient.priorLung, patient.priorLung}));
    }

    // A prior fetched after the open takes the prior's panels of the stage on screen; the current
    // study's panels and the panel the reader works in stay; a second report changes nothing.
    void priorFetchedLaterTakesItsPanels()
    {
        ChestPatient patient;
        const auto priorHere = std::make_shared<bool>(false);
        auto w = patient.open(true, QString(), priorHere);
        QVERIFY(w);
        const ViewerState& s = w->state();
        QCOMPARE(s.seriesUidOf(0), patient.currentLung);
        QCOMPARE(s.seriesUidOf(1), QString());
        QCOMPARE(s.seriesUidOf(4), QString());
        w->setActiveViewport(3);

        *priorHere = true;
        w->hangingProtocols()->priorArrived(patient.prior);
        QVERIFY(QTest::qWaitFor([&w] { return !w->hangingProtocols()->layingOut(); }, 5000));
        QCOMPARE(s.seriesUidOf(0), patient.currentLung);
        QCOMPARE(s.seriesUidOf(3), patient.currentSoft);
        QCOMPARE(s.seriesUidOf(1), patient.priorLung);
        QCOMPARE(s.seriesUidOf(4), patient.priorLung);
        QCOMPARE(s.activeIndex, 3);
        QVERIFY2(cornerText(w->panel(1)).contains(QStringLiteral("01.06.2023")), qPrintable(cornerText(w->panel(1))));

        // Nothing is laid out again for the same prior.
        w->hangingProtocols()->priorArrived(patient.prior);
        QVERIFY(!w->hangingProtocols()->layingOut());
        // The namesake's study never takes a panel, whatever is reported.
        w->hangingProtocols()->priorArrived(patient.namesake);
        QVERIFY(!w->hangingProtocols()->layingOut());
        QVERIFY(!s.studyHeaders.contains(patient.namesake));
    }

    // Alt+PgDown: the second stage, three planes of the current study in 1 x 3; the fixture has no
    // coronal or sagittal series, so those panels stay empty and the status bar says so. Alt+PgUp
    // brings the comparison back; past the ends nothing changes.
    void stageKeys()
    {
        ChestPatient patient;
        auto w = patient.open();
        QVERIFY(w);
        // The reader looks closer at the prior's lung panel before stepping on.
        w->panel(1)->viewTransform()->zoomBy(2.0);
        const double zoomed = w->panel(1)->displayState().magnification;
        const QPointF centre = w->panel(1)->viewTransform()->visibleImageRectNorm().center();
        QVERIFY(zoomed > 0);
        pressStageKey(w.get(), Qt::Key_PageDown);
        QCOMPARE(w->hangingProtocols()->stage(), 1);
        QCOMPARE(w->panelGrid()->rows(), 1);
        QCOMPARE(w->panelGrid()->columns(), 3);
        QCOMPARE(w->state().seriesUidOf(0), patient.currentLung);
        QVERIFY(w->state().seriesUidOf(1).isEmpty());
        QVERIFY(w->state().seriesUidOf(2).isEmpty());
        QVERIFY(w->panel(1)->loadedInstances().isEmpty());
        QVERIFY2(w->statusBar()->currentMessage().contains(QStringLiteral("Нет серий для панелей: 2")),
                 qPrintable(w->statusBar()->currentMessage()));
        pressStageKey(w.get(), Qt::Key_PageDown);
        QCOMPARE(w->hangingProtocols()->stage(), 1);
        pressStageKey(w.get(), Qt::Key_PageUp);
        QCOMPARE(w->hangingProtocols()->stage(), 0);
        QCOMPARE(w->panelGrid()->rows(), 2);
        QCOMPARE(w->state().seriesUidOf(1), patient.priorLung);
        // Back where it was, every panel shows its series as it did before the round trip: the
        // prior's lung panel at the reader's zoom about the same point, the others whole, fitted
        // to their cells (the cells may have another size now).
        QTest::qWait(50);
        ImageViewportWidget* prior = w->panel(1);
        QVERIFY2(std::abs(prior->displayState().magnification - zoomed) < 0.01 * zoomed,
                 qPrintable(QString::number(prior->displayState().magnification)));
        const QPointF centreBack = prior->viewTransform()->visibleImageRectNorm().center();
        QVERIFY2(std::abs(centreBack.x() - centre.x()) < 0.02 && std::abs(centreBack.y() - centre.y()) < 0.02,
                 qPrintable(QStringLiteral("%1,%2").arg(centreBack.x()).arg(centreBack.y())));
        for (int cell : {0, 3, 4}) {
            QVERIFY(!w->panel(cell)->viewTransform()->userViewChanged());
            QCOMPARE(w->panel(cell)->viewTransform()->visibleImageRectNorm(), QRectF(0, 0, 1, 1));
        }
    }

    // «Три плоскости» of the built-in CT chest protocol: the coronal panel takes the coronal
    // reformat, never the topogram listed before it (a localizer by its Image Type), and every
    // plane starts at its middle slice.
    void planesSkipTheScoutAndStartMidway()
    {
        ChestPatient patient(false);
        patient.currentLung = patient.archive.add(patient.currentLungPlan(9));
        fixtures::SeriesPlan scout = viewertest::axialPlan(patient.current, 1, QStringLiteral("Обзор"));
        scout.rowDir = {1, 0, 0};
        scout.colDir = {0, 0, -1};
        scout.customize = [](DcmDataset& ds, int) {
            ds.putAndInsertString(DCM_BodyPartExamined, "CHEST");
            ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\LOCALIZER");
        };
        scout.seriesNumber = 1;
        const QString topogram = patient.archive.add(scout);
        fixtures::SeriesPlan coronal = patient.currentLungPlan(9);
        coronal.seriesDescription = QStringLiteral("Lung cor");
        coronal.seriesNumber = 5;
        coronal.rowDir = {1, 0, 0};
        coronal.colDir = {0, 0, -1};
        const QString reformat = patient.archive.add(coronal);
        auto w = patient.open();
        QVERIFY(w);
        pressStageKey(w.get(), Qt::Key_PageDown);
        QCOMPARE(w->hangingProtocols()->stage(), 1);
        QCOMPARE(w->state().seriesUidOf(0), patient.currentLung);
        QCOMPARE(w->state().seriesUidOf(1), reformat);
        QVERIFY(w->state().seriesUidOf(2).isEmpty());
        QVERIFY(topogram != reformat);
        QCOMPARE(w->panel(0)->currentSliceIndex(), 4);
        QCOMPARE(w->panel(1)->currentSliceIndex(), 4);
    }

    // «Скачать и открыть»: the window opened on what had arrived, the soft-tissue series and the
    // prior. The lung series arriving later takes the lung panel the protocol had given the only
    // series it had, unless the reader has scrolled that panel meanwhile. A burst of files is
    // looked at once, not once per file.
    void layoutFollowsArrivingSeries_data()
    {
        QTest::addColumn<bool>("readerScrolls");
        QTest::newRow("untouched") << false;
        QTest::newRow("reader scrolled the lung panel") << true;
    }

    void layoutFollowsArrivingSeries()
    {
        QFETCH(bool, readerScrolls);
        ChestPatient patient(false);
        patient.currentSoft = patient.archive.add(patient.currentSoftPlan(6));
        auto w = patient.open();
        QVERIFY(w);
        const ViewerState& s = w->state();
        HangingProtocolApply* hanging = w->hangingProtocols();
        QCOMPARE(hanging->protocolName(), QStringLiteral("КТ органов грудной клетки"));
        QCOMPARE(s.seriesUidOf(0), patient.currentSoft);
        QCOMPARE(s.seriesUidOf(3), patient.currentSoft);
        QCOMPARE(s.seriesUidOf(1), patient.priorLung);
        if (readerScrolls)
            w->panel(0)->showSlice(3);

        // The lung series file by file, and the same report many times over, all in one turn.
        const QString lung = patient.archive.add(patient.currentLungPlan(6), 0);
        const QStringList files = patient.archive.lastFiles;
        for (const QString& file : files) {
            patient.archive.importFiles({file});
            w->appendInstancesIfSeriesVisible(lung, patient.archive.database.instancesForSeries(lung));
        }
        const QList<db::InstanceRow> rows = patient.archive.database.instancesForSeries(lung);
        for (int i = 0; i < 300; ++i)
            w->appendInstancesIfSeriesVisible(lung, rows);
        QTRY_VERIFY(hanging->reevaluationCount() >= 1 && !hanging->layingOut());
        QCOMPARE(hanging->reevaluationCount(), 1);
        if (readerScrolls) {
            QCOMPARE(s.seriesUidOf(0), patient.currentSoft);
            QCOMPARE(w->panel(0)->currentSliceIndex(), 3);
        } else {
            QCOMPARE(s.seriesUidOf(0), lung);
            QCOMPARE(w->panel(0)->loadedInstances().size(), 6);
        }
        QCOMPARE(s.seriesUidOf(3), patient.currentSoft);
        QCOMPARE(s.seriesUidOf(1), patient.priorLung);
        QCOMPARE(s.activeIndex, 0);
    }

    // A retrieve whose first object is a colleague's key object selection: the window neither
    // opens on it nor shows its tree; once images arrive the protocol lays them out.
    void keyObjectFirstWaitsForTheImages()
    {
        ChestPatient patient(false);
        const QString key = patient.archive.add(keyObject(patient.current));
        auto w = patient.open(false, key);
        QVERIFY(w);
        QCoreApplication::processEvents();
        QVERIFY(!documentDialogShown());
        QVERIFY(w->state().seriesUidOf(0).isEmpty());
        QVERIFY(!w->hangingProtocols()->hasProtocol());

        deliver(patient.archive, w.get(), patient.currentLungPlan(), &patient.currentLung);
        deliver(patient.archive, w.get(), patient.currentSoftPlan(), &patient.currentSoft);
        QTRY_VERIFY(w->hangingProtocols()->hasProtocol());
        QTRY_VERIFY(!w->hangingProtocols()->layingOut() && w->state().seriesUidOf(3) == patient.currentSoft);
        QCOMPARE(w->panelGrid()->rows(), 2);
        QCOMPARE(w->state().seriesUidOf(0), patient.currentLung);
        QCOMPARE(w->state().seriesUidOf(1), patient.priorLung);
        QVERIFY(!documentDialogShown());
    }

    // A prior fetched while the reader works in the current study fills the prior's panels and
    // nothing else: the current panels keep their slice, zoom and window.
    void priorArrivalLeavesTheCurrentPanelsAlone()
    {
        ChestPatient patient(false);
        patient.currentLung = patient.archive.add(patient.currentLungPlan(30));
        patient.currentSoft = patient.archive.add(patient.currentSoftPlan(30));
        const auto priorHere = std::make_shared<bool>(false);
        auto w = patient.open(true, QString(), priorHere);
        QVERIFY(w);
        ImageViewportWidget* lung = w->panel(0);
        lung->showSlice(20);
        lung->viewTransform()->zoomBy(2.0);
        lung->setWindowPreset(render::WindowLevel{100, 700});
        const int lowerSlice = w->panel(3)->currentSliceIndex();
        const QRectF view = lung->viewTransform()->visibleImageRectNorm();

        *priorHere = true;
        w->hangingProtocols()->priorArrived(patient.prior);
        QTRY_VERIFY(!w->hangingProtocols()->layingOut() && w->state().seriesUidOf(4) == patient.priorLung);
        QTest::qWait(50); // whatever the loads left queued runs
        QCOMPARE(w->state().seriesUidOf(1), patient.priorLung);
        QCOMPARE(lung->currentSliceIndex(), 20);
        QCOMPARE(w->panel(3)->currentSliceIndex(), lowerSlice);
        QCOMPARE(lung->viewTransform()->visibleImageRectNorm(), view);
        QCOMPARE(lung->currentWindowCentre(), 100.0);
        QCOMPARE(lung->currentWindowWidth(), 700.0);
    }

    // Opened on a series (from the browser's series list) that the protocol puts in a later
    // panel: that panel is the active one; opened on the study alone, the first.
    void openedSeriesBecomesActive_data()
    {
        QTest::addColumn<bool>("onSoftTissue");
        QTest::addColumn<int>("active");
        QTest::newRow("on the soft-tissue series") << true << 1;
        QTest::newRow("on the study") << false << 0;
    }

    void openedSeriesBecomesActive()
    {
        QFETCH(bool, onSoftTissue);
        QFETCH(int, active);
        ChestPatient patient;
        using namespace dicom::hanging;
        Protocol p;
        p.name = QStringLiteral("Лёгкие и мягкие ткани");
        p.match.modality = WildcardPattern({QStringLiteral("CT")});
        Screen screen{1, 2, {}};
        for (const char* description : {"Lung*", "Soft*"}) {
            Panel panel;
            panel.series.description = WildcardPattern({QString::fromLatin1(description)});
            screen.panels << panel;
        }
        p.stages.append(Stage{QStringLiteral("1"), {screen}, {}});
        QVERIFY(writeProtocols(patient.protocolsPath(), {p}));
        auto w = patient.open(false, onSoftTissue ? patient.currentSoft : QString());
        QVERIFY(w);
        QCOMPARE(w->state().seriesUidOf(0), patient.currentLung);
        QCOMPARE(w->state().seriesUidOf(1), patient.currentSoft);
        QCOMPARE(w->state().activeIndex, active);
    }

    // The user lays out 1 x 2: the soft-tissue series beside the prior, a window of their own on
    // the prior; saved under a name, the next opening of the study brings exactly that back.
    void savedArrangementAppliesNextTime()
    {
        ChestPatient patient;
        {
            auto w = patient.open();
            QVERIFY(w);
            w->setGridLayout(1, 2);
            w->setActiveViewport(0);
            w->loadSeriesByUid(patient.currentSoft);
            w->setActiveViewport(1);
            w->loadSeriesByUid(patient.priorLung);
            w->panel(1)->setWindowPreset(render::WindowLevel{40, 400});
            testsupport::whenModal([](QWidget* d) {
                auto* dialog = qobject_cast<QInputDialog*>(d);
                QVERIFY(dialog);
                dialog->setTextValue(QStringLiteral("Мягкие ткани и прежнее"));
                dialog->accept();
            });
            w->hangingProtocols()->saveArrangementAsProtocol();
            QVERIFY(w->statusBar()->currentMessage().contains(QStringLiteral("Мягкие ткани и прежнее")));
        }
        const dicom::hanging::ProtocolFileResult file = dicom::hanging::readProtocols(patient.protocolsPath());
        QVERIFY(file.ok);
        QCOMPARE(file.protocols.first().name, QStringLiteral("Мягкие ткани и прежнее"));
        auto again = patient.open();
        QVERIFY(again);
        QCOMPARE(again->hangingProtocols()->protocolName(), QStringLiteral("Мягкие ткани и прежнее"));
        QCOMPARE(again->panelGrid()->rows(), 1);
        QCOMPARE(again->panelGrid()->columns(), 2);
        QCOMPARE(again->state().seriesUidOf(0), patient.currentSoft);
        QCOMPARE(again->state().seriesUidOf(1), patient.priorLung);
        QCOMPARE(again->panel(1)->currentWindowCentre(), 40.0);
        QCOMPARE(again->panel(1)->currentWindowWidth(), 400.0);
    }

    // A protocols file that cannot be read, or one without a protocol for the study: today's
    // default layout (one panel, the first series); the damaged file is said in the status bar,
    // and importing a damaged file leaves the user's file as it was.
    void defaultLayoutWithoutProtocol_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged") << QByteArray("{\"format\": \"hanging") << QStringLiteral("не прочитаны");
        QTest::newRow("no protocol for CT chest")
            << dicom::hanging::protocolsJson({[] {
                   dicom::hanging::Protocol p;
                   p.name = QStringLiteral("МРТ");
                   p.match.modality = dicom::hanging::WildcardPattern({QStringLiteral("MR")});
                   p.stages.append(dicom::hanging::Stage{QStringLiteral("1"), {dicom::hanging::Screen{1, 2, {}}}, {}});
                   return p;
               }()})
            << QString();
    }

    void defaultLayoutWithoutProtocol()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        ChestPatient patient;
        QVERIFY(patient.writeProtocolsFile(file));
        QFile f(patient.protocolsPath());
        auto w = patient.open();
        QVERIFY(w);
        QVERIFY(!w->hangingProtocols()->hasProtocol());
        QCOMPARE(w->panelGrid()->rows(), 1);
        QCOMPARE(w->panelGrid()->columns(), 1);
        QCOMPARE(w->state().seriesUidOf(0), patient.currentLung);
        QVERIFY(w->state().studyHeaders.size() == 1);
        if (!message.isEmpty())
            QVERIFY2(w->statusBar()->currentMessage().contains(message), qPrintable(w->statusBar()->currentMessage()));

        const QString damaged = patient.folder.filePath(QStringLiteral("damaged.json"));
        QFile d(damaged);
        QVERIFY(d.open(QIODevice::WriteOnly));
        d.write("[1, 2");
        d.close();
        QStringList problems;
        QString error;
        QVERIFY(!patient.store->importFrom(damaged, &problems, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file);
    }

    // What is wrong with the protocols file stays in the status bar, past the messages that
    // follow the open (the prior search's): a file that cannot be read, and a protocol skipped
    // for a mistyped key, named with the key.
    void protocolFileProblemsStayInView_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("damaged") << QByteArray("{\"format\": \"hanging") << QStringList{QStringLiteral("не прочитаны")};
        QJsonObject top = QJsonDocument::fromJson(dicom::hanging::protocolsJson(dicom::hanging::defaultProtocols())).object();
        QJsonArray list = top.value(QStringLiteral("protocols")).toArray();
        QJsonObject typo = list.first().toObject();
        typo.insert(QStringLiteral("name"), QStringLiteral("Мой КТ"));
        typo.insert(QStringLiteral("prior"), 1);
        list.prepend(typo);
        top.insert(QStringLiteral("protocols"), list);
        QTest::newRow("mistyped key") << QJsonDocument(top).toJson() << QStringList{QStringLiteral("«Мой КТ»"), QStringLiteral("«prior»")};
    }

    void protocolFileProblemsStayInView()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, words);
        ChestPatient patient;
        QVERIFY(patient.writeProtocolsFile(file));
        auto w = patient.open();
        QVERIFY(w);
        w->statusBar()->showMessage(QStringLiteral("Предыдущее исследование загружено — «Сравнить с…»"), 8000);
        auto* label = w->statusBar()->findChild<QLabel*>(QStringLiteral("hangingProtocolProblem"));
        QVERIFY(label);
        QVERIFY(label->isVisible());
        const QString shown = label->text() + QLatin1Char('\n') + label->toolTip();
        for (const QString& word : std::as_const(words))
            QVERIFY2(shown.contains(word), qPrintable(shown));
    }

    // «Сохранить раскладку как протокол» with a protocols file that cannot be read: refused at
    // once, before a name is asked that could not be kept.
    void savingRefusedBeforeTheName()
    {
        ChestPatient patient;
        QVERIFY(patient.writeProtocolsFile("[1, 2"));
        auto w = patient.open();
        QVERIFY(w);
        QString asked;
        testsupport::whenModal([&asked](QWidget* d) {
            asked = QString::fromLatin1(d->metaObject()->className());
            if (auto* box = qobject_cast<QMessageBox*>(d))
                asked += QLatin1Char(' ') + box->text();
            d->close();
        });
        w->hangingProtocols()->saveArrangementAsProtocol();
        QVERIFY2(asked.startsWith(QLatin1String("QMessageBox")) && asked.contains(QStringLiteral("не прочитан")),
                 qPrintable(asked));
    }

    // The kept list follows the file: an import (one protocol good, one faulty) replaces it and
    // says what was skipped, a change made behind the store's back is read again, and an export
    // writes what the file now holds.
    void storeFollowsItsFile()
    {
        QTemporaryDir dir;
        HangingProtocolStore store(dir.filePath(QStringLiteral("hanging-protocols.json")));
        QVERIFY(store.protocols().size() > 2); // the built-in ones, written on first use
        QVERIFY(QFile::exists(store.path()));

        dicom::hanging::Protocol good;
        good.name = QStringLiteral("Свой");
        good.stages.append(dicom::hanging::Stage{QStringLiteral("1"), {dicom::hanging::Screen{1, 2, {}}}, {}});
        QJsonObject top = QJsonDocument::fromJson(dicom::hanging::protocolsJson({good})).object();
        QJsonArray list = top.value(QStringLiteral("protocols")).toArray();
        list.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Плохой")}}); // no stages: skipped, said
        top.insert(QStringLiteral("protocols"), list);
        const QByteArray json = QJsonDocument(top).toJson();
        const QString source = dir.filePath(QStringLiteral("import.json"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
        f.close();
        QStringList problems;
        QString error;
        QVERIFY2(store.importFrom(source, &problems, &error), qPrintable(error));
        QCOMPARE(problems.size(), 1);
        QCOMPARE(store.protocols().size(), 1);
        QCOMPARE(store.protocols().first().name, QStringLiteral("Свой"));

        dicom::hanging::Protocol other = good;
        other.name = QStringLiteral("Ещё один");
        QVERIFY(dicom::hanging::writeProtocols(store.path(), {good, other}));
        QCOMPARE(store.protocols().size(), 2);

        const QString target = dir.filePath(QStringLiteral("export.json"));
        QVERIFY(store.exportTo(target, &error));
        const dicom::hanging::ProtocolFileResult exported = dicom::hanging::readProtocols(target);
        QVERIFY(exported.ok);
        QCOMPARE(exported.protocols.size(), 2);
        QCOMPARE(exported.protocols.at(1).name, QStringLiteral("Ещё один"));
    }
};

QW_TEST_CLASS(TestHangingViewer)
#include "tst_hanging_viewer.moc"
