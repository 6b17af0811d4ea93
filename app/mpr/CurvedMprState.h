#pragma once
// The curved reformat's state file (".cprstate.json"): the centreline, the reconstruction
// parameters, window/level and the measurements of the straightened image.

#include "mpr/CurvedMprWindow.h"
#include "mpr/MprViewportWidget.h"
#include "render/FusionVolume.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace curvedmprstate {

constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
constexpr int kMaxEntries = 1000; // control points, measurements, points of one measurement

struct State {
    QList<std::array<double, 3>> points;
    CurvedMprWindow::Params params;
    QList<MprViewportWidget::SerializableMeasurement> measurements;
    // The grid the curve was drawn on (key "volume": size, origin, spacing, axes); absent in files
    // written elsewhere, which then load onto any series.
    std::optional<render::FusionVolumeGeometry> volume;
};

// The same grid within a hundredth of a millimetre: the same series, or one resampled identically.
bool sameGrid(const render::FusionVolumeGeometry& a, const render::FusionVolumeGeometry& b);

// Shown when a file belongs to another series; nothing is loaded.
QString otherSeriesWarning();

// Indented JSON, keys in alphabetical order, "version": 1.
QByteArray serialize(const State& state);

// Reads a file's bytes. Missing keys take the defaults (window: `current`'s); values are clamped
// to what the window's controls can show. False with the warning to show the user.
bool parse(const QByteArray& bytes, const CurvedMprWindow::Params& current, State& out, QString* warning);

// Writes through a temporary file: a failed write keeps the old file. False with the warning.
bool write(const QString& path, const QByteArray& bytes, QString* warning);

} // namespace curvedmprstate
