/*
 * Draws the vessel's diameter against the distance along the curve and turns clicks into positions
 * on that curve. setProfile stores a copy of the profile; painting and mouse handling both derive
 * their scale from it through computePlotGeometry, so a click lands on the sample drawn under it.
 * A left click inside the plot snaps to the nearest sample, marks it and emits pointClicked with
 * its distance.
 */
#include "mpr/VesselProfileChartWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

VesselProfileChartWidget::VesselProfileChartWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(200);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(20, 20, 24)));
    setPalette(pal);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Кликните по графику, чтобы посмотреть увеличенный поперечный срез сосуда в этой точке — "
                              "помогает отличить настоящее сужение от артефакта."));
}

VesselProfileChartWidget::~VesselProfileChartWidget() = default;

void VesselProfileChartWidget::setProfile(const analysis::VesselProfile& profile)
{
    m_profile = profile;
    // A selected distance refers to the old curve and may lie beyond the end of the new one.
    m_hasSelection = false;
    update();
}

// Leaves 55 px on the left for the axis numbers, 15 at the top and right and 35 below: a widget
// 400 px wide has a plot from 55 to 385. The lower limit of 10 px keeps the sizes positive in a
// tiny widget, as they are divided by later.
VesselProfileChartWidget::PlotGeometry VesselProfileChartWidget::computePlotGeometry() const
{
    PlotGeometry g;
    g.plotRect = QRectF(55, 15, std::max(width() - 70, 10), std::max(height() - 50, 10));
    g.minDistanceMm = 0.0;
    double maxD = 0.0;
    for (const auto& s : m_profile.samples)
        maxD = std::max(maxD, s.distanceMm);
    // An empty or zero-length curve gets a 1 mm axis, so that the mapping never divides by zero.
    g.maxDistanceMm = maxD < 1e-6 ? 1.0 : maxD;
    return g;
}

// Upper end of the diameter axis, taken from valid samples with 15 % headroom: a largest value of
// 6 mm among differing ones gives 6.9. With no valid sample it is 1.15.
double VesselProfileChartWidget::diameterAxisTop() const
{
    bool any = false;
    double largest = 1.0, smallest = 0.0;
    for (const auto& s : m_profile.samples) {
        if (!s.valid)
            continue;
        // The first valid sample replaces both starting values, which otherwise would count as
        // measurements.
        if (!any) {
            largest = smallest = s.diameterMm;
            any = true;
        } else {
            largest = std::max(largest, s.diameterMm);
            smallest = std::min(smallest, s.diameterMm);
        }
    }
    // A vessel of constant calibre gets an extra millimetre: 4 mm throughout gives an axis up to
    // 5.75. This also keeps the top above zero if the diameters are all 0.
    if (largest - smallest < 1e-6)
        largest += 1.0;
    return 1.15 * largest;
}

void VesselProfileChartWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!showsChart()) {
        p.setPen(QColor(210, 90, 90));
        const QString text = m_profile.error.isEmpty() ? QStringLiteral("Постройте кривую и нажмите «Пересчитать»")
                                                       : m_profile.error;
        p.drawText(QRectF(rect()).adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, text);
        return;
    }
    const PlotGeometry g = computePlotGeometry();
    const QRectF r = g.plotRect;
    const double yTop = diameterAxisTop();
    const double span = g.maxDistanceMm - g.minDistanceMm;
    auto xOf = [&](double d) { return r.left() + (d - g.minDistanceMm) / span * r.width(); };
    // The axis begins at 0 and not at the smallest diameter, so heights are proportional to the
    // calibre.
    auto yOf = [&](double v) { return r.bottom() - v / yTop * r.height(); };

    const QColor labelColour(165, 165, 165);
    // Five lines at quarters of the axis; a top of 8 mm is labelled 0, 2, 4, 6 and 8.
    for (int i = 0; i <= 4; ++i) {
        const double y = r.bottom() - r.height() * i * 0.25;
        p.setPen(QColor(55, 55, 62));
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        p.setPen(labelColour);
        p.drawText(QRectF(0, y - 8, r.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(yTop * i * 0.25, 'f', 1));
    }
    p.drawText(QRectF(r.left(), height() - 18, r.width(), 16), Qt::AlignCenter,
               QStringLiteral("Расстояние вдоль кривой, мм"));

    if (m_profile.referenceDiameterMm > 0) {
        const double y = yOf(m_profile.referenceDiameterMm);
        p.setPen(QPen(QBrush(QColor(120, 180, 120, 150)), 1.5, Qt::DashLine));
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        p.setPen(QColor(120, 180, 120));
        // Sized to the text: a fixed box cut the caption's start off at ordinary font sizes.
        const QString caption = QStringLiteral("референс %1 мм").arg(m_profile.referenceDiameterMm, 0, 'f', 1);
        const double w = p.fontMetrics().horizontalAdvance(caption) + 4;
        p.drawText(QRectF(r.right() - w, y - 18, w, 16), Qt::AlignRight | Qt::AlignVCenter, caption);
    }

    const QPen blue(QBrush(QColor(90, 170, 255)), 2), orange(QBrush(QColor(230, 160, 60)), 2);
    bool havePrev = false;
    QPointF prev;
    for (const auto& s : m_profile.samples) {
        if (!s.valid) {
            // An invalid sample breaks the curve instead of being bridged by a straight line,
            // which would look like a measurement. A valid sample between two invalid ones
            // therefore leaves no mark.
            havePrev = false;
            continue;
        }
        const QPointF pt(xOf(s.distanceMm), yOf(s.diameterMm));
        if (havePrev) {
            // A segment takes its colour from the sample at its far end.
            p.setPen(s.clipped ? orange : blue);
            p.drawLine(prev, pt);
        }
        prev = pt;
        havePrev = true;
    }

    p.setPen(QPen(QBrush(QColor(230, 90, 90)), 2));
    for (const auto& s : m_profile.samples) {
        if (s.calcified) {
            const double x = xOf(s.distanceMm);
            // The ticks hang 6 px below the axis, clear of the curve.
            p.drawLine(QPointF(x, r.bottom()), QPointF(x, r.bottom() + 6));
        }
    }

    if (m_profile.minDiameterMm > 0) {
        const double x = xOf(m_profile.minDiameterAtMm);
        p.setPen(QPen(QBrush(QColor(230, 90, 90, 180)), 1.5, Qt::DashLine));
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        p.setPen(QColor(230, 90, 90));
        const QString caption = QStringLiteral("мин. %1 мм").arg(m_profile.minDiameterMm, 0, 'f', 1);
        const double w = p.fontMetrics().horizontalAdvance(caption) + 4;
        // The caption is centred on the line but kept inside the plot. The inner max covers a plot
        // narrower than the text, since std::clamp requires its upper bound not to be below the
        // lower one.
        const double left = std::clamp(x - w / 2, r.left(), std::max(r.left(), r.right() - w));
        p.drawText(QRectF(left, r.top() - 2, w, 16), Qt::AlignCenter, caption);
    }

    if (m_hasSelection) {
        const double x = xOf(m_selectedDistanceMm);
        p.setPen(QPen(QBrush(QColor(240, 240, 240, 200)), 1.5));
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
}

// Clicks with other buttons, without a chart or outside the plot go to the base class.
void VesselProfileChartWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !showsChart()) {
        QWidget::mousePressEvent(event);
        return;
    }
    const PlotGeometry g = computePlotGeometry();
    const QPointF pos(event->position().toPoint());
    if (!g.plotRect.contains(pos)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double t = std::clamp((pos.x() - g.plotRect.left()) / g.plotRect.width(), 0.0, 1.0);
    // The inverse of the painted x mapping: in a plot from 55 to 385, a click at 220 is halfway,
    // or 30 mm on a 60 mm curve.
    const double target = g.minDistanceMm + (g.maxDistanceMm - g.minDistanceMm) * t;
    // The search starts from sample 0 and reads it unchecked, so the profile must hold at least
    // one sample here. The strict comparison keeps the earlier of two equally near samples, and
    // invalid samples can be chosen too.
    int best = 0;
    for (int i = 1; i < m_profile.samples.size(); ++i) {
        if (std::abs(m_profile.samples[i].distanceMm - target) < std::abs(m_profile.samples[best].distanceMm - target))
            best = i;
    }
    m_selectedDistanceMm = m_profile.samples[best].distanceMm;
    m_hasSelection = true;
    update();
    // Sent after the selection is stored, so a receiver already finds the chart in its new state.
    emit pointClicked(m_selectedDistanceMm);
}
