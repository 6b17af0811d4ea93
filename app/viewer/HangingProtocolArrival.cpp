// The hanging protocol while the study is still arriving: the layout looked at again as series
// come in, the reader's own panels told apart from the protocol's, and the protocols file's
// problems kept in view.
#include "viewer/HangingProtocolApply.h"

#include "db/Database.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/PanelGrid.h"
#include "viewer/PanelSync.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/PanelViewTransform.h"

#include <QLabel>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTimer>

using namespace dicom::hanging;

void HangingProtocolApply::studyGrew()
{
    if (leader || !store || !archive || studyUid.isEmpty())
        return;
    // Not restarted by every file: a steady stream is looked at once per interval, not never.
    if (!arrivalTimer->isActive())
        arrivalTimer->start();
}

bool HangingProtocolApply::layOutArrivedImages()
{
    if (leader || hasProtocol())
        return true;
    return applyOnOpen(preferred);
}

void HangingProtocolApply::reevaluate()
{
    if (leader || !store || !archive || window->isOpening())
        return; // the open still to come reads the study as it is then
    if (layoutActive) {
        arrivalTimer->start(); // after the stage under way
        return;
    }
    store->protocols();
    if (store->failed() || !findCurrentRow())
        return;
    ++reevaluations;
    const StudyFacts facts = studyFacts(archive, currentRow, &extras);
    if (facts.series.isEmpty())
        return; // still no image: reports and notes decide nothing
    if (!hasProtocol()) {
        // The window opened its own way; while it is as it opened, a protocol that now fits takes over.
        if (defaultOpenUntouched())
            adoptBestProtocol(facts);
        return;
    }
    if (!layoutTouched()) {
        const QList<Protocol>& protocols = store->protocols();
        const std::optional<ProtocolMatch> match = bestProtocol(protocols, facts);
        if (match && protocols.at(match->index).name != protocol.name && adoptBestProtocol(facts))
            return;
    }
    current = facts;
    applyStage(stageIndex, Pass::Refill);
}

bool HangingProtocolApply::defaultOpenUntouched() const
{
    const PanelGrid* grid = window->panelGrid();
    if (grid->rows() != 1 || grid->columns() != 1)
        return false;
    for (int cell = 1; cell < viewerpanels::kCount; ++cell)
        if (!window->state().seriesUidOf(cell).isEmpty())
            return false;
    if (window->state().seriesUidOf(0).isEmpty())
        return true;
    const ImageViewportWidget* p = window->panel(0);
    return p && p->currentSliceIndex() == 0 && !p->isManualWindow() && !p->viewTransform()->userViewChanged();
}

void HangingProtocolApply::markPanel(int target, int cell)
{
    const ViewerWindow* w = windowAt(target);
    if (!w)
        return;
    PanelMark mark;
    mark.seriesUid = w->state().seriesUidOf(cell);
    if (const ImageViewportWidget* p = mark.seriesUid.isEmpty() ? nullptr : w->panel(cell)) {
        if (const std::optional<db::InstanceRow> row = p->currentInstance()) {
            mark.file = row->filePath;
            mark.frame = row->frameIndex;
        }
        mark.centre = p->currentWindowCentre();
        mark.width = p->currentWindowWidth();
    }
    marks.insert({target, cell}, mark);
}

bool HangingProtocolApply::touched(int target, int cell) const
{
    const ViewerWindow* w = windowAt(target);
    if (!w)
        return false;
    const QString uid = w->state().seriesUidOf(cell);
    const auto mark = marks.constFind({target, cell});
    // A panel the protocol never filled is the reader's once it shows something.
    if (mark == marks.cend())
        return !uid.isEmpty();
    if (uid != mark->seriesUid)
        return true;
    if (uid.isEmpty())
        return false;
    const ImageViewportWidget* p = w->panel(cell);
    if (!p || p->viewTransform()->userViewChanged())
        return true;
    if (p->currentWindowCentre() != mark->centre || p->currentWindowWidth() != mark->width)
        return true;
    // The image, not its index: files arriving out of order move the index of the same image.
    const std::optional<db::InstanceRow> row = p->currentInstance();
    return !row || row->filePath != mark->file || row->frameIndex != mark->frame;
}

bool HangingProtocolApply::layoutTouched() const
{
    if (stageIndex != 0 || window->panelGrid()->rows() != laidRows || window->panelGrid()->columns() != laidColumns)
        return true;
    for (int w = 0; w < windowsInUse; ++w)
        if (const ViewerWindow* target = windowAt(w))
            for (int cell : target->panelGrid()->cellIndexes())
                if (touched(w, cell))
                    return true;
    return false;
}

void HangingProtocolApply::showStartSlice(int target, int cell, bool middle)
{
    ViewerWindow* w = windowAt(target);
    ImageViewportWidget* p = w ? w->panel(cell) : nullptr;
    if (!p || p->loadedInstances().isEmpty())
        return;
    const int wanted = middle ? p->shownSliceCount() / 2 : 0;
    if (p->currentSliceIndex() == wanted)
        return;
    // Where the protocol starts a panel is no scroll of the reader's for the others to follow.
    const QScopedValueRollback<bool> quiet(w->panelSync()->quietGuard(), true);
    p->showSlice(wanted);
}

void HangingProtocolApply::showFileProblems()
{
    const QStringList problems = store ? store->problems() : QStringList();
    if (problems.isEmpty()) {
        if (problemLabel)
            problemLabel->hide();
        return;
    }
    if (!problemLabel) {
        // A permanent part of the status bar: the prior search's and the panels' messages that
        // follow the open do not cover it.
        problemLabel = new QLabel(window);
        problemLabel->setObjectName(QStringLiteral("hangingProtocolProblem"));
        problemLabel->setMaximumWidth(700);
        window->statusBar()->addPermanentWidget(problemLabel);
    }
    QString text = store->failed() ? QStringLiteral("Протоколы раскладки не прочитаны: %1").arg(problems.first())
                                   : QStringLiteral("Протоколы раскладки: %1").arg(problems.first());
    if (problems.size() > 1)
        text += QStringLiteral(" (и ещё сообщений: %1)").arg(problems.size() - 1);
    problemLabel->setText(problemLabel->fontMetrics().elidedText(text, Qt::ElideRight, problemLabel->maximumWidth()));
    problemLabel->setToolTip(problems.join(QLatin1Char('\n')));
    problemLabel->show();
}

void HangingProtocolApply::keepViewsOfStage()
{
    for (int w = 0; w < windowsInUse; ++w) {
        const ViewerWindow* target = windowAt(w);
        if (!target)
            continue;
        for (int cell : target->panelGrid()->cellIndexes()) {
            const QString uid = target->state().seriesUidOf(cell);
            const ImageViewportWidget* p = uid.isEmpty() ? nullptr : target->panel(cell);
            if (p && !p->loadedInstances().isEmpty())
                keptViews.insert(QStringLiteral("%1/%2/%3").arg(stageIndex).arg(w).arg(cell), {uid, p->displayState()});
        }
    }
}

void HangingProtocolApply::restoreView(int target, int cell)
{
    ViewerWindow* w = windowAt(target);
    ImageViewportWidget* p = w ? w->panel(cell) : nullptr;
    if (!p || pass == Pass::Refill)
        return;
    const auto kept = keptViews.constFind(QStringLiteral("%1/%2/%3").arg(stageIndex).arg(target).arg(cell));
    // The zoom, pan and window as the reader left them, sized to the panel as it is now; a panel
    // first shown fits itself to its cell (the view it remembers of the series may be of another cell size).
    if (kept != keptViews.cend() && kept->seriesUid == w->state().seriesUidOf(cell))
        p->applyDisplayState(kept->view);
    else if (!p->viewTransform()->userViewChanged())
        p->viewTransform()->fit();
}

void HangingProtocolApply::alignPriorsWithReader()
{
    // The panel the reader works in when it shows the current study, else the first that does.
    const ViewerState& s = window->state();
    int lead = -1;
    for (int cell : window->panelGrid()->cellIndexes()) {
        if (s.seriesUidOf(cell).isEmpty() || s.panelSlots[size_t(cell)].studyUid != studyUid)
            continue;
        if (cell == s.activeIndex) {
            lead = cell;
            break;
        }
        if (lead < 0)
            lead = cell;
    }
    ImageViewportWidget* p = lead >= 0 ? window->panel(lead) : nullptr;
    if (!p || !window->panelSync()->syncSlices())
        return;
    // As if the reader's panel had just scrolled there: the others that scroll with it follow.
    window->onViewportSliceChanged(lead, p->currentSliceIndex(), p->shownSliceCount());
    for (int cell : window->panelGrid()->cellIndexes())
        if (s.panelSlots[size_t(cell)].studyUid != studyUid)
            markPanel(0, cell);
}
