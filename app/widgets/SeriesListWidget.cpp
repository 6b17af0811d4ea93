#include "widgets/SeriesListWidget.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

SeriesListWidget::SeriesListWidget(QWidget* parent)
    : QListWidget(parent)
{
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
}

QString SeriesListWidget::seriesMimeType()
{
    return QStringLiteral("application/x-dicom-series-uid");
}

void SeriesListWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    dragArmed = event->button() == Qt::LeftButton && itemAt(pos) != nullptr;
    if (dragArmed)
        pressPos = pos;
    QListWidget::mousePressEvent(event);
}

void SeriesListWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!dragArmed || !(event->buttons() & Qt::LeftButton)
        || (pos - pressPos).manhattanLength() < QApplication::startDragDistance()) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    dragArmed = false;
    QListWidgetItem* item = itemAt(pressPos);
    const QString uid = item ? item->data(Qt::UserRole).toString() : QString();
    if (uid.isEmpty()) { // nothing under the press, or a study header
        QListWidget::mouseMoveEvent(event);
        return;
    }
    auto* mime = new QMimeData;
    mime->setData(seriesMimeType(), uid.toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    if (!item->icon().isNull())
        drag->setPixmap(item->icon().pixmap(64, 64));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
