// The panel's side of the measurement engine: the view answers it needs (mapping, slice, row,
// dialogs), the view drags, the picks, and the public measurement operations forwarded to it.
#include "viewport/ImageViewportWidget.h"

#include "viewport/ImageViewportToolSeam.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementTools.h"
#include "viewport/MeasurementView.h"
#include "viewport/PickTool.h"
#include "viewport/PickingController.h"
#include "viewport/OverlayStack.h"
#include "viewport/PanelCaptions.h"
#include "viewport/QuickToolButtons.h"
#include "viewport/ViewDragTool.h"

#include <QGraphicsView>
#include <QMouseEvent>


void ImageViewportWidget::buildMeasurementEngine()
{
    seam = std::make_unique<ToolSeam>(*this);
    measure = std::make_unique<MeasurementController>(parts.scene, seam.get());
    picking = new PickingController(parts, this);
    connect(picking, &PickingController::curvedMprPathFinished, this, &ImageViewportWidget::curvedMprPathFinished);
    connect(picking, &PickingController::vesselAutoTrackSeedPicked, this, &ImageViewportWidget::vesselAutoTrackSeedPicked);
    connect(picking, &PickingController::airwayAutoTraceSeedClicked, this, &ImageViewportWidget::airwayAutoTraceSeedClicked);
    connect(picking, &PickingController::cursor3DClicked, this, &ImageViewportWidget::cursor3DClicked);
    connect(picking, &PickingController::cursor3DReleased, this, &ImageViewportWidget::cursor3DReleased);
    connect(picking, &PickingController::vertebraLabelClicked, this, &ImageViewportWidget::vertebraLabelClicked);
    connect(picking, &PickingController::msLesionMarkerClicked, this, &ImageViewportWidget::msLesionMarkerClicked);
    connect(picking, &PickingController::schemePointClicked, this, &ImageViewportWidget::schemePointClicked);
    connect(picking, &PickingController::cornerTextsStale, this, [this] { captions->update(); });
    PickActions picks =
        picking->actions(*measure, *seam, [this](const QPointF& p) { return overlayStack->lesionMarkerAt(p); });
    // On equal distance the earlier tool wins: view drags and picks that own the press in their
    // mode, then an open polygon, then grips, labels and outlines, then the mode's drawing.
    measure->addTool(std::make_unique<ViewDragTool>(*seam));
    measure->addTool(std::make_unique<PickTool>(std::move(picks)));
    measure->addTool(std::make_unique<PolygonTool>(*measure));
    measure->addTool(std::make_unique<EditTool>(*measure));
    measure->addTool(std::make_unique<DragDrawTool>(*measure));
    connect(measure.get(), &MeasurementController::lesionLineDrawn, this, &ImageViewportWidget::msLesionDrawn);
    connect(measure.get(), &MeasurementController::calibrationChanged, this, [this] { captions->update(); });
}

PointerEvent ImageViewportWidget::pointerEvent(const QMouseEvent* event) const
{
    const QPoint pos = event->position().toPoint();
    return PointerEvent{pos, parts.view->mapToScene(pos), event->button(), event->buttons(), event->modifiers()};
}

const db::InstanceRow* ImageViewportWidget::measuringRow() const
{
    // Source slices only for now; a reconstruction plane answers through the same question.
    return parts.shownRow();
}

// ---- forwarded operations ----

void ImageViewportWidget::setMeasurementMode(MeasurementMode mode)
{
    measure->setMode(mode);
    quickTools->updateChecked();
    parts.view->setDragMode(mode == MeasurePan ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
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
    return measure->calibration().factor();
}

void ImageViewportWidget::clearCalibration()
{
    measure->calibration().clear();
}

double ImageViewportWidget::distancePointToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    return measuregeom::distancePointToSegment(p, a, b);
}

QList<QToolButton*> ImageViewportWidget::quickToolButtonList() const
{
    return quickTools->buttons();
}
