#include "viewer/LaunchActions.h"

#include "db/Database.h"
#include "output/ExportDialog.h"
#include "output/printcommand.h"
#include "shell/DicomTagEditorDialog.h"
#include "viewer/LaunchInputs.h"
#include "viewer/LaunchRegistry.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QAction>
#include <QInputDialog>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>

namespace {

const char* const kNoSeries = "В активной панели нет загруженной серии.";

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

ViewerLaunchers::ViewerLaunchers(ViewerWindow* window)
    : QObject(window)
    , w(window)
{
}

QAction* ViewerLaunchers::find(const QString& wanted) const
{
    // Toolbar actions carry stable object names; menu entries are known by their text.
    const QList<QAction*> actions = w->findChildren<QAction*>();
    for (QAction* a : actions)
        if (a->objectName() == wanted)
            return a;
    for (QAction* a : actions)
        if (a->text() == wanted)
            return a;
    return nullptr;
}

QAction* ViewerLaunchers::entry(const char* utf8) const
{
    return find(text(utf8));
}

QAction* ViewerLaunchers::dceEntry() const
{
    return w->dceAction;
}

QAction* ViewerLaunchers::subtractionEntry() const
{
    return w->subtractionAction;
}

void ViewerLaunchers::connectEntry(const QString& key, bool available, void (ViewerLaunchers::*handler)())
{
    QAction* action = find(key);
    if (!action)
        return;
    action->setEnabled(available);
    if (available)
        connect(action, &QAction::triggered, this, handler);
}

void ViewerLaunchers::wire()
{
    const launch::Factories& f = launch::factories();
    connectEntry(text("Экспортировать изображения…"), true, &ViewerLaunchers::exportImages);
    connectEntry(QStringLiteral("print"), true, &ViewerLaunchers::print);
    connectEntry(QStringLiteral("compare"), true, &ViewerLaunchers::compareWithOtherStudy);
    connectEntry(QStringLiteral("dicomTags"), true, &ViewerLaunchers::openTagEditor);
    connectEntry(text("3D МногоПлоскостная Реконструкция"), bool(f.mpr), &ViewerLaunchers::openMpr);
    connectEntry(text("3D VRT — объёмный рендеринг"), bool(f.vrt3d), &ViewerLaunchers::openVrt3D);
    connectEntry(text("Fusion"), true, &ViewerLaunchers::showFusionMenu);
    connectEntry(text("Шторка (сравнение фаз/серий)"), true, &ViewerLaunchers::showCurtainMenu);
    connectEntry(text("Динамика накопления контраста (DCE)"), bool(f.dce), &ViewerLaunchers::openDce);
    connectEntry(text("Субтракция КТ-ангиографии"), bool(f.ctaSubtraction), &ViewerLaunchers::openCtaSubtraction);
    connectEntry(text("Узел в лёгком"), bool(f.lungNodule), &ViewerLaunchers::openLungNodule);
    connectEntry(text("Склейка длинных снимков"), bool(f.stitching), &ViewerLaunchers::openStitching);
    connectEntry(text("Кардио-МРТ (SAX)"), bool(f.cardiacMri), &ViewerLaunchers::openCardiacMri);
    connectEntry(text("Индекс коронарного кальция (Agatston)"), bool(f.coronaryCalcium),
                 &ViewerLaunchers::openCoronaryCalcium);
    connectEntry(text("Объём гематомы (планиметрия)"), bool(f.hematomaVolume), &ViewerLaunchers::openHematomaVolume);
    connectEntry(text("Таблица HU по фазам контрастирования"), bool(f.phaseHuTable),
                 &ViewerLaunchers::openPhaseHuTable);
    connectEntry(text("Анализ конкрементов (почки/мочеточник)"), bool(f.stoneAnalysis),
                 &ViewerLaunchers::openStoneAnalysis);
    connectEntry(QStringLiteral("calculators"), bool(f.calculators), &ViewerLaunchers::openCalculators);
    connectEntry(QStringLiteral("classifications"), bool(f.classifications), &ViewerLaunchers::openClassifications);

    // Entries that arm a panel tool are wired by the toolbar; they wait for the window the tool
    // leads to.
    for (const char* armed : {"Криволинейный MPR — по точкам", "Сосудистый анализ", "Ортопантомограмма",
                              "Автоматически по ходу сосуда"})
        if (QAction* a = entry(armed))
            a->setEnabled(bool(f.curvedMpr));
    if (QAction* a = entry("Виртуальная эндоскопия/колоноскопия"))
        a->setEnabled(bool(f.endoscopy));

    // The MPR button opens the MPR window; until it exists the button's click shows its menu.
    if (auto* mprButton = w->findChild<QToolButton*>(QStringLiteral("mprButton"))) {
        if (f.mpr)
            connect(mprButton, &QToolButton::clicked, this, &ViewerLaunchers::openMpr);
        else
            connect(mprButton, &QToolButton::clicked, mprButton, &QToolButton::showMenu);
    }

    // Panels the window builds later are connected as they are built.
    for (ImageViewportWidget* p : w->panels.builtList())
        connectPanel(p);
    w->updateDceButtonState();
    w->updateSubtractionButtonState();
}

void ViewerLaunchers::connectPanel(ImageViewportWidget* p)
{
    connect(p, &ImageViewportWidget::curvedMprPathFinished, this, [this](const QList<std::array<double, 3>>& points) {
        const int presentation = w->panoramicRequested        ? launch::Panoramic
                                 : w->vesselAnalysisRequested ? launch::VesselAnalysis
                                                              : launch::CurvedMpr;
        w->startCurvedMprBuild(points, presentation);
    });
    connect(p, &ImageViewportWidget::vesselAutoTrackSeedPicked, this,
            [this](const QList<std::array<double, 3>>& points) { w->startVesselAutoTrack(points); });
    connect(p, &ImageViewportWidget::airwayAutoTraceSeedClicked, this,
            [this](const std::array<double, 3>& seed) { openEndoscopy(seed); });
}

// ---- Button states ---------------------------------------------------------------------------

void ViewerWindow::updateDceButtonState()
{
    if (!dceAction)
        return;
    if (!launch::factories().dce || activeViewportIndex < 0 || activeViewportIndex > 8) {
        dceAction->setEnabled(false);
        return;
    }
    const size_t a = size_t(activeViewportIndex);
    dceAction->setEnabled(launchinputs::dceAvailable(database, studyUid, panelSeriesUids[a], panelInstances[a]));
}

void ViewerWindow::updateSubtractionButtonState()
{
    if (!subtractionAction)
        return;
    if (!launch::factories().ctaSubtraction || activeViewportIndex < 0 || activeViewportIndex > 8
        || panelSeriesUids[size_t(activeViewportIndex)].isEmpty()) {
        subtractionAction->setEnabled(false);
        return;
    }
    const render::SubtractionResult pair =
        render::SubtractionSeriesFinder::findPair(database, studyUid, panelSeriesUids[size_t(activeViewportIndex)]);
    subtractionAction->setEnabled(launchinputs::subtractionUsable(pair));
}

// ---- Launchers -------------------------------------------------------------------------------

bool ViewerLaunchers::showFor(QAction* action, QWidget* window)
{
    if (!window)
        return false;
    if (action)
        w->rememberActionWindow(action, window);
    window->show();
    return true;
}

bool ViewerLaunchers::activeRowsOrInform(const QString& title) const
{
    const int a = w->activeViewportIndex;
    if (a >= 0 && a < 9 && !w->panelInstances[size_t(a)].isEmpty())
        return true;
    QMessageBox::information(w, title, text(kNoSeries));
    return false;
}

void ViewerLaunchers::exportImages()
{
    ExportDialog dialog(w->database, w);
    dialog.setActiveViewport(w->activePanel());
    QList<QList<db::InstanceRow>> lists;
    for (const QList<db::InstanceRow>& rows : w->panelInstances)
        lists << rows;
    dialog.setAllViewports(w->panels.toList(), lists);
    dialog.exec();
}

void ViewerLaunchers::print()
{
    printcommand::run(w, w->activePanel());
}

void ViewerLaunchers::openTagEditor()
{
    ImageViewportWidget* p = w->activePanel();
    const std::optional<db::InstanceRow> current = p ? p->currentInstance() : std::nullopt;
    if (!current) {
        QMessageBox::information(w, text("DICOM-теги"), text("Сначала откройте снимок в активной панели."));
        return;
    }
    auto* editor = new DicomTagEditorDialog(current->filePath, w, launchinputs::studyFiles(w->database, w->studyUid),
                                            w->database);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &DicomTagEditorDialog::tagsChanged, w, [this] {
        const int a = w->activeViewportIndex;
        if (a >= 0 && a < 9 && !w->panelSeriesUids[size_t(a)].isEmpty())
            w->loadSeriesByUid(w->panelSeriesUids[size_t(a)]);
        if (w->refreshStudyListHandler)
            w->refreshStudyListHandler();
    });
    editor->show();
}

void ViewerLaunchers::openMpr()
{
    const auto& factory = launch::factories().mpr;
    if (!factory || !activeRowsOrInform(QStringLiteral("MPR")))
        return;
    ImageViewportWidget* p = w->activePanel();
    const size_t a = size_t(w->activeViewportIndex);
    showFor(nullptr, factory(w->panelInstances[a], w->panelTitles[a], w, p->currentWindowCentre(),
                             p->currentWindowWidth()));
}

void ViewerLaunchers::openVrt3D()
{
    const auto& factory = launch::factories().vrt3d;
    if (!factory || !activeRowsOrInform(QStringLiteral("3D VRT")))
        return;
    ImageViewportWidget* p = w->activePanel();
    const size_t a = size_t(w->activeViewportIndex);
    const QList<db::InstanceRow> rows = w->panelInstances[a];
    showFor(nullptr,
            factory(rows, w->panelTitles[a], w, p->currentWindowCentre(), p->currentWindowWidth(), w->studyUid));
}

void ViewerLaunchers::openDce()
{
    QAction* action = w->dceAction;
    const auto& factory = launch::factories().dce;
    if (!factory || w->toggleOffWindowFunction(action))
        return;
    const int a = w->activeViewportIndex;
    if (a < 0 || a > 8 || w->panelSeriesUids[size_t(a)].isEmpty() || w->panelInstances[size_t(a)].isEmpty()) {
        QMessageBox::information(w, QStringLiteral("DCE"), text(kNoSeries));
        return;
    }
    const size_t i = size_t(a);
    const render::DceSeries series =
        launchinputs::dceSeries(w->database, w->studyUid, w->panelSeriesUids[i], w->panelInstances[i]);
    if (!series.isValid()) {
        QMessageBox::warning(w, QStringLiteral("DCE"),
                             text("Не удалось определить временные фазы для этой серии.\n\n%1").arg(series.errorMessage));
        return;
    }
    ImageViewportWidget* p = w->activePanel();
    showFor(action, factory(series, w->panelTitles[i], w, p->currentWindowCentre(), p->currentWindowWidth()));
}

void ViewerLaunchers::openCtaSubtraction()
{
    QAction* action = w->subtractionAction;
    const auto& factory = launch::factories().ctaSubtraction;
    if (!factory || w->toggleOffWindowFunction(action))
        return;
    const QString title = text("Субтракция КТ-ангиографии");
    const int a = w->activeViewportIndex;
    if (a < 0 || a > 8 || w->panelSeriesUids[size_t(a)].isEmpty()) {
        QMessageBox::information(w, title, text(kNoSeries));
        return;
    }
    const render::SubtractionResult pair =
        render::SubtractionSeriesFinder::findPair(w->database, w->studyUid, w->panelSeriesUids[size_t(a)]);
    if (!launchinputs::subtractionUsable(pair)) {
        QMessageBox::warning(w, title, text("Не удалось найти пару серий для субтракции.\n\n%1").arg(pair.error));
        return;
    }
    showFor(action, factory(pair, w));
}

void ViewerLaunchers::openSliceWindow(const launch::Factories::SliceWindow& factory, const char* entryText,
                                      const char* title)
{
    QAction* action = entry(entryText);
    if (!factory || w->toggleOffWindowFunction(action) || !activeRowsOrInform(text(title)))
        return;
    const size_t a = size_t(w->activeViewportIndex);
    ImageViewportWidget* p = w->activePanel();
    showFor(action, factory(w->panelInstances[a], p->currentSliceIndex(), w->panelTitles[a], w,
                            p->currentWindowCentre(), p->currentWindowWidth()));
}

void ViewerLaunchers::openLungNodule()
{
    openSliceWindow(launch::factories().lungNodule, "Узел в лёгком", "Узел в лёгком");
}

void ViewerLaunchers::openCoronaryCalcium()
{
    openSliceWindow(launch::factories().coronaryCalcium, "Индекс коронарного кальция (Agatston)",
                    "Индекс коронарного кальция");
}

void ViewerLaunchers::openHematomaVolume()
{
    openSliceWindow(launch::factories().hematomaVolume, "Объём гематомы (планиметрия)", "Объём гематомы");
}

void ViewerLaunchers::openStoneAnalysis()
{
    openSliceWindow(launch::factories().stoneAnalysis, "Анализ конкрементов (почки/мочеточник)", "Анализ конкрементов");
}

void ViewerLaunchers::onStitchedSeriesSaved()
{
    w->refreshSeriesList();
}

void ViewerLaunchers::openPhaseHuTable()
{
    QAction* action = entry("Таблица HU по фазам контрастирования");
    const auto& factory = launch::factories().phaseHuTable;
    if (!factory || w->toggleOffWindowFunction(action) || !activeRowsOrInform(text("Таблица HU по фазам")))
        return;
    const size_t a = size_t(w->activeViewportIndex);
    ImageViewportWidget* p = w->activePanel();
    showFor(action, factory(w->database, w->studyUid, w->panelSeriesUids[a], w->panelInstances[a],
                            p->currentSliceIndex(), w->panelTitles[a], w, p->currentWindowCentre(),
                            p->currentWindowWidth()));
}

void ViewerLaunchers::openStitching()
{
    QAction* action = entry("Склейка длинных снимков");
    const auto& factory = launch::factories().stitching;
    if (!factory || w->toggleOffWindowFunction(action))
        return;
    const QList<launch::StitchingInput> inputs = launchinputs::stitchingInputs(w->database, w->studyUid);
    if (inputs.size() < 2) {
        QMessageBox::information(w, text("Склейка снимков"),
                                 text("В исследовании не найдено хотя бы двух отдельных снимков (серий из "
                                      "одного-нескольких изображений, как у рентгена) для склейки."));
        return;
    }
    QWidget* window = factory(inputs, w->database, w->studyUid, w);
    // The window's class lives in another folder: its save signal is reached by name.
    if (window && window->metaObject()->indexOfSignal("stitchedSeriesSaved()") >= 0)
        connect(window, SIGNAL(stitchedSeriesSaved()), this, SLOT(onStitchedSeriesSaved()));
    showFor(action, window);
}

void ViewerLaunchers::openCardiacMri()
{
    QAction* action = entry("Кардио-МРТ (SAX)");
    const auto& factory = launch::factories().cardiacMri;
    if (!factory || w->toggleOffWindowFunction(action))
        return;
    const QList<render::CardiacSaxStackEntry> stacks = render::CardiacSaxGrouper::findAllStacks(w->database, w->studyUid);
    if (stacks.isEmpty()) {
        QMessageBox::warning(w, text("Кардио-МРТ"),
                             text("Не найдено ни одного SAX cine-стека в этом исследовании (нужно несколько срезов × "
                                  "несколько фаз сердечного цикла на срез — обычно 15-30 фаз)."));
        return;
    }
    int chosen = 0;
    if (stacks.size() > 1) {
        QStringList labels;
        for (const render::CardiacSaxStackEntry& s : stacks)
            labels << s.label;
        bool ok = false;
        const QString choice = QInputDialog::getItem(w, text("Кардио-МРТ — выбор стека"),
                                                     text("В исследовании найдено несколько cine-стеков:"), labels, 0,
                                                     false, &ok);
        if (!ok)
            return;
        chosen = int(labels.indexOf(choice));
        if (chosen < 0)
            return;
    }
    const db::Database::PatientAnthropometry body =
        w->database ? w->database->patientAnthropometryForStudy(w->studyUid) : db::Database::PatientAnthropometry();
    showFor(action, factory(stacks[chosen].stack, stacks[chosen].label, body, w));
}

void ViewerLaunchers::openCalculators()
{
    if (const auto& factory = launch::factories().calculators) {
        if (QWidget* hub = factory(w, w->database, w->studyUid)) {
            hub->setAttribute(Qt::WA_DeleteOnClose);
            hub->show();
        }
    }
}

void ViewerLaunchers::openClassifications()
{
    if (const auto& factory = launch::factories().classifications) {
        if (QWidget* hub = factory(w)) {
            hub->setAttribute(Qt::WA_DeleteOnClose);
            hub->show();
        }
    }
}

void ViewerLaunchers::openEndoscopy(const std::array<double, 3>& seed)
{
    const auto& factory = launch::factories().endoscopy;
    const int a = w->activeViewportIndex;
    ImageViewportWidget* p = w->activePanel();
    if (!factory || !p || a < 0 || a > 8 || w->panelInstances[size_t(a)].isEmpty())
        return;
    // An endoscopy window opened earlier stays open; the switch follows the newest.
    QWidget* window = factory(w->panelInstances[size_t(a)], seed, p->currentWindowCentre(), p->currentWindowWidth(),
                              w->panelTitles[size_t(a)], w);
    if (!window)
        return;
    w->endoscopyWindow = window;
    window->show();
}
