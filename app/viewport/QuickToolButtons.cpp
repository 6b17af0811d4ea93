#include "viewport/QuickToolButtons.h"

#include "viewport/QuickTools.h"

#include <QGraphicsView>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

// Crops the icon's transparent margin and fits the rest into d x d, so icons fill their buttons
// whatever empty border the source picture has.
QIcon trimmedIcon(const QIcon& icon, int d)
{
    const QImage image = icon.pixmap(128, 128, QIcon::Normal, QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] > 0x10FFFFFFu) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return icon;
    const QImage crop = image.copy(QRect(QPoint(left, top), QPoint(right, bottom))).scaled(d, d, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap canvas(d, d);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage((d - crop.width()) / 2, (d - crop.height()) / 2, crop);
    painter.end();
    return QIcon(canvas);
}

const char* const kButtonStyle =
    "QToolButton { background: rgba(20,20,24,170); border: 1px solid rgba(255,255,255,40); border-radius: 4px; padding: 0px; }"
    "QToolButton:hover { background: rgba(60,60,70,210); }"
    "QToolButton:checked { background: rgba(30,90,150,220); border: 1px solid #33aaff; }";

} // namespace

QuickToolButtons::QuickToolButtons(QGraphicsView* panelView, std::function<MeasurementMode()> mode, QObject* parent)
    : QObject(parent), view(panelView), activeMode(std::move(mode))
{
}

void QuickToolButtons::rebuild(bool visible)
{
    qDeleteAll(list);
    list.clear();
    for (int slot : quicktools::load()) {
        const auto tool = quicktools::find(slot);
        if (slot == quicktools::kEmptySlot || !tool) {
            list << nullptr;
            continue;
        }
        auto* button = new QToolButton(view);
        button->setIcon(trimmedIcon(tool->icon, 26));
        button->setIconSize(QSize(26, 26));
        button->setFixedSize(30, 30);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(tool->label);
        button->setProperty("quickToolMode", int(tool->mode));
        button->setStyleSheet(QString::fromLatin1(kButtonStyle));
        const MeasurementMode mode = tool->mode;
        connect(button, &QToolButton::clicked, this, [this, mode] {
            emit chosen(mode);
            updateChecked();
        });
        button->setVisible(visible);
        list << button;
    }
    updateChecked();
    place();
}

void QuickToolButtons::updateChecked()
{
    const int mode = int(activeMode());
    for (QToolButton* button : std::as_const(list)) {
        if (button)
            button->setChecked(button->property("quickToolMode").toInt() == mode);
    }
}

void QuickToolButtons::setVisible(bool on)
{
    for (QToolButton* button : std::as_const(list)) {
        if (button)
            button->setVisible(on);
    }
}

namespace {

// Three above the side letter, three below, a 32-pixel gap for the letter between them.
QPoint slotPlace(const QWidget* view, int i)
{
    return QPoint(view->width() - 38, view->height() / 2 + 34 * i - (i < 3 ? 114 : 86));
}

} // namespace

void QuickToolButtons::place()
{
    for (int i = 0; i < list.size(); ++i) {
        QToolButton* button = list.at(i);
        if (!button)
            continue;
        button->move(slotPlace(view, i));
        button->raise();
    }
}

QRect QuickToolButtons::area() const
{
    QRect out;
    for (int i = 0; i < list.size(); ++i)
        if (const QToolButton* button = list.at(i); button && !button->isHidden())
            out |= QRect(slotPlace(view, i), button->size());
    return out;
}
