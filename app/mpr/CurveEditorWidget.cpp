/*
 * Edits a curve of physical points over one slice of a volume, seen from the front, the side or
 * axially. A new volume, mode, slice or window goes through rebuildScene, which starts a
 * background cut of the picture and at once redraws handles, curve, offset line and cursor. Edits
 * run the other way: the view and the handles pass scene positions, which become physical points
 * in m_points, and signals report drafts during a drag and a final state after it. Scene
 * coordinates are picture pixels, and the third coordinate, the depth, is a slice index along the
 * view's normal.
 */
#include "mpr/CurveEditorWidget.h"

#include "mpr/CurveEditorItems.h"
#include "render/FusionRenderer.h"
#include "services/jobs.h"

#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPen>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Half thickness of the shown slab. Handles and curve lines use the same value, so a point and the
// line through it appear together.
constexpr double kSlabHalfMm = 3.0;
constexpr int kMaxUndo = 50;

QPen pathPen(const QColor& colour, double width, bool cosmetic)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(cosmetic);
    return pen;
}

QGraphicsPathItem* addPath(QGraphicsScene* scene, const QPen& pen, double z)
{
    auto* item = scene->addPath(QPainterPath(), pen);
    item->setZValue(z);
    return item;
}

double dist(const CurveEditorWidget::Point& a, const CurveEditorWidget::Point& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

} // namespace

CurveEditorWidget::CurveEditorWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    m_modeRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_modeRow);
    row->setContentsMargins(4, 4, 4, 4);
    // The button's index doubles as the ViewMode value, so the modes have to stay numbered 0 to 2.
    for (int m = 0; m < 3; ++m) {
        auto* b = new QPushButton(modeName(ViewMode(m)), m_modeRow);
        b->setCheckable(true);
        b->setChecked(m == 0);
        m_modeButtons[m] = b;
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, m] {
            // A click on the button already checked would uncheck it; setting all three keeps
            // exactly one down. setChecked does not emit clicked, so this does not call itself.
            for (int o = 0; o < 3; ++o)
                m_modeButtons[o]->setChecked(o == m);
            setViewMode(ViewMode(m));
        });
    }
    row->addStretch();
    box->addWidget(m_modeRow);

    m_title = new QLabel(this);
    m_title->hide();
    m_title->setContentsMargins(6, 6, 6, 6);
    m_title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    box->addWidget(m_title);

    m_scene = new QGraphicsScene(this);
    m_pixmap = m_scene->addPixmap(QPixmap());
    m_pixmap->setTransformationMode(Qt::SmoothTransformation);
    m_pixmap->setZValue(0);
    m_outlineItem = addPath(m_scene, pathPen(QColor(0, 0, 0, 170), 5, true), 1);
    m_curveItem = addPath(m_scene, pathPen(QColor(255, 170, 0), 2, true), 2);
    QPen dash = pathPen(QColor(255, 0, 220), 2, true);
    dash.setStyle(Qt::DashLine);
    dash.setDashPattern({6, 4});
    m_offsetItem = addPath(m_scene, dash, 20);
    m_cursorItem = addPath(m_scene, pathPen(QColor(60, 255, 60), 2.5, false), 25);

    m_view = new CurveGraphicsView(m_scene, this, this);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    m_view->setDragMode(QGraphicsView::NoDrag);
    m_view->setBackgroundBrush(Qt::black);
    m_view->setMouseTracking(true);
    m_view->setToolTip(QStringLiteral(
        "Показаны только точки и участок кривой на этом срезе (±3 мм); кружок — где кривая пересекает срез.\n"
        "Зелёная точка — начало кривой, красная — конец.\n"
        "Перетаскивание точки — сдвинуть её, Shift+перетаскивание — сдвинуть всю кривую.\n"
        "Ctrl+клик у кривой — вставить точку, Ctrl+клик дальше — продлить кривую от ближайшего конца. Точка ставится на показанный срез.\n"
        "Ctrl+клик по точке — удалить её."));
    box->addWidget(m_view, 1);

    auto* sliceRow = new QHBoxLayout;
    sliceRow->setContentsMargins(4, 2, 4, 4);
    sliceRow->addWidget(new QLabel(QStringLiteral("Срез:"), this));
    m_slider = new QSlider(Qt::Horizontal, this);
    sliceRow->addWidget(m_slider, 1);
    m_counter = new QLabel(this);
    m_counter->setMinimumWidth(60);
    sliceRow->addWidget(m_counter);
    box->addLayout(sliceRow);
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        m_slice = v;
        rebuildScene();
    });
}

CurveEditorWidget::~CurveEditorWidget()
{
    // Without a share of the volume the job reads it through a pointer its owner may free next:
    // a cut not yet started is dropped, a running one (one slice) is waited for.
    m_cut.cancel();
    m_cut.waitForFinished();
}

QString CurveEditorWidget::modeName(ViewMode mode)
{
    switch (mode) {
    case Front:
        return QStringLiteral("Спереди");
    case Side:
        return QStringLiteral("Сбоку");
    default:
        return QStringLiteral("Аксиальный");
    }
}

int CurveEditorWidget::axisCount() const
{
    if (!volumeValid())
        return 0;
    const auto& g = m_volume->geometry;
    return m_mode == Front ? g.height : m_mode == Side ? g.width : g.depth;
}

// Millimetres between neighbouring slices of the current mode. Reads the volume without a check,
// so callers test volumeValid() first.
double CurveEditorWidget::slabSpacing() const
{
    const auto& sp = m_volume->geometry.spacing;
    return m_mode == Front ? sp[1] : m_mode == Side ? sp[0] : sp[2];
}

bool CurveEditorWidget::countsFromTheTop() const
{
    return m_mode == Axial && volumeValid() && m_volume->geometry.sliceDir[2] > 0.0;
}

void CurveEditorWidget::centreSlider()
{
    const int n = axisCount();
    {
        // Without the blocker, setRange and setValue would each rebuild the scene while the slider
        // is half set up. The callers rebuild once afterwards, and m_slice is set by hand below
        // because the slider's signal does not arrive.
        const QSignalBlocker block(m_slider);
        m_slider->setRange(0, std::max(n - 1, 0));
        m_slider->setValue((n - 1) / 2);
        // Axial slices are numbered from the top, as the viewer shows a series; the volume's
        // slices run up the patient, so the slider runs the other way round.
        m_slider->setInvertedAppearance(countsFromTheTop());
    }
    // 100 slices start at 49. With no slices, -1 / 2 truncates to 0.
    m_slice = (n - 1) / 2;
}

void CurveEditorWidget::setViewMode(ViewMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // The slice index of one mode means nothing along another axis, so the new mode starts in the
    // middle.
    if (volumeValid())
        centreSlider();
    rebuildScene();
}

void CurveEditorWidget::setModeSwitchVisible(bool visible)
{
    m_modeRow->setVisible(visible);
    m_title->setVisible(!visible);
    if (!visible)
        m_title->setText(modeName(m_mode));
}

void CurveEditorWidget::setVolumeAndPoints(std::shared_ptr<const render::FusionVolume> volume, const Points& points)
{
    // Taken before the move below empties `volume`.
    const render::FusionVolume* raw = volume.get();
    assignVolume(raw, std::move(volume), points);
}

// Takes no share: the caller keeps the volume alive until another one is set or the editor is
// destroyed.
void CurveEditorWidget::setVolumeAndPoints(const render::FusionVolume* volume, const Points& points)
{
    assignVolume(volume, nullptr, points);
}

void CurveEditorWidget::assignVolume(const render::FusionVolume* volume,
                                     std::shared_ptr<const render::FusionVolume> share, const Points& points)
{
    // A shared volume needs no wait, since the job holds its own share.
    if (volume != m_volume && !m_volumeShare) {
        // The job still reads the volume shown before.
        m_cut.cancel();
        m_cut.waitForFinished();
    }
    m_volumeShare = std::move(share);
    m_volume = volume;
    m_points = points;
    m_slice = -1;
    m_userZoom = false;
    // The snapshots hold points of the previous curve and must not be restored into this one.
    m_undo.clear();
    m_redo.clear();
    emit undoRedoAvailabilityChanged(false, false);
    if (volumeValid())
        centreSlider();
    rebuildScene();
}

// Replaces the window derived from the volume's value range. It stays in force when another volume
// is set.
void CurveEditorWidget::setWindow(double centre, double width)
{
    m_override = true;
    m_center = centre;
    m_width = width;
    if (volumeValid())
        rebuildScene();
}

// Takes positions changed elsewhere: no undo snapshot, no signal and no new cut. The handles are
// deleted and rebuilt, so do not call it while a handle is reporting its own move, as in a slot
// run directly by pointsChangedDraft.
void CurveEditorWidget::syncPointPositions(const Points& points)
{
    m_points = points;
    repositionHandles();
    updateOffsetIndicatorLine();
    updateCursorIndicatorPosition();
}

void CurveEditorWidget::setOffsetIndicator(const Points& points)
{
    m_offsetPoints = points;
    updateOffsetIndicatorLine();
}

void CurveEditorWidget::setDisplayCurve(const Points& points)
{
    m_displayCurve = points;
    updateCurveLine();
}

// Covers the whole value range: -1000 to 3000 gives centre 1000 and width 4000. A uniform volume
// gets width 1 instead of 0.
void CurveEditorWidget::fullWindow(double& centre, double& width) const
{
    centre = (m_volume->minValue + m_volume->maxValue) / 2.0;
    width = std::max(m_volume->maxValue - m_volume->minValue, 1.0);
}

void CurveEditorWidget::rebuildScene()
{
    if (!volumeValid())
        return;
    // The picture arrives later, when the cut is done; everything below is drawn at once for the
    // new slice.
    cutPicture();
    const int count = m_slider->maximum() + 1;
    // With 100 axial slices counted from the top, slider value 99 shows as 1 / 100 and value 0 as
    // 100 / 100.
    const int number = countsFromTheTop() ? count - m_slider->value() : m_slider->value() + 1;
    m_counter->setText(QStringLiteral("%1 / %2").arg(number).arg(count));
    repositionHandles();
    updateOffsetIndicatorLine();
    updateCursorIndicatorPosition();
}

// Keeps at most one cut in flight. Requests made meanwhile collapse into one flag, so fast paging
// skips the slices in between and ends on the last one.
void CurveEditorWidget::cutPicture()
{
    if (m_cut.isRunning()) {
        m_cutPending = true; // the newest slice is read when the running cut ends
        return;
    }
    m_cutPending = false;
    double c = m_center, w = m_width;
    if (!m_override)
        fullWindow(c, w);
    // The job works on copies, because the members may change while it runs. The captured share,
    // if there is one, keeps the volume alive until the job is done.
    const render::FusionVolume* volume = m_volume;
    const std::shared_ptr<const render::FusionVolume> share = m_volumeShare;
    const ViewMode mode = m_mode;
    const int slice = m_slice;
    m_cut = jobs::run(
        this,
        [volume, share, mode, slice, c, w] {
            return mode == Front  ? render::FusionRenderer::renderSliceAlongRow(*volume, c, w, slice)
                   : mode == Side ? render::FusionRenderer::renderSliceAlongColumn(*volume, c, w, slice)
                                  : render::FusionRenderer::renderAxialSlice(*volume, c, w, slice);
        },
        [this](const QImage& image) {
            // A newer request came in during this cut: its image is dropped and the current state
            // is cut instead.
            if (m_cutPending) {
                cutPicture();
                return;
            }
            showPicture(image);
        });
}

void CurveEditorWidget::showPicture(const QImage& image)
{
    m_pixmap->setPixmap(QPixmap::fromImage(image));
    m_scene->setSceneRect(m_pixmap->boundingRect());
    if (!m_userZoom)
        resetZoomToFit();
}

// Maps a physical point to picture pixels and a depth in slices; false without a volume or when
// the geometry cannot convert the point. The outputs are then not set, so callers must test the
// result.
bool CurveEditorWidget::physicalToScene(const Point& p, QPointF& scene, double& depth) const
{
    if (!volumeValid())
        return false;
    double x, y, z;
    if (!m_volume->geometry.physicalToVoxel(p[0], p[1], p[2], x, y, z))
        return false;
    // Front and side pictures have the last slice in their top row: with 100 slices, z = 99 lands
    // on row 0 and z = 0 on row 99.
    const double flip = m_volume->geometry.depth - 1 - z;
    switch (m_mode) {
    case Front:
        scene = QPointF(x, flip);
        depth = y;
        break;
    case Side:
        scene = QPointF(y, flip);
        depth = x;
        break;
    default:
        scene = QPointF(x, y);
        depth = z;
    }
    return true;
}

// Inverse of physicalToScene for the same mode: the depth fills the axis the picture lacks, and
// the row flip is undone. Any change to one mapping has to be made in the other.
CurveEditorWidget::Point CurveEditorWidget::sceneToPhysical(const QPointF& s, double depth) const
{
    if (!m_volume)
        return {0.0, 0.0, 0.0};
    const auto& g = m_volume->geometry;
    double i = s.x(), j = s.y(), k = depth;
    if (m_mode == Front) {
        j = depth;
        k = g.depth - 1 - s.y();
    } else if (m_mode == Side) {
        i = depth;
        j = s.x();
        k = g.depth - 1 - s.y();
    }
    Point p;
    g.voxelToPhysical(i, j, k, p[0], p[1], p[2]);
    return p;
}

// Rebuilds the handles from m_points and then redraws the curve. As it deletes the old handles, it
// must not be reached from within a handle's own event.
void CurveEditorWidget::repositionHandles()
{
    for (CurveHandleItem* h : std::as_const(m_handles)) {
        m_scene->removeItem(h);
        delete h;
    }
    m_handles.clear();
    m_depths.clear();
    if (!volumeValid())
        return;
    const double spacing = slabSpacing();
    for (int i = 0; i < m_points.size(); ++i) {
        QPointF s;
        double depth = 0.0;
        if (!physicalToScene(m_points[i], s, depth)) {
            // Keeps m_depths indexed like m_points, although this point gets no handle.
            m_depths.append(0.0);
            continue;
        }
        const QColor fill = i == 0 ? QColor(60, 220, 100)
                            : i == m_points.size() - 1 ? QColor(255, 80, 80)
                                                       : QColor(255, 200, 0);
        auto* h = new CurveHandleItem(i, this, fill);
        h->placeQuietly(s);
        m_depths.append(depth);
        // With 1.5 mm slices and slice 10 shown, a point at depth 11.8 is 2.7 mm away and visible;
        // one at 12.5 is 3.75 mm away and hidden.
        h->setVisible(std::abs(depth - m_slider->value()) * spacing <= kSlabHalfMm);
        m_scene->addItem(h);
        m_handles.append(h);
    }
    updateCurveLine();
}

// Cuts each segment down to the part inside the slab and joins the parts that meet, so the line is
// drawn without gaps at the points. With markCrossings, a circle is added where a segment passes
// through the shown slice itself.
QPainterPath CurveEditorWidget::slabClippedPath(const Points& points, bool markCrossings) const
{
    QPainterPath path;
    if (!volumeValid() || points.size() < 2)
        return path;
    const double s = m_slider->value();
    // The slab's half thickness in slices: 3 mm at 0.5 mm spacing is 6. The lower bound avoids a
    // division by zero.
    const double c = kSlabHalfMm / std::max(slabSpacing(), 1e-6);
    bool continuous = false;
    QPointF previousEnd;
    for (int i = 0; i + 1 < points.size(); ++i) {
        QPointF a, b;
        double da, db;
        if (!physicalToScene(points[i], a, da) || !physicalToScene(points[i + 1], b, db)) {
            continuous = false;
            continue;
        }
        const double g = da - s, o = db - s;
        double u = 0.0, t = 1.0;
        // The segment runs parallel to the slice, so the division below is impossible: it is
        // wholly inside or wholly outside.
        if (std::abs(o - g) < 1e-9) {
            if (std::abs(g) > c) {
                continuous = false;
                continue;
            }
        } else {
            // Segment parameters at the two slab faces. For slice 10, c = 3 and depths 5 to 15, g
            // = -5 and o = 5 give v = 0.2 and w = 0.8, so the middle 60 % is drawn. min and max
            // make it work for either direction of travel.
            const double v = (-c - g) / (o - g), w = (c - g) / (o - g);
            u = std::max(std::min(v, w), 0.0);
            t = std::min(std::max(v, w), 1.0);
            if (u >= t) {
                continuous = false;
                continue;
            }
        }
        const QPointF start = a + u * (b - a), end = a + t * (b - a);
        // Continues the current line if the previous segment was drawn to its very end and this
        // one starts there; otherwise a new subpath begins.
        if (!(continuous && u == 0.0 && (start - previousEnd).manhattanLength() < 1e-9))
            path.moveTo(start);
        path.lineTo(end);
        previousEnd = end;
        continuous = t >= 1.0;
        if (markCrossings && g != o && o * g <= 0) {
            const double f = g / (g - o);
            // f = 1 is left out, because a crossing at a shared point is f = 0 of the next segment
            // and would be marked twice.
            if (f >= 0 && f < 1) {
                path.addEllipse(a + f * (b - a), 3.0, 3.0);
                // The ellipse moves the path's current position, so the next segment has to start
                // with moveTo.
                continuous = false;
            }
        }
    }
    return path;
}

void CurveEditorWidget::updateCurveLine()
{
    // Without a display curve of at least two points, straight lines between the control points
    // are drawn.
    const QPainterPath path = slabClippedPath(m_displayCurve.size() >= 2 ? m_displayCurve : m_points, true);
    m_curveItem->setPath(path);
    m_outlineItem->setPath(path);
}

void CurveEditorWidget::updateOffsetIndicatorLine()
{
    m_offsetItem->setPath(volumeValid() && !m_offsetPoints.isEmpty() ? slabClippedPath(m_offsetPoints, false)
                                                                      : QPainterPath());
}

void CurveEditorWidget::updateCursorIndicatorPosition()
{
    QPainterPath path;
    QPointF s;
    double depth;
    // The depth is not tested: the cross shows on any slice, projected along the view's normal.
    if (m_cursor && physicalToScene(*m_cursor, s, depth)) {
        path.moveTo(s - QPointF(10, 0));
        path.lineTo(s + QPointF(10, 0));
        path.moveTo(s - QPointF(0, 10));
        path.lineTo(s + QPointF(0, 10));
    }
    m_cursorItem->setPath(path);
}

void CurveEditorWidget::navigateToPhysicalPoint(const Point& p)
{
    QPointF s;
    double depth;
    if (!physicalToScene(p, s, depth))
        return;
    // Depth 41.6 goes to slice 42, and a point outside the volume to the nearest end slice. A
    // changed value rebuilds the scene through the slider's signal before the new cursor is
    // stored, hence the separate update below.
    m_slider->setValue(std::clamp(int(std::lround(depth)), m_slider->minimum(), m_slider->maximum()));
    m_cursor = p;
    updateCursorIndicatorPosition();
}

// Runs during the drag, from the handle's itemChange. The stored depth is kept, so a point 2 mm
// off the shown slice stays 2 mm off. Just the curve line is redrawn, since rebuilding the handles
// would delete the one being dragged.
void CurveEditorWidget::handleMoved(CurveHandleItem* handle, const QPointF& to)
{
    const int i = handle->index();
    if (i < 0 || i >= m_points.size() || i >= m_depths.size() || !volumeValid())
        return;
    m_points[i] = sceneToPhysical(to, m_depths[i]);
    updateCurveLine();
    emit pointsChangedDraft();
}

void CurveEditorWidget::handleReleased()
{
    emit pointsChangedFinal();
}

void CurveEditorWidget::onWholeCurveMoved(int index, const QPointF& delta)
{
    if (delta.isNull() || !volumeValid() || m_points.isEmpty())
        return;
    // The other handles are moved quietly, or each would report its own move and edit its point
    // again.
    for (int i = 0; i < m_handles.size() && i < m_points.size() && i < m_depths.size(); ++i) {
        if (i == index)
            continue;
        CurveHandleItem* h = m_handles[i];
        h->placeQuietly(h->pos() + delta);
        m_points[i] = sceneToPhysical(h->pos(), m_depths[i]);
    }
    // The dragged handle has not moved yet when itemChange calls this, so the step is added to its
    // old position.
    if (index >= 0 && index < m_handles.size() && index < m_points.size() && index < m_depths.size())
        m_points[index] = sceneToPhysical(m_handles[index]->pos() + delta, m_depths[index]);
    updateCurveLine();
    emit pointsChangedDraft();
}

void CurveEditorWidget::deletePoint(int index)
{
    // A curve keeps at least two points. A refused deletion returns before the snapshot, so it
    // leaves undo and redo untouched.
    if (index < 0 || index >= m_points.size() || m_points.size() <= 2)
        return;
    pushUndoSnapshot();
    m_points.removeAt(index);
    rebuildScene();
    emit pointsChangedFinal();
}

// Inserts a point at the given scene position on the shown slice. It finds the nearest segment in
// physical space, so distances are true even when pixels are not square.
void CurveEditorWidget::handleDoubleClick(const QPointF& scenePos)
{
    if (!volumeValid() || m_points.size() < 2)
        return;
    const Point p = sceneToPhysical(scenePos, m_slider->value());
    int best = -1;
    double bestD = 0.0;
    bool inside = false;
    for (int i = 0; i + 1 < m_points.size(); ++i) {
        const Point& a = m_points[i];
        const Point& b = m_points[i + 1];
        const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        // Projection of p on the segment's line, 0 at a and 1 at b. From (0,0,0) to (10,0,0), p =
        // (4,3,0) gives t = 0.4 and distance 3, so it is inserted between them. Two coinciding
        // points give 0 instead of a division by zero.
        const double t = len2 > 1e-12
            ? ((p[0] - a[0]) * ab[0] + (p[1] - a[1]) * ab[1] + (p[2] - a[2]) * ab[2]) / len2
            : 0.0;
        const double tc = std::clamp(t, 0.0, 1.0);
        const double d = dist(p, {a[0] + tc * ab[0], a[1] + tc * ab[1], a[2] + tc * ab[2]});
        if (best < 0 || d < bestD) {
            best = i;
            bestD = d;
            // Uses the unclamped t: p = (14,3,0) gives 1.4, so it lies beyond the segment even
            // though its clamped distance is just 5.
            inside = t > 0.0 && t < 1.0;
        }
    }
    pushUndoSnapshot();
    // Between two points if p lies beside the nearest segment and within 10 mm of it; otherwise it
    // extends the curve at the closer end, the last one on a tie.
    if (best >= 0 && inside && bestD <= 10.0)
        m_points.insert(best + 1, p);
    else if (dist(p, m_points.first()) < dist(p, m_points.last()))
        m_points.prepend(p);
    else
        m_points.append(p);
    rebuildScene();
    emit pointsChangedFinal();
}

// Call before changing m_points: the copy is the state undo returns to. A new edit drops the redo
// states, as they followed from a curve that no longer exists. Beyond 50 snapshots the oldest
// goes.
void CurveEditorWidget::pushUndoSnapshot()
{
    m_undo.append(m_points);
    if (m_undo.size() > kMaxUndo)
        m_undo.removeFirst();
    m_redo.clear();
    emit undoRedoAvailabilityChanged(!m_undo.isEmpty(), !m_redo.isEmpty());
}

void CurveEditorWidget::undo()
{
    if (m_undo.isEmpty())
        return;
    m_redo.append(m_points);
    m_points = m_undo.takeLast();
    rebuildScene();
    emit undoRedoAvailabilityChanged(!m_undo.isEmpty(), !m_redo.isEmpty());
    emit pointsChangedFinal();
}

void CurveEditorWidget::redo()
{
    if (m_redo.isEmpty())
        return;
    // Needs no size limit: undo and redo pass states between the two lists, so their sum does not
    // grow here.
    m_undo.append(m_points);
    m_points = m_redo.takeLast();
    rebuildScene();
    emit undoRedoAvailabilityChanged(!m_undo.isEmpty(), !m_redo.isEmpty());
    emit pointsChangedFinal();
}

void CurveEditorWidget::windowDrag(double dx, double dy)
{
    if (!volumeValid())
        return;
    // The first drag starts from the window on screen, so the picture does not jump.
    if (!m_override) {
        fullWindow(m_center, m_width);
        m_override = true;
    }
    m_center += 2.0 * dy;
    // Two units per pixel: 15 pixels to the right widen 400 to 430. The width stays at 1 or more.
    m_width = std::max(m_width + 2.0 * dx, 1.0);
    rebuildScene();
}

// Height of a picture pixel divided by its width, both measured in physical space by stepping one
// voxel. A front view with 0.5 mm columns and 2 mm slices gives 4.
double CurveEditorWidget::computePhysicalAspectScaleY() const
{
    if (!volumeValid())
        return 1.0;
    const auto& g = m_volume->geometry;
    Point o, h, v;
    g.voxelToPhysical(0, 0, 0, o[0], o[1], o[2]);
    // The axial picture is the stored slice: its rows and columns may be spaced differently too.
    if (m_mode == Side)
        g.voxelToPhysical(0, 1, 0, h[0], h[1], h[2]);
    else
        g.voxelToPhysical(1, 0, 0, h[0], h[1], h[2]);
    if (m_mode == Axial)
        g.voxelToPhysical(0, 1, 0, v[0], v[1], v[2]);
    else
        g.voxelToPhysical(0, 0, 1, v[0], v[1], v[2]);
    const double hd = dist(o, h);
    return hd < 1e-9 ? 1.0 : dist(o, v) / hd;
}

void CurveEditorWidget::resetZoomToFit()
{
    if (m_pixmap->pixmap().isNull())
        return;
    // scale() multiplies onto the current transform, so the old zoom has to be cleared first.
    m_view->resetTransform();
    const double a = computePhysicalAspectScaleY();
    const QRectF r = m_pixmap->boundingRect();
    const double vw = m_view->viewport()->width(), vh = m_view->viewport()->height();
    // Square pixels, or a picture or view without usable size, go to Qt's own fit.
    if (std::abs(a - 1.0) <= 1e-6 || r.width() <= 0 || r.height() * a <= 0 || vw < 1 || vh < 1) {
        m_view->fitInView(m_pixmap, Qt::KeepAspectRatio);
        return;
    }
    // The tighter direction decides. A 500 x 100 picture with a = 4 in a 1000 x 600 view gives
    // min(600 / 400, 1000 / 500) = 1.5, so the scale is 1.5 across and 6 down.
    const double s = std::min(vh / (r.height() * a), vw / r.width());
    m_view->scale(s, s * a);
    m_view->centerOn(m_pixmap);
}

void CurveEditorWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_userZoom)
        resetZoomToFit();
}
