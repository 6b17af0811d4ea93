/*
 * Runs one vessel profile calculation on copied inputs and puts the outcome into a shared object
 * before signalling, while an atomic counter tracks how many workers exist.
 */
#include "mpr/VesselProfileWorker.h"

#include <atomic>

namespace {
std::atomic<int> g_live{0};
}

VesselProfileWorker::VesselProfileWorker(std::shared_ptr<render::FusionVolume> volume,
                                         const QList<std::array<double, 3>>& points, double windowCenter,
                                         double windowWidth, const analysis::VesselProfileParams& params)
    : m_volume(std::move(volume))
    , m_points(points)
    , m_windowCenter(windowCenter)
    , m_windowWidth(windowWidth)
    , m_params(params)
    , m_result(std::make_shared<analysis::VesselProfile>())
{
    ++g_live;
}

VesselProfileWorker::~VesselProfileWorker() { --g_live; }

int VesselProfileWorker::liveCount() { return g_live.load(); }

void VesselProfileWorker::run()
{
    // Assigns into the object made by the constructor, so pointers taken earlier through result()
    // see it. A null volume also reaches finished(), with only the error text set.
    if (m_volume)
        *m_result = analysis::VesselProfileCalculator::compute(*m_volume, m_points, m_windowCenter, m_windowWidth,
                                                             m_params);
    else
        m_result->error = QStringLiteral("Объём недоступен");
    emit finished();
}
