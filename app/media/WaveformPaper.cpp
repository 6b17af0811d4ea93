#include "media/WaveformPaper.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

QSize WaveformPaper::size(const dicom::WaveformGroup& group) const
{
    const double widthMm = labelMm + group.durationSeconds() * speedMmPerS + 5.0;
    const double heightMm = topMm * 2 + std::max(1, int(group.channels.size())) * stripHeightMm();
    return {int(std::ceil(widthMm * pixelsPerMm)), int(std::ceil(heightMm * pixelsPerMm))};
}

void WaveformPaper::fitChannels(const dicom::WaveformGroup& group)
{
    channelScale.clear();
    for (const dicom::WaveformChannel& ch : group.channels) {
        double scale = 1.0;
        if (ch.shownUnits != QLatin1String("mV") && !ch.values.isEmpty()) {
            const auto [lo, hi] = std::minmax_element(ch.values.cbegin(), ch.values.cend());
            const double range = double(*hi) - double(*lo);
            // Nine tenths of the strip for the channel's whole range, centred on its baseline.
            if (range > 0)
                scale = 0.9 * stripUnits / (2.0 * std::max(std::abs(double(*hi)), std::abs(double(*lo))));
        }
        channelScale << scale;
    }
}

int WaveformPaper::channelAt(double y, int channels) const
{
    const double strip = stripHeightMm() * pixelsPerMm;
    const int c = int(std::floor((y - topMm * pixelsPerMm) / strip));
    return c >= 0 && c < channels ? c : -1;
}

namespace waveformpaper {

QColor smallGridColour() { return QColor(250, 200, 200); }
QColor largeGridColour() { return QColor(235, 130, 130); }
QColor traceColour() { return QColor(20, 20, 30); }
QColor annotationColour() { return QColor(30, 90, 200); }

namespace {

void paintGrid(QPainter& painter, const WaveformPaper& paper, const QRectF& area)
{
    const double step = paper.pixelsPerMm;
    const double x0 = paper.labelMm * step;
    // Thin lines each millimetre, then thicker ones each 5 mm over them, counted from the traces' origin.
    for (int pass = 0; pass < 2; ++pass) {
        const int every = pass == 0 ? 1 : 5;
        painter.setPen(QPen(pass == 0 ? smallGridColour() : largeGridColour(), pass == 0 ? 0 : 1.0));
        // Small squares are skipped when they would be closer than three pixels: they only grey the paper.
        if (pass == 0 && step < 3.0)
            continue;
        const double first = std::ceil((area.left() - x0) / (step * every));
        for (double i = first;; ++i) {
            const double x = x0 + i * step * every;
            if (x > area.right())
                break;
            painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        }
        const double y0 = paper.topMm * step;
        const double firstY = std::ceil((area.top() - y0) / (step * every));
        for (double i = firstY;; ++i) {
            const double y = y0 + i * step * every;
            if (y > area.bottom())
                break;
            painter.drawLine(QPointF(std::max(area.left(), x0), y), QPointF(area.right(), y));
        }
    }
}

void paintTrace(QPainter& painter, const WaveformPaper& paper, const dicom::WaveformGroup& group, int c,
                const QRectF& clip)
{
    const dicom::WaveformChannel& ch = group.channels[c];
    const int n = ch.values.size();
    if (n == 0 || group.samplingFrequency <= 0)
        return;
    const double pxPerSample = paper.speedMmPerS * paper.pixelsPerMm / group.samplingFrequency;
    const double x0 = paper.xOfSeconds(0);
    int first = std::clamp(int(std::floor((clip.left() - x0) / pxPerSample)) - 1, 0, n - 1);
    int last = std::clamp(int(std::ceil((clip.right() - x0) / pxPerSample)) + 1, 0, n - 1);
    const float* v = ch.values.constData();
    const double base = paper.baselineY(c);
    const double k = paper.gainMmPerUnit * paper.pixelsPerMm * paper.scaleOf(c);
    // Many samples to a pixel column: one vertical stroke of their range per column keeps every
    // peak and costs a line per pixel instead of one per sample.
    QPolygonF line;
    line.reserve(2 * (last - first + 2));
    if (pxPerSample < 0.5) {
        int s = first;
        while (s <= last) {
            const int column = int(std::floor(x0 + s * pxPerSample));
            float lo = v[s], hi = v[s];
            const float entry = v[s];
            int e = s + 1;
            while (e <= last && int(std::floor(x0 + e * pxPerSample)) == column) {
                lo = std::min(lo, v[e]);
                hi = std::max(hi, v[e]);
                ++e;
            }
            const float exit = v[e - 1];
            line << QPointF(column + 0.5, base - entry * k);
            line << QPointF(column + 0.5, base - (entry <= exit ? lo : hi) * k);
            line << QPointF(column + 0.5, base - (entry <= exit ? hi : lo) * k);
            line << QPointF(column + 0.5, base - exit * k);
            s = e;
        }
    } else {
        for (int s = first; s <= last; ++s)
            line << QPointF(x0 + s * pxPerSample, base - v[s] * k);
    }
    painter.drawPolyline(line);
}

} // namespace

void paint(QPainter& painter, const WaveformPaper& paper, const dicom::WaveformGroup& group, const QRectF& clip,
           const QVector<dicom::WaveformAnnotation>& annotations)
{
    painter.fillRect(clip, QColor(255, 250, 248));
    paintGrid(painter, paper, clip);
    // Annotations under the traces: a dashed mark at each time over the strips they name, the text
    // at its top.
    QFont font = painter.font();
    font.setPixelSize(std::max(9, int(3.0 * paper.pixelsPerMm)));
    painter.setFont(font);
    for (const dicom::WaveformAnnotation& a : annotations) {
        for (int i = 0; i < a.timesMs.size(); ++i) {
            const double x = paper.xOfSeconds(a.timesMs[i] / 1000.0);
            if (x < clip.left() - 200 || x > clip.right() + 200)
                continue;
            const int c0 = a.channels.isEmpty() ? 0 : a.channels.first();
            const int c1 = a.channels.isEmpty() ? int(group.channels.size()) - 1 : a.channels.last();
            const double top = paper.baselineY(c0) - paper.stripHeightMm() * paper.pixelsPerMm / 2;
            const double bottom = paper.baselineY(c1) + paper.stripHeightMm() * paper.pixelsPerMm / 2;
            painter.setPen(QPen(annotationColour(), 1, Qt::DashLine));
            painter.drawLine(QPointF(x, top), QPointF(x, bottom));
            if (i == 0) {
                painter.setPen(annotationColour());
                painter.drawText(QPointF(x + 3, top + font.pixelSize()), a.text);
            }
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    // One antialiased pixel: the cosmetic line is drawn without the general stroker, so twelve
    // leads of ten seconds draw in a few tens of milliseconds.
    QPen tracePen(traceColour(), 1.0);
    tracePen.setCosmetic(true);
    painter.setPen(tracePen);
    for (int c = 0; c < group.channels.size(); ++c) {
        const double top = paper.baselineY(c) - paper.stripHeightMm() * paper.pixelsPerMm / 2;
        const double bottom = top + paper.stripHeightMm() * paper.pixelsPerMm;
        if (bottom < clip.top() || top > clip.bottom())
            continue;
        paintTrace(painter, paper, group, c, clip);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Labels on the paper's white margin, left of the traces.
    font = painter.font();
    font.setPixelSize(std::max(9, int(3.5 * paper.pixelsPerMm)));
    font.setBold(true);
    painter.setFont(font);
    if (paper.labelMm > 0)
        painter.fillRect(QRectF(0, clip.top(), paper.labelMm * paper.pixelsPerMm - 1, clip.height()), QColor(255, 250, 248));
    for (int c = 0; paper.labelMm > 0 && c < group.channels.size(); ++c) {
        painter.setPen(traceColour());
        const QRectF box(2, paper.baselineY(c) - font.pixelSize(), paper.labelMm * paper.pixelsPerMm - 4,
                         font.pixelSize() * 2);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, group.channels[c].label);
    }
}

QImage thumbnail(const dicom::WaveformGroup& group, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(255, 250, 248));
    if (group.channels.isEmpty())
        return image;
    // Three seconds of the first strips, fitted to the square.
    WaveformPaper paper;
    paper.labelMm = 0;
    paper.topMm = 0;
    const int strips = std::min(3, int(group.channels.size()));
    paper.pixelsPerMm = size / (3.0 * paper.speedMmPerS);
    paper.gainMmPerUnit = size / paper.pixelsPerMm / (strips * paper.stripUnits);
    dicom::WaveformGroup shown = group;
    shown.channels.resize(strips);
    paper.fitChannels(shown);
    QPainter painter(&image);
    paint(painter, paper, shown, QRectF(0, 0, size, size));
    return image;
}

} // namespace waveformpaper
