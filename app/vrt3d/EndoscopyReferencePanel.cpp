#include "vrt3d/EndoscopyReferencePanel.h"

#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBackground(30, 30, 32);
const QColor kTitle(200, 200, 205);
const QColor kPlaceholder(140, 140, 145);
const QColor kMarker(80, 220, 120);

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

EndoscopyReferencePanel::EndoscopyReferencePanel(QWidget* parent) : QWidget(parent)
{
    setMinimumWidth(220);
    setMouseTracking(false);
}

EndoscopyReferencePanel::~EndoscopyReferencePanel() = default;

void EndoscopyReferencePanel::setCameraMarker(const QImage& image, QPointF pos, QPointF tip)
{
    m_sliceImage = image;
    m_cameraMarkerVisible = true;
    m_cameraMarkerPos = pos;
    m_cameraMarkerTip = tip;
    update();
}

void EndoscopyReferencePanel::setSliceImage(const QImage& image)
{
    m_sliceImage = image;
    m_cameraMarkerVisible = false;
    update();
}

void EndoscopyReferencePanel::setOverviewImage(const QImage& image)
{
    if (image.size() != m_overviewImage.size())
        m_overviewView = AreaView();
    m_overviewImage = image;
    update();
}

void EndoscopyReferencePanel::setOverviewPath(const QList<QPointF>& points)
{
    m_overviewPath = points;
    m_overviewMarkerIndex = 0;
    m_overviewMarkerVisible = false;
    update();
}

void EndoscopyReferencePanel::setOverviewMarker(int index, QPointF pos, QPointF tip)
{
    m_overviewMarkerIndex = std::clamp(index, 0, int(m_overviewPath.size()));
    m_overviewMarkerVisible = true;
    m_overviewMarkerPos = pos;
    m_overviewMarkerTip = tip;
    update();
}

void EndoscopyReferencePanel::setOverviewCaption(const QString& text)
{
    m_overviewCaption = text;
    update();
}

void EndoscopyReferencePanel::setPathMessage(const QString& text)
{
    m_pathMessage = text;
    update();
}

QString EndoscopyReferencePanel::slicePlaceholder() const
{
    return m_pathMessage.isEmpty() ? QStringLiteral("Строится путь…") : m_pathMessage;
}

QString EndoscopyReferencePanel::overviewPlaceholder() const
{
    return m_pathMessage.isEmpty() ? QStringLiteral("Строится обзор…") : m_pathMessage;
}

void EndoscopyReferencePanel::setUnseenMarkers(const QList<QPointF>& points)
{
    m_unseenMarkers = points;
    update();
}

EndoscopyReferencePanel::Fit EndoscopyReferencePanel::computeFitTransform(const QSize& size, const QRect& area,
                                                                          const AreaView& view)
{
    if (size.isEmpty() || area.isEmpty())
        return {double(area.x()), double(area.y()), 1.0};
    const double s0 = std::min(double(area.height()) / size.height(), double(area.width()) / size.width());
    const QPoint c = area.center();
    Fit f;
    f.scale = view.zoom * s0;
    f.x = ((area.width() - size.width() * s0) / 2 + area.x() - c.x()) * view.zoom + c.x() + view.panX;
    f.y = ((area.height() - size.height() * s0) / 2 + area.y() - c.y()) * view.zoom + c.y() + view.panY;
    return f;
}

void EndoscopyReferencePanel::layoutAreas()
{
    const int w = width(), h = height();
    const QRect top(6, 6, w - 12, (h - 18) / 2);
    const QRect bottom(6, top.bottom() + 6, w - 12, h - top.bottom() - 12);
    m_sliceArea = QRect(top.x(), top.y() + 20, top.width(), top.height() - 20);
    m_overviewArea = QRect(bottom.x(), bottom.y() + 20, bottom.width(), bottom.height() - 20);
}

int EndoscopyReferencePanel::areaAt(const QPointF& point) const
{
    const QPoint p = point.toPoint();
    if (m_sliceArea.contains(p))
        return 1;
    if (m_overviewArea.contains(p))
        return 2;
    return 0;
}

void EndoscopyReferencePanel::drawCameraMarker(QPainter& painter, QPointF pos, QPointF tip) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(kMarker);
    painter.drawEllipse(pos, 4, 4);
    painter.setPen(QPen(kMarker, 2));
    painter.drawLine(pos, tip);
    if (distance(pos, tip) > 1.0) {
        const double a = std::atan2(-(tip.y() - pos.y()), tip.x() - pos.x());
        for (double sign : {-1.0, 1.0})
            painter.drawLine(tip, QPointF(tip.x() - 6 * std::cos(a + sign * 0.5), tip.y() + 6 * std::sin(a + sign * 0.5)));
    }
}

void EndoscopyReferencePanel::paintEvent(QPaintEvent*)
{
    layoutAreas();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), kBackground);
    const auto title = [&](const QRect& area, const QString& text) {
        painter.setPen(kTitle);
        // A narrow panel shortens the title with an ellipsis rather than cutting it mid-letter.
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, area.width());
        painter.drawText(QRect(area.x(), area.y() - 20, area.width(), 20), Qt::AlignLeft | Qt::AlignVCenter, shown);
    };
    const auto placeholder = [&](const QRect& area, const QString& text) {
        painter.setPen(kPlaceholder);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
    };
    const auto toWidget = [](const Fit& f, QPointF p) { return QPointF(f.x + f.scale * p.x(), f.y + f.scale * p.y()); };

    title(m_sliceArea, QStringLiteral("Текущий срез (клик — новая точка старта)"));
    painter.setClipRect(m_sliceArea);
    if (m_sliceImage.isNull() || m_sliceArea.width() <= 4 || m_sliceArea.height() <= 4) {
        placeholder(m_sliceArea, slicePlaceholder());
    } else {
        const Fit f = computeFitTransform(m_sliceImage.size(), m_sliceArea, m_sliceView);
        painter.drawImage(QRectF(f.x, f.y, m_sliceImage.width() * f.scale, m_sliceImage.height() * f.scale), m_sliceImage);
        if (m_cameraMarkerVisible)
            drawCameraMarker(painter, toWidget(f, m_cameraMarkerPos), toWidget(f, m_cameraMarkerTip));
    }
    painter.setClipping(false);

    title(m_overviewArea, m_overviewCaption.isEmpty() ? QStringLiteral("Корональная реконструкция")
                                                      : QStringLiteral("Корональная — %1").arg(m_overviewCaption));
    painter.setClipRect(m_overviewArea);
    if (m_overviewImage.isNull() || m_overviewArea.width() <= 4 || m_overviewArea.height() <= 4) {
        placeholder(m_overviewArea, overviewPlaceholder());
    } else {
        const Fit f = computeFitTransform(m_overviewImage.size(), m_overviewArea, m_overviewView);
        painter.drawImage(QRectF(f.x, f.y, m_overviewImage.width() * f.scale, m_overviewImage.height() * f.scale),
                          m_overviewImage);
        if (m_overviewPath.size() > 1) {
            QPolygonF all;
            for (const QPointF& p : m_overviewPath)
                all << toWidget(f, p);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(240, 200, 60), 2));
            painter.drawPolyline(all);
            if (m_overviewMarkerIndex > 1) {
                painter.setPen(QPen(QColor(230, 70, 60), 2.6));
                painter.drawPolyline(all.mid(0, std::min(m_overviewMarkerIndex, int(all.size()))));
            }
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 60, 220, 200));
        for (const QPointF& p : m_unseenMarkers)
            painter.drawEllipse(toWidget(f, p), 1.8, 1.8);
        if (m_overviewMarkerVisible)
            drawCameraMarker(painter, toWidget(f, m_overviewMarkerPos), toWidget(f, m_overviewMarkerTip));
    }
    painter.setClipping(false);
}

void EndoscopyReferencePanel::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const int area = areaAt(pos);
    if (area == 0)
        return;
    if (event->button() == Qt::LeftButton) {
        if (area == 1) {
            m_sliceDrag = true;
            m_sliceDragMoved = false;
            m_sliceAccumulator = 0;
            m_slicePress = m_sliceLast = pos;
        } else {
            m_overviewDrag = true;
            m_overviewAccumulator = 0;
            m_overviewLast = pos;
        }
    } else if (event->button() == Qt::RightButton) {
        const QRect r = area == 1 ? m_sliceArea : m_overviewArea;
        m_rightArea = area;
        const double qx = r.width() / 4.0, qy = r.height() / 4.0;
        m_rightZooms = pos.x() - r.left() < qx || r.right() - pos.x() < qx || pos.y() - r.top() < qy
                       || r.bottom() - pos.y() < qy;
        m_rightMoved = false;
        m_rightPress = m_rightLast = pos;
    }
}

void EndoscopyReferencePanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_rightArea != 0) {
        if (distance(pos, m_rightPress) > 4)
            m_rightMoved = true;
        AreaView& view = m_rightArea == 1 ? m_sliceView : m_overviewView;
        const QRect area = m_rightArea == 1 ? m_sliceArea : m_overviewArea;
        const QImage& image = m_rightArea == 1 ? m_sliceImage : m_overviewImage;
        if (m_rightZooms) {
            const double factor = std::pow(1.01, -(pos.y() - m_rightLast.y()));
            const Fit current = computeFitTransform(image.size(), area, view);
            if (!image.isNull() && !image.size().isEmpty() && !area.isEmpty() && current.scale > 0) {
                const float zoom = float(std::clamp(view.zoom * factor, 1.0, 6.0));
                const QPointF u((pos.x() - current.x) / current.scale, (pos.y() - current.y) / current.scale);
                const Fit t1 = computeFitTransform(image.size(), area, AreaView());
                const QPoint c = area.center();
                view.panX = pos.x() - u.x() * (zoom * t1.scale) - c.x() - zoom * (t1.x - c.x());
                view.panY = pos.y() - u.y() * (zoom * t1.scale) - c.y() - zoom * (t1.y - c.y());
                view.zoom = zoom;
            }
        } else {
            view.panX += pos.x() - m_rightLast.x();
            view.panY += pos.y() - m_rightLast.y();
        }
        m_rightLast = pos;
        update();
        return;
    }
    if (m_sliceDrag) {
        if (!m_sliceDragMoved && distance(pos, m_slicePress) <= 4) {
            m_sliceLast = pos;
            return;
        }
        m_sliceDragMoved = true;
        m_sliceAccumulator += int(pos.y() - m_sliceLast.y());
        while (std::abs(m_sliceAccumulator) >= 4) {
            const int step = m_sliceAccumulator > 0 ? 1 : -1;
            emit sliceScrollRequested(step);
            m_sliceAccumulator -= 4 * step;
        }
        m_sliceLast = pos;
    } else if (m_overviewDrag) {
        m_overviewAccumulator += int(pos.y() - m_overviewLast.y());
        while (std::abs(m_overviewAccumulator) >= 4) {
            const int step = m_overviewAccumulator > 0 ? 1 : -1;
            emit overviewScrollRequested(step);
            m_overviewAccumulator -= 4 * step;
        }
        m_overviewLast = pos;
    }
}

void EndoscopyReferencePanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (!m_rightMoved && m_rightArea == 1)
            showPlaneContextMenu(event->globalPosition().toPoint());
        m_rightArea = 0;
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (m_sliceDrag && !m_sliceDragMoved && !m_sliceImage.isNull()) {
        const Fit f = computeFitTransform(m_sliceImage.size(), m_sliceArea, m_sliceView);
        if (f.scale > 0) {
            const QPointF p((event->position().x() - f.x) / f.scale, (event->position().y() - f.y) / f.scale);
            if (p.x() >= 0 && p.y() >= 0 && p.x() < m_sliceImage.width() && p.y() < m_sliceImage.height())
                emit sliceClicked(p);
        }
    }
    m_sliceDrag = false;
    m_overviewDrag = false;
}

void EndoscopyReferencePanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int area = areaAt(event->position());
    if (area == 1)
        m_sliceView = AreaView();
    else if (area == 2)
        m_overviewView = AreaView();
    update();
}

void EndoscopyReferencePanel::wheelEvent(QWheelEvent* event)
{
    m_wheelRemainder += event->angleDelta().y();
    int count = 0;
    while (m_wheelRemainder >= 120) {
        m_wheelRemainder -= 120;
        --count;
    }
    while (m_wheelRemainder <= -120) {
        m_wheelRemainder += 120;
        ++count;
    }
    if (count == 0)
        return;
    const int area = areaAt(event->position());
    if (area == 1)
        emit sliceScrollRequested(count);
    else if (area == 2)
        emit overviewScrollRequested(count);
}

void EndoscopyReferencePanel::showPlaneContextMenu(const QPoint& globalPos)
{
    // A popup, not a nested event loop: the choice arrives through the action's signal.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    const std::pair<SlicePlane, QString> items[] = {{Axial, QStringLiteral("Аксиальный")},
                                                    {Coronal, QStringLiteral("Корональный")},
                                                    {Sagittal, QStringLiteral("Сагиттальный")},
                                                    {PerpendicularToPath, QStringLiteral("Перпендикулярно пути")}};
    for (const auto& [plane, text] : items) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(plane == m_slicePlane);
        group->addAction(action);
        const SlicePlane chosen = plane;
        connect(action, &QAction::triggered, this, [this, chosen] { emit slicePlaneChangeRequested(chosen); });
    }
    menu->popup(globalPos);
}
