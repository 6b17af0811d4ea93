#include "mpr/CurveSliceCut.h"

#include "render/FusionRenderer.h"
#include "services/jobs.h"

CurveSliceCut::CurveSliceCut(QObject* receiver, std::function<Request()> latest,
                             std::function<void(const QImage&)> show)
    : m_receiver(receiver), m_latest(std::move(latest)), m_show(std::move(show))
{
}

CurveSliceCut::~CurveSliceCut()
{
    // Without a share of the volume the job reads it through a pointer its owner may free next:
    // a cut not yet started is dropped, a running one (one slice) is waited for.
    m_cut.cancel();
    m_cut.waitForFinished();
}

void CurveSliceCut::setVolume(const render::FusionVolume* volume, std::shared_ptr<const render::FusionVolume> share)
{
    if (volume != m_volume && !m_share) {
        // The job still reads the volume shown before.
        m_cut.cancel();
        m_cut.waitForFinished();
    }
    m_share = std::move(share);
    m_volume = volume;
}

void CurveSliceCut::request()
{
    if (m_cut.isRunning()) {
        m_pending = true; // the newest slice is read when the running cut ends
        return;
    }
    m_pending = false;
    const Request r = m_latest();
    const render::FusionVolume* volume = m_volume;
    const std::shared_ptr<const render::FusionVolume> share = m_share;
    m_cut = jobs::run(
        m_receiver,
        [volume, share, r] {
            return r.mode == CurveSliceGeometry::Front
                ? render::FusionRenderer::renderSliceAlongRow(*volume, r.centre, r.width, r.slice)
                : r.mode == CurveSliceGeometry::Side
                ? render::FusionRenderer::renderSliceAlongColumn(*volume, r.centre, r.width, r.slice)
                : render::FusionRenderer::renderAxialSlice(*volume, r.centre, r.width, r.slice);
        },
        [this](const QImage& image) {
            if (m_pending) {
                request();
                return;
            }
            m_show(image);
        });
}
