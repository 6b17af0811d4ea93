/*
 * Selects images for printing, arranges them in a grid and paints one page at a time into an
 * image. autoGrid and renderPage size a picture with the same formula, so a change to margins or
 * caption space must be made in both. renderPage keeps nothing between calls: the job and the page
 * number alone decide which instances are decoded and drawn.
 */
#include "output/printlayout.h"
#include "dicom/PatientName.h"

#include "output/exportframe.h"
#include "render/SliceRenderer.h"
#include "viewport/MeasurementGeometry.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace printlayout {

QSize pageSize(bool landscape)
{
    return landscape ? QSize(kPageLongSide, kPageShortSide) : QSize(kPageShortSide, kPageLongSide);
}

// Tries the grids up to 12 by 12 and keeps the one that gives the tallest picture, returned as
// rows, then columns. On a tie the earlier grid stays, the one with fewer columns.
QPair<int, int> autoGrid(int images, double aspect, bool landscape)
{
    const int n = std::max(images, 1);
    const QSize page = pageSize(landscape);
    const double w = page.width();
    const double h = page.height();
    // Written as a negation so that NaN is replaced as well as zero and negative values.
    if (!(aspect > 0.0))
        aspect = 1.0;
    QPair<int, int> best(1, std::min(n, 12));
    double bestScore = -1.0;
    for (int c = 1; c <= 12; ++c) {
        for (int r = 1; r <= 12; ++r) {
            // Skips grids that would need more than two pages: 20 images rule out 3 by 3 (18
            // places) but allow 2 by 5 (20 places).
            if (2 * r * c < n)
                continue;
            // The picture height is limited either by the row or by the column width divided by
            // the aspect, whichever is smaller.
            const double score = std::max(1.0, std::min((h - 38.0) / r - 16.0, ((w - 20.0) / c - 6.0) / aspect));
            if (score > bestScore) {
                bestScore = score;
                best = {r, c};
            }
        }
    }
    // No grid passes the two-page test above 288 images (2 × 12 × 12), and the score is then still
    // negative.
    if (bestScore < 0.0)
        best = {1, 12};
    return best;
}

int pageCount(int images, int rows, int columns)
{
    const int perPage = std::max(rows, 1) * std::max(columns, 1);
    // Division rounded up: 10 images on 2 by 4 give (10 + 7) / 8 = 2 pages. No images still count
    // as one page.
    return std::max(1, (std::max(images, 0) + perPage - 1) / perPage);
}

QRectF normalisedCrop(const QRectF& crop)
{
    // An empty or invalid crop means the whole picture, so renderPage can divide by the crop's
    // height.
    if (!crop.isValid() || crop.width() <= 0.0 || crop.height() <= 0.0)
        return QRectF(0.0, 0.0, 1.0, 1.0);
    return crop;
}

// Returns ascending indices below n; a mode other than 1 or 2 gives an empty list.
QList<int> selectIndices(int n, int mode, int everyN, int total)
{
    QList<int> out;
    if (n <= 0)
        return out;
    if (mode == 1) {
        const int step = std::max(everyN, 2);
        for (int i = 0; i < n; i += step)
            out << i;
    } else if (mode == 2) {
        // Spreads k indices evenly with both ends included: n = 10 and k = 4 give 0, 3, 6, 9. A
        // single image is taken from the middle, as k - 1 would divide by zero.
        const int k = std::clamp(total, 1, n);
        if (k == 1)
            return {n / 2};
        for (int m = 0; m < k; ++m) {
            const int index = std::clamp(int(std::lround(double(n - 1) * m / (k - 1))), 0, n - 1);
            if (out.isEmpty() || out.last() != index)
                out << index;
        }
    }
    return out;
}

QString caption(const db::InstanceRow& instance)
{
    // The stored number packs the instance number times the stride plus a 0-based frame. Remainder
    // 0 prints no suffix, and remainder 1 prints ".2".
    const qint64 number = instance.instanceNumber / db::kInstanceNumberStride;
    const qint64 frame = instance.instanceNumber % db::kInstanceNumberStride;
    if (frame > 0)
        return QStringLiteral("Срез %1.%2").arg(number).arg(frame + 1);
    return QStringLiteral("Срез %1").arg(number);
}

QImage renderPage(const Job& job, int page)
{
    const QSize size = pageSize(job.landscape);
    const double w = size.width();
    const double h = size.height();
    const int rows = std::max(job.rows, 1);
    const int columns = std::max(job.columns, 1);
    const QRectF crop = normalisedCrop(job.crop);
    // Qt compares points and sizes with fuzzy equality.
    const bool whole = crop.topLeft() == QPointF(0.0, 0.0) && crop.size() == QSizeF(1.0, 1.0);

    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPointSize(9);
    font.setWeight(QFont::Bold);
    painter.setFont(font);

    const db::SeriesOverlayInfo& o = job.overlay;
    // All four texts go into one arg() call, so a "%2" inside a patient name is not taken for a
    // placeholder.
    painter.drawText(QRectF(10, 6, w - 20, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1 (ID: %2)  ·  %3  ·  %4")
                         .arg(dicom::formatPatientName(o.patientName, QStringLiteral("(без имени)")), o.patientId,
                              o.studyDescription.isEmpty() ? QStringLiteral("(без описания)") : o.studyDescription,
                              o.seriesDescription));

    const int perPage = rows * columns;
    const int first = page * perPage;
    // Pages count from 0. With 10 images and 8 per page, page 1 draws 2; a page past the end draws
    // only the header.
    const int count = int(std::clamp<qsizetype>(job.instances.size() - first, 0, perPage));

    // Every image is decoded once: the first that renders gives the layout's aspect.
    QList<QImage> pictures;
    double aspect = 0.0;
    for (int i = 0; i < count; ++i) {
        const db::InstanceRow& row = job.instances[first + i];
        const render::RenderedSlice slice = render::SliceRenderer::render(
            row.filePath, row.frameIndex, render::WindowLevel{job.windowCenter, job.windowWidth});
        // Stays null when rendering fails but is still appended, so pictures[i] belongs to cell i.
        QImage picture;
        if (slice.ok && !slice.image.isNull() && slice.image.width() > 0 && slice.image.height() > 0) {
            // Square pixels on paper as on screen; measurements in image pixels follow the stretch,
            // so before the crop (which is a fraction of the picture).
            QSizeF pointScale;
            picture = exportframe::stretchToPixelAspect(slice.image, measuregeom::pixelAspect(row), &pointScale)
                          .convertToFormat(QImage::Format_RGB32);
            if (first + i < job.measurements.size())
                exportframe::drawMeasurements(picture, job.measurements[first + i], pointScale);
            // The aspect is that of the cropped part: a 512 by 512 picture cropped to half its
            // width gives 0.5.
            if (aspect <= 0.0)
                aspect = (picture.width() * crop.width()) / (picture.height() * crop.height());
            if (!whole) {
                const QRect cut(int(std::lround(crop.left() * picture.width())),
                                int(std::lround(crop.top() * picture.height())),
                                std::max(1, int(std::lround(crop.width() * picture.width()))),
                                std::max(1, int(std::lround(crop.height() * picture.height()))));
                // Left edge and width are rounded separately and may overshoot: 5 pixels cropped
                // from 0.5 by 0.5 give 3 + 3 = 6. Without the intersection, copy() would add blank
                // pixels there.
                picture = picture.copy(cut.intersected(picture.rect()));
            }
        }
        pictures << picture;
    }
    if (aspect <= 0.0)
        aspect = 1.0;

    // The 38 is 34 above the grid plus 4 below, 16 the caption strip, 20 the side margins and 6
    // the gap of 3 on either side.
    const double ih = std::max(1.0, std::min((h - 38.0) / rows - 16.0, ((w - 20.0) / columns - 6.0) / aspect));
    const double iw = ih * aspect;
    // Shares the unused width among the columns: with 1000 available, 2 columns and iw = 400, the
    // spare 188 adds 94 to 406, making 500 per cell.
    const double cellWidth = std::max(0.0, (w - 20.0 - columns * (iw + 6.0)) / columns) + (iw + 6.0);
    const double cellHeight = std::max(0.0, (h - 38.0 - rows * (ih + 16.0)) / rows) + (ih + 16.0);

    QFont captionFont = font;
    captionFont.setPointSize(7);
    for (int i = 0; i < count; ++i) {
        const QImage& picture = pictures[i];
        if (picture.isNull())
            continue; // an image that cannot be rendered leaves its cell empty
        // Cells fill row by row: with 4 columns, image 5 lands in the second row, second column.
        // The height is ih, as the caption goes below it.
        const QRectF cell(10.0 + (i % columns) * cellWidth, 34.0 + (i / columns) * cellHeight, cellWidth, ih);
        const QRectF target = cell.adjusted(3, 3, -3, -3);
        // Pictures of another shape than the first are fitted into the same cell, and an extreme
        // one can round to zero size.
        const QSize fit = picture.size().scaled(QSize(int(std::lround(target.width())), int(std::lround(target.height()))),
                                                Qt::KeepAspectRatio);
        if (fit.isEmpty())
            continue;
        const QImage scaled = picture.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QPointF at(target.left() + (target.width() - scaled.width()) * 0.5,
                         target.top() + (target.height() - scaled.height()) * 0.5);
        painter.drawImage(at, scaled);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(at, QSizeF(scaled.size())));
        painter.setFont(captionFont);
        painter.drawText(QRectF(cell.left(), cell.top() + ih + 2, cellWidth, 16), Qt::AlignHCenter | Qt::AlignTop,
                         caption(job.instances[first + i]));
        painter.setFont(font);
    }
    return image;
}

} // namespace printlayout
