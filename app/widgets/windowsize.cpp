#include "widgets/windowsize.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace windowsize {

namespace {

const QScreen* screenOf(const QWidget* window)
{
    if (const QWidget* parent = window->parentWidget())
        return parent->window()->screen();
    if (const QScreen* own = window->screen())
        return own;
    return QGuiApplication::primaryScreen();
}

// What the window system's frame adds to a client area: the window's own once it is framed,
// else that of its parent window (a window not yet mapped has no frame to measure).
QSize frameExtra(const QWidget* window)
{
    QSize extra;
    for (const QWidget* w : {window, static_cast<const QWidget*>(window->parentWidget())}) {
        if (!w)
            continue;
        w = w->window();
        extra = extra.expandedTo(w->frameGeometry().size() - w->geometry().size());
    }
    return extra.expandedTo(QSize(0, 0));
}

// Keeps its window within the screen each time the window is shown: by then its layout has
// given it its final size, and the platform window is not mapped yet.
class ScreenKeeper : public QObject {
public:
    explicit ScreenKeeper(QWidget* window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow() && !(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
                growToContents(window);
                fit(window);
            }
        }
        return false;
    }

private:
    static void fit(QWidget* window)
    {
        const QRect area = availableArea(window);
        if (area.isEmpty())
            return;
        const QSize extra = frameExtra(window);
        const QRect frame(window->pos(), window->size() + extra);
        const QRect fitted = fittedFrame(frame, window->minimumSize() + extra, area);
        if (fitted.size() != frame.size())
            window->resize(fitted.size() - extra);
        if (fitted.topLeft() != frame.topLeft())
            window->move(fitted.topLeft());
    }
};

} // namespace

QRect availableArea(const QWidget* window)
{
    const QScreen* screen = screenOf(window);
    return screen ? screen->availableGeometry() : QRect();
}

QRect fittedFrame(const QRect& frame, const QSize& minimum, const QRect& area)
{
    const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimum);
    // A window larger than the area keeps its top left corner (title bar, menus) on the screen.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

void resizeWithinScreen(QWidget* window, int preferredWidth, int preferredHeight)
{
    QSize size(preferredWidth, preferredHeight);
    const QRect area = availableArea(window);
    if (!area.isEmpty())
        size = size.boundedTo(area.size() - frameExtra(window));
    window->resize(size);
    keepWithinScreen(window);
}

void growToContents(QWidget* window)
{
    QLayout* layout = window->layout();
    if (!layout || !layout->hasHeightForWidth())
        return;
    int needed = layout->totalHeightForWidth(window->width());
    const QRect area = availableArea(window);
    if (!area.isEmpty())
        needed = std::min(needed, area.height() - frameExtra(window).height());
    if (needed > window->height())
        window->resize(window->width(), needed);
}

QList<QScreen*> screensInOrder()
{
    QList<QScreen*> byTop = QGuiApplication::screens();
    std::stable_sort(byTop.begin(), byTop.end(),
                     [](const QScreen* a, const QScreen* b) { return a->geometry().top() < b->geometry().top(); });
    // Screens side by side whose tops differ (a taller one beside a laptop's) are one row: a
    // screen starts a new row only below the whole of the row's first one.
    QList<QScreen*> ordered;
    for (int first = 0; first < byTop.size();) {
        int end = first + 1;
        while (end < byTop.size() && byTop.at(end)->geometry().top() <= byTop.at(first)->geometry().bottom())
            ++end;
        QList<QScreen*> row = byTop.mid(first, end - first);
        std::stable_sort(row.begin(), row.end(),
                         [](const QScreen* a, const QScreen* b) { return a->geometry().left() < b->geometry().left(); });
        ordered << row;
        first = end;
    }
    return ordered;
}

QRect frameOnScreens(const QRect& saved, const QSize& minimum, const QList<QRect>& areas)
{
    if (areas.isEmpty())
        return saved;
    // The screen under the centre, else the one it overlaps most, else the nearest.
    int best = 0;
    qint64 overlap = 0;
    qint64 distance = -1;
    for (int i = 0; i < areas.size(); ++i) {
        if (areas.at(i).contains(saved.center())) {
            best = i;
            break;
        }
        const QRect common = areas.at(i).intersected(saved);
        const qint64 size = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        const QPoint d = areas.at(i).center() - saved.center();
        const qint64 far = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (size > overlap || (overlap == 0 && size == 0 && (distance < 0 || far < distance))) {
            best = i;
            overlap = size;
            distance = far;
        }
    }
    return fittedFrame(saved, minimum, areas.at(best));
}

void restoreFrame(QWidget* window, const QRect& saved)
{
    QList<QRect> areas;
    const QList<QScreen*> screens = screensInOrder();
    for (const QScreen* s : screens)
        areas << s->availableGeometry();
    const QRect placed = frameOnScreens(saved, window->minimumSize(), areas);
    for (QScreen* s : screens)
        if (s->availableGeometry().contains(placed.center())) {
            window->setScreen(s);
            break;
        }
    window->setGeometry(placed);
}

void showMaximizedOn(QWidget* window, QScreen* screen)
{
    if (screen) {
        window->setScreen(screen);
        window->setGeometry(screen->availableGeometry());
    }
    window->showMaximized();
}

void keepWithinScreen(QWidget* window)
{
    // Once per window, however often it is sized.
    for (QObject* child : window->children())
        if (dynamic_cast<ScreenKeeper*>(child))
            return;
    new ScreenKeeper(window);
}

} // namespace windowsize
