#pragma once
// What the panel draws over its picture besides measurements: the fused PET/SPECT colours, the
// curtain (another series' picture beside a movable divider), the magnifier lens and the marks
// the viewer sets (reference lines, 3D cursor, vertebra labels, lesion markers, schemes, contours).

#include "viewport/PanelParts.h"
#include "viewport/ViewerMarkers.h"

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CurtainOverlay;
class FusionControls;
class FusionOverlay;
class Magnifier;
class QEvent;

namespace render {
struct FusionVolume;
enum class FusionColormap : int;
}

class OverlayStack {
public:
    // What the stack asks of the panel.
    struct Hooks {
        // Draw the shown slice again (a fused slice became ready, the fusion changed).
        std::function<void()> redraw;
        // A reconstruction plane is shown: the curtain sleeps, it belongs to source slices.
        std::function<bool()> planeShown;
        // The lowest viewport row the panel's own controls take at the top.
        std::function<int()> controlsBottom;
    };

    OverlayStack(PanelParts& parts, Hooks hooks);
    ~OverlayStack();

    // The picture of a source slice with the fusion over it.
    QImage applyFusion(const QImage& image) const;
    void setFusion(std::shared_ptr<render::FusionVolume> volume, double centre, double width, const QString& caption);
    void setFusionOpacity(double opacity);
    void setFusionColormap(render::FusionColormap map);
    void clearFusion();
    double fusionOpacity() const;
    render::FusionColormap fusionColormap() const;
    // The ramp and opacity bar shown on the viewport while a fusion lies over the panel.
    FusionControls* fusionControls() const { return fusionBar; }
    bool hasFusion() const;
    QString fusionCaption() const;
    // The fused layer's window, in its series' own values.
    double fusionWindowCentre() const;
    double fusionWindowWidth() const;
    // The fused picture of the slice shown is still being built.
    bool fusionBuilding() const;

    void setCurtain(std::shared_ptr<render::FusionVolume> volume, const QString& caption);
    void clearCurtain();
    // The curtain's picture made anew for the shown slice and window, then placed.
    void refreshCurtain();
    // The curtain placed again (the view moved, the split changed).
    void placeCurtain();
    bool isCurtainActive() const;
    // The curtain's side is chosen: window tools change the curtain's window.
    bool curtainApplies() const;
    void setCurtainWindow(double centre, double width);
    // A window drag on the curtain's side changes the curtain's window; false when it is not.
    bool curtainWindowDrag(int dx, int dy);
    // The divider drag and side choice, before any tool sees the event; true when taken.
    bool handleCurtainMouse(QEvent* event);
    CurtainOverlay* curtain() const { return curtainPart.get(); }

    // The lens follows the pointer while the magnifier tool's button is held.
    void showMagnifier(const QPoint& viewportPos);
    void stopMagnifier();
    void turnMagnifier(int wheelDelta);
    bool magnifierHeld() const;
    Magnifier* magnifier() const { return lens.get(); }

    ViewerMarkers* markers() const { return marks.get(); }
    // The first lesion marker within grab reach of a scene point.
    std::optional<int> lesionMarkerAt(const QPointF& scenePos) const;

private:
    PanelParts& parts;
    Hooks hooks;
    std::unique_ptr<FusionOverlay> fusion;
    FusionControls* fusionBar = nullptr; // a child of the viewport
    std::unique_ptr<CurtainOverlay> curtainPart;
    std::unique_ptr<Magnifier> lens;
    std::unique_ptr<ViewerMarkers> marks;
};
