#include "viewport/SegmentationLayer.h"

#include <algorithm>

SegmentationLayer::SegmentationLayer(QObject* parent)
    : QObject(parent)
{
}

void SegmentationLayer::show(SegmentationPtr segmentation)
{
    seg = std::move(segmentation);
    segmentStyles.clear();
    if (seg) {
        segmentStyles.reserve(seg->segments.size());
        for (const dicom::seg::Segment& s : seg->segments) {
            render::SegmentStyle style;
            style.colour = s.colour.isValid() ? s.colour : dicom::seg::defaultSegmentColour(s.number);
            segmentStyles.append(style);
        }
    }
    emit changed();
}

void SegmentationLayer::clear()
{
    if (!seg && segmentStyles.isEmpty())
        return;
    seg.reset();
    segmentStyles.clear();
    emit changed();
}

void SegmentationLayer::setVisible(int segment, bool visible)
{
    if (segment < 0 || segment >= segmentStyles.size() || segmentStyles[segment].visible == visible)
        return;
    segmentStyles[segment].visible = visible;
    emit changed();
}

void SegmentationLayer::setColour(int segment, const QColor& colour)
{
    if (segment < 0 || segment >= segmentStyles.size() || !colour.isValid() || segmentStyles[segment].colour == colour)
        return;
    segmentStyles[segment].colour = colour;
    emit changed();
}

void SegmentationLayer::setOpacity(int segment, double opacity)
{
    if (segment < 0 || segment >= segmentStyles.size())
        return;
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    if (segmentStyles[segment].opacity == clamped)
        return;
    segmentStyles[segment].opacity = clamped;
    emit changed();
}
