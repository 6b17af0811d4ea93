#pragma once
// The measurements of a plane viewport: the panel's measurement engine run with the plane's own
// scale, on the slice and picture grid on screen, with the owner's region statistics and the
// exchange records. It tells the viewport which records went, so the owner can drop its own.

#include "mpr/MprViewportWidget.h"
#include "render/ImageSlicePlane.h"
#include "viewport/MeasurementMode.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <optional>

class EditTool;
class QPainterPath;
class MeasurementController;
class MprPlanePicture;
namespace measurementexchange {
struct RestoredRecord;
}

namespace mprmodes {
// A measurement's slice key carries the picture grid above the slice number.
constexpr int kGridStride = 1 << 15;
// Grid numbers wrap below this, so slice keys stay within an int.
constexpr int kGridCount = 60000;
constexpr int kGridHalf = kGridStride / 2;
// The engine's tool for a plane tool; navigation tools map to the engine's inert pan.
MeasurementMode engineMode(MprMeasurementMode mode);
// The plane tool number of an engine record, -1 for records the plane never makes.
int planeType(MeasurementMode mode);
MeasurementMode engineModeOfType(int type);
} // namespace mprmodes

class MprPlaneMeasurements {
public:
    using Geometry = MprViewportWidget::MeasurementGeometry;
    using Record = MprViewportWidget::SerializableMeasurement;

    // `owner` parents the comment dialog and holds the vessel and stenosis switches; `removed`
    // hears of each record the engine dropped (by its former index).
    MprPlaneMeasurements(MprViewportWidget& owner, MprPlanePicture& picture, std::function<void(int)> removed);
    ~MprPlaneMeasurements();

    MeasurementController& engine() const { return *m_engine; }

    void setMode(MprMeasurementMode mode);
    int slice() const { return m_slice; }
    void setSlice(int index);
    void setGrid(int grid);
    int sliceKey() const { return m_grid * mprmodes::kGridStride + m_slice; }

    void clear();
    void remove(int index);
    QStringList texts() const;
    void setText(int index, const QString& text);
    QList<Record> exportRecords() const;
    void importRecords(const QList<Record>& records, MprMeasurementMode mode);
    std::optional<Geometry> activeInfo() const;

    void setRoiStatsProvider(MprViewportWidget::RoiStatsProvider provider) { m_roiProvider = std::move(provider); }
    void setRoiColor(const QColor& color) { m_roiColor = color; }

    void setLabelsPassive(bool passive);
    void setEditedByOutlineOnly(bool on);
    // Lays the ROI labels of the shown slice out again for the present zoom (passive labels only).
    void keepLabelsClear();

    // Area, perimeter and widest and narrowest calliper widths of a polygon, in mm.
    static void polygonMetrics(const QList<QPointF>& vertices, double mmPerPixel, Geometry& out);
    // The smoothed closed contour through the vertices (empty for fewer than three).
    static QPainterPath smoothClosedPath(const QList<QPointF>& vertices);

    // Where the picture of the present slice key lies in patient space, its scene units as its
    // pixels (invalid: unknown, or a volume without patient geometry). Records drawn under the
    // plane keep it when the picture moves on, so a record on a turned plane knows where it lies.
    void setPlaneGeometry(const ImageSlicePlane& plane);
    const ImageSlicePlane& planeGeometry() const { return m_shownPlane; }
    // The plane record `index` was drawn on; invalid when it never lay on a known plane.
    ImageSlicePlane planeOf(int index);
    // Draws a saved record on slice key `key`, lying in `plane`; its index, or -1.
    int restore(int key, const measurementexchange::RestoredRecord& record, const ImageSlicePlane& plane);

    // Gives finished ROIs their armed colour and reports the records the engine dropped since
    // the last call.
    void reportRemovals();

private:
    // Records of the present slice key without a plane take the plane now shown.
    void keepShownPlane();

    class Seam;
    friend class Seam;

    MprViewportWidget& m_owner;
    MprPlanePicture& m_picture;
    std::function<void(int)> m_removed;
    int m_slice = 0;
    int m_grid = 0;
    MprViewportWidget::RoiStatsProvider m_roiProvider;
    QColor m_roiColor;
    // The colour armed when each ROI was drawn, applied once the record is finished.
    QList<QPair<const void*, QColor>> m_freshRoiColours;
    std::unique_ptr<Seam> m_seam;
    std::unique_ptr<MeasurementController> m_engine;
    EditTool* m_editTool = nullptr;
    bool m_labelsPassive = false;
    QList<const void*> m_knownRecords;
    ImageSlicePlane m_shownPlane;
    QHash<const void*, ImageSlicePlane> m_recordPlanes;
};
