#include "vrt3d/GlVolumeMeasurements.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {
double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double len2 = ab.x() * ab.x() + ab.y() * ab.y();
    if (std::sqrt(len2) < 1e-3)
        return std::hypot(p.x() - a.x(), p.y() - a.y());
    const double t = std::clamp(((p.x() - a.x()) * ab.x() + (p.y() - a.y()) * ab.y()) / len2, 0.0, 1.0);
    const QPointF q = a + t * ab;
    return std::hypot(p.x() - q.x(), p.y() - q.y());
}
} // namespace

GlVolumeMeasurements::GlVolumeMeasurements(QWidget* view, std::function<bool(const QPoint&, QVector3D*)> pick,
                                             std::function<bool(const QVector3D&, QPoint*)> project)
    : QObject(view), m_view(view), m_pick(std::move(pick)), m_project(std::move(project))
{
}

void GlVolumeMeasurements::setModeActive(bool active)
{
    m_modeActive = active;
    m_creating = false;
    m_dragged = -1;
}

void GlVolumeMeasurements::deleteSelected()
{
    if (m_selected < 0 || m_selected >= m_measurements.size())
        return;
    delete m_measurements[m_selected].label;
    m_measurements.removeAt(m_selected);
    m_selected = -1;
    emit selectionChanged(false);
    emit measurementsChanged();
}

void GlVolumeMeasurements::add(const QVector3D& a, const QVector3D& b, const QString& trackingUid)
{
    GlVolumeMeasurement m;
    m.a = a;
    m.b = b;
    m.visible = false;
    m.trackingUid = trackingUid;
    m_measurements.append(m);
}

void GlVolumeMeasurements::removeTracked(const QSet<QString>& trackingUids)
{
    bool selectionGone = false;
    for (int i = int(m_measurements.size()) - 1; i >= 0; --i) {
        if (m_measurements[i].trackingUid.isEmpty() || !trackingUids.contains(m_measurements[i].trackingUid))
            continue;
        delete m_measurements[i].label;
        m_measurements.removeAt(i);
        if (i == m_selected) {
            m_selected = -1;
            selectionGone = true;
        } else if (i < m_selected) {
            --m_selected;
        }
        if (i == m_dragged)
            m_dragged = -1;
        else if (i < m_dragged)
            --m_dragged;
    }
    if (selectionGone)
        emit selectionChanged(false);
}

void GlVolumeMeasurements::setTrackingUid(int index, const QString& uid)
{
    if (index >= 0 && index < m_measurements.size())
        m_measurements[index].trackingUid = uid;
}

double GlVolumeMeasurements::selectedLengthMm() const
{
    if (m_selected < 0 || m_selected >= m_measurements.size())
        return 0.0;
    const GlVolumeMeasurement& m = m_measurements[m_selected];
    return (m.b - m.a).length();
}

void GlVolumeMeasurements::reproject()
{
    for (int i = 0; i < m_measurements.size(); ++i) {
        if (i == m_dragged)
            continue;
        GlVolumeMeasurement& m = m_measurements[i];
        QPoint a, b;
        if (m_project(m.a, &a) && m_project(m.b, &b)) {
            m.screenA = a;
            m.screenB = b;
            m.visible = true;
            updateLabel(m);
        } else {
            m.visible = false;
            if (m.label)
                m.label->hide();
        }
    }
}

void GlVolumeMeasurements::appendOverlayLines(QList<QList<QPoint>>* lines) const
{
    for (const GlVolumeMeasurement& m : m_measurements)
        if (m.visible)
            lines->append({m.screenA, m.screenB});
    if (m_creating)
        lines->append({m_pressScreen, m_currentScreen});
}

int GlVolumeMeasurements::hitTest(const QPointF& point, bool* onHandle, int* endpoint) const
{
    for (int i = 0; i < m_measurements.size(); ++i) {
        const GlVolumeMeasurement& m = m_measurements[i];
        if (!m.visible)
            continue;
        for (int e = 0; e < 2; ++e) {
            const QPoint s = e == 0 ? m.screenA : m.screenB;
            if (std::hypot(point.x() - s.x(), point.y() - s.y()) <= 10.0) {
                *onHandle = true;
                *endpoint = e;
                return i;
            }
        }
    }
    for (int i = 0; i < m_measurements.size(); ++i) {
        const GlVolumeMeasurement& m = m_measurements[i];
        if (m.visible && distanceToSegment(point, m.screenA, m.screenB) <= 6.0) {
            *onHandle = false;
            return i;
        }
    }
    return -1;
}

void GlVolumeMeasurements::updateLabel(GlVolumeMeasurement& m)
{
    if (!m.label) {
        m.label = new QLabel(m_view);
        m.label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m.label->setAttribute(Qt::WA_NativeWindow);
    }
    m.label->setText(QStringLiteral("%1 мм").arg((m.b - m.a).length(), 0, 'f', 1));
    m.label->adjustSize();
    m.label->move(int(std::lround((m.screenA.x() + m.screenB.x()) / 2.0)) + 6,
                  int(std::lround((m.screenA.y() + m.screenB.y()) / 2.0)) + 6);
    m.label->show();
    m.label->raise();
}

void GlVolumeMeasurements::refreshLabelStyles()
{
    for (int i = 0; i < m_measurements.size(); ++i)
        if (QLabel* l = m_measurements[i].label)
            l->setStyleSheet(i == m_selected
                                 ? QStringLiteral("color: white; background-color: rgba(230,70,60,220); padding: 1px "
                                                  "4px; border: 1px solid white; border-radius: 3px;")
                                 : QStringLiteral("color: black; background-color: rgba(255,235,60,220); padding: 1px "
                                                  "4px; border-radius: 3px;"));
}

void GlVolumeMeasurements::press(const QPoint& pos)
{
    bool onHandle = false;
    int endpoint = 0;
    const int i = hitTest(pos, &onHandle, &endpoint);
    if (i >= 0) {
        if (onHandle) {
            m_dragged = i;
            m_draggedEndpoint = endpoint;
            if (i == m_selected)
                return;
        }
        m_selected = i;
        refreshLabelStyles();
        emit selectionChanged(true);
        return;
    }
    QVector3D hit;
    if (m_pick(pos, &hit)) {
        m_creating = true;
        m_pressScreen = m_currentScreen = pos;
        m_pressHitMm = hit;
    }
    if (m_selected >= 0) {
        m_selected = -1;
        refreshLabelStyles();
        emit selectionChanged(false);
    }
}

bool GlVolumeMeasurements::move(const QPoint& pos)
{
    if (m_creating)
        m_currentScreen = pos;
    else if (m_dragged >= 0 && m_dragged < m_measurements.size())
        (m_draggedEndpoint == 0 ? m_measurements[m_dragged].screenA : m_measurements[m_dragged].screenB) = pos;
    else
        return false;
    return true;
}

bool GlVolumeMeasurements::release(const QPoint& pos)
{
    if (m_dragged >= 0 && m_dragged < m_measurements.size()) {
        GlVolumeMeasurement& m = m_measurements[m_dragged];
        const QPoint screen = m_draggedEndpoint == 0 ? m.screenA : m.screenB;
        QVector3D hit;
        if (m_pick(screen, &hit)) {
            (m_draggedEndpoint == 0 ? m.a : m.b) = hit;
            updateLabel(m);
            refreshLabelStyles();
        }
        m_dragged = -1;
        emit measurementsChanged();
        return true;
    }
    if (m_creating) {
        m_creating = false;
        QVector3D hit;
        if (m_pick(pos, &hit)) {
            m_measurements.append(GlVolumeMeasurement{m_pressScreen, pos, m_pressHitMm, hit, true, nullptr});
            updateLabel(m_measurements.last());
            m_selected = int(m_measurements.size()) - 1;
            refreshLabelStyles();
            emit selectionChanged(true);
            emit measurementsChanged();
        }
    }
    return false;
}
