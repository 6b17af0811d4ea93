#include "viewer/ScreenSpan.h"

#include "viewer/ViewerWindow.h"
#include "widgets/windowsize.h"

#include <QEvent>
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
