#pragma once
// HU table by contrast phase: ROIs drawn once on the base series are carried into the other
// phases of the study by patient position; means, enhancement and washout per ROI.

#include "db/Database.h"
#include "render/FusionVolume.h"
#include "viewport/ImageViewportWidget.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <memory>

class QCloseEvent;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTextBrowser;

// Only outlines drawn with this window's tag and an outline tool count as its ROIs.
bool isPhaseRoi(const ImageViewportWidget::ExportableMeasurement& m);
// The pixels inside the ROI on a W × H slice, row-major.
QList<QPoint> roiPixels(const ImageViewportWidget::ExportableMeasurement& m, int width, int height);

class PhaseHuTableWindow : public QMainWindow {
    Q_OBJECT
public:
    struct PhaseEntry {
        QString seriesUid;
        QString label;
        bool isBase = false;
        // The cache's own volume, shared read-only: the table never writes voxels.
        std::shared_ptr<const render::FusionVolume> volume;
        bool loading = false;
    };
    struct PhaseColumn {
        int row = 0;
        int phase = 4;
        QString label;
    };
    struct PhaseRoi {
        int sliceIndex = 0;
        ImageViewportWidget::ExportableMeasurement measurement;
    };

    PhaseHuTableWindow(db::Database* database, const QString& studyUid, const QString& seriesUid,
                       const QList<db::InstanceRow>& instances, int sliceIndex, const QString& title, QWidget* parent,
                       double windowCenter, double windowWidth);

    // Read-outs for tests and the benchmark.
    ImageViewportWidget* panel() const { return m_panel; }
    QTableWidget* phaseTable() const { return m_phaseTable; }
    QTableWidget* resultsTable() const { return m_resultsTable; }
    QTextBrowser* reportView() const { return m_report; }
    QLabel* statusLabel() const { return m_status; }
    const QList<PhaseEntry>& entries() const { return m_entries; }
    const QString& copyText() const { return m_copyText; }

public slots:
    void recomputeTable();
    void loadCheckedPhases();
    void clearAllRois();
    void copyResult();
    void onRoiToggled(bool checked);
    void onRoiShapeChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
    // The ROIs go with the window: the user is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void populatePhaseSeries();
    void addPhaseRow(const QString& seriesUid, const QString& label, const QString& guessText, bool isBase);
    void onPhaseVolumeLoaded(const QString& seriesUid, const std::shared_ptr<const render::FusionVolume>& volume);

    db::Database* m_database = nullptr;
    QString m_studyUid;
    QString m_seriesUid;
    QList<db::InstanceRow> m_instances;
    QString m_title;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    ImageViewportWidget* m_panel = nullptr;
    QTableWidget* m_phaseTable = nullptr;
    QPushButton* m_loadButton = nullptr;
    QPushButton* m_roiButton = nullptr;
    QComboBox* m_shapeBox = nullptr;
    QTableWidget* m_resultsTable = nullptr;
    QTextBrowser* m_report = nullptr;
    QLabel* m_status = nullptr;
    QList<PhaseEntry> m_entries;
    QList<int> m_guesses; // filled while rows are added, then completed by the fallback
    bool m_shownOnce = false;
    QString m_copyText;
};
