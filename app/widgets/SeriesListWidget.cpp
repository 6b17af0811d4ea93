/*
 * Lists series rows and header rows, finds rows by the data stored in their roles, and starts
 * series drags by hand. A left press on a row arms a drag and remembers the position; a later move
 * past the platform's drag distance disarms it and runs the drag with the UID as its data.
 */
#include "widgets/SeriesListWidget.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

SeriesListWidget::SeriesListWidget(QWidget* parent)
    : QListWidget(parent)
{
    // The view's own drag support stays off, so that it cannot start a second drag beside the one
    // in mouseMoveEvent.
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

QString SeriesListWidget::textOf(const QListWidgetItem* item, Role role)
{
    return item ? item->data(role).toString() : QString();
}

QListWidgetItem* SeriesListWidget::itemOfSeries(const QString& uid) const
{
    // Header rows have an empty UID too, so an empty search would otherwise match one of them.
    if (uid.isEmpty())
        return nullptr;
    for (int i = 0; i < count(); ++i)
        if (seriesUidOf(item(i)) == uid)
            return item(i);
    return nullptr;
}

QListWidgetItem* SeriesListWidget::firstSeriesItem() const
{
    QListWidgetItem* first = nullptr;
    for (int i = 0; i < count(); ++i) {
        if (seriesUidOf(item(i)).isEmpty())
            continue;
        if (textOf(item(i), ObjectKindRole).isEmpty())
            return item(i);
        // Remembers the first series of another kind as a fallback, returned only if the loop
        // finds no image series.
        if (!first)
            first = item(i);
    }
    return first;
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
    // Distance is horizontal plus vertical travel: with a threshold of 10, a move of 6 across and
    // 4 down is enough.
    if (!dragArmed || !(event->buttons() & Qt::LeftButton)
        || (pos - pressPos).manhattanLength() < QApplication::startDragDistance()) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    // Cleared before exec(), which blocks until the drop, so one press starts at most one drag.
    dragArmed = false;
    // Looks under the press, not the current position, as the pointer may already be over another
    // row.
    QListWidgetItem* item = itemAt(pressPos);
    const QString uid = seriesUidOf(item);
    if (uid.isEmpty()) { // nothing under the press, or a study header
        QListWidget::mouseMoveEvent(event);
        return;
    }
    auto* mime = new QMimeData;
    mime->setData(seriesMimeType(), uid.toUtf8());
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data.
    drag->setMimeData(mime);
    if (!item->icon().isNull())
        drag->setPixmap(item->icon().pixmap(64, 64));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
