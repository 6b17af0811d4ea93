#pragma once
// What the plane viewport tells the measurement engine: the view's mapping, the slice and grid
// on screen, the plane's own scale and the owner's region statistics. Private to the viewport.

#include "mpr/MprViewportWidget.h"
#include "viewport/MeasurementMode.h"
#include "viewport/MeasurementView.h"
#include "widgets/CommentInputDialog.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsView>

class MprViewportWidget::Seam : public MeasurementView {
public:
    explicit Seam(MprViewportWidget& owner) : w(owner) {}

    QPointF imageToView(const QPointF& imagePos) const override { return w.m_view->viewportTransform().map(imagePos); }
    double viewScale() const override { return w.m_view->transform().m11(); }
    int currentSlice() const override { return w.sliceKey(); }
    bool hasImages() const override { return !w.m_pixmap->pixmap().isNull(); }
    const db::InstanceRow* measuringRow() const override { return nullptr; }
    bool refuseSourcePixelTool() override { return false; }
    std::optional<measuregeom::PixelScale> planePixelScale() const override { return w.pixelScale(); }
    std::optional<QString> planeRegionText(const QRectF& rect, int index) override;
    bool vesselAxisVertical() const override { return w.vesselDiameterVertical; }
    bool hideStenosisLabels() const override { return w.hideStenosisLabels; }
    std::optional<QString> askComment(const QString& title) override
    {
        // Arrows on a plane carry no comment; only the text tool asks.
        if (title != QStringLiteral("Текстовая метка"))
            return std::nullopt;
        return CommentInputDialog::getComment(&w, title, QString());
    }
    void askCalibrationSize(double, std::function<void(double)>) override {}
    void warnCalibrationLineTooShort() override {}

private:
    MprViewportWidget& w;
};

namespace mprmodes {
// A measurement's slice key carries the picture grid above the slice number.
constexpr int kGridStride = 1 << 15;
// Grid numbers wrap below this, so slice keys stay within an int.
constexpr int kGridCount = 60000;
constexpr int kGridHalf = kGridStride / 2;
// The engine's tool for a plane tool; navigation tools map to the engine's inert pan.
MeasurementMode engineMode(MprMeasurementMode mode);
// The plane tool number of an engine record, -1 for records the plane never makes.
int planeType(MeasurementMode mode);
MeasurementMode engineModeOfType(int type);
} // namespace mprmodes
