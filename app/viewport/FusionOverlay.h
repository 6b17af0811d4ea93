#pragma once
// A second series laid in colour over the panel's source slices.

#include "db/InstanceRow.h"
#include "render/FusionRenderer.h"
#include "render/FusionVolume.h"

#include <QImage>
#include <QString>

#include <memory>

class FusionOverlay {
public:
    void set(std::shared_ptr<render::FusionVolume> volume, double centre, double width, const QString& caption);
    void clear();
    void setOpacity(double value);

    bool isHeld() const { return volume != nullptr; }
    bool isValid() const { return volume && volume->isValid(); }
    double opacity() const { return opacityValue; }
    double windowCentre() const { return centre; }
    double windowWidth() const { return width; }
    const QString& caption() const { return captionText; }

    // base with the overlay blended over it in row's plane; base itself without a valid volume.
    // Where the volume does not reach, the base shows through untouched.
    QImage apply(const QImage& base, const db::InstanceRow& row) const;

private:
    std::shared_ptr<render::FusionVolume> volume;
    double opacityValue = 0.4;
    double centre = 0.0;
    double width = 0.0;
    QString captionText;
};
