#include "viewer/HangingProtocolApply.h"

#include "db/Database.h"
#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolScreens.h"
#include "dicom/MammoView.h"
#include "dicom/PriorSelection.h"
#include "services/WindowPreset.h"
#include "services/hotkeys.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/LaunchActions.h"
#include "viewer/PanelGrid.h"
#include "viewer/PanelSync.h"
#include "viewer/ScreenSpan.h"
#include "viewer/ViewerSeriesList.h"
#include "viewer/ViewerWindow.h"
#include "viewer/WindowSync.h"
#include "viewport/ImageViewportWidget.h"

#include <QAction>
#include <QFileDialog>
#include <QHash>
#include "db/priorcandidate.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QTimer>
#include <QStatusBar>

#include <algorithm>
#include <optional>
#include <utility>

using namespace dicom::hanging;

namespace {

// How long after the first file of a burst the layout is looked at again.
constexpr int kArrivalSettleMs = 150;

db::SeriesOverlayInfo headerOf(const db::StudyRow& s)
{
    db::SeriesOverlayInfo h;
    h.patientName = s.patientName;
    h.patientId = s.patientId;
    h.birthDate = s.birthDate;
    h.sex = s.sex;
    h.studyDescription = s.studyDescription;
    h.studyDate = s.studyDate;
    h.studyTime = s.studyTime;
    return h;
}

// The viewer's own preset of that name when it has one, else the protocol's values; values in SUV
// in the series' own units by its SUV factor (none when the series gives no SUV: it keeps its own
// window, and its corner says why there is no SUV).
std::optional<render::WindowLevel> windowOf(const WindowSetting& setting, const QList<db::InstanceRow>& rows)
{
    if (setting.suv) {
        const double units = ViewerLaunchers::unitsPerSuv(rows);
        if (!setting.hasValues() || !(units > 0.0))
            return std::nullopt;
        return render::WindowLevel{setting.centre * units, setting.width * units};
    }
    if (!setting.preset.isEmpty()) {
        for (const WindowPreset& p : builtinWindowPresets() + loadCustomWindowPresets())
            if (p.name.compare(setting.preset, Qt::CaseInsensitive) == 0 && p.width > 0)
                return render::WindowLevel{p.center, p.width};
    }
    if (setting.hasValues())
        return render::WindowLevel{setting.centre, setting.width};
    return std::nullopt;
}

// A mammogram's facts as the archive keeps them; a row of an earlier version's archive, which
// kept none, has its file read instead.
QList<ImageFacts> mammoImages(const db::Database& archive, const QString& seriesUid)
{
    static const QString forProcessing = QStringLiteral("1.2.840.10008.5.1.4.1.1.1.2.1");
    QList<ImageFacts> images;
    for (const db::MammoImageRow& row : archive.mammoImagesForSeries(seriesUid)) {
        ImageFacts image;
        image.sopInstanceUid = row.sopInstanceUid;
        image.filePath = row.filePath;
        image.forProcessing = row.sopClassUid == forProcessing;
        image.view = row.view;
        image.laterality = row.laterality;
        image.patientOrientation = row.patientOrientation.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        dicom::MammoView read;
        if (!row.known && dicom::MammoView::read(row.filePath, &read, nullptr)) {
            image.view = read.view;
            image.laterality = read.laterality;
            image.patientOrientation = read.patientOrientation;
            image.forProcessing = image.forProcessing || read.intent == QLatin1String("FOR PROCESSING");
        }
        images << image;
    }
    return images;
}

} // namespace

HangingProtocolApply::HangingProtocolApply(ViewerWindow* w, db::Database* database, const QString& study,
                                           std::shared_ptr<HangingProtocolStore> protocols, PriorStudies priors)
    : QObject(w)
    , window(w)
    , archive(database)
    , studyUid(study)
    , store(std::move(protocols))
    , priorStudies(std::move(priors))
{
    const auto make = [this](const QString& text, const QString& shortcutId) {
        auto* a = new QAction(text, this);
        if (!shortcutId.isEmpty())
            a->setShortcut(hotkeys::shortcutFor(shortcutId));
        return a;
    };
    nextStage = make(QStringLiteral("Следующий этап протокола"), QStringLiteral("viewer.nextStage"));
    previousStage = make(QStringLiteral("Предыдущий этап протокола"), QStringLiteral("viewer.previousStage"));
    // The keys work wherever the focus is in the window, the panels included.
    for (QAction* a : {nextStage, previousStage}) {
        a->setShortcutContext(Qt::WindowShortcut);
        window->addAction(a);
    }
    connect(nextStage, &QAction::triggered, this, [this] { stepStage(1); });
    connect(previousStage, &QAction::triggered, this, [this] { stepStage(-1); });
    saveArrangement = make(QStringLiteral("Сохранить раскладку как протокол"), {});
    saveArrangement->setObjectName(QStringLiteral("saveArrangementAsProtocol"));
    importFile = make(QStringLiteral("Импорт протоколов раскладки…"), {});
    exportFile = make(QStringLiteral("Экспорт протоколов раскладки…"), {});
    connect(saveArrangement, &QAction::triggered, this, &HangingProtocolApply::saveArrangementAsProtocol);
    connect(importFile, &QAction::triggered, this, &HangingProtocolApply::importProtocols);
    connect(exportFile, &QAction::triggered, this, &HangingProtocolApply::exportProtocols);
    const bool usable = store && archive;
    for (QAction* a : {saveArrangement, importFile, exportFile})
        a->setEnabled(usable);
    // A burst of arriving files is looked at once: a retrieve of hundreds of files costs a few looks.
    arrivalTimer = new QTimer(this);
    arrivalTimer->setSingleShot(true);
    arrivalTimer->setInterval(kArrivalSettleMs);
    connect(arrivalTimer, &QTimer::timeout, this, &HangingProtocolApply::reevaluate);
}

StudyFacts HangingProtocolApply::studyFacts(db::Database* archive, const db::StudyRow& study, ExtrasCache* cache)
{
    StudyFacts f;
    f.studyUid = study.studyInstanceUid;
    f.description = study.studyDescription;
    if (!archive)
        return f;
    for (const db::SeriesRow& s : archive->seriesForStudy(study.studyInstanceUid)) {
        // Reports, states, key image notes, segmentations, documents: no panel shows them as
        // slices, and they say nothing of what kind of study this is.
        if (!s.objectKind.isEmpty() || !isImageModality(s.modality) || s.instanceCount <= 0)
            continue;
        SeriesFacts sf;
        sf.seriesUid = s.seriesInstanceUid;
        sf.modality = s.modality;
        sf.description = s.seriesDescription;
        sf.number = s.seriesNumber.toInt();
        sf.bodyPart = s.bodyPartExamined;
        sf.slices = s.instanceCount;
        SeriesExtras extra;
        if (cache && cache->contains(sf.seriesUid)) {
            extra = cache->value(sf.seriesUid);
        } else {
            const QList<db::InstanceRow> rows = archive->instancesForSeries(s.seriesInstanceUid);
            for (const db::InstanceRow& r : rows) {
                if (!r.hasSpatialInfo)
                    continue;
                const double row[3] = {r.orientationRowX, r.orientationRowY, r.orientationRowZ};
                const double column[3] = {r.orientationColX, r.orientationColY, r.orientationColZ};
                extra.orientation = orientationFromCosines(row, column);
                break;
            }
            // Kernel, Image Type and View Position are not in the archive: one file tells them.
            if (!rows.isEmpty())
                extra.header = readSeriesHeader(rows.first().filePath);
            if (cache && extra.header.read)
                cache->insert(sf.seriesUid, extra);
        }
        sf.orientation = extra.orientation;
        sf.kernel = extra.header.kernel;
        sf.imageType = extra.header.imageType;
        sf.viewPosition = extra.header.viewPosition;
        if (sf.modality.compare(QLatin1String("MG"), Qt::CaseInsensitive) == 0)
            sf.images = mammoImages(*archive, sf.seriesUid);
        if (!f.modalities.contains(sf.modality))
            f.modalities << sf.modality;
        if (f.bodyPart.isEmpty())
            f.bodyPart = sf.bodyPart;
        f.series << sf;
    }
    return f;
}

bool HangingProtocolApply::findCurrentRow()
{
    if (currentRow.studyInstanceUid == studyUid)
        return true;
    db::StudyQuery query;
    query.studyInstanceUids = {studyUid};
    for (const db::StudyRow& s : archive->findStudies(query))
        if (s.studyInstanceUid == studyUid) {
            currentRow = s;
            return true;
        }
    return false;
}

bool HangingProtocolApply::applyOnOpen(const QString& preferredSeries)
{
    preferred = preferredSeries;
    // A companion's panels are the viewer's protocol's to fill: it opens on none of its own.
    if (leader)
        return true;
    if (!store || !archive || studyUid.isEmpty())
        return false;
    store->protocols();
    showFileProblems();
    if (store->failed()) {
        problem = QStringLiteral("Протоколы раскладки не прочитаны: %1").arg(store->problems().value(0));
        return false;
    }
    if (!findCurrentRow())
        return false;
    current = studyFacts(archive, currentRow, &extras);
    return adoptBestProtocol(current);
}

bool HangingProtocolApply::adoptBestProtocol(const StudyFacts& facts)
{
    const QList<Protocol>& protocols = store->protocols();
    // Until an image is here there is nothing to choose by: the window waits for one.
    if (facts.series.isEmpty())
        return false;
    const std::optional<ProtocolMatch> match = bestProtocol(protocols, facts);
    if (!match || protocols.at(match->index).stages.isEmpty())
        return false;
    protocolIndex = match->index;
    protocol = protocols.at(match->index);
    current = facts;
    marks.clear();
    keptViews.clear(); // views of another protocol's stages
    laidRows = laidColumns = 0;
    gatherPriors();
    // A stage that compares with a prior the archive does not hold is passed over.
    applyStage(std::max(0, availableStage(protocol, priors, 0)));
    return true;
}

void HangingProtocolApply::gatherPriors()
{
    priorRows.clear();
    priors.clear();
    if (protocol.priors <= 0)
        return;
    const QList<db::StudyRow> rows = priorStudies ? priorStudies(currentRow)
                                     : currentRow.patientId.isEmpty()
                                         ? QList<db::StudyRow>()
                                         : archive->studiesForPatient(currentRow.patientId, studyUid);
    QList<StudyCandidate> candidates;
    for (const db::StudyRow& r : rows)
        candidates << db::priorCandidate(*archive, r);
    // The same Patient ID always: a namesake's study is never laid beside this one.
    const QList<PriorChoice> chosen =
        choosePriors(db::priorCandidate(*archive, currentRow), candidates, PriorOptions(), std::min(protocol.priors, kMaxPriors));
    for (const PriorChoice& c : chosen) {
        if (c.index < 0) {
            priorRows << db::StudyRow();
            priors << StudyFacts();
            continue;
        }
        const db::StudyRow& row = rows.at(c.index);
        priorRows << row;
        priors << studyFacts(archive, row, &extras);
        window->addStudyToList(row.studyInstanceUid, headerOf(row));
    }
}

void HangingProtocolApply::priorArrived(const QString& priorStudyUid)
{
    if (!hasProtocol() || protocol.priors <= 0 || priorStudyUid.isEmpty())
        return;
    if (layoutActive) {
        // The stage under way would lose its remaining panels: the prior comes after it.
        deferredPrior = priorStudyUid;
        return;
    }
    for (const db::StudyRow& r : std::as_const(priorRows))
        if (r.studyInstanceUid == priorStudyUid)
            return; // already laid out
    gatherPriors();
    for (const db::StudyRow& r : std::as_const(priorRows))
        if (r.studyInstanceUid == priorStudyUid) {
            // The stage passed over for want of the prior comes now, unless the reader has
            // started on the layout shown.
            const int first = availableStage(protocol, priors, 0);
            if (first >= 0 && first < stageIndex && !layoutTouched()) {
                applyStage(first);
                return;
            }
            applyStage(stageIndex, Pass::PriorsOnly);
            return;
        }
}

void HangingProtocolApply::setCompanionFactory(std::function<ViewerWindow*()> make)
{
    makeCompanion = std::move(make);
}

ViewerWindow* HangingProtocolApply::windowAt(int index) const
{
    if (index == 0)
        return window;
    return span ? span->window(index) : nullptr;
}

void HangingProtocolApply::applyStage(int index, Pass kind)
{
    if (index < 0 || index >= protocol.stages.size())
        return;
    const bool partial = kind != Pass::Full;
    if (partial)
        activeBeforePass = window->state().activeIndex;
    else if (laidRows > 0)
        keepViewsOfStage(); // the stage on screen, before another one (or itself again) replaces it
    stageIndex = index;
    pass = kind;
    const Stage& stage = protocol.stages.at(index);
    if (stage.screens.isEmpty())
        return;
    if (!span && makeCompanion && stage.screens.size() > 1 && !partial) {
        span = new ScreenSpan(window, makeCompanion);
        // A companion's stage keys step the whole set.
        connect(span, &ScreenSpan::companionMade, this, [this](ViewerWindow* companion) {
            if (HangingProtocolApply* own = companion->hangingProtocols())
                own->leader = this;
        });
    }
    const int screensThere = span ? int(span->screens().size()) : 1;
    constexpr int side = viewerpanels::kGridSide;
    const ScreenFolding folding = foldScreens(stage, screensThere, side);
    if (!partial) {
        windowsInUse = int(folding.windows.size());
        if (span)
            span->useWindows(windowsInUse);
        foldNote.clear();
        if (folding.folded > 0)
            foldNote = QStringLiteral(". Экранов в протоколе: %1, подключено: %2 — панели собраны на доступных экранах")
                           .arg(stage.screens.size())
                           .arg(screensThere);
        if (folding.dropped > 0)
            foldNote += QStringLiteral(". Не поместились панели: %1").arg(folding.dropped);
    }
    // Where each panel of the stage goes: its window and that window's cell.
    QHash<QPair<int, int>, QPair<int, int>> placeOf;
    for (int w = 0; w < folding.windows.size(); ++w) {
        const ScreenPlan& plan = folding.windows.at(w);
        ViewerWindow* target = windowAt(w);
        if (!target)
            continue;
        if (!partial)
            target->setGridLayout(plan.rows, plan.columns);
        if (w > 0)
            for (const db::StudyRow& row : std::as_const(priorRows))
                target->addStudyToList(row.studyInstanceUid, headerOf(row));
        for (int i = 0; i < plan.cells.size(); ++i) {
            const PanelRef& ref = plan.cells.at(i);
            if (ref.screen >= 0)
                placeOf.insert({ref.screen, ref.panel}, {w, (i / plan.columns) * side + i % plan.columns});
        }
    }
    const QList<PanelAssignment> assigned = assignSeries(stage, current, priors);
    pending.clear();
    if (!partial)
        filledCells.clear();
    missingPanels = 0;
    for (const PanelAssignment& a : assigned) {
        const auto place = placeOf.constFind({a.screen, a.panel});
        if (place == placeOf.cend() || (kind == Pass::PriorsOnly && a.study == 0))
            continue;
        if (a.seriesUid.isEmpty()) {
            missingPanels += !a.reason.isEmpty();
            continue;
        }
        const PendingPanel panel{place->first, place->second, a.seriesUid, a.window, a.study, a.startMiddle, a.kind,
                                 a.overlaySeriesUid, a.imageFile, a.flipHorizontal};
        if (kind == Pass::Refill) {
            // The reader's panels stay; the protocol's own follow what arrived.
            const ViewerWindow* target = windowAt(panel.target);
            if (!target || touched(panel.target, panel.cell))
                continue;
            if (target->state().seriesUidOf(panel.cell) == panel.seriesUid && !panel.imageFile.isEmpty()) {
                // A view that arrived in a series shown already: the panel moves to it.
                if (showImage(windowAt(panel.target), panel))
                    markPanel(panel.target, panel.cell);
                continue;
            }
            if (target->state().seriesUidOf(panel.cell) == panel.seriesUid) {
                // The series grew: its start (first or middle slice) is another image now.
                showStartSlice(panel.target, panel.cell, panel.startMiddle);
                markPanel(panel.target, panel.cell);
                continue;
            }
        }
        pending << panel;
    }
    // The current study first: the reader reads it, the prior is there to compare.
    std::stable_partition(pending.begin(), pending.end(), [](const PendingPanel& p) { return p.study == 0; });
    // Of each study, a fused panel first: its layer is a volume to build, the longest wait.
    const auto priorsStart = std::find_if(pending.begin(), pending.end(), [](const PendingPanel& p) { return p.study != 0; });
    const auto fusedFirst = [](const PendingPanel& p) { return p.kind == PanelKind::Fused && !p.overlaySeriesUid.isEmpty(); };
    std::stable_partition(pending.begin(), priorsStart, fusedFirst);
    std::stable_partition(priorsStart, pending.end(), fusedFirst);
    // Series that arrived a moment ago may not be in the list yet, which loads only what it lists.
    for (const PendingPanel& p : std::as_const(pending))
        if (ViewerWindow* target = windowAt(p.target); target && !target->seriesList()->knowsSeries(p.seriesUid)) {
            target->seriesList()->refreshSeriesList();
            break;
        }
    if (kind == Pass::Refill && pending.isEmpty())
        return;
    // The grid now; the panels one per turn from the next on.
    layoutActive = true;
    scheduleNextPanel();
}

void HangingProtocolApply::scheduleNextPanel()
{
    const int run = ++layoutRun;
    QTimer::singleShot(0, this, [this, run] {
        if (run == layoutRun)
            loadNextPanel();
    });
}

void HangingProtocolApply::loadNextPanel()
{
    if (pending.isEmpty()) {
        finishStage();
        return;
    }
    const PendingPanel next = pending.takeFirst();
    // A companion the reader closed meanwhile is skipped; the next stage brings it back.
    if (ViewerWindow* target = windowAt(next.target)) {
        const int before = target->state().activeIndex;
        const bool otherPanel = before != next.cell;
        if (otherPanel)
            target->setActiveViewport(next.cell);
        target->loadSeriesByUid(next.seriesUid);
        if (target->state().seriesUidOf(next.cell) == next.seriesUid) {
            filledCells.removeAll(qMakePair(next.target, next.cell));
            filledCells << qMakePair(next.target, next.cell);
            {
                // A window redraws the slice shown, which is no scroll for the panels that follow it.
                const QScopedValueRollback<bool> quiet(target->panelSync()->quietGuard(), true);
                const QList<db::InstanceRow>& rows = target->state().panelSlots[size_t(next.cell)].instances;
                if (const std::optional<render::WindowLevel> wl = windowOf(next.window, rows))
                    target->panel(next.cell)->setLayoutWindow(*wl);
                showImage(target, next);
                restoreView(next.target, next.cell);
            }
            layPanelKind(target, next);
            // A series shown here before comes back where the reader left it; else from its start.
            if (next.startMiddle && target->panel(next.cell)->currentSliceIndex() == 0)
                showStartSlice(next.target, next.cell, true);
            markPanel(next.target, next.cell);
        }
        // A partial pass gives the reader's panel back at once: the reader may be working in it.
        if (pass != Pass::Full && otherPanel)
            target->setActiveViewport(before);
    }
    if (pending.isEmpty())
        finishStage();
    else
        scheduleNextPanel();
}

bool HangingProtocolApply::showImage(ViewerWindow* target, const PendingPanel& next)
{
    ImageViewportWidget* panel = target ? target->panel(next.cell) : nullptr;
    if (!panel || next.imageFile.isEmpty())
        return false;
    const QList<db::InstanceRow>& rows = panel->loadedInstances();
    const auto it = std::find_if(rows.cbegin(), rows.cend(), [&next](const db::InstanceRow& r) {
        return r.filePath == next.imageFile && r.frameIndex == 0;
    });
    if (it == rows.cend())
        return false;
    const QScopedValueRollback<bool> quiet(target->panelSync()->quietGuard(), true);
    // A full-size mammogram is rendered on this thread: never twice for one placing.
    if (const int index = int(it - rows.cbegin()); panel->currentSliceIndex() != index)
        panel->showSlice(index);
    panel->setLayoutFlip(next.flip);
    return true;
}

void HangingProtocolApply::layPanelKind(ViewerWindow* target, const PendingPanel& next)
{
    ViewerLaunchers* launchers = target->launchActions();
    ImageViewportWidget* panel = target->panel(next.cell);
    if (!launchers || !panel)
        return;
    if (next.kind == PanelKind::Fused && !next.overlaySeriesUid.isEmpty()) {
        const QString study = next.study == 0 ? studyUid
            : next.study > 0 && next.study <= priorRows.size() ? priorRows.at(next.study - 1).studyInstanceUid
                                                              : QString();
        launchers->fuseIntoPanel(panel, study, next.overlaySeriesUid);
    } else if (next.kind == PanelKind::Mip) {
        const PanelSlot& slot = target->state().panelSlots[size_t(next.cell)];
        launchers->showPetMipOver(panel, slot.instances, slot.title);
    }
}

void HangingProtocolApply::finishStage()
{
    const Stage& stage = protocol.stages.at(stageIndex);
    if (pass != Pass::Full) {
        window->setActiveViewport(activeBeforePass);
        if (pass == Pass::PriorsOnly) {
            alignPriorsWithReader();
            say(QStringLiteral("Протокол «%1»: предыдущее исследование добавлено").arg(protocol.name));
        }
        layoutActive = false;
        if (!deferredPrior.isEmpty())
            priorArrived(std::exchange(deferredPrior, QString()));
        return;
    }
    // Window/level groups of the stage, among the viewer's own panels.
    window->setWindowGroups(WindowSync::windowGroups(stage));
    bool scrollTogether = false;
    for (const SyncGroup& g : stage.sync)
        scrollTogether = scrollTogether || (g.scroll && g.panels.size() >= 2);
    QList<int> ownCells; // the viewer's own filled cells
    for (int w = 0; w < windowsInUse; ++w) {
        ViewerWindow* target = windowAt(w);
        if (!target)
            continue;
        // A panel the protocol leaves without a series shows nothing rather than what it held before.
        for (int cell : target->panelGrid()->cellIndexes())
            if (!filledCells.contains(qMakePair(w, cell)))
                target->clearPanel(cell);
        // The toolbar's switch shows it: ticked, it turns the scrolling together on.
        if (scrollTogether) {
            if (QAction* sync = target->findChild<QAction*>(QStringLiteral("syncSlices")))
                sync->setChecked(true);
            else
                target->setSyncSlices(true);
        }
        if (w > 0) {
            int first = -1;
            for (const auto& [fw, cell] : std::as_const(filledCells))
                if (fw == w && (first < 0 || cell < first))
                    first = cell;
            target->setActiveViewport(std::max(first, 0));
        }
    }
    for (const auto& [w, cell] : std::as_const(filledCells))
        if (w == 0)
            ownCells << cell;
    // The first panel of the series the window was opened on, else the first panel filled.
    int active = -1;
    for (int cell : std::as_const(ownCells))
        if (!preferred.isEmpty() && window->state().seriesUidOf(cell) == preferred && (active < 0 || cell < active))
            active = cell;
    if (active < 0)
        active = ownCells.isEmpty() ? 0 : *std::min_element(ownCells.begin(), ownCells.end());
    window->setActiveViewport(active);
    // What every panel shows now is the protocol's: anything else later is the reader's.
    laidRows = window->panelGrid()->rows();
    laidColumns = window->panelGrid()->columns();
    marks.clear();
    for (int w = 0; w < windowsInUse; ++w)
        if (const ViewerWindow* target = windowAt(w))
            for (int cell : target->panelGrid()->cellIndexes())
                markPanel(w, cell);
    QString text = QStringLiteral("Протокол «%1»").arg(protocol.name);
    if (protocol.stages.size() > 1)
        text += QStringLiteral(", этап %1 из %2 «%3»").arg(stageIndex + 1).arg(protocol.stages.size()).arg(stage.name);
    if (missingPanels > 0)
        text += QStringLiteral(". Нет серий для панелей: %1").arg(missingPanels);
    say(text + foldNote);
    layoutActive = false;
    if (!deferredPrior.isEmpty())
        priorArrived(std::exchange(deferredPrior, QString()));
}

void HangingProtocolApply::stepStage(int delta)
{
    if (leader) {
        leader->stepStage(delta);
        return;
    }
    if (!hasProtocol())
        return;
    const int next = availableStage(protocol, priors, stageIndex + delta, delta);
    if (next >= 0 && next != stageIndex)
        applyStage(next);
}

Arrangement HangingProtocolApply::arrangementOnScreen() const
{
    Arrangement a;
    db::StudyRow row = currentRow;
    if (row.studyInstanceUid.isEmpty()) {
        db::StudyQuery query;
        query.studyInstanceUids = {studyUid};
        for (const db::StudyRow& s : archive->findStudies(query))
            if (s.studyInstanceUid == studyUid)
                row = s;
    }
    a.current = current.studyUid == studyUid ? current : studyFacts(archive, row);
    for (const StudyFacts& p : priors)
        a.priors << p;
    const auto studyOf = [&a](const QString& seriesUid) {
        const auto holds = [&seriesUid](const StudyFacts& f) {
            return std::any_of(f.series.begin(), f.series.end(),
                               [&seriesUid](const SeriesFacts& s) { return s.seriesUid == seriesUid; });
        };
        if (holds(a.current))
            return 0;
        for (int i = 0; i < a.priors.size(); ++i)
            if (holds(a.priors.at(i)))
                return i + 1;
        return -1;
    };
    SyncGroup together;
    together.scroll = true;
    // Every window of the set, the viewer's first: a companion's grid is a screen of its own.
    for (int index = 0; index < (span ? span->windowCount() : 1); ++index) {
        const ViewerWindow* shown = windowAt(index);
        if (!shown)
            continue;
        const int screenIndex = int(a.screens.size());
        ArrangedScreen screen;
        screen.rows = shown->panelGrid()->rows();
        screen.columns = shown->panelGrid()->columns();
        for (int r = 0; r < screen.rows; ++r) {
            for (int c = 0; c < screen.columns; ++c) {
                const int cell = r * viewerpanels::kGridSide + c;
                ArrangedPanel panel;
                const QString uid = shown->state().seriesUidOf(cell);
                int study = uid.isEmpty() ? -1 : studyOf(uid);
                if (!uid.isEmpty() && study < 0 && a.priors.size() < kMaxPriors) {
                    // A study put beside this one by hand (comparison): it becomes a prior of its own.
                    for (const QString& other : shown->state().studyHeaders.keys()) {
                        if (other == studyUid)
                            continue;
                        db::StudyRow otherRow;
                        otherRow.studyInstanceUid = other;
                        otherRow.studyDescription = shown->state().studyHeaders.value(other).studyDescription;
                        const StudyFacts f = studyFacts(archive, otherRow);
                        if (std::any_of(f.series.begin(), f.series.end(),
                                        [&uid](const SeriesFacts& s) { return s.seriesUid == uid; })) {
                            a.priors << f;
                            study = int(a.priors.size());
                            break;
                        }
                    }
                }
                if (study >= 0) {
                    panel.study = study;
                    panel.seriesUid = uid;
                    const ImageViewportWidget* p = shown->panel(cell);
                    if (p && p->isManualWindow())
                        panel.window = WindowSetting{QString(), p->currentWindowCentre(), p->currentWindowWidth()};
                    if (shown->panelSync() && shown->panelSync()->syncSlices())
                        together.panels << PanelRef{screenIndex, r * screen.columns + c};
                }
                screen.panels << panel;
            }
        }
        a.screens << screen;
        if (a.screens.size() == kMaxScreens)
            break;
    }
    if (together.panels.size() >= 2)
        a.sync << together;
    return a;
}

void HangingProtocolApply::saveArrangementAsProtocol()
{
    if (!store || !archive)
        return;
    // What would refuse the protocol is said before a name is asked for it.
    store->protocols();
    if (store->failed()) {
        QMessageBox::warning(window, QStringLiteral("Протоколы раскладки"),
                             QStringLiteral("Файл протоколов раскладки не прочитан: %1")
                                 .arg(store->problems().join(QStringLiteral("; "))));
        return;
    }
    const Arrangement arrangement = arrangementOnScreen();
    bool anySeries = false;
    for (const ArrangedScreen& screen : arrangement.screens)
        for (const ArrangedPanel& panel : screen.panels)
            anySeries = anySeries || !panel.seriesUid.isEmpty();
    if (!anySeries) {
        QMessageBox::warning(window, QStringLiteral("Протоколы раскладки"),
                             QStringLiteral("На экране нет ни одной серии: сохранять в протокол нечего."));
        return;
    }
    const Protocol proposed = protocolFromArrangement(arrangement);
    bool ok = false;
    const QString name = QInputDialog::getText(window, QStringLiteral("Сохранить раскладку как протокол"),
                                               QStringLiteral("Название протокола:"), QLineEdit::Normal,
                                               proposed.name, &ok);
    if (!ok)
        return;
    const Protocol made = protocolFromArrangement(arrangement, name);
    QString error;
    if (!store->addFirst(made, &error)) {
        QMessageBox::warning(window, QStringLiteral("Протоколы раскладки"), error);
        return;
    }
    say(QStringLiteral("Раскладка сохранена как протокол «%1»").arg(made.name));
}

void HangingProtocolApply::importProtocols()
{
    if (!store)
        return;
    const QString source = QFileDialog::getOpenFileName(window, QStringLiteral("Импорт протоколов раскладки"), QString(),
                                                        QStringLiteral("Протоколы раскладки (*.json);;Все файлы (*)"));
    if (source.isEmpty())
        return;
    QStringList problems;
    QString error;
    const bool ok = store->importFrom(source, &problems, &error);
    const QString details = problems.isEmpty() ? QString() : QStringLiteral("\n\n") + problems.join(QLatin1Char('\n'));
    if (!ok) {
        QMessageBox::warning(window, QStringLiteral("Импорт протоколов раскладки"),
                             QStringLiteral("Протоколы не импортированы, прежний файл сохранён.\n%1%2").arg(error, details));
        return;
    }
    const QString done = QStringLiteral("Импортировано протоколов: %1").arg(store->protocols().size());
    if (problems.isEmpty())
        say(done);
    else
        QMessageBox::information(window, QStringLiteral("Импорт протоколов раскладки"),
                                 done + QStringLiteral(". Пропущены протоколы с ошибками:") + details);
}

void HangingProtocolApply::exportProtocols()
{
    if (!store)
        return;
    const QString target = QFileDialog::getSaveFileName(window, QStringLiteral("Экспорт протоколов раскладки"),
                                                        QStringLiteral("hanging-protocols.json"),
                                                        QStringLiteral("Протоколы раскладки (*.json)"));
    if (target.isEmpty())
        return;
    QString error;
    if (!store->exportTo(target, &error))
        QMessageBox::warning(window, QStringLiteral("Экспорт протоколов раскладки"), error);
    else
        say(QStringLiteral("Протоколы раскладки сохранены в %1").arg(target));
}

void HangingProtocolApply::say(const QString& text) const
{
    window->statusBar()->showMessage(text, 15000);
}
