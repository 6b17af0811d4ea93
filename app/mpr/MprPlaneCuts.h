#pragma once
// The three pictures of the MPR window, cut in a job from the window's navigation state. Only
// the newest request is shown: while one cut runs, later requests replace the one waiting, so a
// drag never leaves a queue of old positions behind it. Orthogonal planes whose cut did not
// change are not cut again.

#include "render/MprObliqueCut.h"
#include "render/MprVolume.h"

#include <QImage>
#include <QObject>
#include <QVector3D>

#include <array>
#include <functional>
#include <memory>

namespace jobs {
template <typename Result>
class Latest;
}

// What the three planes show: the volume, the cursor, the axes, the window and the slab.
struct MprCutRequest {
    std::shared_ptr<const render::MprVolume> volume;
    bool oblique = false;
    // Orthogonal: the slice index and slab half-count of each plane (axial, coronal, sagittal).
    std::array<int, 3> indices{};
    std::array<int, 3> halves{};
    // Oblique: the millimetre cursor, each plane's axes, its picture in scene units (the frame's
    // columns, rows and millimetres per unit), how many cut pixels a unit holds, one half-count.
    QVector3D cursor;
    std::array<QVector3D, 3> u, v;
    std::array<render::ObliqueFrame, 3> frames;
    std::array<double, 3> detail{1.0, 1.0, 1.0};
    int obliqueHalf = 0;
    double center = 0.0, width = 0.0;
    render::SlabMode mode = render::SlabMode::Maximum;
};

// The pictures a request produced; a null picture is a plane that kept its own.
struct MprCutPictures {
    std::array<QImage, 3> pictures;
    bool thickOblique = false;
};

class MprPlaneCuts : public QObject {
    Q_OBJECT
public:
    explicit MprPlaneCuts(QObject* parent = nullptr);
    ~MprPlaneCuts() override;

    // Cuts what differs from the pictures on screen, in a job; `shown` gets the pictures on this
    // object's thread once they are the newest. False when nothing had to be cut (the request
    // then replaced any cut still on its way).
    bool request(const MprCutRequest& request, std::function<void(const MprCutPictures&)> shown);
    // A picture cut elsewhere (beside the volume build) is on screen for this plane.
    void markShown(int plane, const MprCutRequest& request);
    // Oblique pictures, or a new volume: the orthogonal ones must be cut again.
    void forgetShown();
    bool busy() const;

private:
    struct Shown {
        bool valid = false;
        int index = 0, half = 0, mode = 0;
        double center = 0.0, width = 0.0;
        const render::MprVolume* volume = nullptr;
        bool operator==(const Shown& o) const
        {
            return valid && o.valid && index == o.index && half == o.half && mode == o.mode && center == o.center
                && width == o.width && volume == o.volume;
        }
    };
    static Shown shownOf(int plane, const MprCutRequest& request);

    std::array<Shown, 3> m_shown;
    std::unique_ptr<jobs::Latest<MprCutPictures>> m_latest;
};
