#pragma once
// Image pixels of what a panel shows <-> patient millimetres. Pure functions of the panel's
// state, so that the panel's mappings are thin and the formulas are tested directly.

#include "db/InstanceRow.h"
#include "render/MprVolume.h"

#include <QList>
#include <QPointF>
#include <QVector3D>

#include <array>
#include <optional>

namespace panelgeometry {

// What the mappings read of a panel; nothing here is owned.
struct Shown {
    const QList<db::InstanceRow>* rows = nullptr;
    int currentIndex = 0;
    int imageWidth = 0;  // of the picture on screen
    int imageHeight = 0;
    int plane = 0;       // 0 source slices, 1 sagittal, 2 coronal, 3 axial
    int reconstructionSlice = 0;
    const render::MprVolume* volume = nullptr;
};

// Pixel to patient on a row's own geometry, cosines as stored, spacing 1 mm when missing.
std::array<double, 3> rowPixelToPatient(const db::InstanceRow& row, const QPointF& pixel);

std::optional<QVector3D> imagePixelToPhysical(const Shown& shown, const QPointF& pixel);
// Empty when the point lies farther than tolerance mm from the shown plane.
std::optional<QPointF> physicalToImagePixel(const Shown& shown, const QVector3D& point, double tolerance);

int reconstructionAxisSize(int plane, const render::MprVolume* volume);

} // namespace panelgeometry
