#pragma once
// What the endoscopy window's parts share: the series' two volumes, the grey window of the
// reference slices and the series title. The window owns one; navigation, coverage, cleansing,
// findings and the video read it, and only the window and the cleansing swap write it.
//
// Both volumes are the cache's shared, read-only volumes; cleansing works on copies and swaps
// them in when it is done, so no reader ever sees voxels being written.

#include "analysis/EndoscopyFlight.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <QString>
#include <QVector3D>

#include <array>
#include <memory>

class QWidget;

struct EndoscopyScene {
    using Point = std::array<double, 3>;

    std::shared_ptr<const render::FusionVolume> fusion;
    std::shared_ptr<const render::MprVolume> renderVolume;
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    QString title;

    // Both volumes are there and hold voxels.
    bool ready() const { return fusion && renderVolume && fusion->isValid() && renderVolume->isValid(); }
    // The render volume has a size on every axis (what the slices need).
    bool hasDimensions() const
    {
        return renderVolume && renderVolume->width >= 1 && renderVolume->height >= 1 && renderVolume->depth >= 1;
    }

    bool patientToModel(const Point& patient, QVector3D* model) const;
    Point modelToPatient(const QVector3D& model) const;
};

namespace endoscopyui {

// A window-modal message box titled with the series, opened (never executed): the GUI thread
// runs no nested event loop.
void showBox(QWidget* parent, const QString& title, bool warning, const QString& text);

} // namespace endoscopyui
