#pragma once
// The MPR window: three planes of a series' volume, built in the background, with crosshairs,
// oblique axes, slabs and the plane viewports' measurements; a 3D cell in the 2 x 2 layout.

#include "db/InstanceRow.h"
#include "mpr/MprViewportWidget.h"
#include "render/MprObliqueCut.h"
#include "render/MprVolume.h"
#include "viewer/LaunchRegistry.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QVector3D>

#include <memory>

class MprPaneLayout;
class MprPlaneCuts;
class MprSegmentationOverlay;
class SegmentationLayer;
class StudyResultsSaver;
class QActionGroup;
class QTimer;
struct MprFirstPlanes;

class MprWindow : public QMainWindow {
    Q_OBJECT
public:
    // The 3D cell and the planning sheet come from `factories` (volumeView, planning).
    MprWindow(const QList<db::InstanceRow>& rows, const QString& title, QWidget* parent, double windowCenter,
              double windowWidth, const launch::Factories& factories = {});
    ~MprWindow() override;

    // For tests and the benchmark: what the window shows and holds.
    MprViewportWidget* viewport(MprPlane plane) const { return m_views[int(plane)]; }
    QWidget* volumeView() const { return m_volumeView; }
    // The panes' layout: grid or three panes, the maximised pane, swaps.
    MprPaneLayout& panes() const { return *m_panes; }
    const render::MprVolume* volume() const { return m_volume.get(); }
    std::shared_ptr<const render::MprVolume> sharedVolume() const { return m_volume; }
    bool isOblique() const { return m_oblique; }
    QVector3D millimetreCursor() const { return m_mmCursor; }
    std::array<int, 3> voxelCursor() const { return {m_x, m_y, m_z}; }
    double windowCenter() const { return m_center; }
    double windowWidth() const { return m_width; }
    // Millimetres per picture unit of a turned plane (a plane keeps its straight picture's frame
    // until another plane's axes turn it).
    double obliqueScale() const { return m_obliqueScale; }
    // Plane P's picture in oblique mode: its rectangle in volume millimetres, in scene units.
    render::ObliqueFrame obliqueFrame(MprPlane plane) const;
    // Millimetres per pixel of the picture last cut for a turned plane (finer as the view zooms).
    double cutPixelMm(MprPlane plane) const;
    QVector3D planeAxisU(MprPlane plane) const { return m_u[int(plane)]; }
    QVector3D planeAxisV(MprPlane plane) const { return m_v[int(plane)]; }
    // Pictures of a navigation request are still being cut, or turned planes wait to be cut
    // again for a new zoom.
    bool isCutting() const;
    // The measurement summary the planning sheet takes over.
    std::optional<MprViewportWidget::MeasurementGeometry> planningMeasurement() const;

    // «Сохранить в исследование»: the planes' measurements go to the reader's session of the
    // viewer that opened the window (none: the button is hidden).
    StudyResultsSaver* resultsSaver() const { return m_saver; }
    // Draws the saved measurements of the session that lie in a straight slice of the volume
    // (once the volume and the session's objects are read; again for ones that came since).
    void restoreStudyResults();

    // The viewer's segmentation, drawn over the three planes (borrowed; null: none).
    void setSegmentationLayer(SegmentationLayer* layer);
    MprSegmentationOverlay* segmentationOverlay() const { return m_segmentation; }

    void setMprMeasurementMode(MprMeasurementMode mode);
    void resetRotation();
    void setSlab(double thicknessMm, render::SlabMode mode);

public slots:
    void onAxialClicked(double normX, double normY);
    void onCoronalClicked(double normX, double normY);
    void onSagittalClicked(double normX, double normY);
    void onAxialWheel(int direction);
    void onCoronalWheel(int direction);
    void onSagittalWheel(int direction);
    void onWindowLevelDragged(double deltaCenter, double deltaWidth);

private slots:
    void onVolumeViewDoubleClicked();

signals:
    // The volume arrived (or failed) and the planes are drawn.
    void volumeReady(bool ok);
    // Thick oblique slabs are cut in the background; their pictures are on screen now.
    void slabRendered();
    // The pictures of the latest navigation request are on screen (they are cut in a job).
    void planesRendered();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    void setupToolbar();
    void onVolumeBuilt(std::shared_ptr<const render::MprVolume> volume, const QString& message);
    void refreshAll();
    void refreshCrosshairs();
    void onAxesRotateDelta(int plane, const QVector3D& u, const QVector3D& v, double deltaAngleDeg);
    void moveCursorFromClick(int plane, double normX, double normY);
    // The crossing as fractions of plane P's oblique picture.
    QPointF obliqueCursorFraction(int plane) const;
    // Cut pixels per picture unit that put one cut pixel on one screen pixel of plane P's view.
    double wantedDetail(int plane) const;
    bool zoomWantsRecut() const;
    void onDisplayScaleChanged();
    void setStraightFrames();
    void clampCursorToVolume();
    QVector3D voxelCursorInMillimetres() const;
    void resetRotationState();
    void onClicked(int plane, double normX, double normY);
    void onWheel(int plane, int direction);
    void onSliceRequested(int plane, int index);
    void applyInitialWindow();
    void openPlanningDialog();
    void fitPlanes();
    bool valid() const { return m_volume && m_volume->isValid(); }
    // ---- measurements kept in the study (MprStudySaving.cpp) ----
    void setupStudySaving(const QList<db::InstanceRow>& rows);
    void updateStudyResults();
    // The viewer edited or deleted measurements this window draws too: they are drawn again as
    // the study has them now, or taken away.
    void followStudyMeasurements();
    // Each plane's measurements learn where the picture now shown lies in patient space.
    void notePlaneGeometry();
    double obliqueStep() const;
    // The oblique slice number of plane P's position and the lowest number over the volume.
    int obliqueIndex(int plane) const;
    int obliqueLowest(int plane, int* count) const;

    std::shared_ptr<const render::MprVolume> m_volume;
    int m_x = 0, m_y = 0, m_z = 0;
    double m_center = 40.0, m_width = 400.0;
    double m_slabMm = 0.0;
    render::SlabMode m_slabMode = render::SlabMode::Maximum;
    double m_initialCenter = 0.0, m_initialWidth = 0.0;
    QVector3D m_u[3], m_v[3];
    bool m_oblique = false;
    QVector3D m_mmCursor;
    int m_obliqueSize = 400;
    double m_obliqueScale = 1.0;
    int m_grid[3] = {0, 0, 0};
    // Each plane's oblique picture frame: units across and down, millimetres per unit, turned.
    struct PlaneFrame {
        int columns = 400, rows = 400;
        double mmX = 1.0, mmY = 1.0;
        bool turned = false;
    };
    PlaneFrame m_frames[3];
    double m_detail[3] = {1.0, 1.0, 1.0};
    // After «Сброс поворота» the crossing is brought back into zoomed views once drawn.
    bool m_revealCursor = false;
    QTimer* m_recut = nullptr;
    int m_nextGrid = 1;
    MprViewportWidget* m_views[3] = {nullptr, nullptr, nullptr};
    QPointer<QWidget> m_planning;
    QWidget* m_volumeView = nullptr;
    launch::VolumeViewHooks m_volumeHooks;
    std::function<QWidget*(launch::PlanningProvider, const QString&, QWidget*)> m_planningFactory;
    bool m_shownOnce = false;
    QActionGroup* m_tools = nullptr;
    MprPaneLayout* m_panes = nullptr;
    // Cuts the three pictures off the GUI thread, newest request first.
    MprPlaneCuts* m_cuts = nullptr;
    // The opening planes the build worker cut, until the volume arrives.
    std::unique_ptr<MprFirstPlanes> m_firstPlanes;
    MprSegmentationOverlay* m_segmentation = nullptr;
    StudyResultsSaver* m_saver = nullptr;
    // The image the results go with, and the volume's frame of reference.
    db::InstanceRow m_source;
    QString m_frameUid;
    QList<db::InstanceRow> m_sourceRows;
    // Restores smooth painting once the pictures stop changing.
    QTimer* m_settle = nullptr;
};
