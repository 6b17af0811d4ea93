#pragma once
// A second series laid in colour over the panel's source slices.

#include "db/InstanceRow.h"
#include "render/FusionRenderer.h"
#include "render/FusionVolume.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

template <typename T>
class QFutureWatcher;

class FusionOverlay {
public:
    FusionOverlay();
    ~FusionOverlay();

    void set(std::shared_ptr<render::FusionVolume> volume, double centre, double width, const QString& caption);
    void clear();
    void setOpacity(double value);
    void setColormap(render::FusionColormap map);

    // How a series opens over the panel: PET (PT) in a hot-iron ramp over 0–6 SUV, anything else
    // in the hot ramp over its whole value range.
    struct Display {
        double centre = 0.0;
        double width = 1.0;
        render::FusionColormap colormap = render::FusionColormap::Hot;
    };
    // unitsPerSuv: how many of the volume's own units make one SUV (1 for a PET stored in SUV;
    // the viewer hands in the series' own from dicom::suvBodyWeightFactor). 0 when the series gives
    // no SUV: the PET's ramp then spans its whole value range.
    static Display defaultDisplay(const QString& modality, const render::FusionVolume& volume,
                                  double unitsPerSuv = 1.0);
    static constexpr double kPetWindowTopSuv = 6.0;

    bool isHeld() const { return volume != nullptr; }
    bool isValid() const { return volume && volume->isValid(); }
    double opacity() const { return opacityValue; }
    render::FusionColormap colormap() const { return map; }
    // A fused slice is being built on the pool (its panel shows the base meanwhile).
    bool isBuilding() const { return inFlight != nullptr; }
    double windowCentre() const { return centre; }
    double windowWidth() const { return width; }
    const QString& caption() const { return captionText; }

    // With a handler, the fused slice is built on the thread pool and watched on this (the GUI)
    // thread: apply() returns the base until it is ready, then the handler runs (the panel draws
    // again and apply() returns the built slice). Without one, apply() blends on the calling
    // thread.
    void setLayerReadyHandler(std::function<void()> handler);

    // base with the overlay blended over it in row's plane; base itself without a valid volume.
    // Where the volume does not reach, the base shows through untouched.
    QImage apply(const QImage& base, const db::InstanceRow& row) const;

private:
    // Everything a fused slice depends on besides the base's pixels.
    struct Inputs {
        const render::FusionVolume* volume = nullptr;
        double centre = 0.0;
        double width = 0.0;
        double opacity = 0.0;
        render::FusionColormap map = render::FusionColormap::Hot;
        double geometry[11] = {};
        bool operator==(const Inputs& other) const;
    };
    struct Built {
        Inputs inputs;
        QImage base;
        QImage fused;
    };
    Inputs inputsFor(const db::InstanceRow& row) const;
    void startBuild(const QImage& base, const db::InstanceRow& row, const Inputs& inputs) const;
    void dropBuilds();

    std::shared_ptr<render::FusionVolume> volume;
    double opacityValue = 0.4;
    render::FusionColormap map = render::FusionColormap::Hot;
    double centre = 0.0;
    double width = 0.0;
    QString captionText;

    std::function<void()> layerReady;
    mutable std::unique_ptr<Built> ready;      // the last slice built
    mutable std::unique_ptr<Built> inFlight;   // what the running build was started for
    mutable std::unique_ptr<QFutureWatcher<QImage>> watcher;
};
