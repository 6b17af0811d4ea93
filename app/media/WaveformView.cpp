#include "media/WaveformView.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

namespace {

QString unitsText(const QString& units)
{
    if (units == QLatin1String("mV"))
        return QStringLiteral("мВ");
    if (units == QLatin1String("mm[Hg]"))
        return QStringLiteral("мм рт. ст.");
    if (units == QLatin1String("kPa"))
        return QStringLiteral("кПа");
    if (units == QLatin1String("Cel"))
        return QStringLiteral("°C");
    return units.isEmpty() ? QStringLiteral("ед.") : units;
}

} // namespace

WaveformView::WaveformView(QWidget* parent)
    : QWidget(parent)
{
    m_paper.pixelsPerMm = logicalDpiX() / 25.4;
    setMouseTracking(false);
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void WaveformView::setGroup(const dicom::WaveformGroup& group, const QVector<dicom::WaveformAnnotation>& annotations)
{
    m_group = group;
    m_annotations = annotations;
    m_paper.fitChannels(m_group);
    m_caliperShown = false;
    relayout();
    emit caliperChanged(QString());
}

void WaveformView::setSpeed(double mmPerS)
{
    m_paper.speedMmPerS = mmPerS;
    relayout();
    emit caliperChanged(caliperText());
}

void WaveformView::setGain(double mmPerUnit)
{
    m_paper.gainMmPerUnit = mmPerUnit;
    relayout();
    emit caliperChanged(caliperText());
}

void WaveformView::relayout()
{
    resize(m_paper.size(m_group));
    updateGeometry();
    update();
}

QSize WaveformView::sizeHint() const
{
    return m_paper.size(m_group);
}

double WaveformView::caliperIntervalMs() const
{
    return m_caliperShown ? std::abs(m_to.x() - m_from.x()) * 1000.0 : 0.0;
}

double WaveformView::caliperAmplitude() const
{
    return m_caliperShown ? m_to.y() - m_from.y() : 0.0;
}

QString WaveformView::caliperUnits() const
{
    if (m_channel < 0 || m_channel >= m_group.channels.size())
        return QStringLiteral("mV");
    return m_group.channels[m_channel].shownUnits;
}

QString WaveformView::caliperText() const
{
    if (!m_caliperShown)
        return {};
    QLocale ru(QLocale::Russian, QLocale::Russia);
    ru.setNumberOptions(QLocale::OmitGroupSeparator);
    const double ms = caliperIntervalMs();
    QString text = QStringLiteral("Интервал: %1 мс · Амплитуда: %2 %3")
                       .arg(ru.toString(ms, 'f', 0), ru.toString(caliperAmplitude(), 'f', 2), unitsText(caliperUnits()));
    if (ms >= 1.0)
        text += QStringLiteral(" · ЧСС: %1 уд/мин").arg(ru.toString(60000.0 / ms, 'f', 0));
    return text;
}

void WaveformView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    waveformpaper::paint(painter, m_paper, m_group, event->rect(), m_annotations);
    if (!m_caliperShown)
        return;
    const QPointF a = m_paper.pointAt(m_channel, m_from.x(), m_from.y());
    const QPointF b = m_paper.pointAt(m_channel, m_to.x(), m_to.y());
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor colour(0, 140, 60);
    painter.setPen(QPen(colour, 1.5));
    // Two vertical legs at the times, a horizontal bar at each amplitude, and the reading beside.
    const double half = m_paper.stripHeightMm() * m_paper.pixelsPerMm / 2;
    const double top = std::min(a.y(), b.y()) - half / 3, bottom = std::max(a.y(), b.y()) + half / 3;
    painter.drawLine(QPointF(a.x(), top), QPointF(a.x(), bottom));
    painter.drawLine(QPointF(b.x(), top), QPointF(b.x(), bottom));
    painter.setPen(QPen(colour, 1, Qt::DashLine));
    painter.drawLine(QPointF(a.x() - 8, a.y()), QPointF(b.x() + 8, a.y()));
    painter.drawLine(QPointF(a.x() - 8, b.y()), QPointF(b.x() + 8, b.y()));
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    const QString text = caliperText();
    const QRectF box = QFontMetricsF(font).boundingRect(text).adjusted(-3, -2, 3, 2);
    const QPointF at(std::max(a.x(), b.x()) + 6, top + box.height());
    painter.fillRect(box.translated(at), QColor(255, 255, 255, 220));
    painter.setPen(colour);
    painter.drawText(at, text);
}

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        m_caliperShown = false;
        update();
        emit caliperChanged(QString());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    m_channel = m_paper.channelAt(p.y(), int(m_group.channels.size()));
    if (m_channel < 0)
        return;
    // Kept in seconds and the channel's units, so that a change of speed or gain keeps it on the signal.
    const double seconds = (p.x() / m_paper.pixelsPerMm - m_paper.labelMm) / m_paper.speedMmPerS;
    const double value = m_paper.amplitude(QPointF(0, m_paper.baselineY(m_channel)), p, m_channel);
    m_from = m_to = QPointF(seconds, value);
    m_caliperShown = true;
    m_dragging = true;
    update();
    emit caliperChanged(caliperText());
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPointF p = event->position();
    const double seconds = (p.x() / m_paper.pixelsPerMm - m_paper.labelMm) / m_paper.speedMmPerS;
    m_to = QPointF(seconds, m_paper.amplitude(QPointF(0, m_paper.baselineY(m_channel)), p, m_channel));
    update();
    emit caliperChanged(caliperText());
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging)
        mouseMoveEvent(event);
    m_dragging = false;
}
