// Millimetres per pixel of the measured row with the series' ruler calibration, the layout of
// the records' labels and the pixel statistics of elliptic regions.
#include "viewport/MeasurementController.h"

#include "db/InstanceRow.h"
#include "dicom/MammoView.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsSimpleTextItem>

measuregeom::PixelScale MeasurementController::pixelScale() const
{
    if (const std::optional<measuregeom::PixelScale> own = host->planePixelScale())
        return *own;
    const db::InstanceRow* row = host->measuringRow();
    if (!row)
        return measuregeom::PixelScale();
    // Detector spacing is brought back to the body part by the file's magnification factor: a
    // header read, once per file.
    if (measuregeom::usesImagerSpacing(*row) && row->filePath != magnificationPath) {
        magnificationPath = row->filePath;
        dicom::MammoView view;
        magnificationFactor = dicom::MammoView::read(row->filePath, &view, nullptr) ? view.magnificationFactor : 0.0;
    }
    const double magnification = measuregeom::usesImagerSpacing(*row) ? magnificationFactor : 0.0;
    return measuregeom::pixelScale(*row, ruler->factor(), magnification);
}

void MeasurementController::layout(PanelMeasurement& m)
{
    const QString result = measureitems::layout(m, pixelScale());
    // A region's label is its pixel statistics, whatever its report said.
    if (!m.storedValue.isEmpty() && m.label && m.mode != MeasureRoiEllipse && m.mode != MeasureFreehandRoi)
        m.label->setText(m.storedValue);
    // An ultrasound image has no pixel spacing of its own: a distance is measured in the
    // calibrated region holding its ends, in that region's units, and in none outside it.
    const db::InstanceRow* row = host->planePixelScale() ? nullptr : host->measuringRow();
    if (m.mode == MeasureDistance && m.label && m.points.size() == 2 && m.storedValue.isEmpty() && row
        && !(row->pixelSpacingX > 0) && !(row->imagerPixelSpacingX > 0) && !(ruler->factor() > 0)) {
        const QList<dicom::ultrasound::Region>& regions = ultrasoundRegionsOf(row->filePath);
        if (!regions.isEmpty())
            m.label->setText(dicom::ultrasound::measureLine(regions, m.points[0], m.points[1]).text);
    }
    if (!result.isEmpty())
        emit stenosisResultChanged(result);
}

const QList<dicom::ultrasound::Region>& MeasurementController::ultrasoundRegionsOf(const QString& filePath)
{
    auto found = ultrasoundRegions.find(filePath);
    if (found == ultrasoundRegions.end()) {
        QList<dicom::ultrasound::Region> regions;
        dicom::ultrasound::readRegions(filePath, &regions); // unreadable: no regions
        found = ultrasoundRegions.insert(filePath, regions);
    }
    return *found;
}

void MeasurementController::relayoutAll()
{
    for (PanelMeasurement& m : measurements)
        layout(m);
}

void MeasurementController::finalizeRoiStats(PanelMeasurement& m)
{
    if (m.items.isEmpty() || m.points.size() < 2)
        return;
    auto* ellipse = qgraphicsitem_cast<QGraphicsEllipseItem*>(m.items.at(0));
    const QRectF r = ellipse ? ellipse->rect() : QRectF(m.points[0], m.points[1]).normalized();
    int index = 0;
    while (index < measurements.size() && &measurements.at(index) != &m)
        ++index;
    m.stats.reset();
    if (const std::optional<QString> own = host->planeRegionText(r, index)) {
        if (m.label) {
            m.label->setText(*own);
            m.label->setPos(r.topLeft() + m.labelOffset);
        }
        return;
    }
    // The area under the statistics, as the area tools measure it, whether or not there are pixels.
    const measuregeom::PixelScale scale = pixelScale();
    const double area = measuregeom::ellipseAreaPerimeter(measuregeom::physical(m.points[0], scale),
                                                          measuregeom::physical(m.points[1], scale)).area;
    const QString text = regionStats.text(*host, [&r](const render::RawPixelSampler& s) {
        return s.ellipseStats(r.center().x(), r.center().y(), r.width() / 2.0, r.height() / 2.0);
    }, &m.stats, [&r](render::PixelMask& mask) {
        mask.addEllipse(r.center().x(), r.center().y(), r.width() / 2.0, r.height() / 2.0);
    }) + QLatin1Char('\n') + measuregeom::regionAreaText(area, scale);
    if (m.label) {
        m.label->setText(text);
        m.label->setPos(r.topLeft() + m.labelOffset);
    }
}

void MeasurementController::finalizeContourStats(PanelMeasurement& m)
{
    m.stats.reset();
    if (!m.label || m.points.size() < 3)
        return;
    const QList<QPointF> contour = m.points;
    m.label->setText(regionStats.text(*host, [&contour](const render::RawPixelSampler& s) { return s.polygonStats(contour); }, &m.stats,
                                      [&contour](render::PixelMask& mask) { mask.addPolygon(contour); }));
}
