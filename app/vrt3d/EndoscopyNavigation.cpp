#include "vrt3d/EndoscopyNavigation.h"

#include "vrt3d/GlVolumeRenderWidget.h"

#include "analysis/EndoscopyFlight.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace render;
using namespace analysis;

namespace {

const QString kForwardText = QStringLiteral("▶ Полёт");
const QString kBackwardText = QStringLiteral("◀◀ Назад");

} // namespace

EndoscopyNavigation::EndoscopyNavigation(const EndoscopyScene& scene, GlVolumeRenderWidget* view,
                                         EndoscopyReferencePanel* panel, const Controls& controls,
                                         QWidget* dialogParent)
    : m_scene(scene),
      m_view(view),
      m_panel(panel),
      m_controls(controls),
      m_dialogParent(dialogParent),
      m_slices(scene, panel)
{
    m_flightTimer = new QTimer(this);
    m_flightTimer->setInterval(30);
    connect(m_flightTimer, &QTimer::timeout, this, &EndoscopyNavigation::onFlightTimer);

    m_controls.speed->setToolTip(QStringLiteral("Скорость полёта: %1 мм/с").arg(flightSpeedMmPerSecond(m_speedIndex)));
    connect(m_controls.stepBack, &QPushButton::clicked, this, [this] { stepPosition(-1); });
    connect(m_controls.stepForward, &QPushButton::clicked, this, [this] { stepPosition(1); });
    connect(m_controls.playBackward, &QPushButton::toggled, this, &EndoscopyNavigation::onPlayBackwardToggled);
    connect(m_controls.playForward, &QPushButton::toggled, this, &EndoscopyNavigation::onPlayForwardToggled);
    connect(m_controls.position, &QSlider::valueChanged, this, &EndoscopyNavigation::updateCameraForSliderValue);
    connect(m_controls.speed, &QSlider::valueChanged, this, [this](int value) {
        m_speedIndex = value;
        m_controls.speed->setToolTip(QStringLiteral("Скорость полёта: %1 мм/с").arg(flightSpeedMmPerSecond(value)));
    });
}

EndoscopyNavigation::~EndoscopyNavigation() = default;

int EndoscopyNavigation::sliderValue() const
{
    return m_controls.position->value();
}

int EndoscopyNavigation::sampleIndexForSlider(int value) const
{
    const int n = int(m_samples.size());
    const double t = std::clamp(double(value) / std::max(m_controls.position->maximum(), 1), 0.0, 1.0);
    return std::clamp(int(std::lround((n - 1) * t)), 0, n - 1);
}

double EndoscopyNavigation::distanceFlownMm() const
{
    return double(sliderValue()) / std::max(m_controls.position->maximum(), 1) * (m_samples.size() - 1)
           * m_stepLength;
}

void EndoscopyNavigation::setTrace(const AirwayPathResult& trace)
{
    m_hasFork = trace.hasFork;
    m_trunk = trace.path;
    m_leftBranch = trace.leftBranch;
    m_rightBranch = trace.rightBranch;
    m_trunkJunctions = trace.junctions;
    m_leftJunctions = trace.leftJunctions;
    m_rightJunctions = trace.rightJunctions;
}

void EndoscopyNavigation::placeDivisions(double startArcLength)
{
    m_divisions.clear();
    const int n = int(m_samples.size());
    if (n < 2)
        return;
    // The samples lie 1 mm apart along the points the path was built from: a point's sample is
    // its distance along them, as the camera's start is.
    const auto sampleAt = [n](double arcLength) { return std::clamp(int(std::lround(arcLength)), 0, n - 1); };
    const auto add = [&](const QList<Point>& points, int offset, const QList<AirwayJunction>& junctions) {
        for (const AirwayJunction& j : junctions)
            m_divisions.append({sampleAt(polylineLengthTo(points, offset + j.index)), j.branchLeft,
                                j.forwardIntoBranch});
    };
    if (!m_chosenBranchLeft) {
        add(m_trunk, 0, m_trunkJunctions);
        return;
    }
    // A branch's path runs through the fork it was chosen at: the camera starts there.
    const bool left = *m_chosenBranchLeft;
    m_divisions.append({sampleAt(startArcLength), left, true});
    QList<Point> points = m_trunk;
    points += left ? m_leftBranch : m_rightBranch;
    add(points, 0, m_trunkJunctions);
    add(points, int(m_trunk.size()), left ? m_leftJunctions : m_rightJunctions);
}

bool EndoscopyNavigation::installPath(const QList<PathSample>& samples, const QList<QPointF>& overviewPath,
                                      double startArcLength)
{
    m_samples = samples;
    m_overviewPath = overviewPath;
    placeDivisions(startArcLength);
    m_chosenBranchLeft.reset();
    m_slices.dropPictures();
    const int n = int(m_samples.size());
    QSlider* slider = m_controls.position;
    if (n < 2) {
        slider->setEnabled(false);
        setFlightEnabled(false);
        m_panel->setOverviewPath({});
        m_pendingLookTarget.reset();
        return false;
    }
    {
        const QSignalBlocker block(slider);
        slider->setEnabled(true);
        slider->setRange(0, n - 1);
    }
    double total = 0;
    for (int i = 1; i < n; ++i)
        total += double((m_samples[i].position - m_samples[i - 1].position).length());
    m_stepLength = std::max(total / (n - 1), 0.1);
    setFlightEnabled(true);
    m_panel->setOverviewPath(m_overviewPath);
    m_view->perspective().resetPerspectiveLook();
    const int start = std::clamp(int(std::lround(startArcLength)), 0, n - 1);
    const int value = int(std::lround(double(slider->maximum()) * start / (n - 1)));
    const PathSample& s = m_samples[start];
    m_view->perspective().setPerspectiveCamera(true, s.position, s.forward, s.up, 100.0f);
    {
        const QSignalBlocker block(slider);
        slider->setValue(value);
    }
    updateCameraForSliderValue(value);
    if (m_pendingLookTarget) {
        m_view->perspective().lookAt(*m_pendingLookTarget);
        m_pendingLookTarget.reset();
    }
    return true;
}

void EndoscopyNavigation::moveToSample(int index)
{
    const int n = int(m_samples.size());
    QSlider* slider = m_controls.position;
    slider->setValue(n < 2 ? 0 : int(std::lround(double(slider->maximum()) * index / (n - 1))));
}

void EndoscopyNavigation::stopFlight()
{
    releaseFlightButtons();
    m_flightTimer->stop();
    setFlying(false);
}

void EndoscopyNavigation::setFlying(bool flying)
{
    if (m_flying == flying)
        return;
    m_flying = flying;
    emit flyingChanged(flying);
}

void EndoscopyNavigation::noteForkCrossing(int from, int to)
{
    if (from == to)
        return;
    // In the order the camera meets them.
    QList<Division> crossed;
    for (const Division& d : m_divisions)
        if ((from <= d.sample && to > d.sample) || (from >= d.sample && to < d.sample))
            crossed.append(d);
    const bool up = to > from;
    std::sort(crossed.begin(), crossed.end(), [up](const Division& a, const Division& b) {
        return up ? a.sample < b.sample : a.sample > b.sample;
    });
    for (const Division& d : crossed) {
        if (up == d.forwardIntoBranch)
            emit forkPassed(d.branchLeft ? QStringLiteral("Развилка: путь уходит в левую ветку")
                                         : QStringLiteral("Развилка: путь уходит в правую ветку"));
        else
            emit forkPassed(d.branchLeft ? QStringLiteral("Развилка: из левой ветки — в общий ствол")
                                         : QStringLiteral("Развилка: из правой ветки — в общий ствол"));
    }
}

void EndoscopyNavigation::setFlightEnabled(bool enabled)
{
    const Controls& c = m_controls;
    for (QPushButton* b : {c.stepBack, c.playBackward, c.playForward, c.stepForward})
        b->setEnabled(enabled);
}

void EndoscopyNavigation::refreshPictures()
{
    m_slices.dropPictures();
    updateCameraForSliderValue(sliderValue());
}

void EndoscopyNavigation::updateCameraForSliderValue(int value)
{
    if (m_samples.size() < 2)
        return;
    const int i = sampleIndexForSlider(value);
    const PathSample& s = m_samples[i];
    m_view->perspective().updatePerspectivePose(s.position, s.forward, s.up);
    m_slices.showCamera(i, s, m_overviewPath);
}

void EndoscopyNavigation::onOverviewScrollRequested(int delta)
{
    m_slices.scrollOverview(delta);
}

void EndoscopyNavigation::onReferenceSliceScrollRequested(int delta)
{
    if (!m_scene.hasDimensions())
        return;
    if (m_slices.plane() != EndoscopyReferencePanel::PerpendicularToPath) {
        m_slices.scrollSlice(delta);
        return;
    }
    // Across the path, scrolling moves the camera along it.
    const int n = int(m_samples.size());
    if (n < 2)
        return;
    QSlider* slider = m_controls.position;
    const int value = slider->value() + int(std::lround(double(slider->maximum()) / (n - 1) * delta));
    slider->setValue(std::clamp(value, slider->minimum(), slider->maximum()));
}

void EndoscopyNavigation::onReferenceSlicePlaneChangeRequested(EndoscopyReferencePanel::SlicePlane plane)
{
    if (m_slices.setPlane(plane))
        updateCameraForSliderValue(sliderValue());
}

void EndoscopyNavigation::onReferenceSliceClicked(QPointF pixel)
{
    Point patient{};
    if (m_slices.patientAt(pixel, &patient))
        emit seedChosen(patient, std::nullopt);
}

void EndoscopyNavigation::onNavigateRequested(const QVector3D& hitMm, const QVector3D& cameraPosMm)
{
    if (!m_scene.fusion || !m_scene.hasDimensions())
        return;
    const float g = (hitMm - cameraPosMm).length();
    if (g < 1.0f)
        return;
    const float h = std::min(std::max(g - 3.0f, g / 2.0f), 5.0f);
    const QVector3D next = cameraPosMm + (hitMm - cameraPosMm) / g * h;
    const Point a = m_scene.modelToPatient(hitMm), b = m_scene.modelToPatient(cameraPosMm);
    emit seedChosen(m_scene.modelToPatient(next), Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]});
}

void EndoscopyNavigation::releaseFlightButtons()
{
    for (QPushButton* b : {m_controls.playBackward, m_controls.playForward})
        if (b->isChecked())
            b->setChecked(false);
}

void EndoscopyNavigation::stepPosition(int direction)
{
    releaseFlightButtons();
    const int k = stepSliderUnits(m_stepLength);
    QSlider* slider = m_controls.position;
    slider->setValue(std::clamp(slider->value() + direction * k, slider->minimum(), slider->maximum()));
}

void EndoscopyNavigation::onPlayBackwardToggled(bool pressed)
{
    flightButtonToggled(m_controls.playBackward, kBackwardText, m_controls.playForward, kForwardText, pressed);
}

void EndoscopyNavigation::onPlayForwardToggled(bool pressed)
{
    flightButtonToggled(m_controls.playForward, kForwardText, m_controls.playBackward, kBackwardText, pressed);
}

// One flight button pressed or released: a press pauses-labels it, releases the other and starts
// the flight clock; a release stops the flight unless the other direction still flies.
void EndoscopyNavigation::flightButtonToggled(QPushButton* button, const QString& idleText, QPushButton* other,
                                              const QString& otherIdleText, bool pressed)
{
    if (pressed) {
        button->setText(QStringLiteral("⏸ Пауза"));
        {
            const QSignalBlocker block(other);
            other->setChecked(false);
        }
        other->setText(otherIdleText);
        if (!m_flightClock)
            m_flightClock = std::make_unique<QElapsedTimer>();
        m_flightClock->restart();
        m_flightPosition = sliderValue();
        m_flightTimer->start();
        setFlying(true);
    } else {
        button->setText(idleText);
        if (!other->isChecked()) {
            m_flightTimer->stop();
            setFlying(false);
        }
    }
}

void EndoscopyNavigation::onFlightTimer()
{
    if (m_samples.size() < 2 || !m_flightClock || m_endOfPath)
        return;
    QSlider* slider = m_controls.position;
    const int direction = m_controls.playBackward->isChecked() ? -1 : 1;
    if (std::abs(std::lround(m_flightPosition) - slider->value()) > 1)
        m_flightPosition = slider->value();
    const qint64 dt = m_flightClock->restart();
    m_flightPosition = advanceFlight(m_flightPosition, direction, m_speedIndex, dt, m_stepLength);
    const int maximum = slider->maximum();
    const int from = slider->value();
    if (m_flightPosition >= maximum || m_flightPosition <= 0) {
        m_flightPosition = std::clamp(m_flightPosition, 0.0, double(maximum));
        slider->setValue(int(std::lround(m_flightPosition)));
        noteForkCrossing(from, slider->value());
        handleEndOfPath(direction);
    } else {
        slider->setValue(int(std::lround(m_flightPosition)));
        noteForkCrossing(from, slider->value());
    }
}

void EndoscopyNavigation::handleEndOfPath(int direction)
{
    m_endOfPath = true;
    m_flightTimer->stop();
    releaseFlightButtons();
    setFlying(false);
    // Window-modal and answered through its signal: no nested event loop while it is open.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Конец пути"),
                                QStringLiteral("Пролёт по маршруту завершён."), QMessageBox::NoButton, m_dialogParent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* again = box->addButton(QStringLiteral("Ещё раз в том же направлении"), QMessageBox::AcceptRole);
    QPushButton* back = box->addButton(QStringLiteral("Развернуться и пройти обратно"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Остановиться"), QMessageBox::RejectRole);
    box->setDefaultButton(back);
    connect(box, &QMessageBox::finished, this, [this, box, again, back, direction] {
        m_endOfPath = false;
        QAbstractButton* clicked = box->clickedButton();
        QSlider* slider = m_controls.position;
        if (clicked == again) {
            slider->setValue(direction > 0 ? 0 : slider->maximum());
            (direction > 0 ? m_controls.playForward : m_controls.playBackward)->setChecked(true);
        } else if (clicked == back) {
            if (direction > 0)
                reversePath();
            slider->setValue(0);
            m_controls.playForward->setChecked(true);
        }
    });
    box->open();
}

void EndoscopyNavigation::reversePath()
{
    if (m_samples.size() < 2)
        return;
    std::reverse(m_samples.begin(), m_samples.end());
    for (PathSample& s : m_samples)
        s.forward = -s.forward;
    std::reverse(m_overviewPath.begin(), m_overviewPath.end());
    for (Division& d : m_divisions) {
        d.sample = int(m_samples.size()) - 1 - d.sample;
        d.forwardIntoBranch = !d.forwardIntoBranch;
    }
    m_panel->setOverviewPath(m_overviewPath);
    m_view->perspective().resetPerspectiveLook();
    {
        const QSignalBlocker block(m_controls.position);
        m_controls.position->setValue(0);
    }
    updateCameraForSliderValue(0);
}

void EndoscopyNavigation::switchToBranch(bool left)
{
    if (m_trunk.isEmpty())
        return;
    QList<Point> points = m_trunk;
    points += left ? m_leftBranch : m_rightBranch;
    m_chosenBranchLeft = left;
    emit pointsChosen(points, std::max(int(m_trunk.size()) - 1, 0));
}
