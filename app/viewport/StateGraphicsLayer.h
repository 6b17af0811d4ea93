#pragma once
// What a presentation state draws over the image by itself: its shutter (the image outside the
// opening filled with the shutter's grey) and its graphics and texts as the state gives them:
// plain lines, curves, points and words, with no values and no arrowheads. They belong to the
// state, not to the reader's measurements: the panel neither edits nor measures them, and they
// go when another state, or none, is shown.

#include "dicom/ReadingObjects.h"

#include <QList>
#include <QSizeF>

class QGraphicsItem;
class QGraphicsPathItem;
class QGraphicsScene;

class StateGraphicsLayer {
public:
    explicit StateGraphicsLayer(QGraphicsScene* scene);
    ~StateGraphicsLayer();
    StateGraphicsLayer(const StateGraphicsLayer&) = delete;
    StateGraphicsLayer& operator=(const StateGraphicsLayer&) = delete;

    // The shutter, over an image of imageSize pixels; an empty shutter takes it away.
    void setShutter(const dicom::reading::Shutter& shutter, const QSizeF& imageSize);
    // The state's graphics and texts; sliceImages names the image of each slice of the panel so
    // that a slice shows only its own (an object naming no image is on every slice).
    void setAnnotations(const QList<dicom::reading::GraphicObject>& graphics,
                        const QList<dicom::reading::TextObject>& texts,
                        const QList<dicom::reading::ImageRef>& sliceImages);
    // Draws the annotations of a slice; -1 (a reconstruction plane shown) draws none.
    void followSlice(int index);
    void clear();

    const dicom::reading::Shutter& shutter() const { return shutterShown; }
    const QList<dicom::reading::GraphicObject>& graphics() const { return graphicList; }
    const QList<dicom::reading::TextObject>& texts() const { return textList; }
    bool isEmpty() const;
    QGraphicsPathItem* shutterItem() const { return mask; }
    // The items drawn for the slice shown.
    const QList<QGraphicsItem*>& shownItems() const { return items; }

private:
    void dropItems();

    QGraphicsScene* scene;
    dicom::reading::Shutter shutterShown;
    QGraphicsPathItem* mask = nullptr;
    QList<dicom::reading::GraphicObject> graphicList;
    QList<dicom::reading::TextObject> textList;
    QList<dicom::reading::ImageRef> slices;
    int slice = -1;
    QList<QGraphicsItem*> items;
};
