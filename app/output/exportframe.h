#pragma once
// Pictures and video frames of the image export: one instance decoded at a window, the panel's
// measurements of its slice painted on it, scaled into a box when asked, and captioned in amber.
// Pure functions of their arguments, so that export workers call them off the GUI thread.

#include "db/InstanceRow.h"
#include "output/OutputPanelCalls.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace exportframe {

using Measurement = outputpanel::ExportableMeasurement;

enum class Annotations { Full = 0, Basic = 1, Off = 2 };

struct Options {
    bool fitToBox = false; // "Подходит для:" rather than "По умолчанию (1:1)"
    int boxWidth = 1024;
    int boxHeight = 768;
    Annotations annotations = Annotations::Full;
};

// "dd.MM.yyyy HH:mm", either part alone, or empty.
QString dateLine(const QString& studyDate, const QString& studyTime);

// Rounded to the nearest integer, halves away from zero.
QString roundedValue(double value);

// Paints measurements in place. Their points are pixels of the decoded frame; pointScale maps
// them onto the image (the stretch of stretchToPixelAspect).
void drawMeasurements(QImage& image, const QList<Measurement>& measurements, const QSizeF& pointScale = {1.0, 1.0});

// A frame whose pixels are aspect (height over width) times as tall as wide, resampled so that
// its pixels are square: the shorter side's pixel count grows, none shrinks. pointScale, when
// given, receives the factors from frame pixels to picture pixels.
QImage stretchToPixelAspect(const QImage& frame, double aspect, QSizeF* pointScale = nullptr);

// From a decoded frame to the exported picture (RGB32): the physical aspect, measurements, box,
// captions.
QImage compose(const QImage& decoded, const QList<Measurement>& measurements, const Options& options,
               const db::SeriesOverlayInfo& overlay, double windowCenter, double windowWidth, int sliceNumber,
               int sliceCount, double pixelAspect = 1.0);

// Decodes the instance's frame at the window and composes it; empty with the reason on failure.
std::optional<QImage> render(const db::InstanceRow& instance, const db::SeriesOverlayInfo& overlay,
                             double windowCenter, double windowWidth, int sliceNumber, int sliceCount,
                             const QList<Measurement>& measurements, const Options& options, QString* error);

} // namespace exportframe
