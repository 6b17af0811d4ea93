#pragma once
// The virtual-endoscopy workspace: builds the series' volumes in the background, traces a flight
// path through the air-filled lumen from a seed point and flies the OpenGL view's perspective
// camera along it, with the reference panel beside it. Navigation, findings, the fly-through
// video and wall coverage / cleansing live in EndoscopyWindow*.cpp files of their own.
//
// Both volumes are the cache's shared, read-only volumes; cleansing works on copies and swaps
// them in when it is done, so no reader ever sees voxels being written.

#include "analysis/EndoscopyFlight.h"
#include "analysis/TaggedFluidCleansing.h"
#include "analysis/WallCoverage.h"
#include "db/InstanceRow.h"
#include "output/Mp4VideoWriter.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"
#include "vrt3d/EndoscopyReferencePanel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QPointF>
#include <QVector3D>

#include <array>
#include <memory>
#include <optional>

class D3DVolumeRenderWidget;
class QCheckBox;
class QDialog;
class QLabel;
class QListWidget;
class QProgressDialog;
class QPushButton;
class QSlider;
class QTimer;
struct EndoscopyPathBuild;
struct EndoscopyVolumes;

class EndoscopyWindow : public QMainWindow
{
    Q_OBJECT
public:
    using PathSample = render::EndoscopyPathSample;
    using Point = std::array<double, 3>;

    struct Finding {
        QVector3D cameraPosition;
        QVector3D target;
        Point patientPosition{};
        double sizeMm = 0.0;
        double distanceMm = 0.0;
        QString comment;
        QImage frameImage;
        QImage slicesImage;
        QDateTime time;
    };

    EndoscopyWindow(const QList<db::InstanceRow>& rows, const Point& seed, double windowCenter, double windowWidth,
                    const QString& title, QWidget* parent = nullptr);
    ~EndoscopyWindow() override;

    bool patientToModel(const Point& patient, QVector3D* model) const;
    Point modelToPatient(const QVector3D& model) const;

    // What the window shows and holds, for its tests and the benchmark.
    D3DVolumeRenderWidget* view() const { return m_view; }
    EndoscopyReferencePanel* referencePanel() const { return m_panel; }
    QSlider* positionSlider() const { return m_positionSlider; }
    QSlider* speedSlider() const { return m_speedSlider; }
    QLabel* warningLabel() const { return m_warningLabel; }
    QLabel* coverageLabel() const { return m_coverageLabel; }
    QPushButton* button(const QString& text) const;
    const QList<PathSample>& pathSamples() const { return m_samples; }
    const QList<Finding>& findings() const { return m_findings; }
    const render::WallCoverageGrid& coverage() const { return m_grid; }
    std::shared_ptr<const render::MprVolume> renderVolume() const { return m_render; }
    std::shared_ptr<const render::FusionVolume> fusionVolume() const { return m_fusion; }
    bool cleansingActive() const { return !m_renderRecord.indices.empty(); }
    double stepLength() const { return m_stepLength; }
    bool hasFork() const { return m_hasFork; }
    int coverageGeneration() const { return m_coverageGeneration; }

    QString findingsSummaryText() const;

public slots:
    // Navigation and fly-through (EndoscopyWindowNavigation.cpp).
    void updateCameraForSliderValue(int value);
    void stepPosition(int direction);
    void onPlayBackwardToggled(bool pressed);
    void onPlayForwardToggled(bool pressed);
    void onFlightTimer();
    void handleEndOfPath(int direction);
    void reversePath();
    void switchToBranch(bool left);
    void onNavigateRequested(const QVector3D& hitMm, const QVector3D& cameraPosMm);
    void onReferenceSliceClicked(QPointF pixel);
    void onReferenceSliceScrollRequested(int delta);
    void onReferenceSlicePlaneChangeRequested(EndoscopyReferencePanel::SlicePlane plane);
    void onOverviewScrollRequested(int delta);
    void applyWallShading();

    // Findings (EndoscopyWindowFindings.cpp).
    void captureFinding();
    void showFindingsDialog();
    void goToFinding(int index);
    void editFindingComment();
    void deleteFinding();
    void exportFindings();
    // The export into a folder already chosen; false with the reason shown when it fails.
    bool exportFindingsTo(const QString& folder);

    // The fly-through video (EndoscopyWindowVideo.cpp).
    void recordFlythroughVideo();
    // Records into path without the dialogs; the result arrives as videoFinished.
    void startRecording(const QString& path, double speedMmPerSecond, bool fromCurrent, bool withSlices);
    void cancelRecording();

    // Wall coverage and cleansing (EndoscopyWindowCoverage.cpp).
    void resetWallCoverage();
    void startWallCoverageJob();
    void markViewedWall();
    void updateWallCoverageLabel();
    void goToNearestUnseen();
    void setCleansingEnabled(bool on);

    // Path builds.
    void rebuildPathFromSeed(const Point& seed, const std::optional<Point>& direction);
    void rebuildPathFromPoints(const QList<Point>& points, int startIndex);

signals:
    void volumesReady(bool ok);
    void pathBuildFinished(bool ok);
    void coverageApplied();
    void cleansingFinished(bool on);
    // ok false with the error text, or cancelled.
    void videoFinished(bool ok, bool cancelled, const QString& message);

private:
    void flightButtonToggled(QPushButton* button, const QString& idleText, QPushButton* other,
                             const QString& otherIdleText, bool pressed);
    void setupUi();
    QWidget* buildFlightRow();
    QWidget* buildBranchRow();
    void setBranchButtonsVisible(bool visible);
    QWidget* buildCoverageRow();
    void setFlightControlsEnabled(bool enabled);
    void startVolumeBuild();
    void onVolumeBuildFinished(const EndoscopyVolumes& volumes);
    void startPathWorker(class EndoscopyPathBuildWorker* worker, bool tracing, bool navigate, const Point& seed);
    void onPathBuildFinished(const QList<PathSample>& samples, const QList<QPointF>& overviewPath,
                             double startArcLength, const QString& error);
    void showWarning(const QString& text);
    void showBox(bool warning, const QString& text);
    void updateOverviewSlice(int index);
    QImage referenceSlice(int plane, int index) const;
    int sampleIndexForSlider(int value) const;
    void releaseFlightButtons();
    void onWallCoverageReady(int generation, const std::vector<int>& cells);
    void onCleansingFinished(bool on, std::shared_ptr<const render::FusionVolume> fusion,
                             std::shared_ptr<const render::MprVolume> renderVolume, render::CleansingRecord fusionRecord,
                             render::CleansingRecord renderRecord);
    void finishCleansingSwap(bool on);
    int currentFindingIndex() const;
    void refreshFindingsList();
    void storeFinding(Finding finding);
    void recordNextFrame();
    void takeRecordedPicture(QImage picture);
    bool writeRecordedFrame(QImage image, QString* error);
    void finishRecording(const QString& error, bool cancelled);

    // Arguments.
    QList<db::InstanceRow> m_rows;
    Point m_seed{};
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    QString m_title;

    // Volumes and path.
    std::shared_ptr<const render::FusionVolume> m_fusion;
    std::shared_ptr<const render::MprVolume> m_render;
    bool m_approximatePath = false;
    QList<PathSample> m_samples;
    QList<QPointF> m_overviewPath;
    bool m_hasFork = false;
    QList<Point> m_trunk;
    QList<Point> m_leftBranch;
    QList<Point> m_rightBranch;
    bool m_building = false;

    // Reference slices.
    int m_plane = EndoscopyReferencePanel::Axial;
    int m_axialIndex = -1;
    QImage m_axialImage;
    int m_sideIndex = -1; // coronal or sagittal
    QImage m_sideImage;
    int m_manualIndex = -1;
    QVector3D m_perpCentre;
    QVector3D m_perpRight;
    QVector3D m_perpDown;
    int m_overviewOverride = -1;
    int m_overviewIndex = -1;
    QImage m_overviewImage;

    // Flight.
    int m_speedIndex = 3;
    double m_stepLength = 1.0;
    double m_flightPosition = 0.0;
    std::unique_ptr<QElapsedTimer> m_flightClock;
    bool m_endOfPath = false;
    bool m_recording = false;

    // Findings.
    QList<Finding> m_findings;
    QPointer<QDialog> m_findingsDialog;
    QListWidget* m_findingsList = nullptr;
    std::optional<QVector3D> m_pendingLookTarget;

    // Coverage and cleansing.
    render::WallCoverageGrid m_grid;
    int m_coverageGeneration = 0;
    QList<QVector3D> m_probeDirections;
    std::shared_ptr<const render::FusionVolume> m_originalFusion; // while cleansing is on
    std::shared_ptr<const render::MprVolume> m_originalRender;
    render::CleansingRecord m_fusionRecord;
    render::CleansingRecord m_renderRecord;
    bool m_cleansingRunning = false;
    bool m_cleansingWanted = false; // the last toggle asked for, carried out once a running one ends

    // Recording in progress: one frame per event-loop turn.
    struct Recording {
        QString path;
        render::FlythroughPlan plan;
        int samples = 0;
        int frame = 0;
        bool withSlices = false;
        int rememberedSlider = 0;
        bool opened = false;
        int width = 0;
        int height = 0;
        Mp4VideoWriter writer;
        QImage composed;    // the last frame made, encoded while the next one is drawn
        QImage panel;       // the slices beside the frame being drawn
        bool capturing = false;
        quint64 serial = 0; // tells a late picture of an ended recording
        QPointer<QProgressDialog> progress;
        QTimer* timer = nullptr;
    };
    std::unique_ptr<Recording> m_recordingState;

    // Widgets.
    D3DVolumeRenderWidget* m_view = nullptr;
    EndoscopyReferencePanel* m_panel = nullptr;
    QLabel* m_warningLabel = nullptr;
    QPushButton* m_stepBack = nullptr;
    QPushButton* m_playBackward = nullptr;
    QPushButton* m_playForward = nullptr;
    QPushButton* m_stepForward = nullptr;
    QSlider* m_speedSlider = nullptr;
    QSlider* m_positionSlider = nullptr;
    QCheckBox* m_smoothWall = nullptr;
    QSlider* m_lightSlider = nullptr;
    QPushButton* m_measure = nullptr;
    QPushButton* m_deleteMeasurement = nullptr;
    QWidget* m_branchRow = nullptr;
    QPushButton* m_leftBranchButton = nullptr;
    QPushButton* m_rightBranchButton = nullptr;
    QCheckBox* m_cleansing = nullptr;
    QLabel* m_coverageLabel = nullptr;
    QPushButton* m_showUnseen = nullptr;
    QPushButton* m_findingsButton = nullptr;
    QTimer* m_markTimer = nullptr;
    QTimer* m_flightTimer = nullptr;
};
