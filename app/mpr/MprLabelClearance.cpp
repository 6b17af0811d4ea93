// Passive labels of the plane viewport: they take no press, and each ROI label is laid beside its
// ROI where it covers no other record of the slice. Labels keep their screen size whatever the
// zoom, so the places are worked out in viewport pixels and handed back as image offsets.
#include "mpr/MprPlaneMeasurements.h"

#include "mpr/MprPlanePicture.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementTools.h"

#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr double kGap = 3.0;            // viewport pixels between an ROI's box and its label
constexpr double kRecordWeight = 4.0;   // covering another record is worse than touching a label
constexpr double kOutsideWeight = 2.0;  // a label pushed off the view cannot be read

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

void MprPlaneMeasurements::setLabelsPassive(bool passive)
{
    m_labelsPassive = passive;
    if (m_editTool)
        m_editTool->setLabelsGrab(!passive);
    keepLabelsClear();
}

void MprPlaneMeasurements::setEditedByOutlineOnly(bool on)
{
    setLabelsPassive(on);
    if (m_editTool)
        m_editTool->setInteriorsGrab(!on);
}

void MprPlaneMeasurements::keepLabelsClear()
{
    if (!m_labelsPassive || !m_picture.hasPicture())
        return;
    const QTransform toView = m_picture.view()->viewportTransform();
    bool invertible = false;
    const QTransform toImage = toView.inverted(&invertible);
    if (!invertible)
        return;
    const int slice = sliceKey();
    const QList<PanelMeasurement>& records = m_engine->records();
    QList<QPair<int, QRectF>> boxes; // every record of the slice, on screen
    for (int i = 0; i < records.size(); ++i) {
        const PanelMeasurement& m = records.at(i);
        if (m.sliceIndex == slice && m.points.size() >= 2)
            boxes.append({i, toView.mapRect(recordBox(m))});
    }
    const QRectF screen = QRectF(m_picture.view()->viewport()->rect());
    QList<QRectF> taken; // labels laid out so far, and those of records that are not ROIs
    for (const PanelMeasurement& m : records) {
        if (m.sliceIndex == slice && m.mode != MeasureRoiEllipse && m.label && m.label->isVisible())
            taken.append(QRectF(toView.map(m.label->pos()), m.label->boundingRect().size()));
    }
    for (const auto& [index, box] : std::as_const(boxes)) {
        const PanelMeasurement& m = records.at(index);
        if (m.mode != MeasureRoiEllipse || !m.label || !m.label->isVisible() || m.hideLabel)
            continue;
        const QSizeF size = m.label->boundingRect().size();
        const double w = size.width(), h = size.height();
        // Above, below, right, left, then the right-aligned variants, and last where the
        // engine lays it by itself (over the ROI's own corner).
        const std::array<QPointF, 7> places = {
            QPointF(box.left(), box.top() - h - kGap),   QPointF(box.left(), box.bottom() + kGap),
            QPointF(box.right() + kGap, box.center().y() - h / 2), QPointF(box.left() - w - kGap, box.center().y() - h / 2),
            QPointF(box.right() - w, box.top() - h - kGap), QPointF(box.right() - w, box.bottom() + kGap),
            box.topLeft()};
        QRectF best;
        double bestScore = std::numeric_limits<double>::max();
        for (const QPointF& place : places) {
            const QRectF label(place, size);
            double score = kOutsideWeight * (w * h - overlap(label, screen));
            for (const auto& [other, otherBox] : std::as_const(boxes))
                if (other != index)
                    score += kRecordWeight * overlap(label, otherBox.adjusted(-1, -1, 1, 1));
            for (const QRectF& t : std::as_const(taken))
                score += overlap(label, t);
            if (score < bestScore) {
                bestScore = score;
                best = label;
            }
            if (score <= 0.0)
                break;
        }
        taken.append(best);
        const QPointF offset = toImage.map(best.topLeft()) - QRectF(m.points[0], m.points[1]).normalized().topLeft();
        if ((offset - m.labelOffset).manhattanLength() > 1e-3)
            m_engine->moveLabel(index, offset);
    }
}
