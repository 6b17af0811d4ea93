#pragma once
// Where a waveform lies on ECG paper: the standard grid (1 mm small squares, 5 mm large ones),
// paper speed in mm/s and gain in mm per unit (mm/mV for voltages), one strip per channel with its
// label at the left. Pure geometry and painting, shared by the view, its thumbnail and the
// benchmark; the view only routes input.

#include "dicom/WaveformFile.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QVector>

#include <cmath>

class QPainter;

struct WaveformPaper {
    double pixelsPerMm = 96.0 / 25.4;
    double speedMmPerS = 25.0;
    double gainMmPerUnit = 10.0;
    double labelMm = 12.0; // the label column left of the traces
    double topMm = 5.0;
    double stripUnits = 3.0; // each strip holds this many units (mV) of signal at its gain
    // Per channel, the factor its values are drawn with beside the gain: 1 for millivolts; a
    // pressure or other unit is fitted to its strip (see fitChannels).
    QVector<double> channelScale;

    double scaleOf(int channel) const
    {
        return channel >= 0 && channel < channelScale.size() ? channelScale[channel] : 1.0;
    }
    void fitChannels(const dicom::WaveformGroup& group);
    // The strip under widget y, or -1 above the first and below the last.
    int channelAt(double y, int channels) const;

    double stripHeightMm() const { return stripUnits * gainMmPerUnit; }
    double baselineY(int channel) const { return (topMm + (channel + 0.5) * stripHeightMm()) * pixelsPerMm; }
    double xOfSeconds(double s) const { return (labelMm + s * speedMmPerS) * pixelsPerMm; }
    double yOf(int channel, double value) const
    {
        return baselineY(channel) - value * scaleOf(channel) * gainMmPerUnit * pixelsPerMm;
    }
    QPointF pointAt(int channel, double seconds, double value) const { return {xOfSeconds(seconds), yOf(channel, value)}; }
    // What a caliper from a to b reads: time in ms (positive) and amplitude in units (b above a positive).
    double intervalMs(QPointF a, QPointF b) const { return std::abs(b.x() - a.x()) / (pixelsPerMm * speedMmPerS) * 1000.0; }
    double amplitude(QPointF a, QPointF b, int channel = -1) const
    {
        return (a.y() - b.y()) / (pixelsPerMm * gainMmPerUnit * scaleOf(channel));
    }
    QSize size(const dicom::WaveformGroup& group) const;
};

namespace waveformpaper {

// Paper colours: the grid in pink, the traces in near-black, as printed ECGs look.
QColor smallGridColour();
QColor largeGridColour();
QColor traceColour();
QColor annotationColour();

// Draws the grid over the rectangle clip (widget pixels) and the group's channels over it; the
// annotations given (of this group) are marked at their times with their texts.
void paint(QPainter& painter, const WaveformPaper& paper, const dicom::WaveformGroup& group, const QRectF& clip,
           const QVector<dicom::WaveformAnnotation>& annotations = {});

// A picture of the first seconds of the group's first channel for a list thumbnail, size × size.
QImage thumbnail(const dicom::WaveformGroup& group, int size);

} // namespace waveformpaper
