#include "viewport/LabelClearance.h"

#include "viewport/MeasurementController.h"

#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QVariant>
#include <QTransform>

#include <limits>

namespace labelclearance {

namespace {

// Set on a label keepInside moved: the position it gave it, and the engine's.
constexpr int kMovedTo = 0x4c43;
constexpr int kLaidAt = 0x4c44;

constexpr double kGap = 3.0;           // viewport pixels between an outline's box and its label
constexpr double kRecordWeight = 4.0;  // covering another outline is worse than touching a label
constexpr double kOutsideWeight = 2.0; // a label pushed off the view cannot be read
constexpr double kLabelWeight = 2.0;   // nor can two labels over each other
constexpr int kFurtherRows = 3;

double overlap(const QRectF& a, const QRectF& b)
{
    const QRectF i = a.intersected(b);
    return i.isEmpty() ? 0.0 : i.width() * i.height();
}

QRectF recordBox(const PanelMeasurement& m)
{
    double left = m.points.first().x(), right = left, top = m.points.first().y(), bottom = top;
    for (const QPointF& p : m.points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace

void keepClear(MeasurementController& engine, const QGraphicsView& view, int slice,
               const std::function<bool(MeasurementMode)>& placed, const QList<QRectF>& taken)
{
    const QTransform toView = view.viewportTransform();
    bool invertible = false;
    const QTransform toImage = toView.inverted(&invertible);
    if (!invertible)
        return;
    const QList<PanelMeasurement>& records = engine.records();
    QList<QPair<int, QRectF>> boxes; // every record of the slice, on screen
    for (int i = 0; i < records.size(); ++i) {
        const PanelMeasurement& m = records.at(i);
        if (m.sliceIndex == slice && m.points.size() >= 2)
            boxes.append({i, toView.mapRect(recordBox(m))});
    }
    const QRectF screen = QRectF(view.viewport()->rect());
    QList<QRectF> labels = taken; // labels laid out so far, those not laid here, and the caller's
    for (const PanelMeasurement& m : records)
        if (m.sliceIndex == slice && !placed(m.mode) && m.label && m.label->isVisible())
            labels.append(QRectF(toView.map(m.label->pos()), m.label->boundingRect().size()));
    for (const auto& [index, box] : std::as_const(boxes)) {
        const PanelMeasurement& m = records.at(index);
        if (!placed(m.mode) || !m.label || !m.label->isVisible() || m.hideLabel)
            continue;
        const QSizeF size = m.label->boundingRect().size();
        const double w = size.width(), h = size.height();
        // Above, below, right, left, the right-aligned variants, then rows further off above and
        // below (outlines in a row leave the near rows to their neighbours' labels), and last the
        // outline's own corner, where the engine lays it.
        QList<QPointF> places = {
            QPointF(box.left(), box.top() - h - kGap),   QPointF(box.left(), box.bottom() + kGap),
            QPointF(box.right() + kGap, box.center().y() - h / 2), QPointF(box.left() - w - kGap, box.center().y() - h / 2),
            QPointF(box.right() - w, box.top() - h - kGap), QPointF(box.right() - w, box.bottom() + kGap)};
        for (int row = 1; row <= kFurtherRows; ++row)
            for (const double x : {box.left(), box.right() - w}) {
                places.append(QPointF(x, box.top() - (row + 1) * (h + kGap)));
                places.append(QPointF(x, box.bottom() + kGap + row * (h + kGap)));
            }
        places.append(box.topLeft());
        QRectF best;
        double bestScore = std::numeric_limits<double>::max();
        for (const QPointF& place : places) {
            const QRectF label(place, size);
            double score = kOutsideWeight * (w * h - overlap(label, screen));
            for (const auto& [other, otherBox] : std::as_const(boxes))
                if (other != index)
                    score += kRecordWeight * overlap(label, otherBox.adjusted(-1, -1, 1, 1));
            for (const QRectF& t : std::as_const(labels))
                score += kLabelWeight * overlap(label, t.adjusted(-1, -1, 1, 1));
            if (score < bestScore) {
                bestScore = score;
                best = label;
            }
            if (score <= 0.0)
                break;
        }
        labels.append(best);
        // The label stands at its anchor plus its offset; the anchor is where the engine lays it.
        const QPointF anchor = laidPosition(*m.label) - m.labelOffset;
        const QPointF offset = toImage.map(best.topLeft()) - anchor;
        if ((offset - m.labelOffset).manhattanLength() > 1e-3)
            engine.moveLabel(index, offset);
    }
}

QPointF laidPosition(const QGraphicsItem& label)
{
    const QVariant moved = label.data(kMovedTo);
    return moved.isValid() && moved.toPointF() == label.pos() ? label.data(kLaidAt).toPointF() : label.pos();
}

void keepInside(QGraphicsItem& label, const QGraphicsView& view)
{
    const QPointF laid = laidPosition(label);
    const QRectF area = QRectF(view.viewport()->rect()).adjusted(2, 2, -2, -2);
    const QSizeF size = label.boundingRect().size();
    const QTransform toView = view.viewportTransform();
    bool invertible = false;
    const QTransform toScene = toView.inverted(&invertible);
    if (!invertible)
        return;
    const QPointF at = toView.map(laid);
    QPointF shifted = at;
    // The right and bottom edges first: a label larger than the view keeps its start in view.
    if (shifted.x() + size.width() > area.right())
        shifted.setX(area.right() - size.width());
    if (shifted.y() + size.height() > area.bottom())
        shifted.setY(area.bottom() - size.height());
    shifted.setX(std::max(shifted.x(), area.left()));
    shifted.setY(std::max(shifted.y(), area.top()));
    const QPointF target = shifted == at ? laid : laid + toScene.map(shifted) - toScene.map(at);
    if (target == laid) {
        label.setData(kMovedTo, QVariant());
        if (label.pos() != laid)
            label.setPos(laid);
        return;
    }
    label.setData(kLaidAt, laid);
    label.setData(kMovedTo, target);
    if (label.pos() != target)
        label.setPos(target);
}

} // namespace labelclearance
