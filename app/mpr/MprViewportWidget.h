#pragma once
// One plane of the MPR workspace: the picture its owner renders, the crosshair lines, the plane
// selector, the slice bar, the orientation cube, and the measurement tools. The widget wires
// three collaborators that own their state: the picture and its zoom (MprPlanePicture), the
// measurements (MprPlaneMeasurements) and the pointer and keys (MprViewportInput).

#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementSummary.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector3D>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QGraphicsView;
class QLabel;
class QScrollBar;
class MprPlaneMeasurements;
class MprPlanePicture;
class MprViewportInput;
class OrientationCubeWidget;

namespace render {
struct MprVolume;
}

enum MprPlane : int { Axial = 0, Coronal = 1, Sagittal = 2 };

enum MprMeasurementMode : int {
    Crosshair = 0,
    Pan = 1,
    Zoom = 2,
    WindowLevel = 3,
    Ruler = 4,
    VesselDiameter = 5,
    Angle = 6,
    RoiHu = 7,
    AxesCapture = 8,
    Freehand = 9,
    TextLabel = 10,
    Arrow = 11,
    Polygon = 12,
    SmoothContour = 13,
    EllipseArea = 14,
    StenosisDiameter = 15,
    StenosisArea = 16,
};

class MprViewportWidget : public QWidget {
    Q_OBJECT
public:
    struct SerializableMeasurement {
        int type = Ruler;
        int sliceIndex = 0;
        QList<QPointF> points;
        double labelOffsetX = 0.0;
        double labelOffsetY = 0.0;
    };
    using MeasurementGeometry = measuregeom::Summary;
    using RoiStatsProvider = std::function<QString(int sliceIndex, QRectF rect, int measurementIndex)>;

    MprViewportWidget(MprPlane plane, const QString& title, QWidget* parent = nullptr);
    ~MprViewportWidget() override;

    MprPlane plane() const { return m_plane; }

    void setImage(const QImage& image);
    void resetZoomToFit();
    void setSliceRange(int count);
    void setSliceIndex(int index);
    void setCurrentSliceIndex(int index);
    int currentSliceIndex() const;
    void setPixelSpacingMm(double mm);
    // A picture whose pixels are not square: millimetres between columns and between rows.
    void setPixelSpacingMm(double horizontalMm, double verticalMm);
    double pixelSpacingMm() const;
    void setCrosshairLine1(std::optional<QPointF> position, std::optional<double> angle, const QColor& color, bool dashed);
    void setCrosshairLine2(std::optional<QPointF> position, std::optional<double> angle, const QColor& color, bool dashed);
    void setPlaneSelectorVisible(bool visible);
    void setOrientationAxes(const render::MprVolume& volume, const QVector3D& right, const QVector3D& down);

    void setMeasurementMode(MprMeasurementMode mode);
    MprMeasurementMode measurementMode() const { return m_mode; }
    void clearMeasurements();
    void removeMeasurement(int index);
    void selectMeasurement(int index);
    int selectedMeasurementIndex() const;
    int measurementCount() const;
    void setRoiStatsProvider(RoiStatsProvider provider);
    void setRoiColor(const QColor& color);
    // The label texts of the measurements, in list order (empty for those without a label).
    QStringList measurementTexts() const;
    // Replaces the label text of measurement `index`: an ROI whose provider learnt more later.
    void setMeasurementText(int index, const QString& text);
    // Labels that only inform: a press on one reaches the tool under it (a new ROI starts there),
    // and ROI labels are laid beside their ROI where they cover no other record of the slice.
    void setLabelsPassive(bool passive);
    // Lays the ROI labels of the shown slice out again for the present zoom (passive labels only).
    void keepLabelsClear();

    QList<SerializableMeasurement> exportMeasurements() const;
    void importMeasurements(const QList<SerializableMeasurement>& records);
    std::optional<MeasurementGeometry> activeMeasurementInfo() const;

    QGraphicsView* graphicsView() const;
    // The picture with its zoom, crosshair lines and paint mode, and the measurements with their
    // engine, slice and picture grid: what the widget wires, for owners and tests to reach.
    MprPlanePicture& picture() const { return *m_picture; }
    MprPlaneMeasurements& measurements() const { return *m_measurements; }
    QScrollBar* sliceBar() const { return m_sliceBar; }
    QComboBox* planeSelector() const { return m_selector; }
    OrientationCubeWidget* orientationCube() const { return m_cube; }

    bool vesselDiameterVertical = true;
    bool hideStenosisLabels = false;
    // The tip of the two narrowing tools, wherever they are offered.
    static QString stenosisToolTip();

signals:
    void positionClicked(double normX, double normY);
    void crosshairDragFinished();
    void stenosisResultChanged(const QString& text);
    void stenosisWholeVesselChanged();
    void doubleClicked();
    void wheelStepped(int direction);
    void windowLevelDragged(double deltaCenter, double deltaWidth);
    void sliceIndexRequested(int index);
    void measurementRemoved(int index);
    void axesRotateDelta(double deltaAngleDeg);
    // The picture is drawn at another zoom (fitted again, zoomed by hand, resized).
    void displayScaleChanged();
    void planeSwapRequested(MprPlane targetPlane);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MprPlane m_plane;
    QLabel* m_title = nullptr;
    QComboBox* m_selector = nullptr;
    QScrollBar* m_sliceBar = nullptr;
    OrientationCubeWidget* m_cube = nullptr;
    MprMeasurementMode m_mode = Crosshair;
    bool m_suppressSliceSignal = false;
    // Declared in the order they are made: the measurements' items live in the picture's scene,
    // so they go first.
    std::unique_ptr<MprPlanePicture> m_picture;
    std::unique_ptr<MprPlaneMeasurements> m_measurements;
    std::unique_ptr<MprViewportInput> m_input;
};
