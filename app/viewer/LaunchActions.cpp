/*
 * Connects the viewer's toolbar and menu actions to the windows they open. wire() looks the
 * actions up, disables those whose factory is missing and connects the rest to launchers. Most
 * launchers read the active panel from the context at the moment of the click, pass its rows and
 * window values to a factory, and give the result to showFor(). Entries that act as switches first
 * ask the context to close their open window, and showFor() registers the new one under the same
 * action. Tools that need points picked in a panel come in through connectPanel() instead.
 */
#include "viewer/LaunchActions.h"

#include "db/Database.h"
#include "output/ExportDialog.h"
#include "output/printcommand.h"
#include "viewer/LaunchContext.h"
#include "viewer/LaunchInputs.h"
#include "viewer/LaunchRegistry.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/plaintext.h"

#include <QAction>
#include <QInputDialog>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>

namespace {

// Plain UTF-8 bytes: it has to go through text() before Qt shows it.
const char* const kNoSeries = "В активной панели нет загруженной серии.";

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

// In the initializer the name inside the parentheses is the parameter and the one outside is the
// member, so the argument is moved into the member.
ViewerLaunchers::ViewerLaunchers(LaunchContext* context, ViewerServices services, QObject* parent)
    : QObject(parent)
    , ctx(context)
    , services(std::move(services))
{
}

// Two passes, so a match by object name anywhere in the window wins over a match by text, whatever
// the order of the actions. Among equals the first one found is taken. Null when nothing matches.
QAction* ViewerLaunchers::find(const QString& wanted) const
{
    // Toolbar actions carry stable object names; menu entries are known by their text.
    const QList<QAction*> actions = ctx->window()->findChildren<QAction*>();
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

// An action that is not found is passed over without a message, so a menu text changed elsewhere
// leaves its entry unconnected. An unavailable entry is disabled and gets no connection.
// Connections are not unique: a second call for the same key would run the handler twice per
// click, so wire() must run once per window.
void ViewerLaunchers::connectEntry(const QString& key, bool available, void (ViewerLaunchers::*handler)())
{
    QAction* action = find(key);
    if (!action)
        return;
    action->setEnabled(available);
    if (available)
        connect(action, &QAction::triggered, this, handler);
}

// The texts here are lookup keys and must equal the menu entries' texts letter for letter. Entries
// passed true need no factory; the others are enabled only when theirs is set.
void ViewerLaunchers::wire(QAction* dce, QAction* subtraction)
{
    dceAction = dce;
    subtractionAction = subtraction;
    const launch::Factories& f = services.factories;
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
    connectEntry(text("MIP ПЭТ (вращение)"), bool(f.petMip), &ViewerLaunchers::openPetMip);

    // Entries that arm a panel tool are wired by the toolbar; they wait for the window the tool
    // leads to.
    for (const char* armed : {"Криволинейный MPR — по точкам", "Сосудистый анализ", "Ортопантомограмма",
                              "Автоматически по ходу сосуда"})
        if (QAction* a = entry(armed))
            a->setEnabled(bool(f.curvedMpr));
    // Only the state is set here; the window itself opens from connectPanel(), when a seed has
    // been clicked in a panel.
    if (QAction* a = entry("Виртуальная эндоскопия/колоноскопия"))
        a->setEnabled(bool(f.endoscopy));

    // The MPR button opens the MPR window; until it exists the button's click shows its menu.
    if (auto* mprButton = ctx->window()->findChild<QToolButton*>(QStringLiteral("mprButton"))) {
        if (f.mpr)
            connect(mprButton, &QToolButton::clicked, this, &ViewerLaunchers::openMpr);
        else
            connect(mprButton, &QToolButton::clicked, mprButton, &QToolButton::showMenu);
    }

    // The first state of both buttons. It depends on the series in the active panel, so both calls
    // are needed again whenever that panel or its series changes.
    updateDceState();
    updateSubtractionState();
}

// To be called once for each panel, since a repeated call would start every build twice. With this
// as the context object, the connections end when either the panel's picking controller or the
// launchers are destroyed.
void ViewerLaunchers::connectPanel(ImageViewportWidget* p)
{
    // pathPresentation is read when the path is finished, not when the panel is connected, so the
    // lambda uses the value set last.
    connect(p->picking(), &PickingController::curvedMprPathFinished, this, [this](const QList<std::array<double, 3>>& points) {
        startCurvedMprBuild(points, pathPresentation);
    });
    connect(p->picking(), &PickingController::vesselAutoTrackSeedPicked, this,
            [this](const QList<std::array<double, 3>>& points) { startVesselAutoTrack(points); });
    connect(p->picking(), &PickingController::airwayAutoTraceSeedClicked, this,
            [this](const std::array<double, 3>& seed) { openEndoscopy(seed); });
}

// ---- Button states ---------------------------------------------------------------------------

void ViewerLaunchers::updateDceState()
{
    if (!dceAction)
        return;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    // No factory or no active panel settles it without a look into the archive.
    if (!services.factories.dce || a.index < 0) {
        dceAction->setEnabled(false);
        return;
    }
    dceAction->setEnabled(launchinputs::dceAvailable(ctx->archive(), ctx->studyUid(), a.seriesUid, a.rows));
}

void ViewerLaunchers::updateSubtractionState()
{
    if (!subtractionAction)
        return;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    if (!services.factories.ctaSubtraction || a.index < 0 || a.seriesUid.isEmpty()) {
        subtractionAction->setEnabled(false);
        return;
    }
    // The pair is looked up only to decide the button's state and is not kept;
    // openCtaSubtraction() searches again on the click.
    const analysis::SubtractionResult pair =
        analysis::SubtractionSeriesFinder::findPair(ctx->archive(), ctx->studyUid(), a.seriesUid);
    subtractionAction->setEnabled(launchinputs::subtractionUsable(pair));
}

// ---- Launchers -------------------------------------------------------------------------------

bool ViewerLaunchers::showFor(QAction* action, QWidget* window)
{
    // A factory may return null; then nothing is registered under the action and the caller gets
    // false.
    if (!window)
        return false;
    // MPR and 3D VRT pass a null action: their windows are not registered, so a further click asks
    // the factory for another window instead of closing the first.
    if (action)
        ctx->rememberActionWindow(action, window);
    window->show();
    return true;
}

// Callers read the active panel again after this and use a.panel without a check of their own, so
// a context that reports an index of 0 or more with rows must also give a panel.
bool ViewerLaunchers::activeRowsOrInform(const QString& title) const
{
    const LaunchContext::ActivePanel a = ctx->activePanel();
    if (a.index >= 0 && !a.rows.isEmpty())
        return true;
    QMessageBox::information(ctx->window(), title, text(kNoSeries));
    return false;
}

void ViewerLaunchers::exportImages()
{
    // The dialog is modal and lives on the stack: it is gone once exec() returns.
    ExportDialog dialog(ctx->archive(), ctx->window());
    dialog.setActiveViewport(ctx->activePanel().panel);
    dialog.setAllViewports(ctx->allPanels(), ctx->allPanelRows());
    dialog.exec();
}

void ViewerLaunchers::print()
{
    printcommand::run(ctx->window(), ctx->activePanel().panel);
}

void ViewerLaunchers::openTagEditor()
{
    ImageViewportWidget* p = ctx->activePanel().panel;
    // No panel and a panel without a current image both end as an empty optional, and so in the
    // same message.
    const std::optional<db::InstanceRow> current = p ? p->currentInstance() : std::nullopt;
    if (!current) {
        QMessageBox::information(ctx->window(), text("DICOM-теги"), text("Сначала откройте снимок в активной панели."));
        return;
    }
    if (!services.browser)
        return; // no browser, no editor: the entry has nothing to open
    services.browser->openTagEditor(ctx->window(), current->filePath,
                                    launchinputs::studyFiles(ctx->archive(), ctx->studyUid()), ctx->archive(),
                                    [this] {
                                        // Asked for when the callback runs, so the series reloaded
                                        // is the one in the active panel then, which may differ
                                        // from the one shown when the editor was opened. With an
                                        // empty panel only the study list is refreshed.
                                        const QString shown = ctx->activePanel().seriesUid;
                                        if (!shown.isEmpty())
                                            ctx->loadSeriesByUid(shown);
                                        ctx->refreshStudyList();
                                    });
}

void ViewerLaunchers::openMpr()
{
    const auto& factory = services.factories.mpr;
    if (!factory || !activeRowsOrInform(QStringLiteral("MPR")))
        return;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    // The window draws the viewer's segmentation over its planes as well.
    launch::Factories withSegmentation = services.factories;
    // The layer is set in a copy, so services.factories, which the other launchers read, stays as
    // it was given.
    withSegmentation.segmentation = ctx->segmentationLayer();
    showFor(nullptr, factory(a.rows, a.title, ctx->window(), a.panel->currentWindowCentre(),
                             a.panel->currentWindowWidth(), withSegmentation));
}

void ViewerLaunchers::openVrt3D()
{
    const auto& factory = services.factories.vrt3d;
    if (!factory || !activeRowsOrInform(QStringLiteral("3D VRT")))
        return;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    showFor(nullptr, factory(a.rows, a.title, ctx->window(), a.panel->currentWindowCentre(),
                             a.panel->currentWindowWidth(), ctx->studyUid()));
}

void ViewerLaunchers::openDce()
{
    QAction* action = dceAction;
    const auto& factory = services.factories.dce;
    // Switching off comes before the checks of the panel: an open DCE window can be closed even
    // when the active panel has no series by now.
    if (!factory || ctx->toggleOffWindowFunction(action))
        return;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    if (a.index < 0 || a.seriesUid.isEmpty() || a.rows.isEmpty()) {
        QMessageBox::information(ctx->window(), QStringLiteral("DCE"), text(kNoSeries));
        return;
    }
    // Worked out anew on each click from the archive and the panel's rows; an invalid result
    // carries its reason in errorMessage, which is shown to the user.
    const analysis::DceSeries series = launchinputs::dceSeries(ctx->archive(), ctx->studyUid(), a.seriesUid, a.rows);
    if (!series.isValid()) {
        plaintext::warning(ctx->window(), QStringLiteral("DCE"),
                           text("Не удалось определить временные фазы для этой серии.\n\n%1").arg(series.errorMessage));
        return;
    }
    // When the panel has no current image, the factory gets a default-constructed InstanceRow and
    // has to cope with it.
    showFor(action, factory(series, a.title, ctx->window(), a.panel->currentWindowCentre(),
                            a.panel->currentWindowWidth(), a.panel->currentInstance().value_or(db::InstanceRow())));
}

void ViewerLaunchers::openCtaSubtraction()
{
    QAction* action = subtractionAction;
    const auto& factory = services.factories.ctaSubtraction;
    if (!factory || ctx->toggleOffWindowFunction(action))
        return;
    const QString title = text("Субтракция КТ-ангиографии");
    const LaunchContext::ActivePanel a = ctx->activePanel();
    // Rows are not required here, unlike for DCE: the pair is searched in the archive by study and
    // series UID.
    if (a.index < 0 || a.seriesUid.isEmpty()) {
        QMessageBox::information(ctx->window(), title, text(kNoSeries));
        return;
    }
    // Searched again, because the archive or the active series may have changed since the button
    // was last updated.
    const analysis::SubtractionResult pair =
        analysis::SubtractionSeriesFinder::findPair(ctx->archive(), ctx->studyUid(), a.seriesUid);
    if (!launchinputs::subtractionUsable(pair)) {
        plaintext::warning(ctx->window(), title,
                           text("Не удалось найти пару серий для субтракции.\n\n%1").arg(pair.error));
        return;
    }
    // The signature checked below must equal the one in the window's class. After a rename there
    // the check simply fails: the window still opens, but the ticked entry goes on following the
    // progress window.
    QWidget* window = factory(pair, ctx->window());
    // The progress window hands over to the 3D window on the difference and closes: from then on
    // the 3D window is what the ticked entry closes. Its class lives in another folder: the signal
    // is reached by name.
    if (window && window->metaObject()->indexOfSignal("volumeWindowOpened(QWidget*)") >= 0)
        connect(window, SIGNAL(volumeWindowOpened(QWidget*)), this, SLOT(onSubtractionVolumeOpened(QWidget*)));
    showFor(action, window);
}

// Connected by its text through SLOT(), so a rename or a changed parameter here is not caught by
// the compiler; the connection would fail only at run time.
void ViewerLaunchers::onSubtractionVolumeOpened(QWidget* window)
{
    if (subtractionAction && window)
        ctx->rememberActionWindow(subtractionAction, window);
}

// The common path of the tools that take the active rows and the current slice. entryText finds
// the menu action and must be the text used in wire(), while title only heads the message about a
// missing series. For coronary calcium the first ends in "(Agatston)" and the second does not.
void ViewerLaunchers::openSliceWindow(const launch::Factories::SliceWindow& factory, const char* entryText,
                                      const char* title)
{
    QAction* action = entry(entryText);
    // The order of the conditions matters: switching off is tried before the rows are checked, so
    // closing an open window never raises the message about a missing series.
    if (!factory || ctx->toggleOffWindowFunction(action) || !activeRowsOrInform(text(title)))
        return;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    showFor(action, factory(a.rows, a.panel->currentSliceIndex(), a.title, ctx->window(),
                            a.panel->currentWindowCentre(), a.panel->currentWindowWidth()));
}

void ViewerLaunchers::openLungNodule()
{
    openSliceWindow(services.factories.lungNodule, "Узел в лёгком", "Узел в лёгком");
}

void ViewerLaunchers::openCoronaryCalcium()
{
    openSliceWindow(services.factories.coronaryCalcium, "Индекс коронарного кальция (Agatston)",
                    "Индекс коронарного кальция");
}

void ViewerLaunchers::openHematomaVolume()
{
    openSliceWindow(services.factories.hematomaVolume, "Объём гематомы (планиметрия)", "Объём гематомы");
}

void ViewerLaunchers::openStoneAnalysis()
{
    openSliceWindow(services.factories.stoneAnalysis, "Анализ конкрементов (почки/мочеточник)",
                    "Анализ конкрементов");
}

// Connected by name in openStitching(), so its signature must stay in step with the text there. It
// asks for a new series list and loads nothing into a panel itself.
void ViewerLaunchers::onStitchedSeriesSaved()
{
    ctx->refreshSeriesList();
}

void ViewerLaunchers::openPhaseHuTable()
{
    QAction* action = entry("Таблица HU по фазам контрастирования");
    const auto& factory = services.factories.phaseHuTable;
    if (!factory || ctx->toggleOffWindowFunction(action) || !activeRowsOrInform(text("Таблица HU по фазам")))
        return;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    // This factory takes the archive, the study and the series UID besides the rows, which is why
    // the call does not go through openSliceWindow().
    showFor(action, factory(ctx->archive(), ctx->studyUid(), a.seriesUid, a.rows, a.panel->currentSliceIndex(),
                            a.title, ctx->window(), a.panel->currentWindowCentre(), a.panel->currentWindowWidth()));
}

void ViewerLaunchers::openStitching()
{
    QAction* action = entry("Склейка длинных снимков");
    const auto& factory = services.factories.stitching;
    if (!factory || ctx->toggleOffWindowFunction(action))
        return;
    // The images to join come from the whole study, so no series has to be open in the active
    // panel.
    const QList<launch::StitchingInput> inputs = launchinputs::stitchingInputs(ctx->archive(), ctx->studyUid());
    if (inputs.size() < 2) {
        QMessageBox::information(ctx->window(), text("Склейка снимков"),
                                 text("В исследовании не найдено хотя бы двух отдельных снимков (серий из "
                                      "одного-нескольких изображений, как у рентгена) для склейки."));
        return;
    }
    // The connection is optional: a window without the save signal still opens, but saving from it
    // does not refresh the series list through here.
    QWidget* window = factory(inputs, ctx->archive(), ctx->studyUid(), ctx->window());
    // The window's class lives in another folder: its save signal is reached by name.
    if (window && window->metaObject()->indexOfSignal("stitchedSeriesSaved()") >= 0)
        connect(window, SIGNAL(stitchedSeriesSaved()), this, SLOT(onStitchedSeriesSaved()));
    showFor(action, window);
}

void ViewerLaunchers::openCardiacMri()
{
    QAction* action = entry("Кардио-МРТ (SAX)");
    const auto& factory = services.factories.cardiacMri;
    if (!factory || ctx->toggleOffWindowFunction(action))
        return;
    db::Database* archive = ctx->archive();
    // Stacks are looked for in the whole study, whatever the active panel shows.
    const QList<analysis::CardiacSaxStackEntry> stacks =
        analysis::CardiacSaxGrouper::findAllStacks(archive, ctx->studyUid());
    if (stacks.isEmpty()) {
        QMessageBox::warning(ctx->window(), text("Кардио-МРТ"),
                             text("Не найдено ни одного SAX cine-стека в этом исследовании (нужно несколько срезов × "
                                  "несколько фаз сердечного цикла на срез — обычно 15-30 фаз)."));
        return;
    }
    // A single stack is taken without asking; the question comes only from two stacks up.
    int chosen = 0;
    if (stacks.size() > 1) {
        QStringList labels;
        for (const analysis::CardiacSaxStackEntry& s : stacks)
            labels << s.label;
        bool ok = false;
        const QString choice = QInputDialog::getItem(ctx->window(), text("Кардио-МРТ — выбор стека"),
                                                     text("В исследовании найдено несколько cine-стеков:"), labels, 0,
                                                     false, &ok);
        // Cancelling ends here, before the factory is called, so no window is made or registered.
        if (!ok)
            return;
        // The labels were added in the order of the stacks, so a label's position is its stack's
        // index: with A, B and C in the list, choosing C gives 2 and stacks[2].
        chosen = int(labels.indexOf(choice));
        if (chosen < 0)
            return;
    }
    // Without an archive the body measurements stay default-constructed.
    const db::Database::PatientAnthropometry body =
        archive ? archive->patientAnthropometryForStudy(ctx->studyUid()) : db::Database::PatientAnthropometry();
    showFor(action, factory(stacks[chosen].stack, stacks[chosen].label, body, ctx->window()));
}

void ViewerLaunchers::openCalculators()
{
    if (const auto& factory = services.factories.calculators) {
        if (QWidget* hub = factory(ctx->window(), ctx->archive(), ctx->studyUid())) {
            // Qt deletes the hub when it is closed; otherwise it would stay hidden until its
            // parent goes. The factory therefore has to make a new hub on each call, because one
            // it kept would be gone after the first close. The hub is no switch: it is not
            // registered under an action.
            hub->setAttribute(Qt::WA_DeleteOnClose);
            hub->show();
        }
    }
}

void ViewerLaunchers::openClassifications()
{
    if (const auto& factory = services.factories.classifications) {
        if (QWidget* hub = factory(ctx->window())) {
            // Deleted on close like the calculators' hub, so this factory too must return a new
            // widget each time.
            hub->setAttribute(Qt::WA_DeleteOnClose);
            hub->show();
        }
    }
}

// Called with a seed clicked in a panel, not from a menu entry. The seed is combined with the
// active panel's rows and window, so the panel it was picked in has to be the active one.
void ViewerLaunchers::openEndoscopy(const std::array<double, 3>& seed)
{
    const auto& factory = services.factories.endoscopy;
    const LaunchContext::ActivePanel a = ctx->activePanel();
    // Ends without a message, unlike the launchers behind menu entries.
    if (!factory || !a.panel || a.index < 0 || a.rows.isEmpty())
        return;
    // An endoscopy window opened earlier stays open; the switch follows the newest.
    QWidget* window = factory(a.rows, seed, a.panel->currentWindowCentre(), a.panel->currentWindowWidth(), a.title,
                              ctx->window());
    // When no window was made, lastEndoscopy keeps pointing to the earlier one.
    if (!window)
        return;
    lastEndoscopy = window;
    window->show();
}
