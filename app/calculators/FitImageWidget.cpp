/*
 * Draws a picture fitted to the widget and, on a page, opens a second instance of the same class
 * in a maximised dialog. The clickable flag picks the role: it decides the layout behaviour and
 * what a left click does. Painting goes through a cached scaled copy, which setPixmap drops before
 * passing the new picture on to the open enlarged view.
 */
#include "calculators/FitImageWidget.h"

#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

FitImageWidget::FitImageWidget(const QPixmap& pixmap, bool clickable, QWidget* parent)
    : QWidget(parent)
    , pixmap(pixmap)
    , clickable(clickable)
{
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (clickable) {
        setToolTip(QStringLiteral("Нажмите, чтобы открыть схему крупно"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMaximumHeight(460);
    }
}

FitImageWidget::~FitImageWidget() = default;

QSize FitImageWidget::sizeHint() const { return QSize(800, heightForWidth(800)); }

int FitImageWidget::heightForWidth(int width) const
{
    if (pixmap.isNull() || pixmap.width() == 0)
        return 0;
    // Multiplied in 64 bits so that large sizes cannot overflow int; a 1600 x 1200 picture at
    // width 800 gives 600.
    return int(qint64(width) * pixmap.height() / pixmap.width());
}

bool FitImageWidget::hasHeightForWidth() const { return clickable; }

void FitImageWidget::setPixmap(const QPixmap& picture)
{
    pixmap = picture;
    // The cache is checked by size alone, so without this a new picture of equal proportions would
    // leave the old one on screen.
    scaled = QPixmap();
    updateGeometry();
    update();
    // The QPointer turns null once the dialog has deleted its view.
    if (enlarged)
        enlarged->setPixmap(picture);
}

void FitImageWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (clickable) {
        openEnlarged();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(window()))
        dialog->accept();
}

void FitImageWidget::openEnlarged()
{
    // Window-modal and shown without a local event loop: the click handler returns at once and
    // the dialog deletes itself when closed.
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Бронхолёгочные сегменты"));
    dialog->setStyleSheet(QStringLiteral("QDialog { background: #0f1720; }"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(6, 6, 6, 6);
    enlarged = new FitImageWidget(pixmap, false, dialog);
    layout->addWidget(enlarged);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowMaximizeButtonHint);
    dialog->setModal(true);
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->showMaximized();
}

void FitImageWidget::paintEvent(QPaintEvent*)
{
    if (pixmap.isNull())
        return;
    const QSize target = pixmap.size().scaled(size(), Qt::KeepAspectRatio);
    if (target.isEmpty())
        return;
    // Target already has the right proportions, so the aspect is ignored here to hit that size
    // exactly; a rounding difference would fail the comparison and rescale at each repaint.
    if (scaled.size() != target)
        scaled = pixmap.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Splits the spare space evenly: 1600 x 1200 in a 1000 x 600 widget is drawn at 800 x 600 from
    // (100, 0).
    const QPoint origin((width() - target.width()) / 2, (height() - target.height()) / 2);
    painter.drawPixmap(origin, scaled);
}
