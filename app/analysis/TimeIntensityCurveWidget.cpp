#include "analysis/TimeIntensityCurveWidget.h"

#include <QPainter>

#include <algorithm>
#include <limits>

namespace {

bool usable(const analysis::DceCurvePoint& p)
{
    return p.pixelCount > 0;
}

// The axes every paint works out again from the curves (nothing is cached).
struct ChartFrame {
    QRectF plot;
    bool phaseNumbers = false;
    int usablePoints = 0;
    double xMin = 0.0, xRange = 1.0, y0 = 0.0, yRange = 1.0;

    QPointF map(double t, double m) const
    {
        return {plot.left() + plot.width() * (t - xMin) / xRange, plot.bottom() - plot.height() * (m - y0) / yRange};
    }
};

ChartFrame frameFor(const QList<DceCurveSeries>& curves, const QSize& size)
{
    ChartFrame f;
    f.plot = QRectF(55, 15, std::max(size.width() - 70, 10), std::max(size.height() - 50, 10));
    double xMin = std::numeric_limits<double>::max(), xMax = -std::numeric_limits<double>::max();
    double yMin = xMin, yMax = xMax;
    for (const DceCurveSeries& s : curves) {
        f.phaseNumbers = f.phaseNumbers || s.curve.timeInPhaseNumbers;
        for (const analysis::DceCurvePoint& p : s.curve.points) {
            if (!usable(p))
                continue;
            ++f.usablePoints;
            xMin = std::min(xMin, p.time);
            xMax = std::max(xMax, p.time);
            yMin = std::min(yMin, p.mean);
            yMax = std::max(yMax, p.mean);
        }
    }
    if (f.usablePoints == 0)
        return f;
    if (yMax - yMin < 1e-6) {
        yMax += 1.0;
        yMin -= 1.0;
    }
    const double pad = (yMax - yMin) * 0.1;
    f.y0 = yMin - pad;
    f.yRange = yMax + pad - f.y0;
    if (xMax - xMin < 1e-6)
        xMax += 1.0;
    f.xMin = xMin;
    f.xRange = xMax - xMin;
    return f;
}

QString typeName(int curveType)
{
    switch (curveType) {
    case 1:
        return QStringLiteral("Тип I");
    case 2:
        return QStringLiteral("Тип II");
    case 3:
        return QStringLiteral("Тип III");
    default:
        return QString();
    }
}

} // namespace

TimeIntensityCurveWidget::TimeIntensityCurveWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(180);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QColor(20, 20, 24));
    setPalette(pal);
}

void TimeIntensityCurveWidget::setCurves(const QList<DceCurveSeries>& curves)
{
    m_curves = curves;
    update();
}

void TimeIntensityCurveWidget::clear()
{
    m_curves.clear();
    update();
}

std::optional<QPointF> TimeIntensityCurveWidget::mapPoint(const QList<DceCurveSeries>& curves, const QSize& size,
                                                          double time, double mean)
{
    const ChartFrame f = frameFor(curves, size);
    if (f.usablePoints == 0)
        return std::nullopt;
    return f.map(time, mean);
}

void TimeIntensityCurveWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(font());
    const QRect r = rect();
    if (m_curves.isEmpty()) {
        painter.setPen(QColor(150, 150, 150));
        painter.drawText(r, Qt::AlignCenter, QStringLiteral("Нарисуйте ROI на изображении, чтобы увидеть кривую"));
        return;
    }
    const ChartFrame f = frameFor(m_curves, size());
    if (f.usablePoints == 0) {
        painter.setPen(QColor(210, 90, 90));
        painter.drawText(r, Qt::AlignCenter, QStringLiteral("Не удалось прочитать ни одной фазы для этих ROI"));
        return;
    }
    const QRectF& P = f.plot;
    const QColor labelColour(165, 165, 165);

    for (int j = 0; j <= 4; ++j) {
        const double y = P.bottom() - P.height() * j * 0.25;
        painter.setPen(QColor(55, 55, 62));
        painter.drawLine(QPointF(P.left(), y), QPointF(P.right(), y));
        painter.setPen(labelColour);
        painter.drawText(QRectF(0, y - 8, 49, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(f.y0 + f.yRange * j * 0.25, 'f', 0));
    }

    const QList<analysis::DceCurvePoint>& first = m_curves.first().curve.points;
    const int n = int(first.size());
    const int step = std::max(n / 8, 1);
    painter.setPen(labelColour);
    for (int i = 0; i < n; i += step) {
        const double t = first[i].time;
        const double x = P.left() + P.width() * (t - f.xMin) / f.xRange;
        const QString text = f.phaseNumbers ? QString::number(int(t) + 1) : QString::number(t, 'f', 0);
        painter.drawText(QRectF(x - 20, P.bottom() + 4, 40, 16), Qt::AlignCenter, text);
    }
    painter.drawText(QRectF(P.left(), r.height() - 18, P.width(), 16), Qt::AlignCenter,
                     f.phaseNumbers ? QStringLiteral("Номер фазы") : QStringLiteral("Время, с"));

    for (const DceCurveSeries& s : m_curves) {
        painter.setPen(QPen(s.color, 2));
        const auto& pts = s.curve.points;
        for (int i = 0; i + 1 < pts.size(); ++i) {
            if (usable(pts[i]) && usable(pts[i + 1]))
                painter.drawLine(f.map(pts[i].time, pts[i].mean), f.map(pts[i + 1].time, pts[i + 1].mean));
        }
    }
    painter.setPen(Qt::NoPen);
    for (const DceCurveSeries& s : m_curves) {
        painter.setBrush(s.color);
        for (const analysis::DceCurvePoint& p : s.curve.points) {
            if (usable(p))
                painter.drawEllipse(f.map(p.time, p.mean), 3.5, 3.5);
        }
    }

    for (int k = 0; k < m_curves.size(); ++k) {
        const double y = 17 + 16 * k;
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_curves[k].color);
        painter.drawRect(QRectF(P.right() - 120, y, 10, 10));
        const QString type = typeName(m_curves[k].curve.curveType);
        const QString text = type.isEmpty() ? QStringLiteral("ROI %1").arg(k + 1)
                                            : QStringLiteral("ROI %1 · %2").arg(k + 1).arg(type);
        painter.setPen(QColor(220, 220, 220));
        painter.drawText(QRectF(P.right() - 105, y - 3, 110, 16), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}
