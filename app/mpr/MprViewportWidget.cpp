#include "mpr/MprViewportWidget.h"

#include "mpr/MprViewportSeam.h"
#include "mpr/OrientationCubeWidget.h"
#include "render/MprVolume.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementTools.h"

#include <QComboBox>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>
#include <utility>


MprViewportWidget::MprViewportWidget(MprPlane plane, const QString& title, QWidget* parent)
    : QWidget(parent), m_plane(plane)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* container = new QWidget(this);
    row->addWidget(container, 1);
    m_sliceBar = new QScrollBar(Qt::Vertical, this);
    m_sliceBar->setFixedWidth(14);
    m_sliceBar->setRange(0, 0);
    row->addWidget(m_sliceBar, 0);

    auto* stack = new QStackedLayout(container);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(2, 2, 2, 2);

    m_scene = new QGraphicsScene(this);
    m_pixmap = m_scene->addPixmap(QPixmap());
    m_pixmap->setTransformationMode(Qt::SmoothTransformation);
    for (QGraphicsLineItem** line : {&m_line1, &m_line2}) {
        *line = m_scene->addLine(QLineF(), QPen(QColor(0, 220, 0), 0));
        (*line)->setZValue(500);
        (*line)->hide();
    }

    m_view = new QGraphicsView(m_scene, this);
    m_view->setDragMode(QGraphicsView::NoDrag);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setBackgroundBrush(QColor(20, 20, 20));
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    m_view->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->viewport()->setMouseTracking(true);
    m_view->viewport()->installEventFilter(this);
    stack->addWidget(m_view);

    m_title = new QLabel(title, m_view);
    m_title->move(8, 8);
    m_title->setStyleSheet(QStringLiteral("color: #ffd633; font-size: 10px; background: transparent;"));

    m_selector = new QComboBox(m_view);
    m_selector->move(8, 26);
    m_selector->resize(110, 20);
    m_selector->hide();
    m_selector->addItem(QStringLiteral("Аксиальная"), 0);
    m_selector->addItem(QStringLiteral("Корональная"), 1);
    m_selector->addItem(QStringLiteral("Сагиттальная"), 2);
    m_selector->setCurrentIndex(int(plane));
    m_selector->setStyleSheet(QStringLiteral("QComboBox { color: #ffd633; font-size: 10px; background: rgba(0,0,0,120); "
                                             "border: 1px solid #555; padding: 1px 4px; }"));
    m_selector->setToolTip(
        QStringLiteral("Выбор другой плоскости меняет эту панель местами с той, что сейчас её показывает."));
    connect(m_selector, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        const int target = m_selector->itemData(index).toInt();
        if (target == int(m_plane))
            return;
        emit planeSwapRequested(MprPlane(target));
        const QSignalBlocker block(m_selector);
        m_selector->setCurrentIndex(int(m_plane));
    });
    connect(m_sliceBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_suppressSliceSignal)
            emit sliceIndexRequested(value);
    });

    setFocusPolicy(Qt::StrongFocus);

    m_seam = std::make_unique<Seam>(*this);
    m_engine = std::make_unique<MeasurementController>(m_scene, m_seam.get());
    // Grips and labels first, then polygons, then drawing: the panel's own order.
    // The plane moves whole measurements by their outline.
    m_editTool = static_cast<EditTool*>(m_engine->addTool(std::make_unique<EditTool>(*m_engine, true)));
    m_engine->addTool(std::make_unique<PolygonTool>(*m_engine));
    m_engine->addTool(std::make_unique<DragDrawTool>(*m_engine));
    m_engine->setMode(mprmodes::engineMode(m_mode));
    connect(m_engine.get(), &MeasurementController::stenosisResultChanged, this,
            &MprViewportWidget::stenosisResultChanged);
    connect(m_engine.get(), &MeasurementController::stenosisWholeVesselChanged, this,
            &MprViewportWidget::stenosisWholeVesselChanged);
}

std::optional<double> MprViewportWidget::stenosisWholeVessel() const { return m_engine->stenosisWholeVessel(); }

void MprViewportWidget::setStenosisWholeVessel(std::optional<double> wholeVesselMm)
{
    m_engine->setStenosisWholeVessel(wholeVesselMm);
}

QString MprViewportWidget::stenosisToolTip()
{
    return QStringLiteral("Расчёт % стеноза: два последовательных измерения — сначала весь сосуд, затем остаточный "
                          "просвет в том же месте (тот же принцип, что и на УЗИ).");
}

MprViewportWidget::~MprViewportWidget()
{
    // The engine's items belong to the scene; the engine goes first so it never touches a
    // deleted scene.
    m_view->viewport()->removeEventFilter(this);
    m_engine.reset();
}

void MprViewportWidget::setImage(const QImage& image)
{
    // Converted once here: a grey-scale pixmap would be converted again at every scaled paint.
    // The converted copy is handed over rather than copied again.
    QImage shown = image.format() == QImage::Format_Grayscale8 ? image.convertToFormat(QImage::Format_RGB32) : image;
    m_pixmap->setPixmap(QPixmap::fromImage(std::move(shown)));
    m_scene->setSceneRect(m_pixmap->boundingRect().adjusted(-3000, -3000, 3000, 3000));
    if (m_manualZoom) {
        m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        fitToView();
    }
}

void MprViewportWidget::fitToView()
{
    if (m_pixmap->pixmap().isNull())
        return;
    m_view->resetTransform();
    // A source slice of non-square pixels is drawn with its rows stretched to physical size;
    // plane pictures are square already (their two scales differ only by rounding).
    const double aspect = m_spacingY / m_spacing;
    const QRectF picture = m_pixmap->sceneBoundingRect();
    const QRectF room = QRectF(m_view->viewport()->rect()).adjusted(2, 2, -2, -2);
    if (std::abs(aspect - 1.0) > 0.01 && !picture.isEmpty() && !room.isEmpty()) {
        const double k = std::min(room.width() / picture.width(), room.height() / (picture.height() * aspect));
        m_view->setTransform(QTransform::fromScale(k, k * aspect));
        m_view->centerOn(picture.center());
    } else {
        m_view->fitInView(m_pixmap, Qt::KeepAspectRatio);
    }
    m_manualZoom = false;
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void MprViewportWidget::setSliceRange(int count)
{
    m_suppressSliceSignal = true;
    m_sliceBar->setRange(0, count < 2 ? 0 : count - 1);
    m_suppressSliceSignal = false;
}

void MprViewportWidget::setSliceIndex(int index)
{
    m_suppressSliceSignal = true;
    m_sliceBar->setValue(index);
    m_suppressSliceSignal = false;
}

int MprViewportWidget::sliceKey() const
{
    return m_grid * mprmodes::kGridStride + m_slice;
}

void MprViewportWidget::setCurrentSliceIndex(int index)
{
    if (index == m_slice)
        return;
    m_slice = index;
    m_engine->followSlice(sliceKey());
}

void MprViewportWidget::setImageGrid(int grid)
{
    if (grid == m_grid)
        return;
    m_grid = grid;
    m_engine->followSlice(sliceKey());
}

void MprViewportWidget::setPixelSpacingMm(double mm)
{
    setPixelSpacingMm(mm, mm);
}

void MprViewportWidget::setPixelSpacingMm(double horizontalMm, double verticalMm)
{
    const double before = m_spacingY / m_spacing;
    m_spacing = (horizontalMm > 0.0 && std::isfinite(horizontalMm)) ? horizontalMm : 1.0;
    m_spacingY = (verticalMm > 0.0 && std::isfinite(verticalMm)) ? verticalMm : m_spacing;
    // The picture's drawn shape follows its pixels' shape.
    const double after = m_spacingY / m_spacing;
    if (!m_manualZoom && after != before && (std::abs(after - 1.0) > 0.01 || std::abs(before - 1.0) > 0.01))
        fitToView();
}

void MprViewportWidget::setFastPaint(bool fast)
{
    if (fast == m_fastPaint)
        return;
    m_fastPaint = fast;
    m_pixmap->setTransformationMode(fast ? Qt::FastTransformation : Qt::SmoothTransformation);
    m_view->setRenderHint(QPainter::SmoothPixmapTransform, !fast);
    m_view->setRenderHint(QPainter::Antialiasing, !fast);
    m_view->viewport()->update();
}

void MprViewportWidget::setCrosshairLine1(std::optional<QPointF> position, std::optional<double> angle,
                                          const QColor& color, bool dashed)
{
    m_angle1 = angle;
    layoutLine(m_line1, position, angle, color, dashed);
}

void MprViewportWidget::setCrosshairLine2(std::optional<QPointF> position, std::optional<double> angle,
                                          const QColor& color, bool dashed)
{
    m_angle2 = angle;
    layoutLine(m_line2, position, angle, color, dashed);
}

void MprViewportWidget::layoutLine(QGraphicsLineItem* line, std::optional<QPointF> position,
                                   std::optional<double> angle, const QColor& color, bool dashed)
{
    const QRectF r = m_pixmap->boundingRect();
    if (r.isEmpty() || !angle) {
        line->hide();
        if (!dashed)
            m_crossCentreSet = false;
        return;
    }
    const QPointF c = position ? QPointF(r.left() + r.width() * position->x(), r.top() + r.height() * position->y())
                               : r.center();
    if (!dashed) {
        m_crossCentre = c;
        m_crossCentreSet = true;
    }
    const double length = std::hypot(r.width(), r.height());
    const QPointF d(length * std::cos(*angle), length * std::sin(*angle));
    line->setLine(QLineF(c - d, c + d));
    const bool capture = m_mode == AxesCapture;
    QPen pen(capture ? QColor(255, 210, 0) : color, capture ? 2 : 0);
    pen.setCosmetic(true);
    pen.setStyle(dashed && !capture ? Qt::DashLine : Qt::SolidLine);
    line->setPen(pen);
    line->show();
}

void MprViewportWidget::setPlaneSelectorVisible(bool visible)
{
    m_selector->setVisible(visible);
    m_title->setVisible(!visible);
}

void MprViewportWidget::setOrientationAxes(const render::MprVolume& volume, const QVector3D& right,
                                           const QVector3D& down)
{
    if (!m_cube) {
        m_cube = new OrientationCubeWidget(m_view, false);
        m_cube->setFixedSize(64, 64);
        m_cube->show();
    }
    const QVector3D up = -down;
    const QVector3D view = QVector3D::crossProduct(right, up).normalized();
    m_cube->setViewAxes(volume, right, up, view);
    m_cube->placeInCorner(true, 6);
}

void MprViewportWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_manualZoom)
        fitToView();
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (m_cube)
        m_cube->placeInCorner(true, 6);
}
