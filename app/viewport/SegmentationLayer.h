#pragma once
// The segmentation the viewer shows over its pictures: one object shared by the viewer's panels
// and the MPR windows it opens, with each segment's display (visibility, colour, opacity). The
// viewer owns it; whoever draws it repaints on changed().

#include "dicom/Segmentation.h"
#include "render/SegmentationOverlay.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class SegmentationLayer : public QObject {
    Q_OBJECT
public:
    using SegmentationPtr = std::shared_ptr<const dicom::seg::Segmentation>;

    explicit SegmentationLayer(QObject* parent = nullptr);

    // Replaces what is shown; every segment starts visible, in its own colour, half opaque.
    void show(SegmentationPtr segmentation);
    void clear();
    bool isEmpty() const { return !seg; }
    const SegmentationPtr& segmentation() const { return seg; }
    // One per segment, in the segmentation's order.
    const QVector<render::SegmentStyle>& styles() const { return segmentStyles; }
    int segmentCount() const { return int(segmentStyles.size()); }

    // Out-of-range indexes are ignored; opacity is clamped to 0..1.
    void setVisible(int segment, bool visible);
    void setColour(int segment, const QColor& colour);
    void setOpacity(int segment, double opacity);

signals:
    // The segmentation or a segment's display changed.
    void changed();

private:
    SegmentationPtr seg;
    QVector<render::SegmentStyle> segmentStyles;
};
