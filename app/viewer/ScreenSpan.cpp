#include "viewer/ScreenSpan.h"

#include "viewer/ViewerState.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"
#include "widgets/SeriesListWidget.h"
#include "widgets/windowsize.h"

#include <QAction>
#include <QEvent>
#include <QToolBar>
#include <QScreen>
#include <QTimer>

#include <algorithm>

ScreenSpan::ScreenSpan(ViewerWindow* v, Factory makeCompanion)
    : QObject(v)
    , viewer(v)
    , make(std::move(makeCompanion))
{
    viewer->installEventFilter(this);
}

ScreenSpan::~ScreenSpan()
{
    closeCompanions();
}

QList<QScreen*> ScreenSpan::screens() const
{
    QList<QScreen*> ordered = windowsize::screensInOrder();
    QScreen* own = viewer->screen();
    if (own && ordered.removeOne(own))
        ordered.prepend(own);
    return ordered;
}

void ScreenSpan::useWindows(int count)
{
    const QList<QScreen*> available = screens();
    count = std::clamp(count, 1, std::max(int(available.size()), 1));
    while (companions.size() > count - 1) {
        if (ViewerWindow* w = companions.takeLast())
            w->close();
    }
    if (!make)
        return;
    for (int i = 1; i < count; ++i) {
        if (companions.size() < i)
            companions << QPointer<ViewerWindow>();
        QPointer<ViewerWindow>& companion = companions[i - 1];
        if (!companion) {
            companion = make();
            if (!companion)
                continue;
            joinSet(companion);
            emit companionMade(companion, i);
            companion->setWindowTitle(QStringLiteral("%1 — экран %2").arg(viewer->windowTitle()).arg(i + 1));
        }
        // Back on its screen each stage: never left where a screen has gone.
        if (companion->screen() != available.at(i) || !companion->isVisible())
            windowsize::showMaximizedOn(companion, available.at(i));
    }
}

ViewerWindow* ScreenSpan::window(int index) const
{
    if (index == 0)
        return viewer;
    return index > 0 && index <= companions.size() ? companions.at(index - 1).data() : nullptr;
}

void ScreenSpan::closeCompanions()
{
    for (const QPointer<ViewerWindow>& w : std::as_const(companions))
        if (w)
            w->close();
    companions.clear();
}

bool ScreenSpan::eventFilter(QObject* watched, QEvent* event)
{
    // The viewer may still refuse to close (unsaved work the reader keeps): its companions go
    // once it has really gone.
    if (watched == viewer && event->type() == QEvent::Close)
        QTimer::singleShot(0, this, [this] {
            if (!viewer->isVisible())
                closeCompanions();
        });
    return false;
}

void ScreenSpan::joinSet(ViewerWindow* companion)
{
    // One toolbar and one series list for the set: the viewer's. The companion's tools follow the
    // viewer's choice.
    if (QToolBar* bar = companion->viewerToolbar())
        bar->hide();
    if (QWidget* list = companion->seriesListWidget())
        list->hide();
    for (int mode = MeasurePan; mode <= MeasureStenosisArea; ++mode) {
        QAction* lead = viewer->toolAction(mode);
        QAction* follow = companion->toolAction(mode);
        if (lead && follow)
            connect(lead, &QAction::triggered, follow, [follow] { follow->trigger(); });
    }
    if (QAction* own = companion->findChild<QAction*>(QStringLiteral("syncSlices"))) {
        if (QAction* lead = viewer->findChild<QAction*>(QStringLiteral("syncSlices"))) {
            own->setChecked(lead->isChecked());
            connect(lead, &QAction::toggled, own, &QAction::setChecked);
        }
    }
    // The set scrolls as one: a panel the reader scrolls in any window leads the others'.
    const auto lead = [this](ViewerWindow* from) {
        connect(from, &ViewerWindow::panelScrolled, this, [this, from](int panel, int index, int total) {
            const ImageViewportWidget* source = from->panel(panel);
            const PanelSlot* slot = from->state().slot(panel);
            if (!source || !slot)
                return;
            for (int w = 0; w < windowCount(); ++w) {
                ViewerWindow* other = window(w);
                if (other && other != from)
                    other->followPanelOfSet(source, slot->studyUid, index, total);
            }
        });
    };
    if (!viewerLeads) {
        viewerLeads = true;
        lead(viewer);
    }
    lead(companion);
}
