#pragma once
// The measurement engine of an image view, free of widgets: the records and their graphics
// items in a scene, selection, the record being drawn and the routing of pointer gestures to
// tool objects. The ruler calibration (RulerCalibration), the narrowing pair (StenosisPair) and
// the slice's pixel statistics (RegionStatistics) are parts it owns; hit tests over its records
// are in MeasurementHitTest. The view it serves answers through MeasurementView, so any view
// that shows image pixels in a scene can carry it.

#include "dicom/UltrasoundRegions.h"
#include "viewport/Measurement.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/PointerTool.h"
#include "viewport/RegionStatistics.h"
#include "viewport/RulerCalibration.h"
#include "viewport/StenosisPair.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QGraphicsScene;
class MeasurementView;

namespace measurementexchange {
struct RestoredRecord;
}

class MeasurementController : public QObject {
    Q_OBJECT
public:
    MeasurementController(QGraphicsScene* scene, MeasurementView* view, QObject* parent = nullptr);
    ~MeasurementController() override;

    // ---- tool and gesture routing (MeasurementRouting.cpp) ----
    MeasurementMode mode() const { return toolMode; }
    // Drops an unfinished record and every gesture in progress.
    void setMode(MeasurementMode mode);
    // Tools are asked in the order added; on equal distance the earlier one wins.
    PointerTool* addTool(std::unique_ptr<PointerTool> tool);
    bool press(const PointerEvent& event);
    bool move(const PointerEvent& event);
    bool release(const PointerEvent& event);
    bool doubleClick(const PointerEvent& event);
    void resetGestures();

    // ---- records (MeasurementController.cpp) ----
    const QList<PanelMeasurement>& records() const { return measurements; }
    int count() const { return int(measurements.size()); }
    int selectedIndex() const { return selected; }
    int activeIndex() const { return active; }
    bool secondLinePending() const { return secondLineWaiting; }
    // The waiting angle or Cobb record has begun its second arm (by a drag or a click).
    bool secondArmStarted() const;
    bool polygonDrawing() const { return polygonOpen; }
    std::optional<PanelExportableMeasurement> exportable(int index, int* sliceIndex = nullptr) const;
    QList<PanelExportableMeasurement> forSlice(int sliceIndex) const;
    bool retag(int index, const QString& tag, const QColor& colour);
    // The tracking UID a save gave the record, kept so the next save names the same measurement.
    void setTrackingUid(int index, const QString& uid);
    void setPendingContourTag(const QString& tag, const QColor& colour, bool sticky);
    void remove(int index);
    // The calibrated ultrasound regions of a file measured on (read once, headers only; none for
    // a file without them or that cannot be read).
    const QList<dicom::ultrasound::Region>& ultrasoundRegionsOf(const QString& filePath);
    void clear(bool onlyCurrentSlice);
    // A new series or an empty view: no records, no gesture, no loaded pixels.
    void dropAll();
    void select(int index);
    void setSelected(int index, bool selected);
    // The Delete key: removes the selected record; the neighbour below takes the selection only
    // when it is on the shown slice. False when nothing was selected.
    bool removeSelected();
    // Records show on their own slice only; a selection elsewhere is dropped.
    void followSlice(int sliceIndex);
    // The series' slices were put in a new order: each record moves to its slice's new index.
    void remapSlices(const std::function<int(int)>& newIndex);
    void setActive(int index);

    // ---- scale and statistics (MeasurementCalibration.cpp) ----
    // The ruler calibration of the series measured on; its changes lay every record out again.
    RulerCalibration& calibration() const { return *ruler; }
    // The pixel scale every label is measured with: the view's own for a plane, else the
    // measured row's with the series' calibration.
    measuregeom::PixelScale pixelScale() const;
    void relayoutAll();
    // Lays the record out; a narrowing record also reports its result line.
    void layout(PanelMeasurement& m);
    // The narrowing pair in progress (the whole vessel the next lumen is compared with).
    StenosisPair& stenosis() { return stenosisPair; }
    void finalizeRoiStats(PanelMeasurement& m);
    // The statistics of a hand-drawn region, into its label and its record.
    void finalizeContourStats(PanelMeasurement& m);

    // ---- saved records (MeasurementRestore.cpp) ----
    // Re-draws a saved record on slice `sliceIndex` exactly as the tool would have drawn it
    // (items, label, statistics now when the slice is shown, else when it is next shown), not
    // selected; returns its index, -1 when the points do not suit the tool. Marks nothing changed.
    int restoreRecord(int sliceIndex, const measurementexchange::RestoredRecord& record);
    // The shown slice changed: its pixels are loaded again on the next statistics request.
    void forgetPixels() { regionStats.forget(); }
    RegionStatistics& regionStatistics() { return regionStats; }

    // ---- drawing (MeasurementDrawing.cpp); positions in image pixels ----
    void begin(const QPointF& p);
    void update(const QPointF& p);
    void finish(const QPointF& p);
    void addPolygonVertex(const QPointF& p);
    void updatePolygonPreview(const QPointF& c);
    void finishPolygon();
    // Asks the label's text without waiting for it; the label is placed at p on the slice shown
    // now once the text is given, and dropped when the question is cancelled or the records are
    // dropped meanwhile.
    void addTextLabelAt(const QPointF& p);
    // Moves point `handle` of the active record, or the label of record `index`.
    void moveHandle(int handle, const QPointF& p);
    void finishHandleDrag();
    void moveLabel(int index, const QPointF& offset);
    // Record `index` with its points at `from` shifted by delta; the release recomputes what
    // is only worked out when the record is let go (region statistics) and selects it.
    void moveRecord(int index, const QList<QPointF>& from, const QPointF& delta);
    void finishRecordMove(int index);

    QGraphicsScene* graphicsScene() const { return scene; }
    MeasurementView* view() const { return host; }

signals:
    // A lesion axis drawn in the lesion tool; the line itself is gone.
    void lesionLineDrawn(const QPointF& a, const QPointF& b);
    // The factor changed: texts that show it are out of date.
    void calibrationChanged();
    // A narrowing record was laid out: the whole vessel asking for its lumen, or the result.
    void stenosisResultChanged(const QString& text);
    // A narrowing pair was begun or ended here: stenosis().wholeVessel() changed.
    void stenosisWholeVesselChanged();
    // The user added, edited or removed a record: there is work to save. Never sent for
    // dropAll() or restoreRecord().
    void recordsChanged();

private:
    int append(const PanelMeasurement& m);
    // Removes without telling anyone: the record was a tool's aid or every record goes.
    void removeQuietly(int index);
    // A narrowing record is complete: a whole vessel waits for its lumen, a lumen ends the pair.
    void completeStenosis(PanelMeasurement& m);
    void finishAndSelect(int index);

    QGraphicsScene* scene;
    MeasurementView* host;
    MeasurementMode toolMode = MeasureDistance;
    QList<PanelMeasurement> measurements;
    int selected = -1;
    int active = -1;
    bool secondLineWaiting = false;
    bool polygonOpen = false;
    StenosisPair stenosisPair;
    QString pendingContourTag;
    QColor pendingContourColor;
    bool pendingContourTagSticky = false;
    bool calibrationPending = false;
    bool lesionPending = false;

    RulerCalibration* ruler;
    // The magnification factor of the file last measured on at detector spacing, read once.
    mutable QString magnificationPath;
    mutable double magnificationFactor = 0.0;
    RegionStatistics regionStats;
    // Calibrated regions of ultrasound images measured on, by file (read once, headers only).
    QHash<QString, QList<dicom::ultrasound::Region>> ultrasoundRegions;
    // Raised when the records are dropped: an answer to a question asked before finds them gone.
    quint64 recordsGeneration = 0;

    std::vector<std::unique_ptr<PointerTool>> tools;
    // The tool that holds each pressed button's gesture until its release.
    std::map<int, PointerTool*> captured;
};
