#include "output/exportframe.h"
#include "dicom/DateTimeText.h"
#include "dicom/PatientName.h"

#include "render/ContourSpline.h"
#include "render/SliceRenderer.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/MeasurementMode.h"

#include <QDate>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace exportframe {

namespace {

const QColor kAnnotationColour(255, 214, 51);

QPointF meanOf(const QList<QPointF>& points)
{
    QPointF sum;
    for (const QPointF& p : points)
        sum += p;
    return points.isEmpty() ? sum : sum / double(points.size());
}

void drawArrowHead(QPainter& painter, const QPointF& from, const QPointF& to, const QColor& colour)
{
    const double a = QLineF(from, to).angle();
    const double rad = M_PI / 180.0;
    const QPointF p1 = to + 12.0 * QPointF(std::cos((a + 155.0) * rad), -std::sin((a + 155.0) * rad));
    const QPointF p2 = to + 12.0 * QPointF(std::cos((a + 205.0) * rad), -std::sin((a + 205.0) * rad));
    painter.setBrush(QBrush(colour, Qt::SolidPattern));
    painter.drawPolygon(QPolygonF({to, p1, p2}), Qt::OddEvenFill);
    painter.setBrush(Qt::NoBrush);
}

void drawOne(QPainter& painter, const Measurement& m)
{
    const QList<QPointF>& p = m.points;
    const int n = int(p.size());
    QPointF labelAt;
    bool label = false;
    switch (m.mode) {
    case MeasureDistance:
        if (n < 2)
            return;
        painter.drawLine(p[0], p[1]);
        labelAt = (p[0] + p[1]) / 2.0;
        label = true;
        break;
    case MeasureArrow:
        if (n < 2)
            return;
        painter.drawLine(p[0], p[1]);
        drawArrowHead(painter, p[0], p[1], m.color);
        break;
    case MeasureAngle:
        if (n < 3)
            return;
        painter.drawLine(p[0], p[1]);
        painter.drawLine(p[0], p[2]);
        labelAt = p[0];
        label = true;
        break;
    case MeasureRoiEllipse:
    case MeasureEllipseArea: {
        if (n < 2)
            return;
        const QRectF r = QRectF(p[0], p[1]).normalized();
        painter.drawEllipse(r);
        labelAt = r.topLeft();
        label = true;
        break;
    }
    case MeasureFreehandDraw:
        if (n < 2)
            return;
        painter.drawPolyline(QPolygonF(p));
        break;
    case MeasureFreehandRoi:
        // As the panel shows it: the contour closed back to its start, its HU statistics hanging
        // below the point where the drawing was released.
        if (n < 2)
            return;
        painter.drawPolygon(QPolygonF(p));
        labelAt = p.last() + QPointF(0.0, painter.fontMetrics().ascent());
        label = true;
        break;
    case MeasureText:
        if (n < 1)
            return;
        labelAt = p[0];
        label = true;
        break;
    case MeasurePolygon:
        if (n < 3)
            return;
        painter.drawPolygon(QPolygonF(p));
        labelAt = meanOf(p);
        label = true;
        break;
    case MeasureSmoothContour:
        if (n < 3)
            return;
        painter.drawPath(render::catmullRomPath(p, true));
        labelAt = meanOf(p);
        label = true;
        break;
    case MeasureCobb:
        if (n < 2)
            return;
        painter.drawLine(p[0], p[1]);
        if (n >= 4) {
            painter.drawLine(p[2], p[3]);
            labelAt = ((p[0] + p[1]) / 2.0 + (p[2] + p[3]) / 2.0) / 2.0;
            label = true;
        }
        break;
    case MeasureBidirectional:
        if (n < 4)
            return;
        painter.drawLine(p[0], p[1]);
        painter.drawLine(p[2], p[3]);
        labelAt = p[1];
        label = true;
        break;
    case MeasureReportPoints:
        if (n < 1)
            return;
        for (const QPointF& point : p)
            painter.drawEllipse(point, 4.0, 4.0);
        labelAt = p[0];
        label = true;
        break;
    default:
        // Tools that leave nothing on the image (pan, zoom, seeds, cursor …).
        return;
    }
    if (label && !m.labelText.isEmpty()) {
        // Line under line, as the panel shows a label of several (a region's statistics and area).
        const QStringList lines = m.labelText.split(QLatin1Char('\n'));
        const qreal step = painter.fontMetrics().lineSpacing();
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(labelAt + QPointF(0, i * step), lines.at(i));
    }
}

QString orNoDescription(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("(без описания)") : text;
}

void drawCaptions(QImage& image, const Options& options, const db::SeriesOverlayInfo& overlay, double windowCenter,
                  double windowWidth, int sliceNumber, int sliceCount)
{
    const int w = image.width();
    const int h = image.height();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPointSize(std::max(w / 90, 9));
    painter.setFont(font);
    painter.setPen(kAnnotationColour);
    const int m = std::max(w / 150, 6);
    if (options.annotations == Annotations::Full) {
        const QRect top(m, m, w - 2 * m, h / 6);
        const QString name = dicom::formatPatientName(overlay.patientName, QStringLiteral("(без имени)"));
        painter.drawText(top, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         QStringLiteral("%1\nID: %2").arg(name, overlay.patientId));
        const QString date = dateLine(overlay.studyDate, overlay.studyTime);
        painter.drawText(top, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap,
                         QStringLiteral("%1\n%2%3")
                             .arg(orNoDescription(overlay.studyDescription),
                                  orNoDescription(overlay.seriesDescription),
                                  date.isEmpty() ? QString() : QStringLiteral("\n") + date));
    }
    const QRect bottom(m, h - h / 8 - m, w - 2 * m, h / 8);
    painter.drawText(bottom, Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("Срез %1 / %2").arg(sliceNumber + 1).arg(sliceCount));
    painter.drawText(bottom, Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("WL: %1  WW: %2").arg(roundedValue(windowCenter), roundedValue(windowWidth)));
}

} // namespace

QString dateLine(const QString& studyDate, const QString& studyTime)
{
    const QDate date = dicom::parseDate(studyDate);
    QString line = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
    if (studyTime.size() >= 4) {
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += dicom::timeText(studyTime, QStringLiteral("HH:mm"));
    }
    return line;
}

QString roundedValue(double value)
{
    return QString::number(std::llround(value)); // llround rounds halves away from zero
}

QImage stretchToPixelAspect(const QImage& frame, double aspect, QSizeF* pointScale)
{
    if (pointScale)
        *pointScale = QSizeF(1.0, 1.0);
    if (frame.isNull() || !std::isfinite(aspect) || aspect <= 0.0 || std::abs(aspect - 1.0) < 1e-6)
        return frame;
    const double w = aspect < 1.0 ? std::round(frame.width() / aspect) : frame.width();
    const double h = aspect > 1.0 ? std::round(frame.height() * aspect) : frame.height();
    // Absurd ratios would make absurd pictures: such a frame stays as it is.
    if (!(w < 1 << 15) || !(h < 1 << 15))
        return frame;
    if (pointScale)
        *pointScale = QSizeF(w / frame.width(), h / frame.height());
    return frame.scaled(int(w), int(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void drawMeasurements(QImage& image, const QList<Measurement>& given, const QSizeF& pointScale)
{
    if (given.isEmpty() || image.isNull())
        return;
    QList<Measurement> measurements = given;
    if (pointScale != QSizeF(1.0, 1.0)) {
        for (Measurement& m : measurements) {
            for (QPointF& p : m.points)
                p = QPointF(p.x() * pointScale.width(), p.y() * pointScale.height());
        }
    }
    const double w = image.width();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPointSizeF(std::max(w / 110.0, 8.0));
    painter.setFont(font);
    for (const Measurement& m : measurements) {
        painter.setPen(QPen(m.color, std::max(w / 500.0, 1.0), Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        drawOne(painter, m);
    }
}

QImage compose(const QImage& decoded, const QList<Measurement>& measurements, const Options& options,
               const db::SeriesOverlayInfo& overlay, double windowCenter, double windowWidth, int sliceNumber,
               int sliceCount, double pixelAspect)
{
    // Pixels are made square first, so that round things stay round; measurement points are
    // pixels of the decoded frame and follow the stretch, while labels and lines keep their size.
    QSizeF pointScale;
    QImage image = stretchToPixelAspect(decoded, pixelAspect, &pointScale).convertToFormat(QImage::Format_RGB32);
    drawMeasurements(image, measurements, pointScale);
    if (options.fitToBox)
        image = image.scaled(options.boxWidth, options.boxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB32);
    if (options.annotations != Annotations::Off)
        drawCaptions(image, options, overlay, windowCenter, windowWidth, sliceNumber, sliceCount);
    return image;
}

std::optional<QImage> render(const db::InstanceRow& instance, const db::SeriesOverlayInfo& overlay,
                             double windowCenter, double windowWidth, int sliceNumber, int sliceCount,
                             const QList<Measurement>& measurements, const Options& options, QString* error)
{
    const render::RenderedSlice slice =
        render::SliceRenderer::render(instance.filePath, instance.frameIndex, render::WindowLevel{windowCenter, windowWidth});
    if (!slice.ok || slice.image.isNull()) {
        if (error)
            *error = QStringLiteral("Не удалось декодировать %1").arg(instance.filePath);
        return std::nullopt;
    }
    return compose(slice.image, measurements, options, overlay, windowCenter, windowWidth, sliceNumber, sliceCount,
                   measuregeom::pixelAspect(instance));
}

} // namespace exportframe
