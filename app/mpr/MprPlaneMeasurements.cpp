// The plane viewport's side of the measurement engine: tool numbers, removal notices, the
// exchange records, the summary handed to the planning sheet, and the owner's ROI statistics.
#include "mpr/MprPlaneMeasurements.h"

#include "mpr/MprViewportSeam.h"
#include "render/ContourSpline.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementTools.h"

#include <QGraphicsSimpleTextItem>
#include <QLineF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mprmodes {

MeasurementMode engineMode(MprMeasurementMode mode)
{
    switch (mode) {
    case Ruler:
        return MeasureDistance;
    case VesselDiameter:
        return MeasureVesselDiameter;
    case StenosisDiameter:
        return MeasureStenosisDiameter;
    case StenosisArea:
        return MeasureStenosisArea;
    case Angle:
        return MeasureAngle;
    case RoiHu:
        return MeasureRoiEllipse;
    case Freehand:
        return MeasureFreehandDraw;
    case TextLabel:
        return MeasureText;
    case Arrow:
        return MeasureArrow;
    case Polygon:
        return MeasurePolygon;
    case SmoothContour:
        return MeasureSmoothContour;
    case EllipseArea:
        return MeasureEllipseArea;
    default:
        return MeasurePan;
    }
}

int planeType(MeasurementMode mode)
{
    switch (mode) {
    case MeasureDistance: return Ruler;
    case MeasureAngle: return Angle;
    case MeasureRoiEllipse: return RoiHu;
    case MeasureFreehandDraw: return Freehand;
    case MeasureText: return TextLabel;
    case MeasureArrow: return Arrow;
    case MeasurePolygon: return Polygon;
    case MeasureSmoothContour: return SmoothContour;
    case MeasureEllipseArea: return EllipseArea;
    case MeasureVesselDiameter: return VesselDiameter;
    case MeasureStenosisDiameter: return StenosisDiameter;
    case MeasureStenosisArea: return StenosisArea;
    default: return -1;
    }
}

MeasurementMode engineModeOfType(int type)
{
    return engineMode(MprMeasurementMode(type));
}

} // namespace mprmodes

namespace {

const void* recordId(const PanelMeasurement& m)
{
    if (m.label)
        return m.label;
    if (!m.items.isEmpty())
        return m.items.first();
    return m.handles.isEmpty() ? nullptr : m.handles.first();
}

bool exchangeable(int type)
{
    return type == Ruler || type == VesselDiameter || type == Angle || type == RoiHu || type == Arrow
           || type == EllipseArea;
}

} // namespace

std::optional<QString> MprPlaneMeasurements::Seam::planeRegionText(const QRectF& rect, int index)
{
    if (!m.m_roiProvider)
        return QStringLiteral("HU недоступно");
    // The provider may arm the next ROI's colour: a new ROI (still in the tool's colour) keeps the
    // colour armed when it was drawn; one already coloured keeps its own when its grips move.
    const QList<PanelMeasurement>& records = m.m_engine->records();
    if (m.m_roiColor.isValid() && index >= 0 && index < records.size()
        && records.at(index).color == measureitems::modeColour(records.at(index).mode))
        m.m_freshRoiColours.append({recordId(records.at(index)), m.m_roiColor});
    return m.m_roiProvider(m.m_slice, rect, index);
}

MprPlaneMeasurements::MprPlaneMeasurements(MprViewportWidget& owner, MprPlanePicture& picture,
                                           std::function<void(int)> removed)
    : m_owner(owner), m_picture(picture), m_removed(std::move(removed))
{
    m_seam = std::make_unique<Seam>(*this);
    m_engine = std::make_unique<MeasurementController>(picture.scene(), m_seam.get());
    // Grips and labels first, then polygons, then drawing: the panel's own order.
    // The plane moves whole measurements by their outline.
    m_editTool = static_cast<EditTool*>(m_engine->addTool(std::make_unique<EditTool>(*m_engine, true)));
    m_engine->addTool(std::make_unique<PolygonTool>(*m_engine));
    m_engine->addTool(std::make_unique<DragDrawTool>(*m_engine));
    m_engine->setMode(mprmodes::engineMode(Crosshair));
}

// The engine's items belong to the scene; the engine goes before the scene, with its owner.
MprPlaneMeasurements::~MprPlaneMeasurements() = default;

void MprPlaneMeasurements::setSlice(int index)
{
    if (index == m_slice)
        return;
    keepShownPlane();
    m_shownPlane = ImageSlicePlane();
    m_slice = index;
    m_engine->followSlice(sliceKey());
}

void MprPlaneMeasurements::setGrid(int grid)
{
    if (grid == m_grid)
        return;
    keepShownPlane();
    m_shownPlane = ImageSlicePlane();
    m_grid = grid;
    m_engine->followSlice(sliceKey());
}

void MprPlaneMeasurements::reportRemovals()
{
    QList<const void*> now;
    for (const PanelMeasurement& m : m_engine->records())
        now << recordId(m);
    // Finished ROIs take their armed colour (the engine refuses to recolour the one being drawn).
    for (const auto& [id, colour] : std::as_const(m_freshRoiColours)) {
        const int i = int(now.indexOf(id));
        if (i >= 0 && i != m_engine->activeIndex())
            m_engine->retag(i, m_engine->records().at(i).tag, colour);
    }
    m_freshRoiColours.clear();
    for (int i = int(m_knownRecords.size()) - 1; i >= 0; --i) {
        if (!now.contains(m_knownRecords.at(i)))
            m_removed(i);
    }
    m_knownRecords = now;
    // A new record may come to hold a removed one's item address.
    for (auto it = m_recordPlanes.begin(); it != m_recordPlanes.end();)
        it = now.contains(it.key()) ? std::next(it) : m_recordPlanes.erase(it);
}

void MprPlaneMeasurements::keepShownPlane()
{
    if (!m_shownPlane.valid)
        return;
    for (const PanelMeasurement& m : m_engine->records()) {
        const void* id = recordId(m);
        if (id && m.sliceIndex == sliceKey() && !m_recordPlanes.contains(id))
            m_recordPlanes.insert(id, m_shownPlane);
    }
}

void MprPlaneMeasurements::setPlaneGeometry(const ImageSlicePlane& plane)
{
    // What was drawn before the picture moved within the same slice key lies where it was drawn.
    keepShownPlane();
    m_shownPlane = plane;
}

ImageSlicePlane MprPlaneMeasurements::planeOf(int index)
{
    keepShownPlane();
    const QList<PanelMeasurement>& records = m_engine->records();
    if (index < 0 || index >= records.size())
        return {};
    return m_recordPlanes.value(recordId(records.at(index)));
}

int MprPlaneMeasurements::restore(int key, const measurementexchange::RestoredRecord& record,
                                  const ImageSlicePlane& plane)
{
    const int index = m_engine->restoreRecord(key, record);
    if (index < 0)
        return -1;
    if (const void* id = recordId(m_engine->records().at(index)))
        m_recordPlanes.insert(id, plane);
    reportRemovals();
    return index;
}

void MprPlaneMeasurements::setMode(MprMeasurementMode mode)
{
    m_engine->select(-1);
    m_engine->setMode(mprmodes::engineMode(mode));
    reportRemovals();
}

void MprPlaneMeasurements::clear()
{
    for (int i = m_engine->count() - 1; i >= 0; --i)
        m_engine->remove(i);
    m_engine->setActive(-1);
    reportRemovals();
}

void MprPlaneMeasurements::remove(int index)
{
    m_engine->remove(index);
    reportRemovals();
}

QStringList MprPlaneMeasurements::texts() const
{
    QStringList texts;
    for (const PanelMeasurement& m : m_engine->records())
        texts << (m.label ? m.label->text() : QString());
    return texts;
}

void MprPlaneMeasurements::setText(int index, const QString& text)
{
    const QList<PanelMeasurement>& records = m_engine->records();
    if (index >= 0 && index < records.size() && records.at(index).label)
        records.at(index).label->setText(text);
}

QList<MprPlaneMeasurements::Record> MprPlaneMeasurements::exportRecords() const
{
    QList<Record> out;
    for (const PanelMeasurement& m : m_engine->records()) {
        const int type = mprmodes::planeType(m.mode);
        // Only the orthogonal grid has slice numbers another session can find again.
        if (!exchangeable(type) || m.sliceIndex < -mprmodes::kGridHalf || m.sliceIndex >= mprmodes::kGridHalf)
            continue;
        Record record;
        record.type = type;
        record.sliceIndex = m.sliceIndex;
        record.points = m.points;
        record.labelOffsetX = m.labelOffset.x();
        record.labelOffsetY = m.labelOffset.y();
        out << record;
    }
    return out;
}

void MprPlaneMeasurements::importRecords(const QList<Record>& records, MprMeasurementMode mode)
{
    const int keepSelected = m_engine->selectedIndex();
    const int keepSlice = m_slice, keepGrid = m_grid;
    // Each record is drawn by the engine's own steps, so an imported line is made exactly as a
    // drawn one; the selection is given back afterwards.
    for (const Record& r : records) {
        if (!exchangeable(r.type) || r.points.size() < 2 || (r.type == Angle && r.points.size() < 3))
            continue;
        m_grid = 0;
        m_slice = r.sliceIndex;
        m_engine->setMode(mprmodes::engineModeOfType(r.type));
        m_engine->begin(r.points[0]);
        QPointF end = r.points[1];
        if (r.type == VesselDiameter)
            end = m_owner.vesselDiameterVertical ? QPointF(r.points[0].x(), end.y()) : QPointF(end.x(), r.points[0].y());
        m_engine->update(end);
        m_engine->finish(end);
        if (r.type == Angle) {
            m_engine->begin(r.points[2]);
            m_engine->update(r.points[2]);
            m_engine->finish(r.points[2]);
        }
        const int index = m_engine->count() - 1;
        m_engine->moveLabel(index, QPointF(r.labelOffsetX, r.labelOffsetY));
    }
    m_slice = keepSlice;
    m_grid = keepGrid;
    m_engine->setMode(mprmodes::engineMode(mode));
    m_engine->select(-1);
    m_engine->followSlice(sliceKey());
    m_engine->select(keepSelected);
    reportRemovals();
}

std::optional<MprPlaneMeasurements::Geometry> MprPlaneMeasurements::activeInfo() const
{
    const QList<PanelMeasurement>& list = m_engine->records();
    int index = m_engine->selectedIndex();
    if (index < 0 || index >= list.size()) {
        index = -1;
        for (int i = int(list.size()) - 1; i >= 0; --i) {
            if (list.at(i).sliceIndex == sliceKey() && i != m_engine->activeIndex()) {
                index = i;
                break;
            }
        }
    }
    if (index < 0)
        return std::nullopt;
    const PanelMeasurement& m = list.at(index);
    const QList<QPointF>& p = m.points;
    // Points in millimetres, each axis with its own spacing.
    const measuregeom::PixelScale scale = m_picture.pixelScale();
    const QList<QPointF> q = measuregeom::physical(p, scale);
    Geometry g;
    g.type = mprmodes::planeType(m.mode);
    switch (m.mode) {
    case MeasureDistance:
    case MeasureVesselDiameter:
    case MeasureStenosisDiameter:
        if (p.size() < 2)
            return std::nullopt;
        g.lengthMm = QLineF(q[0], q[1]).length();
        return g;
    case MeasureAngle:
        if (p.size() < 3)
            return std::nullopt;
        g.angleDeg = measuregeom::angleBetweenDegrees(q[0], q[1], q[0], q[2]);
        return g;
    case MeasurePolygon:
        if (p.size() < 3)
            return std::nullopt;
        polygonMetrics(q, 1.0, g);
        return g;
    case MeasureSmoothContour:
    case MeasureStenosisArea: {
        if (p.size() < 3)
            return std::nullopt;
        const QList<QPolygonF> polygons = smoothClosedPath(p).toSubpathPolygons();
        if (polygons.isEmpty())
            return std::nullopt;
        polygonMetrics(measuregeom::physical(QList<QPointF>(polygons.first().begin(), polygons.first().end()), scale), 1.0, g);
        return g;
    }
    case MeasureEllipseArea: {
        if (p.size() < 2)
            return std::nullopt;
        const QRectF r = QRectF(p[0], p[1]).normalized();
        const double a = r.width() / 2 * scale.x, b = r.height() / 2 * scale.y;
        g.areaMm2 = M_PI * a * b;
        const double k = 3 * (a - b) * (a - b) / std::max((a + b) * (a + b), 1e-9);
        g.perimeterMm = M_PI * (a + b) * (1 + k / (10 + std::sqrt(4 - k)));
        g.maxDiameterMm = 2 * std::max(a, b);
        g.minDiameterMm = 2 * std::min(a, b);
        return g;
    }
    default:
        return std::nullopt;
    }
}

void MprPlaneMeasurements::polygonMetrics(const QList<QPointF>& vertices, double s, Geometry& out)
{
    const int n = int(vertices.size());
    if (n < 3)
        return;
    const measuregeom::AreaPerimeter ap = measuregeom::polygonAreaPerimeter(vertices);
    out.areaMm2 = ap.area * s * s;
    out.perimeterMm = ap.perimeter * s;
    double widest = 0.0, narrowest = std::numeric_limits<double>::max();
    for (int degree = 0; degree < 180; ++degree) {
        const double t = degree * M_PI / 180.0;
        double lo = std::numeric_limits<double>::max(), hi = -lo;
        for (const QPointF& p : vertices) {
            const double proj = p.x() * std::cos(t) + p.y() * std::sin(t);
            lo = std::min(lo, proj);
            hi = std::max(hi, proj);
        }
        widest = std::max(widest, hi - lo);
        narrowest = std::min(narrowest, hi - lo);
    }
    out.maxDiameterMm = widest * s;
    out.minDiameterMm = narrowest * s;
}

QPainterPath MprPlaneMeasurements::smoothClosedPath(const QList<QPointF>& vertices)
{
    const int n = int(vertices.size());
    if (n <= 2)
        return QPainterPath();
    return render::catmullRomPath(vertices, true);
}
