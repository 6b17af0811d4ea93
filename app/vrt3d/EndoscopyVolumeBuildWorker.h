#pragma once
// The endoscopy window's volume build, run on a thread of its own: the render volume for the view
// and the slices (the cache's shared volume) and the fusion volume for path tracing, made from the
// render volume when its geometry allows and else the cache's; both read-only. The result travels
// in the signal, so a closed window simply never receives it.

#include "db/InstanceRow.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"
#include "vrt3d/EndoscopyPathBuildWorker.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

struct EndoscopyVolumes {
    std::shared_ptr<const render::FusionVolume> fusion;
    std::shared_ptr<const render::MprVolume> render;
    bool approximatePath = false;
    QString error;
    // The first path from the seed, when it was traced beside the grid's conversion.
    bool traced = false;
    EndoscopyPathBuild path;
    // The build gave up part way: its window closed or the program ends.
    bool cancelled = false;
};
Q_DECLARE_METATYPE(EndoscopyVolumes)

class EndoscopyVolumeBuildWorker : public QObject
{
    Q_OBJECT
public:
    // With a seed (patient mm) the first path is traced from it as soon as the render volume is
    // there, with the window's grey window for its curve.
    EndoscopyVolumeBuildWorker(QList<db::InstanceRow> rows, QString title,
                               const std::optional<std::array<double, 3>>& seed = std::nullopt,
                               double windowCenter = 0.0, double windowWidth = 0.0);

    // Raised by the window when it closes: the build gives up at its next check, as it does at
    // the program's end.
    void setStopFlag(std::shared_ptr<const std::atomic_bool> stop) { m_stop = std::move(stop); }

public slots:
    void run();

signals:
    // The render volume, before the rest, when the path's grid is made from it: the view can
    // take it meanwhile.
    void renderReady(const std::shared_ptr<const render::MprVolume>& volume);
    void finished(const EndoscopyVolumes& volumes);

private:
    bool stopped() const;

    std::shared_ptr<const std::atomic_bool> m_stop;
    QList<db::InstanceRow> m_rows;
    QString m_title;
    std::optional<std::array<double, 3>> m_seed;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
};
