#include "mpr/MprPlaneCuts.h"

#include "mpr/MprVolumeBuildWorker.h"
#include "services/jobs.h"

#include <algorithm>
#include <cmath>

namespace {

// A turned plane cut `detail` times as fine as its frame's units, over the same rectangle: the
// picture keeps the frame's size in the scene through its device pixel ratio.
QImage obliquePicture(const render::MprVolume& v, const render::ObliqueFrame& units, double detail,
                      const MprCutRequest& r)
{
    const double k = std::isfinite(detail) && detail > 0.0 ? detail : 1.0;
    render::ObliqueFrame cut = units;
    cut.columns = std::max(1, int(std::lround(units.columns * k)));
    cut.rows = std::max(1, int(std::lround(units.rows * k)));
    cut.pixelMmX = units.pixelMmX * units.columns / cut.columns;
    cut.pixelMmY = units.pixelMmY * units.rows / cut.rows;
    QImage picture = mprDisplayPicture(render::obliqueCut(v, cut, r.center, r.width, r.obliqueHalf, r.mode));
    picture.setDevicePixelRatio(double(cut.columns) / std::max(units.columns, 1));
    return picture;
}

} // namespace

MprPlaneCuts::MprPlaneCuts(QObject* parent)
    : QObject(parent), m_latest(std::make_unique<jobs::Latest<MprCutPictures>>(this))
{
}

MprPlaneCuts::~MprPlaneCuts() = default;

MprPlaneCuts::Shown MprPlaneCuts::shownOf(int plane, const MprCutRequest& r)
{
    return Shown{true, r.indices[size_t(plane)], r.halves[size_t(plane)], int(r.mode), r.center, r.width, r.volume.get()};
}

void MprPlaneCuts::markShown(int plane, const MprCutRequest& request)
{
    m_shown[size_t(plane)] = shownOf(plane, request);
}

void MprPlaneCuts::forgetShown()
{
    m_shown = {};
}

bool MprPlaneCuts::busy() const
{
    return m_latest->busy();
}

bool MprPlaneCuts::request(const MprCutRequest& r, std::function<void(const MprCutPictures&)> shown)
{
    if (!r.volume || !r.volume->isValid()) {
        m_latest->cancel();
        return false;
    }
    std::array<bool, 3> wanted{true, true, true};
    std::array<Shown, 3> next{};
    if (r.oblique) {
        forgetShown();
    } else {
        for (int p = 0; p < 3; ++p) {
            next[size_t(p)] = shownOf(p, r);
            // A click in one view moves the others only.
            wanted[size_t(p)] = !(next[size_t(p)] == m_shown[size_t(p)]);
        }
        if (!wanted[0] && !wanted[1] && !wanted[2]) {
            m_latest->cancel();
            return false;
        }
    }
    // The job holds its own share of the volume: a window closed meanwhile frees nothing it reads.
    m_latest->submit(
        [r, wanted] {
            const render::MprVolume& v = *r.volume;
            MprCutPictures out;
            out.thickOblique = r.oblique && r.obliqueHalf > 0;
            for (int p = 0; p < 3; ++p) {
                if (!wanted[size_t(p)])
                    continue;
                QImage picture;
                if (r.oblique) {
                    out.pictures[size_t(p)] = obliquePicture(v, r.frames[size_t(p)], r.detail[size_t(p)], r);
                    continue;
                }
                if (p == 0)
                    picture = v.axialSlice(r.indices[0], r.center, r.width, r.halves[0], r.mode);
                else if (p == 1)
                    picture = v.coronalSlice(r.indices[1], r.center, r.width, r.halves[1], r.mode);
                else
                    picture = v.sagittalSlice(r.indices[2], r.center, r.width, r.halves[2], r.mode);
                out.pictures[size_t(p)] = mprDisplayPicture(std::move(picture));
            }
            return out;
        },
        [this, wanted, next, shown = std::move(shown)](MprCutPictures pictures) {
            for (int p = 0; p < 3; ++p)
                if (wanted[size_t(p)] && next[size_t(p)].valid)
                    m_shown[size_t(p)] = next[size_t(p)];
            shown(pictures);
        });
    return true;
}
