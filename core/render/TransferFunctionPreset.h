#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVector3D>

namespace render {

// One point of a transfer function: density in HU, colour (RGB used) and opacity 0 … 1.
struct TransferFunctionStop {
    double value = 0.0;
    QColor color;
    double opacity = 0.0;
};

// A named transfer function; stops are kept in ascending value order and are never sorted here.
struct TransferFunctionPreset {
    QString name;
    QList<TransferFunctionStop> stops;
    bool masksOutsideAir = false;

    // RGB 0 … 1 at a density: white without stops, the end colours outside the range, linear
    // interpolation between the first enclosing pair of stops otherwise. Allocation-free.
    QVector3D colorAt(double value) const;
};

// The opacity curve of a preset (the same interpolation as colorAt). Without stops nothing is
// drawn, so 0 is returned; the renderers check for an empty stop list themselves.
double presetOpacityAt(const TransferFunctionPreset& preset, double value);

// The ten built-in presets in menu order; built once, the same list object on every call.
const QList<TransferFunctionPreset>& vrtPresets();

} // namespace render
