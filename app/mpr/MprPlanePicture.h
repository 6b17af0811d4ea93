#pragma once
// The picture side of a plane viewport: the scene with the plane's picture and its two crosshair
// lines, the view that shows them, the pixels' shape in millimetres, and the zoom (fitted, or
// set by hand). Input and measurements read the mapping from here.

#include "viewport/MeasurementGeometry.h"

#include <QColor>
#include <QImage>
#include <QPointF>

#include <functional>
#include <optional>

class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QWidget;

class MprPlanePicture {
public:
    // The scene and the view are children of `owner`.
    explicit MprPlanePicture(QWidget* owner);

    QGraphicsView* view() const { return m_view; }
    QGraphicsScene* scene() const { return m_scene; }
    bool hasPicture() const;
    // The picture's item: what is drawn over the picture pixel for pixel hangs on it.
    QGraphicsPixmapItem* pictureItem() const { return m_pixmap; }

    void setImage(const QImage& image);
    void fitToView();
    // Scales the view by hand; the picture then keeps that zoom across new pictures.
    void zoomBy(double factor);
    bool isManuallyZoomed() const { return m_manualZoom; }

    // Millimetres between columns and between rows; a change of shape refits a fitted picture.
    void setPixelSpacing(double horizontalMm, double verticalMm);
    double horizontalSpacing() const { return m_spacing; }
    measuregeom::PixelScale pixelScale() const { return {m_spacing, m_spacingY, true, false}; }

    void setFastPaint(bool fast);
    bool isFastPaint() const { return m_fastPaint; }

    // Line 1 or 2 through a point given as fractions of the picture (its centre when none), at
    // an angle in radians; hidden without an angle. The solid line's point is the crossing the
    // axes turn about. `capture`: drawn thick and yellow for the axes tool.
    void setCrosshairLine(int which, std::optional<QPointF> position, std::optional<double> angle,
                          const QColor& color, bool dashed, bool capture);
    QGraphicsLineItem* crosshairLine(int which) const { return which == 1 ? m_line1 : m_line2; }
    // The crossing of the lines on screen (the picture's centre while there is none).
    QPointF crosshairPivot() const;
    // Whether a viewport point lies within reach of a crosshair line as drawn.
    bool grabsCrosshairLine(const QPoint& pos) const;
    // A scene point as fractions of the picture, clamped to it; none without a picture.
    std::optional<QPointF> fractionOf(const QPointF& scenePos) const;

    void keepScrollBarsOff();
    // Brings the crossing back into view (centred) when a zoomed view has left it outside.
    void revealCrosshair();
    // Called whenever the zoom changes (fitted, by hand): a finer picture may be wanted.
    void setZoomListener(std::function<void()> listener) { m_zoomListener = std::move(listener); }
    // Screen pixels per picture unit (a picture drawn finer than its units keeps its units in
    // the scene: its device pixel ratio says how many pixels a unit holds).
    double screenPixelsPerUnit() const;
    // The same for a picture of `units` about to be shown: a fitted view will fit it, so its
    // scale is known before it is drawn.
    double screenPixelsPerUnit(const QSizeF& units) const;

private:
    void zoomChanged();

    QGraphicsScene* m_scene = nullptr;
    QGraphicsView* m_view = nullptr;
    QGraphicsPixmapItem* m_pixmap = nullptr;
    QGraphicsLineItem* m_line1 = nullptr;
    QGraphicsLineItem* m_line2 = nullptr;
    double m_spacing = 1.0;
    double m_spacingY = 1.0;
    bool m_manualZoom = false;
    bool m_fastPaint = false;
    QPointF m_crossCentre;
    bool m_crossCentreSet = false;
    std::function<void()> m_zoomListener;
};
