#pragma once
// Marks other code computes and the panel only draws: reference lines, the 3D cursor, vertebra
// labels, lesion circles, the liver scheme and detected contours. Each setter replaces what its
// previous call drew; positions are image pixels (scene coordinates).

#include <QColor>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QString>

#include <optional>

class QGraphicsEllipseItem;
class QGraphicsItem;
class QGraphicsScene;

namespace viewermarkers {

struct LabelledPoint {
    QPointF position;
    QString text;
};

struct MsLesionMarker {
    QPointF center;
    double radius = 0.0;
    QString label;
    int lesionId = 0;
    bool selected = false;
};

// The black drop shadow every label of the panel carries.
void applyLabelShadow(QGraphicsItem* item);

// Stacking: contours just above the image, every other mark above the image's overlays and below
// measurement handles.
constexpr double kContourZ = 5;
constexpr double kReferenceLineZ = 400;
constexpr double kSchemeLineZ = 440;
constexpr double kSchemePointZ = 445;
constexpr double kSchemeLabelZ = 446;
constexpr double kLabelZ = 450;
constexpr double kCursorZ = 500;

} // namespace viewermarkers

class ViewerMarkers {
public:
    explicit ViewerMarkers(QGraphicsScene* scene);

    void setReferenceLines(const QList<QLineF>& lines);
    void setCursor3DMarker(const std::optional<QPointF>& point);
    void setVertebraLabels(const QList<viewermarkers::LabelledPoint>& labels);
    void setMsLesionMarkers(const QList<viewermarkers::MsLesionMarker>& markers);
    void setSchemeOverlay(const QList<QLineF>& lines, const QList<viewermarkers::LabelledPoint>& labels,
                          const QList<QPointF>& points);
    void setAutoDetectedContours(const QList<QPolygonF>& polygons, const QList<QColor>& colours);
    void clearAutoDetectedContours();

    const QList<viewermarkers::MsLesionMarker>& msLesionMarkers() const { return lesions; }
    const QList<QGraphicsItem*>& referenceLineItems() const { return referenceItems; }
    const QList<QGraphicsItem*>& vertebraItems() const { return vertebraItemList; }
    const QList<QGraphicsItem*>& lesionItems() const { return lesionItemList; }
    const QList<QGraphicsItem*>& schemeItems() const { return schemeItemList; }
    const QList<QGraphicsItem*>& contourItems() const { return contourItemList; }
    QGraphicsEllipseItem* cursorItem() const { return cursor; }

private:
    void drop(QList<QGraphicsItem*>& items);
    QGraphicsItem* addLabel(const QString& text, const QPointF& at, const QColor& colour, double pointSize,
                            double z);
    QGraphicsItem* addDot(const QPointF& at, const QColor& fill, double z);

    QGraphicsScene* scene = nullptr;
    QList<QGraphicsItem*> referenceItems;
    QGraphicsEllipseItem* cursor = nullptr;
    QList<QGraphicsItem*> vertebraItemList;
    QList<QGraphicsItem*> lesionItemList;
    QList<viewermarkers::MsLesionMarker> lesions;
    QList<QGraphicsItem*> schemeItemList;
    QList<QGraphicsItem*> contourItemList;
};
