// Moving the endoscopy camera along its path: the position slider, steps, automatic flight, the
// end-of-path question, branch choice, clicks in the 3D view and the reference slices.
#include "vrt3d/EndoscopyWindow.h"

#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace render;

namespace {

// Turns a slider position into a camera pose and matching slice pictures, and turns user actions
// back into slider positions or new paths. Steps, flight ticks and scrolling in the perpendicular
// plane change m_positionSlider, whose value updateCameraForSliderValue maps to a path sample, the
// 3D pose and the panel markers. Clicks in the slices or the 3D view instead become a
// patient-space seed from which the path is rebuilt. The slice indices and images are shared
// between drawing, scrolling and clicking, so an index must describe the picture on screen.
constexpr int kPerpendicularSize = 256;
// Used both to draw the perpendicular slice and to turn a click on it back into a position, so the
// two stay inverse. The picture spans 256 * 0.35 = 89.6 units.
constexpr double kPerpendicularSpacing = 0.35;

bool hasDimensions(const std::shared_ptr<const MprVolume>& v)
{
    return v && v->width >= 1 && v->height >= 1 && v->depth >= 1;
}

} // namespace

// Maps the slider range linearly onto the samples: with a maximum of 1000 and 201 samples, value
// 500 gives t = 0.5 and index 100. m_samples must not be empty, since n = 0 would give std::clamp
// an upper bound below its lower one.
int EndoscopyWindow::sampleIndexForSlider(int value) const
{
    const int n = int(m_samples.size());
    const double t = std::clamp(double(value) / std::max(m_positionSlider->maximum(), 1), 0.0, 1.0);
    return std::clamp(int(std::lround((n - 1) * t)), 0, n - 1);
}

QImage EndoscopyWindow::referenceSlice(int plane, int index) const
{
    switch (plane) {
    case EndoscopyReferencePanel::Coronal:
        return m_render->coronalSlice(index, m_windowCenter, m_windowWidth);
    case EndoscopyReferencePanel::Sagittal:
        return m_render->sagittalSlice(index, m_windowCenter, m_windowWidth);
    default:
        return m_render->axialSlice(index, m_windowCenter, m_windowWidth);
    }
}

// Does nothing below two samples. The 3D pose is set before the volume and panel are checked, so
// the camera still moves when there are no slices to draw.
void EndoscopyWindow::updateCameraForSliderValue(int value)
{
    if (m_samples.size() < 2)
        return;
    // Moving along the path drops a manually scrolled slice, so the reference picture follows the
    // camera again.
    m_manualIndex = -1;
    const int i = sampleIndexForSlider(value);
    const PathSample& s = m_samples[i];
    m_view->updatePerspectivePose(s.position, s.forward, s.up);
    if (!hasDimensions(m_render) || !m_panel)
        return;
    const MprVolume& v = *m_render;
    // A second point 15 units ahead, projected like the camera itself, gives the markers their
    // viewing direction.
    const QVector3D look = s.position + 15.0f * s.forward;
    const QVector3D vox = modelToVoxel(v, s.position);
    if (m_plane == EndoscopyReferencePanel::PerpendicularToPath) {
        // The slice axes and centre are kept because onReferenceSliceClicked needs the same frame
        // to turn a pixel back into a position.
        m_perpRight = QVector3D::crossProduct(s.forward, s.up).normalized();
        m_perpDown = -s.up;
        m_perpCentre = s.position;
        // Model positions are measured from the middle of the volume, so half its extent is added
        // for obliqueSlice: 512 voxels of 0.5 spacing shift x by 128.
        const QVector3D corner(float(v.width * v.spacingX / 2), float(v.height * v.spacingY / 2),
                               float(v.depth * v.spacingZ / 2));
        const QImage image = v.obliqueSlice(s.position + corner, m_perpRight, m_perpDown, kPerpendicularSize,
                                            kPerpendicularSpacing, m_windowCenter, m_windowWidth);
        // No coronal or sagittal slice is shown now, so the shared side index is marked as unset.
        m_sideIndex = -1;
        // The slice is cut around the camera, which therefore sits at pixel (128, 128). The
        // viewing direction is perpendicular to the picture, so the look point falls on the same
        // pixel.
        const QPointF centre(kPerpendicularSize / 2.0, kPerpendicularSize / 2.0);
        m_panel->setCameraMarker(image, centre, centre);
    } else {
        int k = 0;
        // Coronal and sagittal share one cached image and index, while axial has its own pair.
        QImage* cache = &m_sideImage;
        int* cachedIndex = &m_sideIndex;
        if (m_plane == EndoscopyReferencePanel::Axial) {
            k = std::clamp(int(std::lround(vox.z())), 0, v.depth - 1);
            cache = &m_axialImage;
            cachedIndex = &m_axialIndex;
        } else if (m_plane == EndoscopyReferencePanel::Coronal) {
            k = std::clamp(int(std::lround(vox.y())), 0, v.height - 1);
        } else {
            k = std::clamp(int(std::lround(vox.x())), 0, v.width - 1);
        }
        // Neighbouring slider values often round to the same slice, for example 57.6 and 58.3 both
        // to 58, so the picture is redrawn only when the index changes or no image exists.
        if (k != *cachedIndex || cache->isNull()) {
            *cache = referenceSlice(m_plane, k);
            *cachedIndex = k;
        }
        m_panel->setCameraMarker(*cache, slicePixel(v, m_plane, s.position), slicePixel(v, m_plane, look));
    }
    // The overview also returns from a manual scroll to the coronal slice through the camera.
    m_overviewOverride = -1;
    updateOverviewSlice(std::clamp(int(std::lround(vox.y())), 0, v.height - 1));
    // The overview path is indexed like the samples; the check covers a path with fewer points
    // than samples.
    if (i < m_overviewPath.size())
        m_panel->setOverviewMarker(i, m_overviewPath[i], slicePixel(v, PlaneCoronal, look));
}

// Redraws the coronal overview only when its index changes. It uses m_panel without a check, so
// the caller must know that the panel exists.
void EndoscopyWindow::updateOverviewSlice(int index)
{
    if (!hasDimensions(m_render))
        return;
    index = std::clamp(index, 0, m_render->height - 1);
    if (index == m_overviewIndex && !m_overviewImage.isNull())
        return;
    m_overviewImage = m_render->coronalSlice(index, m_windowCenter, m_windowWidth);
    m_overviewIndex = index;
    m_panel->setOverviewImage(m_overviewImage);
}

void EndoscopyWindow::onOverviewScrollRequested(int delta)
{
    if (!hasDimensions(m_render))
        return;
    // Scrolling continues from an earlier manual position, or else from the slice shown for the
    // camera. A negative index means that no overview has been drawn yet.
    const int current = m_overviewOverride >= 0 ? m_overviewOverride : m_overviewIndex;
    if (current < 0)
        return;
    m_overviewOverride = std::clamp(current + delta, 0, m_render->height - 1);
    updateOverviewSlice(m_overviewOverride);
}

// In the perpendicular plane a scroll moves the camera along the path, because that slice is tied
// to the camera. In the other planes it leafs through the slices and leaves the camera where it
// is.
void EndoscopyWindow::onReferenceSliceScrollRequested(int delta)
{
    if (!hasDimensions(m_render))
        return;
    if (m_plane == EndoscopyReferencePanel::PerpendicularToPath) {
        const int n = int(m_samples.size());
        if (n < 2)
            return;
        // Converts samples to slider units: with a maximum of 1000 and 201 samples, one scroll
        // step is 1000 / 200 = 5 units.
        const int value = m_positionSlider->value()
                          + int(std::lround(double(m_positionSlider->maximum()) / (n - 1) * delta));
        m_positionSlider->setValue(std::clamp(value, m_positionSlider->minimum(), m_positionSlider->maximum()));
        return;
    }
    const MprVolume& v = *m_render;
    const bool axial = m_plane == EndoscopyReferencePanel::Axial;
    const int limit = axial ? v.depth - 1 : m_plane == EndoscopyReferencePanel::Coronal ? v.height - 1 : v.width - 1;
    int& cached = axial ? m_axialIndex : m_sideIndex;
    const int current = m_manualIndex >= 0 ? m_manualIndex : cached;
    if (current < 0)
        return;
    const int next = std::clamp(current + delta, 0, limit);
    // Scrolling on at either end of the volume yields the same index, so nothing is redrawn.
    if (next == m_manualIndex)
        return;
    m_manualIndex = next;
    // This writes through the reference into m_axialIndex or m_sideIndex, from which a later click
    // takes its slice number.
    cached = next;
    QImage& image = axial ? m_axialImage : m_sideImage;
    image = referenceSlice(m_plane, next);
    m_panel->setSliceImage(image);
}

void EndoscopyWindow::onReferenceSlicePlaneChangeRequested(EndoscopyReferencePanel::SlicePlane plane)
{
    if (plane == m_plane)
        return;
    m_plane = plane;
    m_panel->setSlicePlane(plane);
    // Coronal and sagittal share this cache, so without the reset coronal slice 100 could be shown
    // as sagittal slice 100.
    m_sideIndex = -1;
    m_manualIndex = -1;
    updateCameraForSliderValue(m_positionSlider->value());
}

void EndoscopyWindow::onReferenceSliceClicked(QPointF pixel)
{
    if (!m_fusion || !hasDimensions(m_render))
        return;
    const MprVolume& v = *m_render;
    Point patient{};
    if (m_plane == EndoscopyReferencePanel::PerpendicularToPath) {
        // Reverses the perpendicular drawing: pixel (228, 128) lies 100 * 0.35 = 35 units from the
        // centre along m_perpRight and 0 along m_perpDown.
        const QVector3D p = m_perpCentre
                            + float((pixel.x() - kPerpendicularSize / 2.0) * kPerpendicularSpacing) * m_perpRight
                            + float((pixel.y() - kPerpendicularSize / 2.0) * kPerpendicularSpacing) * m_perpDown;
        patient = modelToPatient(p);
    } else {
        const int k = m_plane == EndoscopyReferencePanel::Axial ? m_axialIndex : m_sideIndex;
        if (k < 0)
            return;
        // The inverse of the rule the picture was drawn with, stretch included.
        patient = voxelToPatient(v, &m_fusion->geometry, sliceVoxel(v, m_plane, k, pixel));
    }
    rebuildPathFromSeed(patient, std::nullopt);
}

// Places the new seed on the line from the camera to the clicked surface, short of the surface
// itself, and passes the viewing direction along. Hits closer than 1 are ignored, which also keeps
// the division by g away from zero.
void EndoscopyWindow::onNavigateRequested(const QVector3D& hitMm, const QVector3D& cameraPosMm)
{
    if (!m_fusion || !hasDimensions(m_render))
        return;
    const float g = (hitMm - cameraPosMm).length();
    if (g < 1.0f)
        return;
    // Advances to 3 short of the hit, or halfway when that is farther, but by 5 at most: a
    // distance of 20 gives 5, 7 gives 4 and 4 gives 2.
    const float h = std::min(std::max(g - 3.0f, g / 2.0f), 5.0f);
    const QVector3D next = cameraPosMm + (hitMm - cameraPosMm) / g * h;
    // The direction is the difference of two converted points, so an offset in the conversion
    // cancels out.
    const Point a = modelToPatient(hitMm), b = modelToPatient(cameraPosMm);
    rebuildPathFromSeed(modelToPatient(next), Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

// Unchecking goes through the buttons' toggle handling, which restores the idle labels and stops
// the flight timer.
void EndoscopyWindow::releaseFlightButtons()
{
    for (QPushButton* b : {m_playBackward, m_playForward})
        if (b->isChecked())
            b->setChecked(false);
}

// A manual step ends a running flight first, then moves by the step length in slider units, held
// within the slider's range. The sign of direction selects the way.
void EndoscopyWindow::stepPosition(int direction)
{
    releaseFlightButtons();
    const int k = stepSliderUnits(m_stepLength);
    m_positionSlider->setValue(std::clamp(m_positionSlider->value() + direction * k, m_positionSlider->minimum(),
                                          m_positionSlider->maximum()));
}

namespace {

const QString kForwardText = QStringLiteral("▶ Полёт");
const QString kBackwardText = QStringLiteral("◀◀ Назад");

} // namespace

void EndoscopyWindow::onPlayBackwardToggled(bool pressed)
{
    flightButtonToggled(m_playBackward, kBackwardText, m_playForward, kForwardText, pressed);
}

void EndoscopyWindow::onPlayForwardToggled(bool pressed)
{
    flightButtonToggled(m_playForward, kForwardText, m_playBackward, kBackwardText, pressed);
}

// One flight button pressed or released: a press pauses-labels it, releases the other and starts
// the flight clock; a release stops the flight unless the other direction still flies.
void EndoscopyWindow::flightButtonToggled(QPushButton* button, const QString& idleText, QPushButton* other,
                                          const QString& otherIdleText, bool pressed)
{
    if (pressed) {
        button->setText(QStringLiteral("⏸ Пауза"));
        {
            const QSignalBlocker block(other);
            other->setChecked(false);
        }
        // The blocked signal keeps the other button's handler from running, so its idle label is
        // restored here.
        other->setText(otherIdleText);
        if (!m_flightClock)
            m_flightClock = std::make_unique<QElapsedTimer>();
        // Clock and position start afresh, so time spent paused does not count as a jump in the
        // first tick.
        m_flightClock->restart();
        m_flightPosition = m_positionSlider->value();
        m_flightTimer->start();
    } else {
        button->setText(idleText);
        if (!other->isChecked())
            m_flightTimer->stop();
    }
}

void EndoscopyWindow::onFlightTimer()
{
    if (m_samples.size() < 2 || !m_flightClock || m_endOfPath)
        return;
    const int direction = m_playBackward->isChecked() ? -1 : 1;
    // The position keeps fractions that the slider cannot hold, so rounding may separate them
    // slightly. A gap above one unit means the slider was moved by other means, and the flight
    // continues from there.
    if (std::abs(std::lround(m_flightPosition) - m_positionSlider->value()) > 1)
        m_flightPosition = m_positionSlider->value();
    // Progress follows the time really elapsed, so a late timer tick does not slow the flight.
    const qint64 dt = m_flightClock->restart();
    m_flightPosition = advanceFlight(m_flightPosition, direction, m_speedIndex, dt, m_stepLength);
    const int maximum = m_positionSlider->maximum();
    if (m_flightPosition >= maximum || m_flightPosition <= 0) {
        // An overshoot such as 1003.2 with a maximum of 1000 is pulled back, so the camera stands
        // at the end of the path when the question appears.
        m_flightPosition = std::clamp(m_flightPosition, 0.0, double(maximum));
        m_positionSlider->setValue(int(std::lround(m_flightPosition)));
        handleEndOfPath(direction);
    } else {
        m_positionSlider->setValue(int(std::lround(m_flightPosition)));
    }
}

void EndoscopyWindow::handleEndOfPath(int direction)
{
    // Holds off onFlightTimer until the question is answered.
    m_endOfPath = true;
    m_flightTimer->stop();
    releaseFlightButtons();
    // Window-modal and answered through its signal: no nested event loop while it is open.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Конец пути"),
                                QStringLiteral("Пролёт по маршруту завершён."), QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* again = box->addButton(QStringLiteral("Ещё раз в том же направлении"), QMessageBox::AcceptRole);
    QPushButton* back = box->addButton(QStringLiteral("Развернуться и пройти обратно"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Остановиться"), QMessageBox::RejectRole);
    box->setDefaultButton(back);
    connect(box, &QMessageBox::finished, this, [this, box, again, back, direction] {
        m_endOfPath = false;
        QAbstractButton* clicked = box->clickedButton();
        if (clicked == again) {
            // The slider must be set before the button is checked, because the press takes the
            // slider value as the flight's start.
            m_positionSlider->setValue(direction > 0 ? 0 : m_positionSlider->maximum());
            (direction > 0 ? m_playForward : m_playBackward)->setChecked(true);
        } else if (clicked == back) {
            // After a forward flight the samples are reversed, so the place reached becomes
            // position 0. A backward flight already ended at 0. In both cases the return is a
            // forward flight from 0.
            if (direction > 0)
                reversePath();
            m_positionSlider->setValue(0);
            m_playForward->setChecked(true);
        }
    });
    box->open();
}

void EndoscopyWindow::reversePath()
{
    if (m_samples.size() < 2)
        return;
    std::reverse(m_samples.begin(), m_samples.end());
    // Each forward vector is negated to look along the new direction of travel; the up vectors
    // stay as they are.
    for (PathSample& s : m_samples)
        s.forward = -s.forward;
    // Reversed together with the samples, because sample i and overview point i must describe the
    // same place.
    std::reverse(m_overviewPath.begin(), m_overviewPath.end());
    m_panel->setOverviewPath(m_overviewPath);
    m_view->resetPerspectiveLook();
    {
        // A slider already at 0 would emit no change, so the signal is blocked and the camera is
        // updated explicitly, once in either case.
        const QSignalBlocker block(m_positionSlider);
        m_positionSlider->setValue(0);
    }
    updateCameraForSliderValue(0);
}

void EndoscopyWindow::switchToBranch(bool left)
{
    if (m_trunk.isEmpty())
        return;
    // Works on a copy, so m_trunk stays intact for a later switch to the other branch.
    QList<Point> points = m_trunk;
    points += left ? m_leftBranch : m_rightBranch;
    // Passes the index of the last trunk point, where the branch joins: 39 for a trunk of 40
    // points.
    rebuildPathFromPoints(points, std::max(int(m_trunk.size()) - 1, 0));
}

// The light slider can be moved only while smooth shading is on, though its value is passed to the
// view either way.
void EndoscopyWindow::applyWallShading()
{
    const bool smooth = m_smoothWall->isChecked();
    m_view->setSurfaceRendering(smooth, -500.0f, float(m_lightSlider->value()));
    m_lightSlider->setEnabled(smooth);
}
