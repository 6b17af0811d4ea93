#pragma once
// Cuts the curve editor's shown slice off the GUI thread. One cut runs at a time; requests made
// meanwhile fold into one, which reads the editor's newest slice and window when the running
// cut ends, so only the newest picture is shown.

#include "mpr/CurveSliceGeometry.h"
#include "render/FusionVolume.h"

#include <QFuture>
#include <QImage>

#include <functional>
#include <memory>

class QObject;

class CurveSliceCut {
public:
    struct Request {
        CurveSliceGeometry::ViewMode mode = CurveSliceGeometry::Axial;
        int slice = 0;
        double centre = 0.0;
        double width = 1.0;
    };

    // `latest` gives the slice and window to cut now; `show` gets each picture on the receiver's
    // thread, while the receiver exists.
    CurveSliceCut(QObject* receiver, std::function<Request()> latest, std::function<void(const QImage&)> show);
    ~CurveSliceCut();

    // The volume to cut, with a share of it when the caller has one (the job then never reads a
    // freed volume); without a share, a cut of the former volume is waited for first.
    void setVolume(const render::FusionVolume* volume, std::shared_ptr<const render::FusionVolume> share);
    const render::FusionVolume* volume() const { return m_volume; }

    void request();

private:
    QObject* m_receiver;
    std::function<Request()> m_latest;
    std::function<void(const QImage&)> m_show;
    const render::FusionVolume* m_volume = nullptr;
    std::shared_ptr<const render::FusionVolume> m_share;
    QFuture<QImage> m_cut;
    bool m_pending = false;
};
