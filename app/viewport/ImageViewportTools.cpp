// The panel's side of the measurement engine: the view answers it needs (mapping, slice, row,
// dialogs), the view drags, the picks, and the public measurement operations forwarded to it.
#include "viewport/ImageViewportWidget.h"

#include "viewport/ImageViewportToolSeam.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementTools.h"
#include "viewport/MeasurementView.h"
#include "viewport/PickTool.h"
#include "viewport/ViewDragTool.h"

#include <QGraphicsView>
#include <QMouseEvent>


void ImageViewportWidget::buildMeasurementEngine()
{
    seam = std::make_unique<ToolSeam>(*this);
    measure = std::make_unique<MeasurementController>(scene, seam.get());
    PickActions picks;
    picks.cursor3D = [this](const QPointF& p) { emit cursor3DClicked(p); };
    picks.cursor3DReleased = [this] { emit cursor3DReleased(); };
    picks.vertebraLabel = [this](const QPointF& p) { emit vertebraLabelClicked(p); };
    picks.schemePoint = [this](const QPointF& p) { emit schemePointClicked(p); };
    picks.lesionAt = [this](const QPointF& p) { return lesionMarkerAt(p); };
    picks.lesionClicked = [this](int id) { emit msLesionMarkerClicked(id); };
    picks.lesionLineStart = [this](const QPointF& from, const QPointF& to) {
        if (seam->refuseSourcePixelTool())
            return false;
        measure->begin(from);
        measure->update(to);
        return true;
    };
    picks.lesionLineMove = [this](const QPointF& p) { measure->update(p); };
    picks.lesionLineFinish = [this](const QPointF& p) { measure->finish(p); };
    picks.curvedPathPoint = [this](const QPointF& p) { addCurvedMprPoint(p); };
    picks.curvedPathActive = [this] { return curvedMprPathActive; };
    picks.finishCurvedPath = [this] { finishCurvedMprPath(); };
    picks.vesselSeed = [this](const QPointF& p) { addVesselAutoTrackSeedPoint(p); };
    picks.airwaySeed = [this](const QPointF& p) { pickAirwaySeed(p); };
    // On equal distance the earlier tool wins: view drags and picks that own the press in their
    // mode, then an open polygon, then grips, labels and outlines, then the mode's drawing.
    measure->addTool(std::make_unique<ViewDragTool>(*seam));
    measure->addTool(std::make_unique<PickTool>(std::move(picks)));
    measure->addTool(std::make_unique<PolygonTool>(*measure));
    measure->addTool(std::make_unique<EditTool>(*measure));
    measure->addTool(std::make_unique<DragDrawTool>(*measure));
    connect(measure.get(), &MeasurementController::lesionLineDrawn, this, &ImageViewportWidget::msLesionDrawn);
    connect(measure.get(), &MeasurementController::calibrationChanged, this, &ImageViewportWidget::updateOverlay);
}

PointerEvent ImageViewportWidget::pointerEvent(const QMouseEvent* event) const
{
    const QPoint pos = event->position().toPoint();
    return PointerEvent{pos, view->mapToScene(pos), event->button(), event->buttons(), event->modifiers()};
}

const db::InstanceRow* ImageViewportWidget::measuringRow() const
{
    // Source slices only for now; a reconstruction plane answers through the same question.
    if (instances.isEmpty() || shown.sliceIndex < 0 || shown.sliceIndex >= instances.size())
        return nullptr;
    return &instances.at(shown.sliceIndex);
}

void ImageViewportWidget::dropAllMeasurements()
{
    measure->dropAll();
}

// ---- forwarded operations ----

void ImageViewportWidget::setMeasurementMode(MeasurementMode mode)
{
    measure->setMode(mode);
    updateQuickToolButtons();
    view->setDragMode(mode == MeasurePan ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
}

MeasurementMode ImageViewportWidget::measurementMode() const
{
    return measure->mode();
}

int ImageViewportWidget::measurementCount() const
{
    return measure->count();
}

std::optional<ImageViewportWidget::ExportableMeasurement> ImageViewportWidget::measurementAt(int index, int* sliceIndex) const
{
    return measure->exportable(index, sliceIndex);
}

QList<ImageViewportWidget::ExportableMeasurement> ImageViewportWidget::measurementsForSlice(int sliceIndex) const
{
    return measure->forSlice(sliceIndex);
}

bool ImageViewportWidget::retagMeasurement(int index, const QString& tag, const QColor& colour)
{
    return measure->retag(index, tag, colour);
}

void ImageViewportWidget::setPendingContourTag(const QString& tag, const QColor& colour, bool sticky)
{
    measure->setPendingContourTag(tag, colour, sticky);
}

void ImageViewportWidget::removeMeasurement(int index)
{
    measure->remove(index);
}

void ImageViewportWidget::selectMeasurement(int index)
{
    measure->select(index);
}

void ImageViewportWidget::setMeasurementSelected(int index, bool selected)
{
    measure->setSelected(index, selected);
}

int ImageViewportWidget::selectedMeasurementIndex() const
{
    return measure->selectedIndex();
}

void ImageViewportWidget::clearMeasurements(bool onlyCurrentSlice)
{
    measure->clear(onlyCurrentSlice);
}

double ImageViewportWidget::pixelSpacingAveragePerPixel() const
{
    // The mean of the two axes' millimetres per pixel; labels measure each axis on its own.
    const measuregeom::PixelScale s = measure->pixelScale();
    return s.millimetres ? (s.x + s.y) / 2.0 : -1.0;
}

double ImageViewportWidget::calibrationFactor() const
{
    return measure->calibrationFactor();
}

void ImageViewportWidget::clearCalibration()
{
    measure->clearCalibration();
}

double ImageViewportWidget::distancePointToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    return measuregeom::distancePointToSegment(p, a, b);
}
