#pragma once
// What the measurement engine needs of the view that shows it: the image-to-screen mapping for
// grab distances, the slice on screen, the row whose pixels are measured, and the questions
// that only a window can ask the user. A plane or curved view gives its own answers.

#include "viewport/MeasurementGeometry.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace dicom {
struct InstanceRow;
}
namespace db {
using dicom::InstanceRow;
}

class MeasurementView {
public:
    virtual ~MeasurementView() = default;

    // Image pixels to viewport pixels (fractional; callers round like the view does).
    virtual QPointF imageToView(const QPointF& imagePos) const = 0;
    // Viewport pixels per image pixel along x: the horizontal scale of the view's transform.
    virtual double viewScale() const = 0;
    virtual int currentSlice() const = 0;
    // False while nothing is loaded: text labels and calibration then do nothing.
    virtual bool hasImages() const = 0;
    // The row whose pixels and spacing the tools measure on, or null when the picture on
    // screen is not a source slice the tools may use.
    virtual const db::InstanceRow* measuringRow() const = 0;
    // True, with a notice to the user, when source-pixel tools must not act on what is shown.
    virtual bool refuseSourcePixelTool() = 0;

    // A view whose picture is a resampled plane rather than a source slice gives its own scale
    // and its own statistics for an elliptic region (rect in image pixels, index of the record);
    // empty leaves both to the measured row.
    virtual std::optional<measuregeom::PixelScale> planePixelScale() const { return std::nullopt; }
    virtual std::optional<QString> planeRegionText(const QRectF&, int) { return std::nullopt; }
    // The axis a vessel-diameter line is held on (true: vertical), and whether narrowing
    // records are drawn without their labels; read when a record is made or moved.
    virtual bool vesselAxisVertical() const { return true; }
    virtual bool hideStenosisLabels() const { return false; }

    // Questions asked from inside pointer gestures, so the view does not wait for the user:
    // `answer` gets the text (trimmed, never blank) or the size once given, and is never called
    // when the question is cancelled.
    virtual void askComment(const QString& title, std::function<void(const QString&)> answer) = 0;
    virtual void askCalibrationSize(double initialMm, std::function<void(double)> answer) = 0;
    virtual void warnCalibrationLineTooShort() = 0;
};
