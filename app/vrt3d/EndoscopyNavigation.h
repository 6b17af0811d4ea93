#pragma once
// Moving the endoscopy camera along its path: the path itself (samples, overview line, the fork
// and its branches), the position slider and the camera pose it selects, steps, automatic flight
// forward and backward, the end-of-path question, reversing the path, branch choice and clicks in
// the 3D view and the reference slices. New paths are asked for by signals; the window builds
// them and installs the result here.

#include "analysis/EndoscopyPath.h"
#include "vrt3d/EndoscopyReferenceSlices.h"
#include "vrt3d/EndoscopyScene.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector3D>

#include <memory>
#include <optional>

class GlVolumeRenderWidget;
class QElapsedTimer;
class QPushButton;
class QSlider;
class QTimer;
class QWidget;

class EndoscopyNavigation : public QObject
{
    Q_OBJECT
public:
    using PathSample = analysis::EndoscopyPathSample;
    using Point = EndoscopyScene::Point;
    using Direction = std::optional<Point>;

    // The flight row's controls, made by the window and driven from here.
    struct Controls {
        QSlider* position = nullptr;
        QSlider* speed = nullptr;
        QPushButton* stepBack = nullptr;
        QPushButton* playBackward = nullptr;
        QPushButton* playForward = nullptr;
        QPushButton* stepForward = nullptr;
    };

    EndoscopyNavigation(const EndoscopyScene& scene, GlVolumeRenderWidget* view, EndoscopyReferencePanel* panel,
                        const Controls& controls, QWidget* dialogParent);
    ~EndoscopyNavigation() override;

    const QList<PathSample>& samples() const { return m_samples; }
    double stepLength() const { return m_stepLength; }
    int speedIndex() const { return m_speedIndex; }
    bool hasFork() const { return m_hasFork; }
    QSlider* positionSlider() const { return m_controls.position; }
    EndoscopyReferenceSlices& slices() { return m_slices; }
    // The path sample the slider stands on (needs at least 2 samples).
    int currentSample() const { return sampleIndexForSlider(sliderValue()); }
    // Distance flown from the start of the path to the slider's position, in mm.
    double distanceFlownMm() const;

    // A traced path's fork and branches (the trunk is what the branch buttons continue).
    void setTrace(const analysis::AirwayPathResult& trace);
    // Puts a built path in place and the camera at its start; false (and no path) with fewer
    // than 2 samples.
    bool installPath(const QList<PathSample>& samples, const QList<QPointF>& overviewPath, double startArcLength);
    // Where the camera looks once the next path is in (a finding revisited on a new path).
    void setPendingLookTarget(const std::optional<QVector3D>& target) { m_pendingLookTarget = target; }
    // The slider onto sample `index` of the path; the camera follows.
    void moveToSample(int index);
    // Both flight buttons released and the flight clock stopped.
    void stopFlight();
    void setFlightEnabled(bool enabled);
    // The slices again after a change of the grey window or of the volumes.
    void refreshPictures();

public slots:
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
    void releaseFlightButtons();

signals:
    // A new path from a seed point (patient mm), along a direction when given.
    void seedChosen(const Point& seed, const Direction& direction);
    // A new path along these points, the camera at startIndex.
    void pointsChosen(const QList<Point>& points, int startIndex);
    // The automatic flight started (true) or stopped: the branch choice waits for its end.
    void flyingChanged(bool flying);
    // A fork the flight has just passed, named as the window names its branches.
    void forkPassed(const QString& text);

private:
    int sliderValue() const;
    int sampleIndexForSlider(int value) const;
    void flightButtonToggled(QPushButton* button, const QString& idleText, QPushButton* other,
                             const QString& otherIdleText, bool pressed);
    void setFlying(bool flying);
    // Tells of each division of the lumen the slider's move from `from` to `to` crossed.
    void noteForkCrossing(int from, int to);
    // Where the divisions lie on the path just installed from these points (trace or branch).
    void placeDivisions(double startArcLength);

    const EndoscopyScene& m_scene;
    GlVolumeRenderWidget* m_view;
    EndoscopyReferencePanel* m_panel;
    Controls m_controls;
    QWidget* m_dialogParent;
    EndoscopyReferenceSlices m_slices;

    QList<PathSample> m_samples;
    QList<QPointF> m_overviewPath;
    double m_stepLength = 1.0;
    bool m_hasFork = false;
    QList<Point> m_trunk;
    QList<Point> m_leftBranch;
    QList<Point> m_rightBranch;
    std::optional<QVector3D> m_pendingLookTarget;
    // The trace's divisions beyond its fork: on the trunk and on each branch.
    QList<analysis::AirwayJunction> m_trunkJunctions;
    QList<analysis::AirwayJunction> m_leftJunctions;
    QList<analysis::AirwayJunction> m_rightJunctions;
    // A division on the installed path: the fork a branch was taken at (the trunk's end), and
    // the further ones the path follows one arm of. Forward it leaves the common trunk for the
    // arm on the given side, or comes out of that arm into the trunk.
    struct Division {
        int sample = 0;
        bool branchLeft = false;
        bool forwardIntoBranch = true;
    };
    QList<Division> m_divisions;
    std::optional<bool> m_chosenBranchLeft; // the branch asked for, until its path is in

    int m_speedIndex = 3;
    double m_flightPosition = 0.0;
    std::unique_ptr<QElapsedTimer> m_flightClock;
    QTimer* m_flightTimer = nullptr;
    bool m_flying = false;
    bool m_endOfPath = false;
};
