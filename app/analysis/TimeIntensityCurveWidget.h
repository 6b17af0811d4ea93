#pragma once
// The chart under the DCE image: one time-intensity curve per ROI of the shown slice, with a
// legend naming each curve's enhancement type. Holds only the curves it was last given.

#include "analysis/DceCurveCalculator.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QWidget>

#include <optional>

struct DceCurveSeries {
    QColor color;
    analysis::DceCurve curve;
};

class TimeIntensityCurveWidget : public QWidget {
    Q_OBJECT
public:
    explicit TimeIntensityCurveWidget(QWidget* parent = nullptr);

    void setCurves(const QList<DceCurveSeries>& curves);
    void clear();

    const QList<DceCurveSeries>& curves() const { return m_curves; }

    // Where a point (time, mean) lands for the given curves in a widget of this size; what the
    // painter uses, so tests can find the markers. Empty when no point is usable.
    static std::optional<QPointF> mapPoint(const QList<DceCurveSeries>& curves, const QSize& size, double time,
                                           double mean);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<DceCurveSeries> m_curves;
};
