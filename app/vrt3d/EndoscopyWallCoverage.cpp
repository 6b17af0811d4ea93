#include "vrt3d/EndoscopyWallCoverage.h"

#include "analysis/EndoscopyPath.h"
#include "services/jobs.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/EndoscopyNavigation.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

using namespace render;
using namespace analysis;

EndoscopyWallCoverage::EndoscopyWallCoverage(const EndoscopyScene& scene, EndoscopyNavigation* navigation,
                                             GlVolumeRenderWidget* view, EndoscopyReferencePanel* panel,
                                             QLabel* label, QPushButton* showUnseen)
    : m_scene(scene),
      m_navigation(navigation),
      m_view(view),
      m_panel(panel),
      m_label(label),
      m_showUnseen(showUnseen),
      m_probeDirections(fibonacciSphereDirections(260))
{
}

void EndoscopyWallCoverage::resetWallCoverage()
{
    ++m_generation;
    if (!m_scene.renderVolume || !m_scene.renderVolume->isValid())
        return;
    m_grid.reset(*m_scene.renderVolume);
    updateWallCoverageLabel();
}

void EndoscopyWallCoverage::startWallCoverageJob()
{
    const QList<EndoscopyPathSample>& samples = m_navigation->samples();
    if (samples.size() < 2 || !m_scene.renderVolume || !m_scene.renderVolume->isValid() || m_grid.isEmpty())
        return;
    // The job reads its own reference to the volume, so a previous job need not be waited for:
    // its result carries an old generation and is dropped.
    const int generation = ++m_generation;
    QList<QVector3D> origins;
    for (int i = 0; i < samples.size(); i += 5)
        origins.append(samples[i].position);
    std::shared_ptr<const MprVolume> volume = m_scene.renderVolume;
    const QList<QVector3D> directions = m_probeDirections;
    WallCoverageGrid grid; // geometry only: the job does not need the flags
    grid.width = m_grid.width;
    grid.height = m_grid.height;
    grid.depth = m_grid.depth;
    grid.halfExtent = m_grid.halfExtent;
    grid.flags.assign(1, 0);
    jobs::run(
        this,
        [volume, origins, directions, grid] { return computeVisibleWallCells(*volume, origins, directions, grid); },
        [this, generation](const std::vector<int>& cells) { onWallCoverageReady(generation, cells); });
}

void EndoscopyWallCoverage::onWallCoverageReady(int generation, const std::vector<int>& cells)
{
    if (generation != m_generation)
        return;
    m_grid.addVisible(cells);
    markViewedWall();
    emit coverageApplied();
}

void EndoscopyWallCoverage::markViewedWall()
{
    if (m_grid.isEmpty() || m_navigation->samples().size() < 2)
        return;
    m_grid.markSeen(m_view->perspective().sampleVisibleSurface(48, 70.0f));
    updateWallCoverageLabel();
}

void EndoscopyWallCoverage::updateWallCoverageLabel()
{
    const double p = m_grid.seenPercent();
    if (p < 0) {
        m_label->setText(QStringLiteral("Осмотр стенки: —"));
        m_panel->setOverviewCaption(QString());
        m_panel->setUnseenMarkers({});
        return;
    }
    m_label->setText(QStringLiteral("Осмотр стенки: %1%").arg(p, 0, 'f', 0));
    m_panel->setOverviewCaption(QStringLiteral("осмотрено %1%").arg(p, 0, 'f', 0));
    QList<QPointF> dots;
    if (m_showUnseen->isChecked() && m_scene.renderVolume) {
        const std::vector<int> unseen = m_grid.unseenCells();
        const size_t k = std::max<size_t>(unseen.size() / 6000, 1);
        for (size_t i = 0; i < unseen.size(); i += k)
            dots.append(slicePixel(*m_scene.renderVolume, PlaneCoronal, m_grid.cellCentre(unseen[i])));
    }
    m_panel->setUnseenMarkers(dots);
}

void EndoscopyWallCoverage::goToNearestUnseen()
{
    const QList<EndoscopyPathSample>& samples = m_navigation->samples();
    const int n = int(samples.size());
    if (n < 2 || !m_scene.renderVolume)
        return;
    const std::vector<int> unseen = m_grid.unseenCells();
    if (unseen.empty()) {
        emit statusMessage(m_grid.visibleCount > 0
                               ? QStringLiteral("Непросмотренных участков вдоль маршрута не осталось")
                               : QStringLiteral("Учёт стенки ещё считается — повторите через секунду"),
                           6000);
        return;
    }
    const QVector3D camera = m_view->perspective().cameraPosMm();
    QVector3D target = m_grid.cellCentre(unseen.front());
    float bestCell = 1e30f;
    for (int c : unseen) {
        const float d = (m_grid.cellCentre(c) - camera).length();
        if (d < bestCell) {
            bestCell = d;
            target = m_grid.cellCentre(c);
        }
    }
    int best = -1, fallback = 0;
    float bestU = 1e30f, fallbackU = 1e30f;
    for (int i = 0; i < n; i += 2) {
        const QVector3D d = target - samples[i].position;
        const float u = d.length();
        if (u < fallbackU) {
            fallbackU = u;
            fallback = i;
        }
        if (u > 70.0f || u < 0.001f || u >= bestU)
            continue;
        QVector3D hit;
        if (marchToWall(*m_scene.renderVolume, samples[i].position, d / u, u + 4.0f, &hit)
            && (hit - target).length() <= 3.75f) {
            bestU = u;
            best = i;
        }
    }
    m_navigation->releaseFlightButtons();
    m_navigation->moveToSample(best >= 0 ? best : fallback);
    m_view->perspective().lookAt(target);
}
