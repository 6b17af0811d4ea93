// Turning the cursor and plane axes into the three pictures and their crosshairs, and moving
// them by clicks, wheel steps, slice requests and crosshair rotations.
#include "mpr/MprWindow.h"

#include "mpr/MprPlaneCuts.h"
#include "mpr/MprRoiStatistics.h"
#include "mpr/MprSegmentationOverlay.h"
#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprPlanePicture.h"

#include <QQuaternion>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QColor kPlaneColours[3] = {QColor(255, 210, 60), QColor(255, 70, 130), QColor(70, 170, 255)};
const QColor kGreen(0, 220, 0);

QVector3D normalOf(const QVector3D& u, const QVector3D& v)
{
    return QVector3D::crossProduct(u, v).normalized();
}

} // namespace

void MprWindow::resetRotationState()
{
    m_u[Axial] = QVector3D(1, 0, 0);
    m_v[Axial] = QVector3D(0, 1, 0);
    m_u[Coronal] = QVector3D(1, 0, 0);
    m_v[Coronal] = QVector3D(0, 0, -1);
    m_u[Sagittal] = QVector3D(0, 1, 0);
    m_v[Sagittal] = QVector3D(0, 0, -1);
    m_oblique = false;
    for (int& grid : m_grid)
        grid = 0;
    setStraightFrames();
}

void MprWindow::setStraightFrames()
{
    if (!valid())
        return;
    // The frame of each straight picture as it is cut: the whole volume along the plane's two
    // axes, stretched to square pixels. Until a plane is turned its oblique picture lies on the
    // screen exactly where its straight one did, so the first tilt moves nothing under the pointer.
    const render::MprVolume& v = *m_volume;
    const int counts[3][2] = {{v.width, v.height}, {v.width, v.depth}, {v.height, v.depth}};
    for (int p = 0; p < 3; ++p) {
        const QPair<double, double> mm = mprstats::planePixelScale(v, p);
        PlaneFrame& f = m_frames[p];
        f.mmX = mm.first;
        f.mmY = mm.second;
        const double sh = p == Sagittal ? v.spacingY : v.spacingX, sv = p == Axial ? v.spacingY : v.spacingZ;
        f.columns = std::max(1, int(std::lround(counts[p][0] * (sh > 0 ? sh : 1.0) / f.mmX)));
        f.rows = std::max(1, int(std::lround(counts[p][1] * (sv > 0 ? sv : 1.0) / f.mmY)));
        f.turned = false;
    }
}

render::ObliqueFrame MprWindow::obliqueFrame(MprPlane plane) const
{
    render::ObliqueFrame out;
    if (!valid())
        return out;
    const PlaneFrame& f = m_frames[plane];
    out.axisU = m_u[plane];
    out.axisV = m_v[plane];
    out.columns = f.columns;
    out.rows = f.rows;
    out.pixelMmX = f.mmX;
    out.pixelMmY = f.mmY;
    // Centred on the volume's middle as seen in the plane through the crossing: a click or a
    // step along the normal never slides the picture sideways.
    const render::MprVolume& v = *m_volume;
    const QVector3D middle(float((v.width - 1) * v.spacingX / 2), float((v.height - 1) * v.spacingY / 2),
                           float((v.depth - 1) * v.spacingZ / 2));
    const QVector3D n = normalOf(m_u[plane], m_v[plane]);
    out.centre = middle + n * QVector3D::dotProduct(n, m_mmCursor - middle);
    return out;
}

double MprWindow::cutPixelMm(MprPlane plane) const
{
    return m_frames[plane].mmX / m_detail[plane];
}

QPointF MprWindow::obliqueCursorFraction(int plane) const
{
    const render::ObliqueFrame f = obliqueFrame(MprPlane(plane));
    const QVector3D d = m_mmCursor - f.centre;
    return QPointF(QVector3D::dotProduct(d, f.axisU) / (f.columns * f.pixelMmX) + 0.5,
                   QVector3D::dotProduct(d, f.axisV) / (f.rows * f.pixelMmY) + 0.5);
}

double MprWindow::wantedDetail(int plane) const
{
    // One cut pixel per screen pixel, coarser too when the view is small; a bound on the side
    // keeps a deep zoom from cutting pictures of hundreds of megabytes.
    const PlaneFrame& f = m_frames[plane];
    const double screen = m_views[plane]->picture().screenPixelsPerUnit(QSizeF(f.columns, f.rows));
    const double side = std::max(f.columns, f.rows);
    const double least = std::min(1.0, 64.0 / side), most = std::max(2048.0 / side, least);
    const double k = std::isfinite(screen) && screen > 0.0 ? screen : 1.0;
    return std::clamp(k, least, most);
}

bool MprWindow::zoomWantsRecut() const
{
    if (!valid() || !m_oblique)
        return false;
    for (int p = 0; p < 3; ++p)
        if (std::abs(wantedDetail(p) / m_detail[p] - 1.0) > 0.1)
            return true;
    return false;
}

void MprWindow::onDisplayScaleChanged()
{
    // A zoom that leaves the cut's resolution as it is waits for nothing.
    if (zoomWantsRecut())
        m_recut->start();
}

double MprWindow::obliqueStep() const
{
    const render::MprVolume& v = *m_volume;
    return std::max(std::min({v.spacingX, v.spacingY, v.spacingZ}), 0.1);
}

int MprWindow::obliqueIndex(int plane) const
{
    const QVector3D n = normalOf(m_u[plane], m_v[plane]);
    return int(std::lround(QVector3D::dotProduct(n, m_mmCursor) / obliqueStep()));
}

int MprWindow::obliqueLowest(int plane, int* count) const
{
    // The plane's positions over the volume's eight corners bound the slice bar.
    const render::MprVolume& v = *m_volume;
    const QVector3D n = normalOf(m_u[plane], m_v[plane]);
    const double ex = v.width * v.spacingX, ey = v.height * v.spacingY, ez = v.depth * v.spacingZ;
    double lo = 1e300, hi = -1e300;
    for (int corner = 0; corner < 8; ++corner) {
        const QVector3D c(float(corner & 1 ? ex : 0), float(corner & 2 ? ey : 0), float(corner & 4 ? ez : 0));
        const double d = QVector3D::dotProduct(n, c) / obliqueStep();
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    const int first = int(std::lround(lo)), last = int(std::lround(hi));
    *count = last - first + 1;
    return first;
}

bool MprWindow::isCutting() const
{
    return m_cuts->busy() || (m_oblique && m_recut->isActive());
}

void MprWindow::refreshAll()
{
    if (!valid())
        return;
    const render::MprVolume& v = *m_volume;
    const double half = m_slabMm * 0.5;
    // Pictures that follow the pointer are painted unsmoothed until they settle.
    for (MprViewportWidget* view : m_views)
        view->picture().setFastPaint(true);
    m_settle->start();
    MprCutRequest request;
    request.volume = m_volume;
    request.oblique = m_oblique;
    request.center = m_center;
    request.width = m_width;
    request.mode = m_slabMode;
    if (!m_oblique) {
        request.indices = {m_z, m_y, m_x};
        request.halves = {render::slabHalfCount(half, v.spacingZ), render::slabHalfCount(half, v.spacingY),
                          render::slabHalfCount(half, v.spacingX)};
        for (int p = 0; p < 3; ++p) {
            m_views[p]->measurements().setGrid(0);
            const QPair<double, double> scale = mprstats::planePixelScale(v, p);
            m_views[p]->setPixelSpacingMm(scale.first, scale.second);
        }
    } else {
        request.cursor = m_mmCursor;
        for (int p = 0; p < 3; ++p) {
            request.u[size_t(p)] = m_u[p];
            request.v[size_t(p)] = m_v[p];
            request.frames[size_t(p)] = obliqueFrame(MprPlane(p));
            m_views[p]->measurements().setGrid(m_grid[p]);
            m_views[p]->setPixelSpacingMm(m_frames[p].mmX, m_frames[p].mmY);
            // Cut at the resolution the view shows it; measurements keep the frame's units.
            m_detail[p] = wantedDetail(p);
            request.detail[size_t(p)] = m_detail[p];
        }
        request.obliqueHalf = render::slabHalfCount(half, std::min({v.spacingX, v.spacingY, v.spacingZ}));
    }
    // The cuts run in a job; the newest request's pictures replace those on screen.
    const bool cutting = m_cuts->request(request, [this, request](const MprCutPictures& cut) {
        if (!valid())
            return;
        for (int p = 0; p < 3; ++p) {
            if (cut.pictures[size_t(p)].isNull())
                continue;
            m_views[p]->setImage(cut.pictures[size_t(p)]);
            m_segmentation->pictureShown(p, request, cut.pictures[size_t(p)].size());
        }
        // The lines are laid over the picture now on screen (an oblique one has its own size).
        refreshCrosshairs();
        if (m_revealCursor && !m_oblique) {
            m_revealCursor = false;
            for (MprViewportWidget* view : m_views)
                view->picture().revealCrosshair();
        }
        if (cut.thickOblique)
            emit slabRendered();
        emit planesRendered();
    });
    for (int p = 0; p < 3; ++p)
        m_views[p]->setOrientationAxes(v, m_u[p], m_v[p]);
    refreshCrosshairs();
    notePlaneGeometry();
    if (!cutting)
        emit planesRendered();
}

void MprWindow::refreshCrosshairs()
{
    if (!valid())
        return;
    const render::MprVolume& v = *m_volume;
    if (!m_oblique) {
        // Voxel i's pixels span i / n … (i + 1) / n of the picture: the line runs through their middle.
        const double fx = (m_x + 0.5) / std::max(v.width, 1);
        const double fy = (m_y + 0.5) / std::max(v.height, 1);
        const double fz = 1.0 - (m_z + 0.5) / std::max(v.depth, 1);
        const QPointF at[3] = {QPointF(fx, fy), QPointF(fx, fz), QPointF(fy, fz)};
        const int slices[3] = {m_z, m_y, m_x};
        const int counts[3] = {v.depth, v.height, v.width};
        for (int p = 0; p < 3; ++p) {
            m_views[p]->setCrosshairLine1(at[p], 0.0, kGreen, false);
            m_views[p]->setCrosshairLine2(at[p], M_PI / 2, kGreen, false);
            m_views[p]->setSliceRange(counts[p]);
            m_views[p]->setSliceIndex(slices[p]);
            m_views[p]->setCurrentSliceIndex(slices[p]);
        }
        return;
    }
    const int others[3][2] = {{Coronal, Sagittal}, {Axial, Sagittal}, {Axial, Coronal}};
    for (int p = 0; p < 3; ++p) {
        const QVector3D np = normalOf(m_u[p], m_v[p]);
        const QPointF at = obliqueCursorFraction(p);
        for (int k = 0; k < 2; ++k) {
            const int q = others[p][k];
            const QVector3D cross = QVector3D::crossProduct(np, normalOf(m_u[q], m_v[q]));
            double angle = 0.0;
            if (cross.lengthSquared() >= 1e-8) {
                const QVector3D d = cross.normalized();
                angle = std::atan2(QVector3D::dotProduct(d, m_v[p]), QVector3D::dotProduct(d, m_u[p]));
            }
            if (k == 0)
                m_views[p]->setCrosshairLine1(at, angle, kPlaneColours[q], false);
            else
                m_views[p]->setCrosshairLine2(at, angle, kPlaneColours[q], false);
        }
        // The bar follows the plane along its own normal, so a drag moves it where it is dragged.
        int count = 0;
        const int lowest = obliqueLowest(p, &count);
        const int index = obliqueIndex(p);
        m_views[p]->setSliceRange(count);
        m_views[p]->setSliceIndex(index - lowest);
        m_views[p]->setCurrentSliceIndex(index);
    }
}

void MprWindow::onAxialClicked(double x, double y) { onClicked(Axial, x, y); }
void MprWindow::onCoronalClicked(double x, double y) { onClicked(Coronal, x, y); }
void MprWindow::onSagittalClicked(double x, double y) { onClicked(Sagittal, x, y); }
void MprWindow::onAxialWheel(int d) { onWheel(Axial, d); }
void MprWindow::onCoronalWheel(int d) { onWheel(Coronal, d); }
void MprWindow::onSagittalWheel(int d) { onWheel(Sagittal, d); }

void MprWindow::onClicked(int plane, double normX, double normY)
{
    if (!valid())
        return;
    const render::MprVolume& v = *m_volume;
    if (!m_oblique) {
        // The voxel whose pixels were clicked.
        const auto along = [](double f, int n) { return std::clamp(int(std::floor(n * f)), 0, std::max(n - 1, 0)); };
        const int zFromY = v.depth - 1 - along(normY, v.depth);
        if (plane == Axial) {
            m_x = along(normX, v.width);
            m_y = along(normY, v.height);
        } else if (plane == Coronal) {
            m_x = along(normX, v.width);
            m_z = zFromY;
        } else {
            m_y = along(normX, v.height);
            m_z = zFromY;
        }
    } else {
        moveCursorFromClick(plane, normX, normY);
    }
    refreshAll();
}

void MprWindow::moveCursorFromClick(int plane, double normX, double normY)
{
    const QPointF at = obliqueCursorFraction(plane);
    const PlaneFrame& f = m_frames[plane];
    const float du = float((normX - at.x()) * f.columns * f.mmX);
    const float dv = float((normY - at.y()) * f.rows * f.mmY);
    m_mmCursor += m_u[plane] * du + m_v[plane] * dv;
    clampCursorToVolume();
}

void MprWindow::clampCursorToVolume()
{
    const render::MprVolume& v = *m_volume;
    m_mmCursor.setX(std::clamp(m_mmCursor.x(), 0.0f, float(v.width * v.spacingX)));
    m_mmCursor.setY(std::clamp(m_mmCursor.y(), 0.0f, float(v.height * v.spacingY)));
    m_mmCursor.setZ(std::clamp(m_mmCursor.z(), 0.0f, float(v.depth * v.spacingZ)));
}

void MprWindow::onWheel(int plane, int direction)
{
    if (!valid())
        return;
    const render::MprVolume& v = *m_volume;
    if (!m_oblique) {
        if (plane == Axial)
            m_z = std::clamp(m_z + direction, 0, v.depth - 1);
        else if (plane == Coronal)
            m_y = std::clamp(m_y + direction, 0, v.height - 1);
        else
            m_x = std::clamp(m_x + direction, 0, v.width - 1);
    } else {
        m_mmCursor += normalOf(m_u[plane], m_v[plane]) * float(direction * obliqueStep());
        clampCursorToVolume();
    }
    refreshAll();
}

void MprWindow::onSliceRequested(int plane, int index)
{
    if (!valid())
        return;
    if (!m_oblique) {
        const int current[3] = {m_z, m_y, m_x};
        onWheel(plane, index - current[plane]);
        return;
    }
    // The bar shows the plane's position along its normal: a request moves the plane to it.
    int count = 0;
    const int lowest = obliqueLowest(plane, &count);
    onWheel(plane, (lowest + index) - obliqueIndex(plane));
}

void MprWindow::onAxesRotateDelta(int plane, const QVector3D& u, const QVector3D& v, double deltaAngleDeg)
{
    if (!valid() || !std::isfinite(deltaAngleDeg))
        return;
    // The planes turn about the point the crosshair marks: the first tilt starts from the
    // orthogonal views' crossing, not from wherever the oblique cursor was left.
    if (!m_oblique)
        m_mmCursor = voxelCursorInMillimetres();
    const QVector3D axis = QVector3D::crossProduct(u, v).normalized();
    const QQuaternion q = QQuaternion::fromAxisAndAngle(axis, float(deltaAngleDeg));
    for (int p = 0; p < 3; ++p) {
        if (p == plane)
            continue;
        m_u[p] = q.rotatedVector(m_u[p]).normalized();
        m_v[p] = q.rotatedVector(m_v[p]).normalized();
        // A turned plane gets a square frame over the whole volume: its cut leaves the box's axes.
        if (!m_frames[p].turned)
            m_frames[p] = PlaneFrame{m_obliqueSize, m_obliqueSize, m_obliqueScale, m_obliqueScale, true};
        // The turned planes show a new grid: earlier measurements on them stay with the old one.
        m_grid[p] = m_nextGrid;
        m_nextGrid = m_nextGrid % (mprmodes::kGridCount - 1) + 1;
    }
    m_oblique = true;
    refreshAll();
}

void MprWindow::resetRotation()
{
    if (!valid())
        return;
    // The orthogonal views come back at the point the oblique ones were showing.
    if (m_oblique) {
        const render::MprVolume& v = *m_volume;
        const auto index = [](float mm, double spacing, int count) {
            const double at = spacing > 0 ? mm / spacing : mm;
            return std::clamp(int(std::lround(at)), 0, std::max(count - 1, 0));
        };
        m_x = index(m_mmCursor.x(), v.spacingX, v.width);
        m_y = index(m_mmCursor.y(), v.spacingY, v.height);
        m_z = index(m_mmCursor.z(), v.spacingZ, v.depth);
    }
    resetRotationState();
    m_revealCursor = true;
    refreshAll();
}

QVector3D MprWindow::voxelCursorInMillimetres() const
{
    // Voxel centres lie at index × spacing, as the oblique cut reads them.
    const render::MprVolume& v = *m_volume;
    return QVector3D(float(m_x * v.spacingX), float(m_y * v.spacingY), float(m_z * v.spacingZ));
}

void MprWindow::setSlab(double thicknessMm, render::SlabMode mode)
{
    m_slabMm = std::max(thicknessMm, 0.0);
    m_slabMode = mode;
    refreshAll();
}
