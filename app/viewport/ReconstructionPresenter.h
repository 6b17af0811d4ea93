#pragma once
// The panel's reconstruction planes and slabs: which plane is shown and its slice, the volume
// built for it, the slab, the controls that choose them and the notice that refuses source-pixel
// tools on a plane. Plane 0 is the series' own slices; the panel then draws on its own.

#include "viewport/PanelParts.h"

#include <QObject>
#include <QString>
#include <QVector3D>

#include <functional>
#include <memory>
#include <optional>

class QImage;
class QLabel;
class QTimer;
class ReconstructionBuilder;
class ReconstructionControls;

namespace render {
struct MprVolume;
}
namespace jobs {
template <typename Result>
class Latest;
}

class ReconstructionPresenter : public QObject {
    Q_OBJECT
public:
    // What the presenter asks of the panel.
    struct Hooks {
        std::function<void(int)> showSourceSlice;
        std::function<void()> fitToView;
        std::function<void()> updateOverlay;
        std::function<void()> repositionOverlay;
        // The source view as it stands (slice, zoom and pan, window, rotation and flips).
        std::function<PanelViewState()> sourceView;
        // A plane slice is about to be drawn: records and picks of source slices hide.
        std::function<void()> leavingSourceSlices;
        // A plane picture was put on screen: overlays drawn over it follow.
        std::function<void()> pictureChanged;
    };

    ReconstructionPresenter(PanelParts& parts, Hooks hooks, QObject* parent);
    ~ReconstructionPresenter() override;

    // Shows plane 1..3 (building the volume first when needed), or goes back to the source.
    void showPlane(int plane);
    void showOriginalSeries();
    // Another series (or none) is in the panel: no plane, no volume, no slab.
    void reset();
    // Before the panel remembers the series' view: the source view it had before the plane.
    void restoreSourceViewFields();
    // Moves the plane's slice (clamped) and draws it.
    void showSlice(int index);
    // Cuts the plane's slice in a job; the picture goes on screen (and sliceShown is emitted) when
    // the newest cut returns.
    void updateSlice();
    void showCaption();
    void setSlabMode(int index);
    void setSlabThickness(double value);
    // True, with a notice in the panel, when a plane is shown and a source-pixel tool must not act.
    bool refuseToolOnReconstruction();
    void placeControls();
    // The plane's slice through a patient point; empty when none passes through it.
    std::optional<int> sliceThrough(const QVector3D& point) const;

    int plane() const { return shownPlane; }
    // Tools that work on the source pixels (measurements, path and seed picking) ask this first.
    bool isPlaneShown() const { return shownPlane != 0; }
    int slice() const { return planeSlice; }
    int axisSize() const;
    bool isBusy() const;
    // A plane picture is being cut; the one on screen is not yet the newest request's.
    bool isCutting() const;
    int slabMode() const { return slab; }
    double slabThickness() const { return slabThicknessMm; }
    const render::MprVolume* volume() const { return builtVolume.get(); }
    ReconstructionControls* controls() const { return reconControls; }
    QLabel* noticeLabel() const { return notice; }

signals:
    // A plane picture was put on screen.
    void sliceShown();

private:
    void syncControls();
    void showPicture(const QImage& picture);
    void enterPlane(int plane);
    void onVolumeBuilt(std::shared_ptr<const render::MprVolume> volume, const QString& error);
    void showNotice(const QString& text);
    void showCornerMessage(const QString& text);

    PanelParts& parts;
    Hooks hooks;
    int shownPlane = 0;
    int planeSlice = 0;
    int pendingPlane = 0;
    int slab = 0;
    double slabThicknessMm = 0.0;
    std::shared_ptr<const render::MprVolume> builtVolume;
    // The source view the panel had when it entered a plane, given back when it leaves.
    std::optional<PanelViewState> sourceViewBeforePlane;
    ReconstructionBuilder* volumeBuilder = nullptr;
    std::unique_ptr<jobs::Latest<QImage>> planeCuts;
    ReconstructionControls* reconControls = nullptr;
    QLabel* notice = nullptr;
    QTimer* noticeTimer = nullptr;
};
