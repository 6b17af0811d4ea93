#include "mpr/MprViewportWidget.h"

#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprPlanePicture.h"
#include "mpr/MprViewportInput.h"
#include "mpr/OrientationCubeWidget.h"
#include "viewport/MeasurementController.h"

#include <QComboBox>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStackedLayout>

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

    m_picture = std::make_unique<MprPlanePicture>(this);
    m_picture->setZoomListener([this] { emit displayScaleChanged(); });
    QGraphicsView* view = m_picture->view();
    view->viewport()->installEventFilter(this);
    stack->addWidget(view);

    m_title = new QLabel(title, view);
    m_title->move(8, 8);
    m_title->setStyleSheet(QStringLiteral("color: #ffd633; font-size: 10px; background: transparent;"));

    m_selector = new QComboBox(view);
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

    m_measurements =
        std::make_unique<MprPlaneMeasurements>(*this, *m_picture, [this](int index) { emit measurementRemoved(index); });
    m_input = std::make_unique<MprViewportInput>(*this, *m_picture, *m_measurements);
    MeasurementController* engine = &m_measurements->engine();
    connect(engine, &MeasurementController::stenosisResultChanged, this, &MprViewportWidget::stenosisResultChanged);
    connect(engine, &MeasurementController::stenosisWholeVesselChanged, this,
            &MprViewportWidget::stenosisWholeVesselChanged);
}

MprViewportWidget::~MprViewportWidget()
{
    // The measurements' items belong to the scene; they go first so they never touch a deleted
    // scene.
    m_picture->view()->viewport()->removeEventFilter(this);
    m_input.reset();
    m_measurements.reset();
}

// ---- Picture ------------------------------------------------------------------------------------

void MprViewportWidget::setImage(const QImage& image)
{
    m_picture->setImage(image);
}

void MprViewportWidget::resetZoomToFit()
{
    m_picture->fitToView();
}

QGraphicsView* MprViewportWidget::graphicsView() const
{
    return m_picture->view();
}

void MprViewportWidget::setPixelSpacingMm(double mm)
{
    setPixelSpacingMm(mm, mm);
}

void MprViewportWidget::setPixelSpacingMm(double horizontalMm, double verticalMm)
{
    m_picture->setPixelSpacing(horizontalMm, verticalMm);
}

double MprViewportWidget::pixelSpacingMm() const
{
    return m_picture->horizontalSpacing();
}

void MprViewportWidget::setCrosshairLine1(std::optional<QPointF> position, std::optional<double> angle,
                                          const QColor& color, bool dashed)
{
    m_picture->setCrosshairLine(1, position, angle, color, dashed, m_mode == AxesCapture);
}

void MprViewportWidget::setCrosshairLine2(std::optional<QPointF> position, std::optional<double> angle,
                                          const QColor& color, bool dashed)
{
    m_picture->setCrosshairLine(2, position, angle, color, dashed, m_mode == AxesCapture);
}

// ---- Slice bar, selector, cube ------------------------------------------------------------------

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

void MprViewportWidget::setCurrentSliceIndex(int index)
{
    m_measurements->setSlice(index);
}

int MprViewportWidget::currentSliceIndex() const
{
    return m_measurements->slice();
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
        m_cube = new OrientationCubeWidget(m_picture->view(), false);
        m_cube->setFixedSize(64, 64);
        m_cube->show();
    }
    const QVector3D up = -down;
    const QVector3D view = QVector3D::crossProduct(right, up).normalized();
    m_cube->setViewAxes(volume, right, up, view);
    m_cube->placeInCorner(true, 6);
}

// ---- Measurements -------------------------------------------------------------------------------

void MprViewportWidget::setMeasurementMode(MprMeasurementMode mode)
{
    m_mode = mode;
    m_input->clearGestures();
    m_measurements->setMode(mode);
}

void MprViewportWidget::clearMeasurements()
{
    m_measurements->clear();
}

void MprViewportWidget::removeMeasurement(int index)
{
    m_measurements->remove(index);
}

void MprViewportWidget::selectMeasurement(int index)
{
    m_measurements->engine().select(index);
}

int MprViewportWidget::selectedMeasurementIndex() const
{
    return m_measurements->engine().selectedIndex();
}

int MprViewportWidget::measurementCount() const
{
    return m_measurements->engine().count();
}

void MprViewportWidget::setRoiStatsProvider(RoiStatsProvider provider)
{
    m_measurements->setRoiStatsProvider(std::move(provider));
}

void MprViewportWidget::setRoiColor(const QColor& color)
{
    m_measurements->setRoiColor(color);
}

QStringList MprViewportWidget::measurementTexts() const
{
    return m_measurements->texts();
}

void MprViewportWidget::setMeasurementText(int index, const QString& text)
{
    m_measurements->setText(index, text);
}

void MprViewportWidget::setLabelsPassive(bool passive)
{
    m_measurements->setLabelsPassive(passive);
}

void MprViewportWidget::keepLabelsClear()
{
    m_measurements->keepLabelsClear();
}

QList<MprViewportWidget::SerializableMeasurement> MprViewportWidget::exportMeasurements() const
{
    return m_measurements->exportRecords();
}

void MprViewportWidget::importMeasurements(const QList<SerializableMeasurement>& records)
{
    m_measurements->importRecords(records, m_mode);
}

std::optional<MprViewportWidget::MeasurementGeometry> MprViewportWidget::activeMeasurementInfo() const
{
    return m_measurements->activeInfo();
}

QString MprViewportWidget::stenosisToolTip()
{
    return QStringLiteral("Расчёт % стеноза: два последовательных измерения — сначала весь сосуд, затем остаточный "
                          "просвет в том же месте (тот же принцип, что и на УЗИ).");
}

// ---- Events -------------------------------------------------------------------------------------

bool MprViewportWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Events may come while the collaborators are still being made.
    if (!m_input || watched != m_picture->view()->viewport())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Resize && m_cube)
        QMetaObject::invokeMethod(this, [this] { if (m_cube) m_cube->placeInCorner(true, 6); }, Qt::QueuedConnection);
    return m_input->viewportEvent(event) || QWidget::eventFilter(watched, event);
}

void MprViewportWidget::keyPressEvent(QKeyEvent* event)
{
    if (m_input->keyPress(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MprViewportWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_picture->isManuallyZoomed())
        m_picture->fitToView();
    m_picture->keepScrollBarsOff();
    if (m_cube)
        m_cube->placeInCorner(true, 6);
}
