#pragma once
// One flight-path build of the endoscopy window, on a thread of its own: a lumen trace from a
// seed point (or a given list of points), resampled at 1 mm along the curve, turned into camera
// frames and projected onto the coronal overview. The outputs travel in the finished signal, so
// the window never reads the worker's memory.

#include "analysis/EndoscopyFlight.h"
#include "analysis/EndoscopyPath.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

struct EndoscopyPathBuild {
    analysis::AirwayPathResult trace; // trace mode only
    QList<analysis::EndoscopyPathSample> samples;
    QList<QPointF> overviewPath;
    double startArcLength = 0.0;
    QString error;
};
Q_DECLARE_METATYPE(EndoscopyPathBuild)

class EndoscopyPathBuildWorker : public QObject
{
    Q_OBJECT
public:
    // Trace mode: from a seed point (patient mm), optionally continuing along a direction.
    EndoscopyPathBuildWorker(std::shared_ptr<const render::FusionVolume> fusion,
                             std::shared_ptr<const render::MprVolume> renderVolume, const std::array<double, 3>& seed,
                             const std::optional<std::array<double, 3>>& direction, double windowCenter,
                             double windowWidth);
    // Points mode: along the given points, the camera starting at point startIndex.
    EndoscopyPathBuildWorker(std::shared_ptr<const render::FusionVolume> fusion,
                             std::shared_ptr<const render::MprVolume> renderVolume,
                             const QList<std::array<double, 3>>& points, int startIndex, double windowCenter,
                             double windowWidth);

    // The same build, synchronously, for the worker's thread and for tests.
    EndoscopyPathBuild build() const;
    // A trace-mode build from a trace already made (traceLumen with this worker's seed and
    // direction), synchronously.
    EndoscopyPathBuild buildFromTrace(const analysis::AirwayPathResult& trace) const;

    // The lumen trace of a build: on the render volume's 16-bit codes when it knows its patient
    // geometry (the same voxels in the same places, half the bytes to read), else on the fusion
    // grid, which may be null then only when the render volume has that geometry.
    // A raised stop gives the trace up, also inside its path searches.
    static analysis::AirwayPathResult traceLumen(const render::FusionVolume* fusion,
                                                 const render::MprVolume& renderVolume,
                                                 const std::array<double, 3>& seed,
                                                 const std::optional<std::array<double, 3>>& direction,
                                                 const analysis::PathBuildStop& stop = {});

    // The window's own stop (raised when it closes): the build gives up as at the program's end.
    void setStopFlag(std::shared_ptr<const std::atomic_bool> stop) { m_stop = std::move(stop); }

public slots:
    void run();

signals:
    void finished(const EndoscopyPathBuild& result);

private:
    EndoscopyPathBuild finish(EndoscopyPathBuild out) const;
    bool stopped() const;

    std::shared_ptr<const render::FusionVolume> m_fusion;
    std::shared_ptr<const render::MprVolume> m_render;
    std::shared_ptr<const std::atomic_bool> m_stop;
    bool m_trace = true;
    std::array<double, 3> m_seed{};
    std::optional<std::array<double, 3>> m_direction;
    QList<std::array<double, 3>> m_points;
    int m_startIndex = -1;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
};
