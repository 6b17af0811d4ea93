// Which record, grip or label lies under a press. Grab areas are in screen pixels so that they
// stay the same size at every zoom; the records are searched linearly, oldest first.
#include "viewport/MeasurementHitTest.h"

#include "viewport/MeasurementController.h"

#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsSimpleTextItem>
#include <QLineF>
#include <QRectF>

#include <cmath>

namespace {

constexpr int kHandleReach = 10;     // viewport pixels, Manhattan
constexpr double kOutlineReach = 6.0; // viewport pixels

} // namespace

namespace measurehit {

int handleAt(const MeasurementController& records, const QPointF& p)
{
    const MeasurementView* host = records.view();
    const QList<PanelMeasurement>& measurements = records.records();
    const int selected = records.selectedIndex();
    const int slice = host->currentSlice();
    if (selected < 0 || measurements.at(selected).sliceIndex != slice)
        return -1;
    const QPoint at = host->imageToView(p).toPoint();
    const PanelMeasurement& m = measurements.at(selected);
    for (int i = 0; i < m.handles.size(); ++i) {
        if ((host->imageToView(m.handles.at(i)->pos()).toPoint() - at).manhattanLength() <= kHandleReach)
            return i;
    }
    return -1;
}

int labelAt(const MeasurementController& records, const QPointF& p)
{
    const MeasurementView* host = records.view();
    const QList<PanelMeasurement>& measurements = records.records();
    const int slice = host->currentSlice();
    const QPoint at = host->imageToView(p).toPoint();
    for (int i = 0; i < measurements.size(); ++i) {
        const PanelMeasurement& m = measurements.at(i);
        if (m.sliceIndex != slice || !m.label || !m.label->isVisible() || measureitems::labelHidden(m.label))
            continue;
        // Labels keep their screen size, so their rectangle is in viewport pixels.
        const QRectF box(host->imageToView(m.label->pos()).toPoint(), m.label->boundingRect().size());
        if (box.contains(at))
            return i;
    }
    return -1;
}

int recordAt(const MeasurementController& records, const QPointF& p, bool interiors)
{
    const MeasurementView* host = records.view();
    const QList<PanelMeasurement>& measurements = records.records();
    const double scale = host->viewScale();
    const double t = scale > 0.0 ? kOutlineReach / scale : kOutlineReach;
    const auto near = [&](const QPointF& a, const QPointF& b) { return measuregeom::distancePointToSegment(p, a, b) <= t; };
    const int slice = host->currentSlice();
    for (int i = 0; i < measurements.size(); ++i) {
        const PanelMeasurement& m = measurements.at(i);
        const QList<QPointF>& q = m.points;
        if (m.sliceIndex != slice || (q.size() < 2 && m.mode != MeasureReportPoints))
            continue;
        bool hit = false;
        switch (m.mode) {
        case MeasureDistance:
        case MeasureArrow:
        case MeasureVesselDiameter:
        case MeasureStenosisDiameter:
            hit = near(q[0], q[1]);
            break;
        case MeasureAngle:
            hit = q.size() >= 3 && (near(q[0], q[1]) || near(q[0], q[2]));
            break;
        case MeasureRoiEllipse:
        case MeasureEllipseArea: {
            // The whole interior counts, or only a band along the outline.
            const QRectF r = QRectF(q[0], q[1]).normalized();
            const double a = r.width() / 2.0;
            const double b = r.height() / 2.0;
            if (a > 0.0 && b > 0.0) {
                const double dx = (p.x() - r.center().x()) / a;
                const double dy = (p.y() - r.center().y()) / b;
                const double k = std::sqrt(dx * dx + dy * dy);
                if (interiors) {
                    hit = k <= 1.0;
                } else {
                    // Along the ray from the centre: the outline lies at 1/k of the distance.
                    const double away = QLineF(r.center(), p).length();
                    hit = k > 0.0 ? std::abs(k - 1.0) * away / k <= t : std::min(a, b) <= t;
                }
            }
            break;
        }
        case MeasureFreehandDraw:
            for (int k = 0; k + 1 < q.size() && !hit; ++k)
                hit = near(q[k], q[k + 1]);
            break;
        case MeasurePolygon:
        case MeasureSmoothContour:
        case MeasureStenosisArea:
            for (int k = 0; k < q.size() && !hit; ++k)
                hit = near(q[k], q[(k + 1) % q.size()]);
            break;
        case MeasureCobb:
        case MeasureBidirectional:
            hit = near(q[0], q[1]) || (q.size() >= 4 && near(q[2], q[3]));
            break;
        case MeasureReportPoints:
            for (const QPointF& point : q)
                hit = hit || QLineF(point, p).length() <= t;
            break;
        default:
            break; // a text is picked by its label; a freehand ROI only by its label too
        }
        if (hit)
            return i;
    }
    return -1;
}

} // namespace measurehit
