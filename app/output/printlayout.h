#pragma once
// Paged printing of one series' images: A4 page rasters at 150 dots per inch, a grid of rows ×
// columns with a header line and a caption under every image, the automatic grid, and the choice
// of images. Pure functions: pages are rendered on pool threads and only shown on the GUI thread.

#include "db/InstanceRow.h"
#include "viewport/Measurement.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QRectF>
#include <QSize>
#include <QString>

namespace printlayout {

constexpr int kPageShortSide = 1240;
constexpr int kPageLongSide = 1754;

QSize pageSize(bool landscape);

// Rows and columns (rows first) that give the largest images with at most two pages of the grid.
QPair<int, int> autoGrid(int images, double aspect, bool landscape);

// Pages needed for the images, at least 1.
int pageCount(int images, int rows, int columns);

// A crop that is not a valid rectangle of positive size means the whole image.
QRectF normalisedCrop(const QRectF& crop);

// Indices of the series (n images) chosen by "every N-th" (mode 1) or "total number evenly"
// (mode 2), in series order without repeats. Other modes give nothing.
QList<int> selectIndices(int n, int mode, int everyN, int total);

// "Срез N": the file's Instance Number (rows store it times db::kInstanceNumberStride plus the frame), with the frame
// after a point for frames beyond the first of a multi-frame file.
QString caption(const db::InstanceRow& instance);

struct Job {
    QList<db::InstanceRow> instances;
    db::SeriesOverlayInfo overlay;
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    int rows = 1;
    int columns = 1;
    QRectF crop{0.0, 0.0, 1.0, 1.0};
    bool landscape = false;
    // The panel's measurements of each instance (same order, may be shorter), painted on the
    // image as the image export paints them.
    QList<QList<PanelExportableMeasurement>> measurements;
};

// Page p (from 0) as an RGB32 raster of pageSize(landscape).
QImage renderPage(const Job& job, int page);

} // namespace printlayout
