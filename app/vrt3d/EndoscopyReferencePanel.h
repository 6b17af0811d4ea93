#pragma once
// The endoscopy window's side panel: the reference slice through the camera with the camera
// marker on top, the coronal overview with the path, the part flown, the camera and the unseen
// wall below. It computes nothing about the volume: it paints what the window gives it and turns
// the mouse into requests (signals).

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QWidget>

class QPainter;

class EndoscopyReferencePanel : public QWidget
{
    Q_OBJECT
public:
    enum SlicePlane { Axial = 0, Coronal = 1, Sagittal = 2, PerpendicularToPath = 3 };
    Q_ENUM(SlicePlane)

    struct AreaView {
        float zoom = 1.0f;
        double panX = 0.0;
        double panY = 0.0;
    };

    explicit EndoscopyReferencePanel(QWidget* parent = nullptr);
    ~EndoscopyReferencePanel() override;

    QSize minimumSizeHint() const override { return QSize(220, 300); }

    void setCameraMarker(const QImage& image, QPointF pos, QPointF tip);
    void setSliceImage(const QImage& image);
    void setOverviewImage(const QImage& image);
    void setOverviewPath(const QList<QPointF>& points);
    void setOverviewMarker(int index, QPointF pos, QPointF tip);
    void setOverviewCaption(const QString& text);
    void setUnseenMarkers(const QList<QPointF>& points);
    void setSlicePlane(SlicePlane plane) { m_slicePlane = plane; }
    // What the areas say while they have no picture: that the path is being built (an empty
    // text), or why there is none.
    void setPathMessage(const QString& text);
    QString slicePlaceholder() const;
    QString overviewPlaceholder() const;

    // Read back for the window's tests and the finding snapshot.
    const QImage& sliceImage() const { return m_sliceImage; }
    const QImage& overviewImage() const { return m_overviewImage; }
    bool cameraMarkerVisible() const { return m_cameraMarkerVisible; }
    QPointF cameraMarkerPos() const { return m_cameraMarkerPos; }
    int overviewMarkerIndex() const { return m_overviewMarkerIndex; }
    const QList<QPointF>& overviewPath() const { return m_overviewPath; }
    const QList<QPointF>& unseenMarkers() const { return m_unseenMarkers; }
    QString overviewCaption() const { return m_overviewCaption; }
    SlicePlane slicePlane() const { return m_slicePlane; }
    QRect sliceArea() const { return m_sliceArea; }
    QRect overviewArea() const { return m_overviewArea; }
    const AreaView& sliceView() const { return m_sliceView; }

    struct Fit {
        double x = 0;
        double y = 0;
        double scale = 1;
    };
    static Fit computeFitTransform(const QSize& imageSize, const QRect& area, const AreaView& view);

signals:
    void sliceClicked(QPointF pixelPosInSliceImage);
    void sliceScrollRequested(int deltaSlices);
    void overviewScrollRequested(int deltaSlices);
    void slicePlaneChangeRequested(EndoscopyReferencePanel::SlicePlane plane);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int areaAt(const QPointF& point) const;
    void layoutAreas();
    void drawCameraMarker(QPainter& painter, QPointF pos, QPointF tip) const;
    void showPlaneContextMenu(const QPoint& globalPos);

    QImage m_sliceImage;
    bool m_cameraMarkerVisible = false;
    QPointF m_cameraMarkerPos;
    QPointF m_cameraMarkerTip;
    AreaView m_sliceView;
    QRect m_sliceArea;

    QImage m_overviewImage;
    QList<QPointF> m_overviewPath;
    int m_overviewMarkerIndex = 0;
    bool m_overviewMarkerVisible = false;
    QPointF m_overviewMarkerPos;
    QPointF m_overviewMarkerTip;
    QList<QPointF> m_unseenMarkers;
    QString m_overviewCaption;
    QString m_pathMessage;
    AreaView m_overviewView;
    QRect m_overviewArea;

    SlicePlane m_slicePlane = Axial;

    bool m_sliceDrag = false;
    bool m_sliceDragMoved = false;
    QPointF m_slicePress;
    QPointF m_sliceLast;
    int m_sliceAccumulator = 0;
    bool m_overviewDrag = false;
    QPointF m_overviewLast;
    int m_overviewAccumulator = 0;
    int m_rightArea = 0;
    bool m_rightZooms = false;
    bool m_rightMoved = false;
    QPointF m_rightPress;
    QPointF m_rightLast;
    int m_wheelRemainder = 0;
};

Q_DECLARE_METATYPE(EndoscopyReferencePanel::SlicePlane)
