#pragma once
// One vessel profile computation on its own thread. The thread is nobody's child: it quits when
// the worker is done and deletes itself and the worker, so a window closed mid-computation (or
// destroyed with its parent) never destroys a running thread; the result then goes nowhere.

#include "analysis/VesselProfileCalculator.h"
#include "render/FusionVolume.h"

#include <QList>
#include <QObject>

#include <array>
#include <memory>

class VesselProfileWorker : public QObject {
    Q_OBJECT
public:
    VesselProfileWorker(std::shared_ptr<render::FusionVolume> volume, const QList<std::array<double, 3>>& points,
                        double windowCenter, double windowWidth, const analysis::VesselProfileParams& params);
    ~VesselProfileWorker() override;

    // Written by run() before finished(); shared with whoever shows it.
    std::shared_ptr<analysis::VesselProfile> result() const { return m_result; }
    static int liveCount();

public slots:
    void run();

signals:
    void finished();

private:
    std::shared_ptr<render::FusionVolume> m_volume;
    QList<std::array<double, 3>> m_points;
    double m_windowCenter = 0.0;
    double m_windowWidth = 1.0;
    analysis::VesselProfileParams m_params;
    std::shared_ptr<analysis::VesselProfile> m_result;
};
