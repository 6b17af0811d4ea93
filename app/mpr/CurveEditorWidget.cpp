#include "mpr/CurveEditorWidget.h"

#include "mpr/CurveEditorItems.h"

#include <QGraphicsPixmapItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

CurveEditorWidget::CurveEditorWidget(QWidget* parent)
    : QWidget(parent)
    , m_drawing(this)
    , m_cut(
          this,
          [this] {
              CurveSliceCut::Request r{m_mode, m_slice, m_center, m_width};
              if (!m_override)
                  geometry().fullWindow(r.centre, r.width);
              return r;
          },
          [this](const QImage& image) { showPicture(image); })
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    m_modeRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_modeRow);
    row->setContentsMargins(4, 4, 4, 4);
    for (int m = 0; m < 3; ++m) {
        auto* b = new QPushButton(modeName(ViewMode(m)), m_modeRow);
        b->setCheckable(true);
        b->setChecked(m == 0);
        m_modeButtons[m] = b;
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, m] {
            for (int o = 0; o < 3; ++o)
                m_modeButtons[o]->setChecked(o == m);
            setViewMode(ViewMode(m));
        });
    }
    row->addStretch();
    box->addWidget(m_modeRow);

    m_title = new QLabel(this);
    m_title->hide();
    m_title->setContentsMargins(6, 6, 6, 6);
    m_title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    box->addWidget(m_title);

    m_view = new CurveGraphicsView(m_drawing.scene(), this, this);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    m_view->setDragMode(QGraphicsView::NoDrag);
    m_view->setBackgroundBrush(Qt::black);
    m_view->setMouseTracking(true);
    m_view->setToolTip(QStringLiteral(
        "Показаны только точки и участок кривой на этом срезе (±3 мм); кружок — где кривая пересекает срез.\n"
        "Зелёная точка — начало кривой, красная — конец.\n"
        "Перетаскивание точки — сдвинуть её, Shift+перетаскивание — сдвинуть всю кривую.\n"
        "Ctrl+клик у кривой — вставить точку, Ctrl+клик дальше — продлить кривую от ближайшего конца. Точка ставится на показанный срез.\n"
        "Ctrl+клик по точке — удалить её."));
    box->addWidget(m_view, 1);

    auto* sliceRow = new QHBoxLayout;
    sliceRow->setContentsMargins(4, 2, 4, 4);
    sliceRow->addWidget(new QLabel(QStringLiteral("Срез:"), this));
    m_slider = new QSlider(Qt::Horizontal, this);
    sliceRow->addWidget(m_slider, 1);
    m_counter = new QLabel(this);
    m_counter->setMinimumWidth(60);
    sliceRow->addWidget(m_counter);
    box->addLayout(sliceRow);
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        m_slice = v;
        rebuildScene();
    });
}

CurveEditorWidget::~CurveEditorWidget() = default;

QString CurveEditorWidget::modeName(ViewMode mode)
{
    switch (mode) {
    case Front:
        return QStringLiteral("Спереди");
    case Side:
        return QStringLiteral("Сбоку");
    default:
        return QStringLiteral("Аксиальный");
    }
}

void CurveEditorWidget::centreSlider()
{
    const CurveSliceGeometry g = geometry();
    const int n = g.sliceCount();
    {
        const QSignalBlocker block(m_slider);
        m_slider->setRange(0, std::max(n - 1, 0));
        m_slider->setValue((n - 1) / 2);
        // Axial slices are numbered from the top, as the viewer shows a series; the volume's
        // slices run up the patient, so the slider runs the other way round.
        m_slider->setInvertedAppearance(g.countsFromTheTop());
    }
    m_slice = (n - 1) / 2;
}

void CurveEditorWidget::setViewMode(ViewMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    if (volumeValid())
        centreSlider();
    rebuildScene();
}

void CurveEditorWidget::setModeSwitchVisible(bool visible)
{
    m_modeRow->setVisible(visible);
    m_title->setVisible(!visible);
    if (!visible)
        m_title->setText(modeName(m_mode));
}

void CurveEditorWidget::setVolumeAndPoints(std::shared_ptr<const render::FusionVolume> volume, const Points& points)
{
    const render::FusionVolume* raw = volume.get();
    assignVolume(raw, std::move(volume), points);
}

void CurveEditorWidget::setVolumeAndPoints(const render::FusionVolume* volume, const Points& points)
{
    assignVolume(volume, nullptr, points);
}

void CurveEditorWidget::assignVolume(const render::FusionVolume* volume,
                                     std::shared_ptr<const render::FusionVolume> share, const Points& points)
{
    m_cut.setVolume(volume, std::move(share));
    m_curve.reset(points);
    m_slice = -1;
    m_userZoom = false;
    announceUndoRedo();
    if (volumeValid())
        centreSlider();
    rebuildScene();
}

void CurveEditorWidget::setWindow(double centre, double width)
{
    m_override = true;
    m_center = centre;
    m_width = width;
    if (volumeValid())
        rebuildScene();
}

void CurveEditorWidget::syncPointPositions(const Points& points)
{
    m_curve.replace(points);
    repositionHandles();
    updateOffsetIndicatorLine();
    updateCursorIndicatorPosition();
}

void CurveEditorWidget::setOffsetIndicator(const Points& points)
{
    m_offsetPoints = points;
    updateOffsetIndicatorLine();
}

void CurveEditorWidget::setDisplayCurve(const Points& points)
{
    m_displayCurve = points;
    updateCurveLine();
}

void CurveEditorWidget::rebuildScene()
{
    if (!volumeValid())
        return;
    m_cut.request();
    const int count = m_slider->maximum() + 1;
    const int number = geometry().countsFromTheTop() ? count - m_slider->value() : m_slider->value() + 1;
    m_counter->setText(QStringLiteral("%1 / %2").arg(number).arg(count));
    repositionHandles();
    updateOffsetIndicatorLine();
    updateCursorIndicatorPosition();
}

void CurveEditorWidget::showPicture(const QImage& image)
{
    m_drawing.showPicture(image);
    if (!m_userZoom)
        resetZoomToFit();
}

void CurveEditorWidget::repositionHandles()
{
    m_drawing.placeHandles(geometry(), m_curve.points(), m_slider->value(), this);
    if (!volumeValid())
        return;
    updateCurveLine();
}

void CurveEditorWidget::updateCurveLine()
{
    const Points& shown = m_displayCurve.size() >= 2 ? m_displayCurve : m_curve.points();
    m_drawing.drawCurve(geometry().slabClippedPath(shown, m_slider->value(), true));
}

void CurveEditorWidget::updateOffsetIndicatorLine()
{
    m_drawing.drawOffset(volumeValid() && !m_offsetPoints.isEmpty()
                             ? geometry().slabClippedPath(m_offsetPoints, m_slider->value(), false)
                             : QPainterPath());
}

void CurveEditorWidget::updateCursorIndicatorPosition()
{
    QPointF s;
    double depth;
    const bool shown = m_cursor && geometry().physicalToScene(*m_cursor, s, depth);
    m_drawing.drawCursor(shown ? std::optional<QPointF>(s) : std::nullopt);
}

void CurveEditorWidget::navigateToPhysicalPoint(const Point& p)
{
    QPointF s;
    double depth;
    if (!geometry().physicalToScene(p, s, depth))
        return;
    m_slider->setValue(std::clamp(int(std::lround(depth)), m_slider->minimum(), m_slider->maximum()));
    m_cursor = p;
    updateCursorIndicatorPosition();
}

void CurveEditorWidget::handleMoved(CurveHandleItem* handle, const QPointF& to)
{
    const int i = handle->index();
    const QList<double>& depths = m_drawing.depths();
    if (i < 0 || i >= m_curve.points().size() || i >= depths.size() || !volumeValid())
        return;
    m_curve.setPoint(i, geometry().sceneToPhysical(to, depths[i]));
    updateCurveLine();
    emit pointsChangedDraft();
}

void CurveEditorWidget::handleReleased()
{
    emit pointsChangedFinal();
}

void CurveEditorWidget::onWholeCurveMoved(int index, const QPointF& delta)
{
    if (delta.isNull() || !volumeValid() || m_curve.points().isEmpty())
        return;
    const CurveSliceGeometry g = geometry();
    const QList<CurveHandleItem*>& handles = m_drawing.handles();
    const QList<double>& depths = m_drawing.depths();
    const int n = int(m_curve.points().size());
    for (int i = 0; i < handles.size() && i < n && i < depths.size(); ++i) {
        if (i == index)
            continue;
        CurveHandleItem* h = handles[i];
        h->placeQuietly(h->pos() + delta);
        m_curve.setPoint(i, g.sceneToPhysical(h->pos(), depths[i]));
    }
    if (index >= 0 && index < handles.size() && index < n && index < depths.size())
        m_curve.setPoint(index, g.sceneToPhysical(handles[index]->pos() + delta, depths[index]));
    updateCurveLine();
    emit pointsChangedDraft();
}

void CurveEditorWidget::deletePoint(int index)
{
    if (!m_curve.remove(index))
        return;
    announceUndoRedo();
    rebuildScene();
    emit pointsChangedFinal();
}

void CurveEditorWidget::handleDoubleClick(const QPointF& scenePos)
{
    if (!volumeValid() || !m_curve.insert(geometry().sceneToPhysical(scenePos, m_slider->value())))
        return;
    announceUndoRedo();
    rebuildScene();
    emit pointsChangedFinal();
}

void CurveEditorWidget::pushUndoSnapshot()
{
    m_curve.snapshot();
    announceUndoRedo();
}

void CurveEditorWidget::announceUndoRedo()
{
    emit undoRedoAvailabilityChanged(m_curve.canUndo(), m_curve.canRedo());
}

void CurveEditorWidget::undo()
{
    if (!m_curve.undo())
        return;
    rebuildScene();
    announceUndoRedo();
    emit pointsChangedFinal();
}

void CurveEditorWidget::redo()
{
    if (!m_curve.redo())
        return;
    rebuildScene();
    announceUndoRedo();
    emit pointsChangedFinal();
}

void CurveEditorWidget::windowDrag(double dx, double dy)
{
    if (!volumeValid())
        return;
    if (!m_override) {
        geometry().fullWindow(m_center, m_width);
        m_override = true;
    }
    m_center += 2.0 * dy;
    m_width = std::max(m_width + 2.0 * dx, 1.0);
    rebuildScene();
}

void CurveEditorWidget::resetZoomToFit()
{
    QGraphicsPixmapItem* pixmap = m_drawing.pixmapItem();
    if (pixmap->pixmap().isNull())
        return;
    m_view->resetTransform();
    const double a = geometry().computePhysicalAspectScaleY();
    const QRectF r = pixmap->boundingRect();
    const double vw = m_view->viewport()->width(), vh = m_view->viewport()->height();
    if (std::abs(a - 1.0) <= 1e-6 || r.width() <= 0 || r.height() * a <= 0 || vw < 1 || vh < 1) {
        m_view->fitInView(pixmap, Qt::KeepAspectRatio);
        return;
    }
    const double s = std::min(vh / (r.height() * a), vw / r.width());
    m_view->scale(s, s * a);
    m_view->centerOn(pixmap);
}

void CurveEditorWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_userZoom)
        resetZoomToFit();
}
