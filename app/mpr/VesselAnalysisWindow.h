#pragma once
// Lumen of a vessel along a centreline: the diameter chart, a summary with the minimum, the
// reference calibre at both ends and the stenosis grade, cross-sections around a clicked point,
// and a PNG of the whole view. The profile is computed on a worker thread, one at a time.

#include "analysis/VesselProfileCalculator.h"
#include "render/FusionVolume.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>

class CrossSectionPanel;
class LenientDoubleSpinBox;
class QLabel;
class QPushButton;
class VesselProfileChartWidget;

class VesselAnalysisWindow : public QMainWindow {
    Q_OBJECT
public:
    VesselAnalysisWindow(std::shared_ptr<render::FusionVolume> volume, const QList<std::array<double, 3>>& points,
                         double windowCenter, double windowWidth, const QString& title, QWidget* parent = nullptr);
    ~VesselAnalysisWindow() override;

    void recompute();
    void exportReport();
    void onChartPointClicked(double distanceMm);
    void onProfileComputed(const analysis::VesselProfile& profile);
    void updateSummaryLabel();

    // The proposed report file name for a title at a moment ("VesselProfile_<title>_<time>.png").
    static QString proposedReportName(const QString& title, const QDateTime& when);
    // Profile computations whose worker still exists, over all windows (they outlive a closed window).
    static int liveComputations();

    bool isBusy() const { return m_busy; }
    const analysis::VesselProfile& profile() const { return m_profile; }
    VesselProfileChartWidget* chart() const { return m_chart; }
    CrossSectionPanel* crossSections() const { return m_panel; }
    QLabel* summaryLabel() const { return m_summary; }
    QPushButton* recomputeButton() const { return m_recompute; }
    QPushButton* exportButton() const { return m_export; }
    LenientDoubleSpinBox* lumenFromField() const { return m_lumenFrom; }
    LenientDoubleSpinBox* lumenToField() const { return m_lumenTo; }
    LenientDoubleSpinBox* calciumField() const { return m_calcium; }
    LenientDoubleSpinBox* sliceWindowField() const { return m_sliceWindow; }

private:
    double sectionSizeMm() const;
    void saveReport(const QPixmap& picture, const QString& path);

    std::shared_ptr<render::FusionVolume> m_volume;
    QList<std::array<double, 3>> m_points;
    double m_windowCenter = 40.0;
    double m_windowWidth = 400.0;
    QString m_title;
    VesselProfileChartWidget* m_chart = nullptr;
    CrossSectionPanel* m_panel = nullptr;
    QLabel* m_summary = nullptr;
    LenientDoubleSpinBox* m_lumenFrom = nullptr;
    LenientDoubleSpinBox* m_lumenTo = nullptr;
    LenientDoubleSpinBox* m_calcium = nullptr;
    LenientDoubleSpinBox* m_sliceWindow = nullptr;
    QPushButton* m_recompute = nullptr;
    QPushButton* m_export = nullptr;
    analysis::VesselProfile m_profile;
    bool m_busy = false;
};
