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
    return m_cuts->busy();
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
            // Oblique pictures have m millimetres per pixel whatever the voxel spacing.
            m_views[p]->measurements().setGrid(m_grid[p]);
            m_views[p]->setPixelSpacingMm(m_obliqueScale);
        }
        request.size = m_obliqueSize;
        request.scale = m_obliqueScale;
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
        if (cut.thickOblique)
            emit slabRendered();
        emit planesRendered();
    });
    for (int p = 0; p < 3; ++p)
        m_views[p]->setOrientationAxes(v, m_u[p], m_v[p]);
    refreshCrosshairs();
    if (!cutting)
        emit planesRendered();
}

void MprWindow::refreshCrosshairs()
{
    if (!valid())
        return;
    const render::MprVolume& v = *m_volume;
    if (!m_oblique) {
        const double fx = v.width < 2 ? 0.5 : double(m_x) / (v.width - 1);
        const double fy = v.height < 2 ? 0.5 : double(m_y) / (v.height - 1);
        const double fz = v.depth < 2 ? 0.5 : 1.0 - double(m_z) / (v.depth - 1);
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
        for (int k = 0; k < 2; ++k) {
            const int q = others[p][k];
            const QVector3D cross = QVector3D::crossProduct(np, normalOf(m_u[q], m_v[q]));
            double angle = 0.0;
            if (cross.lengthSquared() >= 1e-8) {
                const QVector3D d = cross.normalized();
                angle = std::atan2(QVector3D::dotProduct(d, m_v[p]), QVector3D::dotProduct(d, m_u[p]));
            }
            if (k == 0)
                m_views[p]->setCrosshairLine1(QPointF(0.5, 0.5), angle, kPlaneColours[q], false);
            else
                m_views[p]->setCrosshairLine2(QPointF(0.5, 0.5), angle, kPlaneColours[q], false);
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
        const auto along = [](double f, int n) { return std::clamp(int(std::lround((n - 1) * f)), 0, std::max(n - 1, 0)); };
        const int zFromY = std::clamp(int(std::lround((1.0 - normY) * (v.depth - 1))), 0, std::max(v.depth - 1, 0));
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
        moveCursorFromClick(m_u[plane], m_v[plane], normX, normY, m_obliqueSize, m_obliqueScale);
    }
    refreshAll();
}

void MprWindow::moveCursorFromClick(const QVector3D& u, const QVector3D& v, double normX, double normY,
                                    int imageSize, double mmPerPixel)
{
    const float du = float((normX - 0.5) * imageSize * mmPerPixel);
    const float dv = float((normY - 0.5) * imageSize * mmPerPixel);
    m_mmCursor += u * du + v * dv;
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
