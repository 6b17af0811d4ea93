#pragma once
// A second series shown right of a movable divider in place of the panel's own, resampled onto
// the same slice plane, with captions naming both sides and their windows. The picture is cached
// per slice and window, so moving the divider or switching sides only re-crops it.

#include "db/InstanceRow.h"
#include "render/FusionVolume.h"

#include <QImage>
#include <QString>

#include <memory>

class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsSimpleTextItem;
class QGraphicsView;
class QPoint;

class CurtainOverlay {
public:
    explicit CurtainOverlay(QGraphicsScene* scene);

    // The panel's window becomes the curtain's first window (width at least 1); left side active.
    void set(std::shared_ptr<render::FusionVolume> volume, const QString& caption, double panelCentre,
             double panelWidth);
    void clear();

    bool isValid() const { return volume && volume->isValid(); }
    // Shown on a source slice with a picture.
    bool isActive(bool planeShown) const { return isValid() && !image.isNull() && !planeShown; }
    // Window changes go to the curtain rather than the panel.
    bool applies(bool planeShown) const { return isActive(planeShown) && sideActive; }

    // What the panel shows now, for rebuilding the picture and laying out the items.
    struct Shown {
        const db::InstanceRow* row = nullptr; // null: empty series
        int sliceIndex = -1;
        QSize pixmapSize;                     // empty: nothing on screen
        bool planeShown = false;
        bool inverted = false;
        QString seriesDescription;
        double windowCentre = 0.0;
        double windowWidth = 0.0;
        double captionTop = 0.0; // scene y below the panel's own controls at the top of the view
    };
    void rebuild(const Shown& shown);
    void update(const Shown& shown);

    // Divider drag and side choice; positions in viewport pixels of view.
    bool nearDivider(const QGraphicsView* view, const QPoint& viewportPos) const;
    void dragTo(double sceneX);
    // Returns whether the active side changed.
    bool chooseSide(double sceneX);
    void setWindow(double centre, double width);
    void addToWindow(double dWidth, double dCentre);

    double split() const { return splitFraction; }
    bool isSideActive() const { return sideActive; }
    double windowCentre() const { return centre; }
    double windowWidth() const { return width; }
    double coverage() const { return coverageFraction; }
    const QImage& picture() const { return image; }
    QGraphicsPixmapItem* pixmapItem() const { return pixmap; }
    QGraphicsLineItem* dividerItem() const { return divider; }
    QGraphicsSimpleTextItem* leftCaptionItem() const { return leftCaption; }
    QGraphicsSimpleTextItem* rightCaptionItem() const { return rightCaption; }

    bool dragActive = false;
    Qt::CursorShape savedCursorShape = Qt::ArrowCursor;

private:
    void hideItems();
    void createItems();

    QGraphicsScene* scene = nullptr;
    std::shared_ptr<render::FusionVolume> volume;
    QString captionText;
    double splitFraction = 0.5;
    double centre = 40.0;
    double width = 400.0;
    bool sideActive = false;
    QImage image;
    QImage rawImage;
    int cachedSlice = -1;
    double cachedCentre = 0.0;
    double cachedWidth = 0.0;
    double coverageFraction = 0.0;
    QGraphicsPixmapItem* pixmap = nullptr;
    QGraphicsLineItem* divider = nullptr;
    QGraphicsSimpleTextItem* leftCaption = nullptr;
    QGraphicsSimpleTextItem* rightCaption = nullptr;
};
