// Ruler calibration of the shown series: set from a line across an object of known size,
// removed on request; every record is laid out anew either way.
#include "viewport/ImageViewportWidget.h"

#include "viewport/Calibration.h"

#include <QInputDialog>
#include <QMessageBox>

#include <cmath>

void ImageViewportWidget::applyRulerCalibration(double lengthPixels)
{
    if (instances.isEmpty())
        return;
    if (!std::isfinite(lengthPixels) || lengthPixels < calibration::kMinLinePixels) {
        QMessageBox::information(this, QStringLiteral("Калибровка"),
                                 QStringLiteral("Линия слишком короткая — проведите её от края до края объекта известного размера."));
        return;
    }
    bool ok = false;
    const double size = QInputDialog::getDouble(
        this, QStringLiteral("Калибровка линейки"),
        QStringLiteral("Реальный размер отмеченного объекта, мм\n(например, калибровочный шар 25 мм, монета 10 ₽ — 22 мм):"),
        calibration::lastSizeMm(), calibration::kMinSizeMm, calibration::kMaxSizeMm, 2, &ok, Qt::WindowFlags(), 1);
    // The dialog's range already refuses 0, negatives and text; the check keeps a factor that
    // could print NaN out of the labels whatever the dialog lets through.
    if (!ok || !std::isfinite(size) || size <= 0.0 || instances.isEmpty())
        return;
    calibration::storeLastSizeMm(size);
    calibrationMmPerPixel = size / lengthPixels;
    // A series UID that is not a DICOM UID keys nothing: the factor lasts for this session only.
    calibration::storeFactor(overlayInfo.seriesInstanceUid, calibrationMmPerPixel);
    relayoutAllMeasurements();
    updateOverlay();
}

void ImageViewportWidget::clearCalibration()
{
    calibrationMmPerPixel = 0.0;
    calibration::removeFactor(overlayInfo.seriesInstanceUid);
    relayoutAllMeasurements();
    updateOverlay();
}
