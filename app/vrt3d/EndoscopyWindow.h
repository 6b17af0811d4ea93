#pragma once
// The virtual-endoscopy workspace: builds the series' volumes in the background, traces a flight
// path through the air-filled lumen from a seed point and flies the OpenGL view's perspective
// camera along it, with the reference panel beside it. The window builds the widgets, runs the
// volume and path builds and wires the parts that own the rest: navigation (EndoscopyNavigation),
// wall coverage (EndoscopyWallCoverage), cleansing (EndoscopyCleansing), findings
// (EndoscopyFindings) and the fly-through video (EndoscopyVideo). They share the scene record.

#include "db/InstanceRow.h"
#include "vrt3d/EndoscopyFindings.h"
#include "vrt3d/EndoscopyNavigation.h"
#include "vrt3d/EndoscopyReferencePanel.h"
#include "vrt3d/EndoscopyScene.h"
#include "vrt3d/EndoscopyWallCoverage.h"

#include <QList>
#include <QMainWindow>

#include <atomic>
#include <memory>
#include <optional>

class GlVolumeRenderWidget;
class EndoscopyCleansing;
class EndoscopyPathBuildWorker;
class EndoscopyVideo;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class StudyResultsSaver;
struct EndoscopyPathBuild;
struct EndoscopyVolumes;

class EndoscopyWindow : public QMainWindow
{
    Q_OBJECT
public:
    using PathSample = analysis::EndoscopyPathSample;
    using Point = EndoscopyScene::Point;
    using Finding = EndoscopyFindings::Finding;

    EndoscopyWindow(const QList<db::InstanceRow>& rows, const Point& seed, double windowCenter, double windowWidth,
                    const QString& title, QWidget* parent = nullptr);
    ~EndoscopyWindow() override;

    bool patientToModel(const Point& patient, QVector3D* model) const { return m_scene.patientToModel(patient, model); }
    Point modelToPatient(const QVector3D& model) const { return m_scene.modelToPatient(model); }

    // The parts the window wires.
    EndoscopyNavigation* navigation() const { return m_navigation.get(); }
    EndoscopyWallCoverage* wallCoverage() const { return m_coverage.get(); }
    EndoscopyCleansing* cleansing() const { return m_cleansing.get(); }
    EndoscopyFindings* findingsLog() const { return m_findings.get(); }
    EndoscopyVideo* video() const { return m_video.get(); }

    // What the window shows and holds, for its tests and the benchmark.
    GlVolumeRenderWidget* view() const { return m_view; }
    EndoscopyReferencePanel* referencePanel() const { return m_panel; }
    QSlider* positionSlider() const { return m_positionSlider; }
    QSlider* speedSlider() const { return m_speedSlider; }
    QLabel* warningLabel() const { return m_warningLabel; }
    QLabel* coverageLabel() const { return m_coverageLabel; }
    QPushButton* button(const QString& text) const;
    const QList<PathSample>& pathSamples() const { return m_navigation->samples(); }
    const QList<Finding>& findings() const { return m_findings->findings(); }
    const analysis::WallCoverageGrid& coverage() const { return m_coverage->grid(); }
    std::shared_ptr<const render::MprVolume> renderVolume() const { return m_scene.renderVolume; }
    std::shared_ptr<const render::FusionVolume> fusionVolume() const { return m_scene.fusion; }
    bool cleansingActive() const;
    double stepLength() const { return m_navigation->stepLength(); }
    bool hasFork() const { return m_navigation->hasFork(); }
    QString findingsSummaryText() const { return m_findings->findingsSummaryText(); }
    // «Сохранить в исследование»: the distances go to the reader's session of the viewer that
    // opened the window (none: the button is hidden).
    StudyResultsSaver* resultsSaver() const { return m_saver; }

public slots:
    // The flight's own handlers live on the navigation; these are the ones the window's users call.
    void updateCameraForSliderValue(int value) { m_navigation->updateCameraForSliderValue(value); }
    void stepPosition(int direction) { m_navigation->stepPosition(direction); }
    void onNavigateRequested(const QVector3D& hitMm, const QVector3D& cameraPosMm)
    {
        m_navigation->onNavigateRequested(hitMm, cameraPosMm);
    }
    void startRecording(const QString& path, double speedMmPerSecond, bool fromCurrent, bool withSlices);

    // Path builds.
    void rebuildPathFromSeed(const Point& seed, const std::optional<Point>& direction);
    void rebuildPathFromPoints(const QList<Point>& points, int startIndex);

signals:
    // true once the view has the series' volume (the path may still be traced), false when the
    // build fails.
    void volumesReady(bool ok);
    void pathBuildFinished(bool ok);
    void coverageApplied();
    void cleansingFinished(bool on);
    // ok false with the error text, or cancelled.
    void videoFinished(bool ok, bool cancelled, const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    QWidget* buildFlightRow();
    QWidget* buildBranchRow();
    QWidget* buildCoverageRow();
    void makeParts();
    void wireParts();
    void registerHotkeys();
    void applyWallShading();
    void showWarning(const QString& text);
    void startVolumeBuild();
    void onVolumeBuildFinished(const EndoscopyVolumes& volumes);
    // Hands the render volume to the view with the endoscopy preset, once per volume, and tells
    // that the volumes are ready.
    void showVolume(const std::shared_ptr<const render::MprVolume>& volume);
    void startPathWorker(EndoscopyPathBuildWorker* worker, bool tracing, bool navigate, const Point& seed);
    void onPathBuilt(const EndoscopyPathBuild& build, bool tracing, bool navigate, const Point& seed);
    void installPath(const EndoscopyPathBuild& build);
    void onCleansingStarted(bool on);
    void onCleansingFinished(bool on);
    // ---- distances kept in the study (EndoscopyStudySaving.cpp) ----
    void setupStudySaving();
    void updateStudyResults();
    // Saved lengths in space of the series' frame of reference, drawn again once the volume is
    // shown and the session's objects are read.
    void restoreStudyResults();
    // The viewer edited or deleted lengths this window draws too.
    void followStudyMeasurements();

    QList<db::InstanceRow> m_rows;
    Point m_seed{};
    EndoscopyScene m_scene;
    bool m_approximatePath = false;
    bool m_closed = false; // results still on their way are dropped
    // Raised on close: the volume build still running gives up at its next check.
    std::shared_ptr<std::atomic_bool> m_buildStop = std::make_shared<std::atomic_bool>(false);
    std::weak_ptr<const render::MprVolume> m_shownVolume; // what showVolume last gave the view

    // Widgets.
    GlVolumeRenderWidget* m_view = nullptr;
    EndoscopyReferencePanel* m_panel = nullptr;
    QLabel* m_warningLabel = nullptr;
    QWidget* m_branchRow = nullptr;
    QSlider* m_speedSlider = nullptr;
    QSlider* m_positionSlider = nullptr;
    EndoscopyNavigation::Controls m_flightControls;
    QCheckBox* m_smoothWall = nullptr;
    QSlider* m_lightSlider = nullptr;
    QPushButton* m_measure = nullptr;
    QPushButton* m_deleteMeasurement = nullptr;
    QCheckBox* m_cleansingBox = nullptr;
    QLabel* m_coverageLabel = nullptr;
    QPushButton* m_showUnseen = nullptr;
    QPushButton* m_findingsButton = nullptr;
    QTimer* m_markTimer = nullptr;
    StudyResultsSaver* m_saver = nullptr;

    // The parts, declared after the scene and made after the widgets they drive: they go first.
    std::unique_ptr<EndoscopyNavigation> m_navigation;
    std::unique_ptr<EndoscopyWallCoverage> m_coverage;
    std::unique_ptr<EndoscopyCleansing> m_cleansing;
    std::unique_ptr<EndoscopyFindings> m_findings;
    std::unique_ptr<EndoscopyVideo> m_video;
};
