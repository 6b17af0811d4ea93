/*
 * Measures a laid-out window and returns one text for each thing that does not fit; an empty list
 * means no misfit was found. misfits() checks the window against its screen, then buttons and
 * labels against their holders and their own text, then the corner texts of image panels against
 * each other. Widgets that a scroll area can bring into view are left out of the button and label
 * checks. cutTreeItems() does the like for the rows of a tree, and changes the tree by expanding
 * it.
 */
#include "ScreenFit.h"

#include "viewport/ImageViewportWidget.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTreeWidget>

namespace screenfit {

namespace {

QString rectText(const QRect& r)
{
    return QStringLiteral("%1×%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Enough to find the widget from a failure text: its class, its text (the tooltip for a button
// without one), its object name and up to three holders below the window.
QString nameOf(const QWidget* w)
{
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text().isEmpty() ? b->toolTip() : b->text();
    else if (const auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    text = text.left(60);
    QStringList holders;
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow() && holders.size() < 3; p = p->parentWidget())
        holders << QString::fromLatin1(p->metaObject()->className());
    // All four texts go in with one call, so a "%1" inside a label's text is not taken for a
    // placeholder.
    return QStringLiteral("%1 «%2» (%3 in %4)")
        .arg(QString::fromLatin1(w->metaObject()->className()), text, w->objectName(), holders.join(QLatin1Char('/')));
}

// True when a scroll area between the widget and the window can bring it into view.
bool scrollable(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* p = widget->parentWidget(); p && p != window; p = p->parentWidget()) {
        // Only a scroll area's viewport moves its content. Widgets placed on the area beside the
        // viewport do not count.
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()))
            if (area->viewport() == p)
                return true;
    }
    return false;
}

// The first holder (up to the window) that the widget sticks out of, or null.
const QWidget* clippedBy(const QWidget* widget, const QWidget* window)
{
    // Goes outward from the nearest holder, the window included. Filling a holder exactly is
    // allowed: 100 wide at x = 0 fits a holder of 100, at x = 1 it does not.
    for (const QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
        const QRect inP(widget->mapTo(p, QPoint(0, 0)), widget->size());
        if (!p->rect().contains(inP))
            return p;
        if (p == window)
            break;
    }
    return nullptr;
}

bool labelCut(const QLabel* label)
{
    if (label->text().isEmpty())
        return false;
    // A wrapped label needs height for the width it has. One pixel of rounding is forgiven: for a
    // need of 40, a height of 39 passes and 38 is cut.
    if (label->wordWrap())
        return label->height() + 1 < label->heightForWidth(label->width());
    const QSize need = label->minimumSizeHint();
    return label->width() + 1 < need.width() || label->height() + 1 < need.height();
}

} // namespace

QStringList misfits(QWidget* window)
{
    QStringList problems;
    // The screen without task bars and the like; the window is measured with its frame and title
    // bar.
    const QRect area = window->screen()->availableGeometry();
    if (!area.contains(window->frameGeometry()))
        problems << QStringLiteral("the window %1 is not within the screen's %2")
                        .arg(rectText(window->frameGeometry()), rectText(area));
    // Leaves out child dialogs, which are windows of their own, and hidden widgets. Visibility is
    // relative to the window, so the window itself need not be shown.
    const auto own = [window](const QWidget* w) {
        return w->window() == window && w->isVisibleTo(window) && !scrollable(w, window);
    };
    for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!own(b))
            continue;
        if (const QWidget* by = clippedBy(b, window))
            problems << QStringLiteral("%1 sticks out of %2").arg(nameOf(b), nameOf(by));
        else if (b->minimumWidth() != b->maximumWidth() && b->width() + 1 < b->minimumSizeHint().width())
            problems << QStringLiteral("%1 is narrower than its text").arg(nameOf(b));
    }
    for (const QLabel* l : window->findChildren<QLabel*>()) {
        if (!own(l) || l->text().isEmpty())
            continue;
        if (const QWidget* by = clippedBy(l, window))
            problems << QStringLiteral("%1 sticks out of %2").arg(nameOf(l), nameOf(by));
        else if (labelCut(l))
            problems << QStringLiteral("%1 is cut: %2×%3 for %4×%5")
                            .arg(nameOf(l))
                            .arg(l->width())
                            .arg(l->height())
                            .arg(l->wordWrap() ? l->width() : l->minimumSizeHint().width())
                            .arg(l->wordWrap() ? l->heightForWidth(l->width()) : l->minimumSizeHint().height());
    }
    for (const ImageViewportWidget* panel : window->findChildren<ImageViewportWidget*>()) {
        if (!panel->isVisibleTo(window))
            continue;
        // Each line where it is drawn: corners side by side may interleave their lines.
        QList<QRect> placed;
        // Runs parallel to placed: shown[i] is the label that draws the line placed[i].
        QList<const QLabel*> shown;
        for (const QLabel* c : panel->cornerLabels()) {
            if (!c->isVisibleTo(window) || c->text().isEmpty())
                continue;
            const QRect box(c->mapTo(panel, QPoint(0, 0)), c->size());
            const QStringList lines = c->text().split(QLatin1Char('\n'));
            const int step = c->fontMetrics().lineSpacing();
            // The block of lines is centred vertically: three lines of 16 in a box of 100 start 26
            // below its top.
            const int top = box.top() + (box.height() - int(lines.size()) * step) / 2;
            for (int k = 0; k < lines.size(); ++k) {
                const int w = c->fontMetrics().horizontalAdvance(lines[k]);
                // A blank line covers nothing but still takes its step, since k counts it.
                if (w == 0)
                    continue;
                // QRect::right() is the last pixel inside, hence the +1: a box at 10 of width 100
                // and a line of 30 give x = 80.
                const int x = (c->alignment() & Qt::AlignRight) ? box.right() + 1 - w : box.left();
                placed << QRect(x, top + k * step, w, step);
                shown << c;
            }
        }
        // Each pair of lines is compared once, and lines of the same label never. Two labels can
        // be named several times if several of their lines meet.
        for (int i = 0; i < placed.size(); ++i)
            for (int j = i + 1; j < placed.size(); ++j)
                if (shown[i] != shown[j] && placed[i].intersects(placed[j]))
                    problems << QStringLiteral("corner texts overlap: %1 and %2").arg(nameOf(shown[i]), nameOf(shown[j]));
    }
    return problems;
}

QStringList cutTreeItems(QTreeWidget* tree)
{
    QStringList cut;
    // Items under a collapsed parent have no row rectangle to measure.
    tree->expandAll();
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        items << tree->topLevelItem(i);
        // Two levels are covered; deeper items are not looked at.
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
            items << tree->topLevelItem(i)->child(j);
    }
    for (QTreeWidgetItem* item : items) {
        const QRect row = tree->visualItemRect(item);
        const QFontMetrics metrics(item->font(0));
        // The text's room: the row less the item view's text margins.
        const int room = row.width() - 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        // The great height leaves width as the only limit, so the text wraps as it would in the
        // row. A word too long to break comes out wider than the room and is reported. With a row
        // of 200 and a margin of 2 the room is 194.
        const QRect need = metrics.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, item->text(0));
        if (need.width() > room || need.height() > row.height() || row.right() > tree->viewport()->width())
            cut << QStringLiteral("«%1»: row %2 for %3×%4").arg(item->text(0), rectText(row)).arg(need.width()).arg(need.height());
    }
    return cut;
}

} // namespace screenfit
