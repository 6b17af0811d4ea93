#pragma once
// What the plane viewport tells the measurement engine: the view's mapping, the slice and grid
// on screen, the plane's own scale and the owner's region statistics. Private to the plane's
// measurements.

#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprPlanePicture.h"
#include "viewport/MeasurementView.h"
#include "widgets/CommentInputDialog.h"

#include <QGraphicsView>

class MprPlaneMeasurements::Seam : public MeasurementView {
public:
    explicit Seam(MprPlaneMeasurements& owner) : m(owner) {}

    QPointF imageToView(const QPointF& imagePos) const override
    {
        return m.m_picture.view()->viewportTransform().map(imagePos);
    }
    double viewScale() const override { return m.m_picture.view()->transform().m11(); }
    int currentSlice() const override { return m.sliceKey(); }
    bool hasImages() const override { return m.m_picture.hasPicture(); }
    const db::InstanceRow* measuringRow() const override { return nullptr; }
    bool refuseSourcePixelTool() override { return false; }
    std::optional<measuregeom::PixelScale> planePixelScale() const override { return m.m_picture.pixelScale(); }
    std::optional<QString> planeRegionText(const QRectF& rect, int index) override;
    bool vesselAxisVertical() const override { return m.m_owner.vesselDiameterVertical; }
    bool hideStenosisLabels() const override { return m.m_owner.hideStenosisLabels; }
    void askComment(const QString& title, std::function<void(const QString&)> answer) override
    {
        // Arrows on a plane carry no comment; only the text tool asks (without waiting: the
        // question comes from a pointer gesture).
        if (title == QStringLiteral("Текстовая метка"))
            CommentInputDialog::ask(&m.m_owner, title, QString(), &m.m_owner, std::move(answer));
    }
    void askCalibrationSize(double, std::function<void(double)>) override {}
    void warnCalibrationLineTooShort() override {}

private:
    MprPlaneMeasurements& m;
};
