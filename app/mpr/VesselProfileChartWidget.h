#pragma once
// Lumen diameter along a centreline as a line chart, with the reference calibre, the narrowest
// place, calcified and clipped samples and the clicked sample marked. A click picks the nearest
// sample and reports its distance.

#include "analysis/VesselProfileCalculator.h"

#include <QRectF>
#include <QWidget>

class VesselProfileChartWidget : public QWidget {
    Q_OBJECT
public:
    struct PlotGeometry {
        QRectF plotRect;
        double minDistanceMm = 0.0;
        double maxDistanceMm = 1.0;
    };

    explicit VesselProfileChartWidget(QWidget* parent = nullptr);
    ~VesselProfileChartWidget() override;

    void setProfile(const analysis::VesselProfile& profile);
    PlotGeometry computePlotGeometry() const;

    const analysis::VesselProfile& profile() const { return m_profile; }
    bool hasSelection() const { return m_hasSelection; }
    double selectedDistanceMm() const { return m_selectedDistanceMm; }
    // Top of the diameter axis for the current profile.
    double diameterAxisTop() const;

signals:
    void pointClicked(double distanceMm);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool showsChart() const { return m_profile.error.isEmpty() && !m_profile.samples.isEmpty(); }

    analysis::VesselProfile m_profile;
    double m_selectedDistanceMm = -1.0;
    bool m_hasSelection = false;
};
