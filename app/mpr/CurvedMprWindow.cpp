#include "mpr/CurvedMprWindow.h"

#include "mpr/AortaMapSampleProvider.h"
#include "mpr/CrossSectionPanel.h"
#include "mpr/MprViewportWidget.h"
#include "mpr/VesselAnalysisWindow.h"
#include "services/icons.h"
#include "services/wlhotkeys.h"

#include <QAction>
#include <QComboBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QSplitter>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One full rebuild at a time over all windows: the renderer already spreads each one over the
// global pool, and a window closed mid-rebuild just drops the answer.
QThreadPool* rebuildPool()
{
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    return &pool;
}

// The renderer samples nothing (zeros) beyond the grid, so a curve leaving the series is refused here.
bool insideSeries(const render::FusionVolume& volume, const QList<std::array<double, 3>>& points)
{
    const auto& g = volume.geometry;
    for (const auto& p : points) {
        double x, y, z;
        if (!g.physicalToVoxel(p[0], p[1], p[2], x, y, z))
            return false;
        if (!(x >= -0.5 && y >= -0.5 && z >= -0.5 && x <= g.width - 0.5 && y <= g.height - 0.5 && z <= g.depth - 0.5))
            return false;
    }
    return true;
}

QString baseTitle(CurvedMprWindow::PresentationMode mode)
{
    if (mode == CurvedMprWindow::VesselAnalysis)
        return QStringLiteral("Сосудистый анализ (тестовая версия)");
    if (mode == CurvedMprWindow::Panoramic)
        return QStringLiteral("Ортопантомограмма (панорамная реконструкция) — не заменяет диагностический ОПТГ");
    return QStringLiteral("Криволинейный MPR (тестовая версия)");
}

} // namespace

CurvedMprWindow::CurvedMprWindow(std::shared_ptr<render::FusionVolume> volume,
                                 const QList<std::array<double, 3>>& points, double windowCenter, double windowWidth,
                                 QWidget* parent, PresentationMode mode,
                                 std::optional<std::pair<double, double>> tracedWindow)
    : QMainWindow(parent)
    , m_volume(std::move(volume))
    , m_points(points)
    , m_mode(mode)
    , m_initialCenter(windowCenter)
    , m_initialWidth(std::max(windowWidth, 1.0))
{
    m_params.windowCenter = windowCenter;
    m_params.windowWidth = m_initialWidth;
    if (mode == Panoramic) {
        m_params.orientationChoice = 1;
        m_params.slabMode = 1;
        m_params.thicknessMm = 25.0;
    }
    setWindowFlags(windowFlags() | Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(baseTitle(mode));
    resize(1400, 800);
    wlhotkeys::registerWindow(this, {[this](double& c, double& w) {
                                         c = m_params.windowCenter;
                                         w = m_params.windowWidth;
                                         return true;
                                     },
                                     [this](double c, double w) { applyWindowPreset(c, std::max(w, 1.0)); },
                                     [this] { applyWindowPreset(m_initialCenter, m_initialWidth); }});

    m_result = new MprViewportWidget(Axial, QStringLiteral("Развёрнутое изображение"), this);
    buildToolBars(tracedWindow);

    auto* central = new QWidget(this);
    auto* box = new QVBoxLayout(central);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* banner = new QLabel(central);
    banner->setAlignment(Qt::AlignCenter);
    banner->setStyleSheet(QStringLiteral("background-color: #5a4a00; color: #ffd966; padding: 6px; font-weight: bold;"));
    banner->setText(mode == VesselAnalysis ? QStringLiteral("⚠ Сосудистый анализ — тестовая (beta) функция. Возможны неточности в геометрии и построении реконструкции.")
                    : mode == Panoramic
                        ? QStringLiteral("⚠ Панорамная реконструкция — приближение через криволинейный MPR (MIP-свёртка по толщине), НЕ настоящая коническая геометрия ортопантомографа. Ориентировочно, не заменяет диагностический ОПТГ.")
                        : QStringLiteral("⚠ Криволинейный MPR — тестовая (beta) функция. Возможны неточности в геометрии и построении реконструкции."));
    box->addWidget(banner, 0);
    if (mode == VesselAnalysis) {
        auto* outer = new QSplitter(Qt::Horizontal, central);
        outer->addWidget(m_result);
        m_panel = new CrossSectionPanel(outer);
        m_panel->setMinimumWidth(210);
        outer->addWidget(m_panel);
        outer->setSizes({1400, 220});
        box->addWidget(outer, 1);
        connect(m_panel, &CrossSectionPanel::sliceActivated, this, [this](double d) {
            if (!m_volume || m_last.image.isNull())
                return;
            m_referenceMm = std::clamp(m_referenceMm + d, 0.0, m_last.curveLengthMm);
            rebuildCrossSectionPanelAtLastPosition();
            updateCrossSectionReferenceLine(m_referenceMm);
        });
    } else {
        box->addWidget(m_result, 1);
    }
    setCentralWidget(central);

    connect(m_result, &MprViewportWidget::positionClicked, this, &CurvedMprWindow::onResultPositionClicked);
    connect(m_result, &MprViewportWidget::crosshairDragFinished, this,
            &CurvedMprWindow::rebuildCrossSectionPanelAtLastPosition);
    connect(m_result, &MprViewportWidget::windowLevelDragged, this, [this](double dc, double dw) {
        m_params.windowCenter += dc;
        m_params.windowWidth = std::max(m_params.windowWidth + dw, 1.0);
        applyWindowOnly();
    });

    if (!m_volume || !m_volume->isValid())
        return;
    // The curve starts at its end with the higher slice index.
    if (m_points.size() >= 2) {
        double fx, fy, fz, lx, ly, lz;
        const auto& g = m_volume->geometry;
        const auto& a = m_points.first();
        const auto& b = m_points.last();
        if (g.physicalToVoxel(a[0], a[1], a[2], fx, fy, fz) && g.physicalToVoxel(b[0], b[1], b[2], lx, ly, lz)
            && lz > fz)
            std::reverse(m_points.begin(), m_points.end());
    }
    // A quick draft now, the full picture from the background.
    rebuild(false);
}

CurvedMprWindow::~CurvedMprWindow() = default;

QSlider* CurvedMprWindow::addSlider(QToolBar* bar, const QString& caption, int lo, int hi, int value, int minWidth,
                                   const QString& tip, QLabel** label, const QString& text, int labelWidth)
{
    bar->addWidget(new QLabel(caption, bar));
    auto* s = new QSlider(Qt::Horizontal, bar);
    s->setRange(lo, hi);
    s->setValue(value);
    s->setMinimumWidth(minWidth);
    s->setToolTip(tip);
    bar->addWidget(s);
    *label = new QLabel(text, bar);
    (*label)->setMinimumWidth(labelWidth);
    bar->addWidget(*label);
    return s;
}

void CurvedMprWindow::buildToolBars(const std::optional<std::pair<double, double>>& traced)
{
    QToolBar* tools = addToolBar(QStringLiteral("Инструменты"));
    tools->setMovable(false);
    struct Tool {
        const char* text;
        QIcon icon;
        MprMeasurementMode mode;
    };
    const Tool list[] = {{"Курсор", icons::cursor3D(), Crosshair},
                         {"Zoom", icons::zoomTool(), Zoom},
                         {"Линейка", icons::distance(), Ruler},
                         {"Диаметр сосуда", icons::distance(), VesselDiameter},
                         {"ROI (HU)", icons::roiEllipse(), RoiHu}};
    QList<QAction*> toolActions;
    for (const Tool& t : list) {
        QAction* a = tools->addAction(t.icon, QString::fromUtf8(t.text));
        a->setCheckable(true);
        a->setChecked(t.mode == Crosshair);
        const MprMeasurementMode mode = t.mode;
        // One tool at a time, so the checked button is the active tool.
        connect(a, &QAction::triggered, this, [this, a, mode, tools] {
            for (QAction* other : tools->actions())
                if (other->isCheckable())
                    other->setChecked(other == a);
            m_result->setMeasurementMode(mode);
        });
    }
    tools->addSeparator();
    connect(tools->addAction(QStringLiteral("Перестроить")), &QAction::triggered, this, [this] { rebuild(false); });
    if (m_mode == VesselAnalysis) {
        tools->addSeparator();
        m_profileAction = tools->addAction(QStringLiteral("Профиль сосуда"));
        connect(m_profileAction, &QAction::triggered, this, &CurvedMprWindow::openVesselProfile);
        m_aortaAction = tools->addAction(QStringLiteral("Аортальная карта"));
        m_aortaAction->setEnabled(bool(aortamap::dialogFactory()));
        connect(m_aortaAction, &QAction::triggered, this, &CurvedMprWindow::openAortaMap);
    }
    tools->addSeparator();
    tools->addWidget(new QLabel(QStringLiteral(" Раскладка: "), tools));
    m_orientation = new QComboBox(tools);
    m_orientation->addItem(QStringLiteral("Авто"), 0);
    m_orientation->addItem(QStringLiteral("Горизонтально"), 1);
    m_orientation->addItem(QStringLiteral("Вертикально"), 2);
    m_orientation->setCurrentIndex(m_orientation->findData(m_params.orientationChoice));
    tools->addWidget(m_orientation);
    connect(m_orientation, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        m_params.orientationChoice = m_orientation->itemData(i).toInt();
        rebuild(false);
    });

    addToolBarBreak();
    QToolBar* bar = addToolBar(QStringLiteral("Параметры реконструкции"));
    bar->setMovable(false);
    QLabel *widthLabel, *rotationLabel, *offsetLabel, *thicknessLabel, *smoothingLabel;
    m_width = addSlider(bar, QStringLiteral(" Ширина: "), 20, 300, int(std::lround(m_params.widthMm)), 120,
                        QStringLiteral("Ширина реконструкции (поперечный охват вправо+влево от центральной линии)"),
                        &widthLabel, QStringLiteral("%1 мм").arg(int(m_params.widthMm)), 45);
    bar->addSeparator();
    auto* wl = new QToolButton(bar);
    wl->setText(QStringLiteral("Окно/уровень"));
    wl->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(wl);
    auto preset = [this, menu](const QString& text, double c, double w) {
        connect(menu->addAction(text), &QAction::triggered, this, [this, c, w] { applyWindowPreset(c, w); });
    };
    preset(QStringLiteral("Мягкие ткани"), 40, 400);
    preset(QStringLiteral("Сосуды (контраст)"), 300, 700);
    preset(QStringLiteral("Кости"), 500, 2000);
    preset(QStringLiteral("Лёгкие"), -600, 1500);
    menu->addSeparator();
    preset(QStringLiteral("Как при разметке (исходное)"), m_initialCenter, m_initialWidth);
    if (traced)
        preset(QStringLiteral("Сосуды (по трассе)"), traced->first, traced->second);
    wl->setMenu(menu);
    bar->addWidget(wl);
    bar->addSeparator();
    m_rotation = addSlider(bar, QStringLiteral(" Поворот вокруг оси: "), 0, 359, 0, 140,
                           QStringLiteral("Поворачивает поперечное сечение вокруг оси сосуда — посмотреть находку с другой стороны"),
                           &rotationLabel, QStringLiteral("0°"), 30);
    bar->addSeparator();
    m_offset = addSlider(bar, QStringLiteral(" Смещение оси: "), -30, 30, 0, 140,
                         QStringLiteral("Сдвигает саму ось реконструкции параллельно себе (не меняя формы кривой) — как полистать несколько соседних плоскостей через сосуд"),
                         &offsetLabel, QStringLiteral("0 мм"), 45);
    bar->addSeparator();
    m_thickness = addSlider(bar, QStringLiteral(" Толщина: "), 0, 400, int(std::lround(m_params.thicknessMm * 10)), 120,
                            QStringLiteral("Толщина объёмной реконструкции (Thick CPR) — 0 означает обычный тонкий срез. Режим свёртки нескольких слоёв толщины выбирается кнопкой правее."),
                            &thicknessLabel, QStringLiteral("%1 мм").arg(m_params.thicknessMm, 0, 'f', 1), 55);
    m_slab = new QComboBox(bar);
    m_slab->addItem(QStringLiteral("Максимум (MIP)"), 1);
    m_slab->addItem(QStringLiteral("Минимум (MinIP)"), 2);
    m_slab->addItem(QStringLiteral("Среднее"), 3);
    bar->addWidget(m_slab);
    bar->addSeparator();
    m_smoothing = addSlider(bar, QStringLiteral(" Гладкость: "), -100, 100, 0, 120,
                            QStringLiteral("Натяжение сплайна центральной линии — 0 соответствует обычному Catmull-Rom (по умолчанию)."),
                            &smoothingLabel, QStringLiteral("0.00"), 40);

    connect(m_width, &QSlider::valueChanged, this, [this, widthLabel](int v) {
        m_params.widthMm = v;
        widthLabel->setText(QStringLiteral("%1 мм").arg(v));
        rebuild(false);
    });
    connect(m_rotation, &QSlider::valueChanged, this, [this, rotationLabel](int v) {
        m_params.rotationDeg = v;
        rotationLabel->setText(QStringLiteral("%1°").arg(v));
        rebuild(false);
    });
    connect(m_offset, &QSlider::valueChanged, this, [this, offsetLabel](int v) {
        m_params.offsetMm = v;
        offsetLabel->setText(QStringLiteral("%1 мм").arg(v));
        rebuild(false);
    });
    connect(m_thickness, &QSlider::valueChanged, this, [this, thicknessLabel](int v) {
        m_params.thicknessMm = v / 10.0;
        thicknessLabel->setText(QStringLiteral("%1 мм").arg(m_params.thicknessMm, 0, 'f', 1));
        rebuild(false);
    });
    connect(m_slab, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        m_params.slabMode = m_slab->itemData(i).toInt();
        if (m_params.thicknessMm > 0)
            rebuild(false);
    });
    connect(m_smoothing, &QSlider::valueChanged, this, [this, smoothingLabel](int v) {
        m_params.smoothing = v / 100.0;
        smoothingLabel->setText(QString::number(m_params.smoothing, 'f', 2));
        rebuild(false);
    });
}

void CurvedMprWindow::rebuild(bool draft)
{
    if (!m_volume || !m_volume->isValid() || m_points.size() < 2)
        return;
    if (!insideSeries(*m_volume, m_points)) {
        startFullRebuild(); // no draft of a curve off the series; the full path says why
        return;
    }
    if (!draft) {
        // The full picture comes from the background; a draft shows meanwhile.
        rebuild(true);
        startFullRebuild();
        return;
    }
    const bool vertical = m_params.orientationChoice == 1   ? false
                          : m_params.orientationChoice == 2 ? true
                                                            : render::CurvedMprRenderer::recommendVerticalOrientation(m_points);
    m_result->vesselDiameterVertical = !vertical;
    const auto& sp = m_volume->geometry.spacing;
    const double step = std::max(std::min(sp[0], sp[1]), 0.1) * 4.0;
    const render::CurvedMprResult r = render::CurvedMprRenderer::render(
        *m_volume, m_points, m_params.widthMm, step, m_params.windowCenter, m_params.windowWidth, m_params.rotationDeg,
        m_params.offsetMm, 0.0, render::CurvedMprSlabMode(m_params.slabMode), m_params.smoothing, vertical);
    if (r.image.isNull())
        return; // a failed draft is silent; the full rebuild reports
    m_result->setImage(r.image);
    m_result->setSliceRange(1);
    m_result->setCurrentSliceIndex(0);
    m_result->setPixelSpacingMm(r.stepMm);
}

void CurvedMprWindow::startFullRebuild()
{
    if (m_running) {
        m_pending = true; // the newest parameters are read when the running one ends
        return;
    }
    m_running = true;
    m_pending = false;
    const bool inside = insideSeries(*m_volume, m_points);
    const Params p = m_params;
    const auto volume = m_volume;
    const auto points = m_points;
    const bool vertical = p.orientationChoice == 1   ? false
                          : p.orientationChoice == 2 ? true
                                                     : render::CurvedMprRenderer::recommendVerticalOrientation(points);
    const auto& sp = volume->geometry.spacing;
    const double step = std::max(std::min(sp[0], sp[1]), 0.1);
    auto* watcher = new QFutureWatcher<render::CurvedMprResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const render::CurvedMprResult r = watcher->result();
        watcher->deleteLater();
        m_running = false;
        if (m_pending) {
            startFullRebuild();
            return;
        }
        if (r.image.isNull()) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Криволинейный MPR"),
                                        QStringLiteral("Не удалось перестроить — проверьте, что точки не выходят за пределы серии."),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            // The last good picture stays.
            if (!m_last.image.isNull())
                applyWindowOnly();
            return;
        }
        const bool first = m_last.image.isNull();
        applyResult(r, true);
        if (first && m_panel) {
            m_referenceMm = 0.0;
            rebuildCrossSectionPanelAtLastPosition();
            updateCrossSectionReferenceLine(0.0);
        }
    });
    watcher->setFuture(QtConcurrent::run(rebuildPool(), [volume, points, p, step, vertical, inside] {
        if (!inside)
            return render::CurvedMprResult();
        return render::CurvedMprRenderer::render(*volume, points, p.widthMm, step, p.windowCenter, p.windowWidth,
                                                 p.rotationDeg, p.offsetMm, p.thicknessMm,
                                                 render::CurvedMprSlabMode(p.slabMode), p.smoothing, vertical);
    }));
}

void CurvedMprWindow::applyResult(const render::CurvedMprResult& result, bool fitView)
{
    if (result.image.isNull())
        return;
    const QString length = QString::number(result.curveLengthMm, 'f', 1);
    setWindowTitle(m_mode == Panoramic ? QStringLiteral("%1 — длина дуги %2 мм").arg(baseTitle(m_mode), length)
                                       : QStringLiteral("%1 — длина кривой %2 мм").arg(baseTitle(m_mode), length));
    m_last = result;
    applyWindowOnly(); // the window may have moved while the rebuild ran
    m_result->setSliceRange(1);
    m_result->setCurrentSliceIndex(0);
    m_result->setPixelSpacingMm(result.stepMm);
    const QList<float> values = result.values;
    const int w = result.imageWidth, h = result.imageHeight;
    m_result->setRoiStatsProvider([values, w, h](int, QRectF rect, int) { return roiStatisticsText(values, w, h, rect); });
    if (fitView)
        m_result->resetZoomToFit();
}

void CurvedMprWindow::applyWindowOnly()
{
    const int w = m_last.imageWidth, h = m_last.imageHeight;
    if (w <= 0 || h <= 0 || m_last.values.size() < qsizetype(w) * h)
        return;
    QImage image(w, h, QImage::Format_Grayscale8);
    const double low = m_params.windowCenter - m_params.windowWidth / 2.0;
    const double width = std::max(m_params.windowWidth, 1e-6);
    for (int y = 0; y < h; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = uchar(255.0 * std::clamp((m_last.values[y * w + x] - low) / width, 0.0, 1.0));
    }
    m_result->setImage(image);
}

void CurvedMprWindow::applyWindowPreset(double centre, double width)
{
    m_params.windowCenter = centre;
    m_params.windowWidth = std::max(width, 1.0);
    applyWindowOnly();
    if (m_panel && !m_last.image.isNull())
        rebuildCrossSectionPanelAtLastPosition();
}

void CurvedMprWindow::onResultPositionClicked(double x, double y)
{
    if (m_last.centerline.isEmpty())
        return;
    const int n = m_last.vertical ? m_last.imageHeight : m_last.imageWidth;
    if (n <= 0)
        return;
    const double along = m_last.vertical ? y : x;
    const int k = std::clamp(int(n * along), 0, int(m_last.centerline.size()) - 1);
    m_referenceMm = k * m_last.stepMm;
    if (m_mode != VesselAnalysis)
        return;
    updateCrossSectionReferenceLine(m_referenceMm);
    rebuildCrossSectionPanelAtLastPosition();
}

void CurvedMprWindow::updateCrossSectionReferenceLine(double positionMm)
{
    if (!m_panel || m_last.image.isNull() || m_last.curveLengthMm <= 0)
        return;
    const double f = std::clamp(positionMm / m_last.curveLengthMm, 0.0, 1.0);
    const QColor colour(255, 0, 220);
    if (m_last.vertical)
        m_result->setCrosshairLine1(QPointF(0.5, f), 0.0, colour, true);
    else
        m_result->setCrosshairLine1(QPointF(f, 0.5), M_PI / 2, colour, true);
}

void CurvedMprWindow::rebuildCrossSectionPanelAtLastPosition()
{
    if (!m_volume || !m_volume->isValid() || !m_panel || m_last.image.isNull())
        return;
    m_panel->rebuild(*m_volume, m_last, m_referenceMm, 40.0, m_params.windowCenter, m_params.windowWidth);
}

void CurvedMprWindow::openVesselProfile()
{
    auto* w = new VesselAnalysisWindow(m_volume, m_points, m_params.windowCenter, m_params.windowWidth,
                                       QStringLiteral("Сосудистый анализ"), this);
    w->show();
}

void CurvedMprWindow::openAortaMap()
{
    if (m_aortaDialog) {
        m_aortaDialog->show();
        m_aortaDialog->raise();
        m_aortaDialog->activateWindow();
        return;
    }
    if (!aortamap::dialogFactory())
        return;
    QPointer<CurvedMprWindow> self(this);
    aortamap::SampleProvider provider = [self](QString* error) {
        if (!self) {
            if (error)
                *error = QStringLiteral("Реконструкция ещё не построена.");
            return aortamap::Sample();
        }
        return aortamap::sampleAt(self->m_volume.get(), self->m_last, self->m_referenceMm,
                                  self->m_params.windowCenter, self->m_params.windowWidth, error);
    };
    m_aortaDialog = aortamap::dialogFactory()(provider, windowTitle(), this);
    if (m_aortaDialog)
        m_aortaDialog->show();
}

QString CurvedMprWindow::roiStatisticsText(const QList<float>& values, int width, int height, const QRectF& rect)
{
    const QString empty = QStringLiteral("ROI пуст");
    const double cx = rect.center().x(), cy = rect.center().y();
    const double rx = rect.width() / 2.0, ry = rect.height() / 2.0;
    if (!(rx > 0) || !(ry > 0) || width < 1 || height < 1 || values.size() < qsizetype(width) * height)
        return empty;
    const int y0 = std::max(int(std::floor(cy - ry)), 0), y1 = std::min(int(std::ceil(cy + ry)), height - 1);
    const int x0 = std::max(int(std::floor(cx - rx)), 0), x1 = std::min(int(std::ceil(cx + rx)), width - 1);
    qint64 n = 0;
    double sum = 0, sumSq = 0, lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double ex = (x - cx) / rx, ey = (y - cy) / ry;
            if (ex * ex + ey * ey > 1.0)
                continue;
            const double v = values[y * width + x];
            ++n;
            sum += v;
            sumSq += v * v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (n == 0)
        return empty;
    const double mean = sum / double(n);
    return QStringLiteral("Mean %1  Min %2  Max %3  SD %4  (n=%5)")
        .arg(mean, 0, 'f', 1)
        .arg(lo, 0, 'f', 0)
        .arg(hi, 0, 'f', 0)
        .arg(std::sqrt(std::max(sumSq / double(n) - mean * mean, 0.0)), 0, 'f', 1)
        .arg(n);
}
