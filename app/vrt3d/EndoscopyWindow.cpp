#include "vrt3d/EndoscopyWindow.h"

#include "analysis/AirwayLumenGraph.h"
#include "output/protocoldraft.h"
#include "render/TransferFunctionPreset.h"
#include "services/jobs.h"
#include "services/wlhotkeys.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/EndoscopyCleansing.h"
#include "vrt3d/EndoscopyPathBuildWorker.h"
#include "vrt3d/EndoscopyVideo.h"
#include "vrt3d/EndoscopyVolumeBuildWorker.h"
#include "widgets/windowsize.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kViewToolTip = QStringLiteral(
    "Клик по стенке или вглубь просвета — перейти туда: камера переносится, маршрут строится заново в сторону "
    "взгляда (например, в нужный бронх на развилке). Перетаскивание ЛКМ — осмотр по сторонам, колесо — зум.");

const QString kForkWarning = QStringLiteral(
    "⚠ Впереди развилка — путь построен до неё. Выберите ветку кнопками ниже или кликните в нужный просвет в 3D-окне.");

const QString kApproximateWarning = QStringLiteral(
    "⚠ Исходная серия НЕ аксиальная — путь камеры построен ПРИБЛИЖЁННО (объём и кривая пути строятся в разных сетках, "
    "см. раздел «Виртуальная эндоскопия» руководства разработчика; точная привязка физических координат кривой к "
    "системе координат объёма гарантирована только для аксиальных серий). Проверяйте результат визуально.");

// A build worker on a thread of its own; its result reaches the receiver, queued, only while the
// receiver lives (a closed window drops it). The connection is made before the thread starts, so
// no result can be emitted before it.
template <typename Worker, typename Handler>
void startBuild(Worker* worker, QObject* receiver, Handler handler, const QString& name)
{
    QObject::connect(worker, &Worker::finished, receiver, handler, Qt::QueuedConnection);
    jobs::startWorker(worker, &Worker::run, &Worker::finished, name);
}

} // namespace

EndoscopyWindow::EndoscopyWindow(const QList<db::InstanceRow>& rows, const Point& seed, double windowCenter,
                                 double windowWidth, const QString& title, QWidget* parent)
    : QMainWindow(parent), m_rows(rows), m_seed(seed)
{
    qRegisterMetaType<EndoscopyVolumes>();
    qRegisterMetaType<std::shared_ptr<const render::MprVolume>>("std::shared_ptr<const render::MprVolume>");
    qRegisterMetaType<EndoscopyPathBuild>();
    qRegisterMetaType<EndoscopyReferencePanel::SlicePlane>();
    m_scene.windowCenter = windowCenter;
    m_scene.windowWidth = windowWidth;
    m_scene.title = title;
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Виртуальная эндоскопия — %1").arg(title));
    windowsize::resizeWithinScreen(this, 1150, 750);
    setupUi();
    makeParts();
    wireParts();
    setupStudySaving();
    applyWallShading();
    protocoldraft::registerSection(this, QString(), [this] {
        return protocoldraft::Section{QStringLiteral("Виртуальная эндоскопия — находки"),
                                      m_findings ? findingsSummaryText() : QString()};
    });
    registerHotkeys();
    startVolumeBuild();
}

EndoscopyWindow::~EndoscopyWindow()
{
    // The parts go before the widgets they drive; a recording still running is cancelled by its
    // part. Pool jobs hold their own shared volumes and report to parts that die here: nothing has
    // to wait for them.
    m_buildStop->store(true);
    m_video.reset();
    m_findings.reset();
    m_cleansing.reset();
    m_coverage.reset();
    m_navigation.reset();
    analysis::clearAirwayGraphCache();
}

void EndoscopyWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // A build's result may already wait in the queue before the window's deletion does.
    m_closed = event->isAccepted();
    if (m_closed)
        m_buildStop->store(true);
}

QPushButton* EndoscopyWindow::button(const QString& text) const
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

bool EndoscopyWindow::cleansingActive() const
{
    return m_cleansing->active();
}

void EndoscopyWindow::startRecording(const QString& path, double speedMmPerSecond, bool fromCurrent, bool withSlices)
{
    m_video->startRecording(path, speedMmPerSecond, fromCurrent, withSlices);
}

void EndoscopyWindow::registerHotkeys()
{
    // Window/level hotkeys drive the reference slices and the overview; the OpenGL view keeps the
    // preset's own transfer function.
    wlhotkeys::Target target;
    target.read = [this](double& c, double& w) {
        c = m_scene.windowCenter;
        w = m_scene.windowWidth;
        return true;
    };
    const double initialCenter = m_scene.windowCenter, initialWidth = m_scene.windowWidth;
    target.apply = [this](double c, double w) {
        m_scene.windowCenter = c;
        m_scene.windowWidth = w;
        m_navigation->refreshPictures();
    };
    target.reset = [this, initialCenter, initialWidth] {
        m_scene.windowCenter = initialCenter;
        m_scene.windowWidth = initialWidth;
        m_navigation->refreshPictures();
    };
    wlhotkeys::registerWindow(this, target);
}

void EndoscopyWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_warningLabel = new QLabel(central);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setTextFormat(Qt::PlainText); // series and error texts are never markup
    m_warningLabel->setStyleSheet(QStringLiteral("color: #ffd966; background-color: #5a4a00; padding: 6px;"));
    m_warningLabel->hide();
    layout->addWidget(m_warningLabel);
    layout->addWidget(buildBranchRow());

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    m_view = new GlVolumeRenderWidget(splitter);
    m_view->setToolTip(kViewToolTip);
    m_panel = new EndoscopyReferencePanel(splitter);
    splitter->addWidget(m_view);
    splitter->addWidget(m_panel);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({800, 280});
    layout->addWidget(splitter, 1);
    layout->addWidget(buildFlightRow());
    layout->addWidget(buildCoverageRow());
    setCentralWidget(central);

    m_markTimer = new QTimer(this);
    m_markTimer->setSingleShot(true);
    m_markTimer->setInterval(120);
}

void EndoscopyWindow::makeParts()
{
    m_navigation = std::make_unique<EndoscopyNavigation>(m_scene, m_view, m_panel, m_flightControls, this);
    m_coverage = std::make_unique<EndoscopyWallCoverage>(m_scene, m_navigation.get(), m_view, m_panel,
                                                         m_coverageLabel, m_showUnseen);
    m_cleansing = std::make_unique<EndoscopyCleansing>(m_scene, m_view);
    m_findings = std::make_unique<EndoscopyFindings>(m_scene, m_navigation.get(), m_view, m_panel, m_findingsButton,
                                                     this);
    m_video = std::make_unique<EndoscopyVideo>(m_scene, m_navigation.get(), m_view, m_panel, this);
}

void EndoscopyWindow::wireParts()
{
    EndoscopyNavigation* nav = m_navigation.get();
    connect(m_view, &GlVolumeRenderWidget::initializationFailed, this, [this](const QString& message) {
        showWarning(QStringLiteral("⚠ Виртуальная эндоскопия требует GPU (OpenGL 3.3) — недоступен: %1").arg(message));
        m_navigation->setFlightEnabled(false);
        m_positionSlider->setEnabled(false);
    });
    connect(m_view, &GlVolumeRenderWidget::measurementSelectionChanged, m_deleteMeasurement, &QWidget::setEnabled);
    connect(m_view, &GlVolumeRenderWidget::navigateRequested, nav, &EndoscopyNavigation::onNavigateRequested);
    connect(m_view, &GlVolumeRenderWidget::perspectiveViewChanged, this, [this] {
        if (!m_markTimer->isActive())
            m_markTimer->start();
    });
    connect(m_markTimer, &QTimer::timeout, m_coverage.get(), &EndoscopyWallCoverage::markViewedWall);
    connect(m_panel, &EndoscopyReferencePanel::sliceClicked, nav, &EndoscopyNavigation::onReferenceSliceClicked);
    connect(m_panel, &EndoscopyReferencePanel::sliceScrollRequested, nav,
            &EndoscopyNavigation::onReferenceSliceScrollRequested);
    connect(m_panel, &EndoscopyReferencePanel::slicePlaneChangeRequested, nav,
            &EndoscopyNavigation::onReferenceSlicePlaneChangeRequested);
    connect(m_panel, &EndoscopyReferencePanel::overviewScrollRequested, nav,
            &EndoscopyNavigation::onOverviewScrollRequested);

    // New paths asked for by the parts.
    connect(nav, &EndoscopyNavigation::seedChosen, this, &EndoscopyWindow::rebuildPathFromSeed);
    connect(nav, &EndoscopyNavigation::pointsChosen, this, &EndoscopyWindow::rebuildPathFromPoints);
    // A branch is chosen standing still: at the fork the flight ends, or after a stop.
    connect(nav, &EndoscopyNavigation::flyingChanged, m_branchRow, [this](bool flying) {
        m_branchRow->setEnabled(!flying);
    });
    connect(m_findings.get(), &EndoscopyFindings::seedChosen, this,
            [this](const Point& seed, const Point& direction) { rebuildPathFromSeed(seed, direction); });

    connect(m_coverage.get(), &EndoscopyWallCoverage::coverageApplied, this, &EndoscopyWindow::coverageApplied);
    connect(m_cleansing.get(), &EndoscopyCleansing::started, this, &EndoscopyWindow::onCleansingStarted);
    connect(m_cleansing.get(), &EndoscopyCleansing::volumesSwapped, this, [this] {
        m_navigation->slices().dropPictures();
        m_coverage->resetWallCoverage();
    });
    connect(m_cleansing.get(), &EndoscopyCleansing::finished, this, &EndoscopyWindow::onCleansingFinished);
    connect(m_video.get(), &EndoscopyVideo::videoFinished, this, &EndoscopyWindow::videoFinished);

    QStatusBar* status = statusBar();
    connect(nav, &EndoscopyNavigation::forkPassed, status, [status](const QString& text) {
        status->showMessage(text, 6000);
    });
    connect(m_coverage.get(), &EndoscopyWallCoverage::statusMessage, status, &QStatusBar::showMessage);
    connect(m_cleansing.get(), &EndoscopyCleansing::statusMessage, status, &QStatusBar::showMessage);
    connect(m_findings.get(), &EndoscopyFindings::statusMessage, status, &QStatusBar::showMessage);
    connect(m_video.get(), &EndoscopyVideo::statusMessage, status, &QStatusBar::showMessage);
}

QWidget* EndoscopyWindow::buildFlightRow()
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    const auto push = [&](const QString& text, const QString& tip, bool checkable = false) {
        auto* b = new QPushButton(text, row);
        b->setToolTip(tip);
        b->setCheckable(checkable);
        h->addWidget(b);
        return b;
    };
    EndoscopyNavigation::Controls& c = m_flightControls;
    c.stepBack = push(QStringLiteral("◀ Шаг"), QStringLiteral("Один шаг назад по пути (без автоматического полёта)"));
    c.playBackward = push(QStringLiteral("◀◀ Назад"), QStringLiteral("Автоматический полёт НАЗАД по пути"), true);
    c.playForward = push(QStringLiteral("▶ Полёт"), QStringLiteral("Автоматический полёт ВПЕРЁД по пути"), true);
    c.stepForward = push(QStringLiteral("Шаг ▶"), QStringLiteral("Один шаг вперёд по пути (без автоматического полёта)"));
    h->addWidget(new QLabel(QStringLiteral("Скорость:"), row));
    m_speedSlider = new QSlider(Qt::Horizontal, row);
    m_speedSlider->setRange(1, 10);
    m_speedSlider->setValue(3);
    m_speedSlider->setFixedWidth(80);
    h->addWidget(m_speedSlider);
    m_positionSlider = new QSlider(Qt::Horizontal, row);
    m_positionSlider->setRange(0, 1000);
    m_positionSlider->setValue(0);
    h->addWidget(m_positionSlider, 1);
    m_smoothWall = new QCheckBox(QStringLiteral("Гладкая стенка"), row);
    m_smoothWall->setChecked(true);
    m_smoothWall->setToolTip(QStringLiteral(
        "Стенка просвета рисуется гладкой поверхностью со светом от камеры, как при настоящей эндоскопии. Снимите "
        "флажок, чтобы вернуть обычный объёмный рендер по пресету."));
    h->addWidget(m_smoothWall);
    h->addWidget(new QLabel(QStringLiteral("Свет:"), row));
    m_lightSlider = new QSlider(Qt::Horizontal, row);
    m_lightSlider->setRange(15, 200);
    m_lightSlider->setValue(60);
    m_lightSlider->setFixedWidth(80);
    m_lightSlider->setToolTip(QStringLiteral("Дальность света: насколько глубоко в просвет видно освещённую стенку. "
                                             "Меньше — для бронхов, больше — для широкой кишки."));
    h->addWidget(m_lightSlider);
    QPushButton* resetLook = push(
        QStringLiteral("Сброс обзора"),
        QStringLiteral("Вернуть направление взгляда и приближение (зум) к исходным — на случай, если увлеклись "
                       "осмотром по сторонам (ЛКМ-перетаскивание — осмотр, колесо мыши — зум)."));
    m_measure = push(
        QStringLiteral("Измерение"),
        QStringLiteral("Измерение расстояния (например, размера полипа/образования) — как обычный инструмент "
                       "\"Линейка\": нажмите ЛКМ на стенке просвета и, не отпуская, протяните — рисуется линия; "
                       "отпустите кнопку — рядом появится цифра в мм. Клик по уже нарисованному измерению выделяет его "
                       "(можно удалить кнопкой ниже), перетаскивание за один из концов — изменяет его длину. "
                       "ОРИЕНТИРОВОЧНАЯ оценка (зависит от порога непрозрачности активного пресета), не точный "
                       "клинический инструмент."),
        true);
    m_deleteMeasurement = push(QStringLiteral("Удалить измерение"), QString());
    m_deleteMeasurement->setEnabled(false);
    c.position = m_positionSlider;
    c.speed = m_speedSlider;

    connect(m_smoothWall, &QCheckBox::toggled, this, &EndoscopyWindow::applyWallShading);
    connect(m_lightSlider, &QSlider::valueChanged, this, &EndoscopyWindow::applyWallShading);
    GlVolumePerspectiveView* camera = &m_view->perspective();
    connect(resetLook, &QPushButton::clicked, camera, &GlVolumePerspectiveView::resetPerspectiveLook);
    connect(m_measure, &QPushButton::toggled, camera, &GlVolumePerspectiveView::setMeasurementModeActive);
    connect(m_deleteMeasurement, &QPushButton::clicked, camera, &GlVolumePerspectiveView::deleteSelectedMeasurement);
    return row;
}

QWidget* EndoscopyWindow::buildBranchRow()
{
    // Right under the fork warning, in its colours: the flight row has no room left for two more
    // buttons on a laptop screen, and the warning points the user "below" to them.
    m_branchRow = new QWidget(this);
    m_branchRow->setObjectName(QStringLiteral("branchRow"));
    m_branchRow->setAttribute(Qt::WA_StyledBackground);
    m_branchRow->setStyleSheet(QStringLiteral("#branchRow { background-color: #5a4a00; }"));
    auto* h = new QHBoxLayout(m_branchRow);
    h->setContentsMargins(6, 0, 6, 6);
    auto* left = new QPushButton(QStringLiteral("← Левая ветка"), m_branchRow);
    left->setToolTip(QStringLiteral("Ветка, уходящая к левой стороне пациента"));
    auto* right = new QPushButton(QStringLiteral("Правая ветка →"), m_branchRow);
    right->setToolTip(QStringLiteral("Ветка, уходящая к правой стороне пациента"));
    h->addWidget(left);
    h->addWidget(right);
    h->addStretch();
    m_branchRow->hide();
    connect(left, &QPushButton::clicked, this, [this] { m_navigation->switchToBranch(true); });
    connect(right, &QPushButton::clicked, this, [this] { m_navigation->switchToBranch(false); });
    return m_branchRow;
}

QWidget* EndoscopyWindow::buildCoverageRow()
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(9, 0, 9, 6);
    m_cleansingBox = new QCheckBox(QStringLiteral("Электронная очистка"), row);
    m_cleansingBox->setToolTip(QStringLiteral(
        "Для КТ-колонографии с меткой контрастом: плотное содержимое кишки (выше 200 HU) у воздуха просвета и "
        "переходный слой на границе «воздух — жидкость» заменяются воздухом — стенка под жидкостью становится видна, "
        "маршрут проходит через лужи. Не включайте для бронхоскопии: рёбра у лёгких будут приняты за содержимое."));
    h->addWidget(m_cleansingBox);
    h->addSpacing(16);
    m_coverageLabel = new QLabel(QStringLiteral("Осмотр стенки: —"), row);
    m_coverageLabel->setToolTip(QStringLiteral(
        "Какая часть стенки, видимой с пройденных маршрутов (до 7 см от оси), уже попадала в кадр — при полёте, "
        "осмотре по сторонам и переходах. Участки за складками, не видные с оси, не учитываются."));
    h->addWidget(m_coverageLabel);
    const auto push = [&](const QString& text, const QString& tip) {
        auto* b = new QPushButton(text, row);
        b->setToolTip(tip);
        h->addWidget(b);
        return b;
    };
    m_showUnseen = push(QStringLiteral("Показать непросмотренное"),
                        QStringLiteral("Отметить на обзоре «Путь целиком» участки стенки, которые ещё не попадали в "
                                       "кадр (розовые точки)."));
    m_showUnseen->setCheckable(true);
    QPushButton* nearest = push(QStringLiteral("К ближайшему непросмотренному"),
                                QStringLiteral("Переместить камеру по маршруту туда, откуда виден ближайший "
                                               "непросмотренный участок, и повернуть взгляд на него."));
    QPushButton* resetCoverage = push(QStringLiteral("Сбросить учёт"), QString());
    h->addSpacing(16);
    QPushButton* mark = push(
        QStringLiteral("Отметить находку"),
        QStringLiteral("Сохранить текущее место как находку (полип, сужение и т.п.): снимок кадра и срезов, "
                       "положение, размер выделенного измерения и комментарий. Список — кнопка «Находки»."));
    m_findingsButton = push(QStringLiteral("Находки (0)"), QString());
    QPushButton* video = push(QStringLiteral("Видео пролёта…"), QStringLiteral("Записать пролёт по маршруту в файл MP4"));
    h->addStretch();

    // The parts do not exist yet: the connections go through the window.
    connect(m_cleansingBox, &QCheckBox::toggled, this, [this](bool on) { m_cleansing->setCleansingEnabled(on); });
    connect(m_showUnseen, &QPushButton::toggled, this, [this] { m_coverage->updateWallCoverageLabel(); });
    connect(nearest, &QPushButton::clicked, this, [this] { m_coverage->goToNearestUnseen(); });
    connect(resetCoverage, &QPushButton::clicked, this, [this] {
        m_coverage->resetWallCoverage();
        m_coverage->startWallCoverageJob();
    });
    connect(mark, &QPushButton::clicked, this, [this] { m_findings->captureFinding(); });
    connect(m_findingsButton, &QPushButton::clicked, this, [this] { m_findings->showFindingsDialog(); });
    connect(video, &QPushButton::clicked, this, [this] { m_video->recordFlythroughVideo(); });
    return row;
}


void EndoscopyWindow::applyWallShading()
{
    const bool smooth = m_smoothWall->isChecked();
    m_view->perspective().setSurfaceRendering(smooth, -500.0f, float(m_lightSlider->value()));
    m_lightSlider->setEnabled(smooth);
}

void EndoscopyWindow::showWarning(const QString& text)
{
    m_warningLabel->setText(text);
    m_warningLabel->show();
}

void EndoscopyWindow::startVolumeBuild()
{
    statusBar()->showMessage(QStringLiteral("Строится объём серии…"));
    setEnabled(false);
    auto* worker = new EndoscopyVolumeBuildWorker(m_rows, m_scene.title, m_seed, m_scene.windowCenter,
                                                  m_scene.windowWidth);
    worker->setStopFlag(m_buildStop);
    connect(worker, &EndoscopyVolumeBuildWorker::renderReady, this,
            [this](const std::shared_ptr<const render::MprVolume>& volume) { showVolume(volume); },
            Qt::QueuedConnection);
    startBuild(
        worker, this, [this](const EndoscopyVolumes& volumes) { onVolumeBuildFinished(volumes); },
        QStringLiteral("endoscopy volume"));
}

void EndoscopyWindow::showVolume(const std::shared_ptr<const render::MprVolume>& volume)
{
    if (m_closed)
        return;
    if (m_shownVolume.lock() == volume)
        return;
    m_shownVolume = volume;
    statusBar()->showMessage(QStringLiteral("Строится путь по воздушному просвету…"));
    m_view->setVolume(volume, m_scene.windowCenter, m_scene.windowWidth);
    const QList<render::TransferFunctionPreset>& presets = render::vrtPresets();
    const auto it = std::find_if(presets.begin(), presets.end(), [](const render::TransferFunctionPreset& p) {
        return p.name == QStringLiteral("Эндоскопия (внутренняя поверхность просвета)");
    });
    if (it != presets.end())
        m_view->setVrtPreset(*it);
    else if (!presets.isEmpty())
        m_view->setVrtPreset(presets.first());
    emit volumesReady(true);
}

void EndoscopyWindow::onVolumeBuildFinished(const EndoscopyVolumes& volumes)
{
    if (m_closed)
        return;
    setEnabled(true);
    m_scene.fusion = volumes.fusion;
    m_scene.renderVolume = volumes.render;
    m_coverage->resetWallCoverage();
    m_approximatePath = volumes.approximatePath;
    if (!m_scene.ready()) {
        statusBar()->showMessage(QStringLiteral("Построение не удалось"), 8000);
        const QString reason = volumes.error.isEmpty() ? QStringLiteral("неизвестная ошибка") : volumes.error;
        showWarning(QStringLiteral("⚠ %1").arg(reason));
        m_panel->setPathMessage(QStringLiteral("Путь не построен: %1").arg(reason));
        m_positionSlider->setEnabled(false);
        m_navigation->setFlightEnabled(false);
        emit volumesReady(false);
        return;
    }
    if (m_approximatePath)
        showWarning(kApproximateWarning);
    // Saved lengths are placed through the scene's volumes, which are known from here on.
    restoreStudyResults();
    if (volumes.traced) {
        // Traced beside the build while the view was taking the volume.
        showVolume(m_scene.renderVolume);
        onPathBuilt(volumes.path, true, false, m_seed);
        return;
    }
    // The trace runs on its own thread while the view takes the volume: neither waits for the other.
    rebuildPathFromSeed(m_seed, std::nullopt);
    showVolume(m_scene.renderVolume);
}

void EndoscopyWindow::rebuildPathFromSeed(const Point& seed, const std::optional<Point>& direction)
{
    if (!m_scene.fusion || !m_scene.fusion->isValid() || !m_scene.renderVolume)
        return;
    const bool navigate = direction.has_value() && m_navigation->samples().size() >= 2;
    statusBar()->showMessage(QStringLiteral("Строится путь по воздушному просвету…"));
    m_panel->setPathMessage(QString());
    auto* worker = new EndoscopyPathBuildWorker(m_scene.fusion, m_scene.renderVolume, seed, direction,
                                                m_scene.windowCenter, m_scene.windowWidth);
    startPathWorker(worker, true, navigate, seed);
}

void EndoscopyWindow::rebuildPathFromPoints(const QList<Point>& points, int startIndex)
{
    if (!m_scene.fusion || !m_scene.fusion->isValid() || !m_scene.renderVolume)
        return;
    statusBar()->showMessage(QStringLiteral("Путь перестраивается…"));
    m_panel->setPathMessage(QString());
    auto* worker = new EndoscopyPathBuildWorker(m_scene.fusion, m_scene.renderVolume, points, startIndex,
                                                m_scene.windowCenter, m_scene.windowWidth);
    startPathWorker(worker, false, false, m_seed);
}

void EndoscopyWindow::startPathWorker(EndoscopyPathBuildWorker* worker, bool tracing, bool navigate, const Point& seed)
{
    setEnabled(false);
    worker->setStopFlag(m_buildStop);
    startBuild(
        worker, this,
        [this, tracing, navigate, seed](const EndoscopyPathBuild& r) { onPathBuilt(r, tracing, navigate, seed); },
        QStringLiteral("endoscopy path"));
}

void EndoscopyWindow::onPathBuilt(const EndoscopyPathBuild& r, bool tracing, bool navigate, const Point& seed)
{
    if (m_closed)
        return;
    if (!tracing) {
        // A branch taken: the fork lies behind, and its warning with it.
        if (r.samples.size() >= 2 && m_warningLabel->text() == kForkWarning) {
            if (m_approximatePath)
                showWarning(kApproximateWarning);
            else
                m_warningLabel->hide();
        }
        installPath(r);
        return;
    }
    if (navigate && r.samples.size() < 2) {
        setEnabled(true);
        const QString reason = r.error.isEmpty() ? QStringLiteral("путь не построен") : r.error;
        statusBar()->showMessage(QStringLiteral("Не удалось перейти в эту точку: %1").arg(reason), 8000);
        // The path before the click stays, and its pictures with it; without them the areas say why.
        m_panel->setPathMessage(QStringLiteral("Путь не построен: %1").arg(reason));
        m_navigation->setPendingLookTarget(std::nullopt);
        emit pathBuildFinished(false);
        return;
    }
    m_seed = seed;
    m_branchRow->setVisible(false);
    m_navigation->setTrace(r.trace);
    installPath(r);
    if (r.trace.bridgedSegments > 0)
        statusBar()->showMessage(QStringLiteral("Путь продолжен через спавшиеся участки кишки: %1 (на них — прямой "
                                                "отрезок, стенки там не видно)")
                                     .arg(r.trace.bridgedSegments),
                                 10000);
    if (m_navigation->hasFork()) {
        m_branchRow->setVisible(true);
        showWarning(kForkWarning);
    }
}

void EndoscopyWindow::installPath(const EndoscopyPathBuild& r)
{
    setEnabled(true);
    if (!m_navigation->installPath(r.samples, r.overviewPath, r.startArcLength)) {
        statusBar()->showMessage(QStringLiteral("Построение пути не удалось"), 8000);
        const QString reason = r.error.isEmpty() ? QStringLiteral("неизвестная ошибка") : r.error;
        showWarning(QStringLiteral("⚠ %1").arg(reason));
        m_panel->setPathMessage(QStringLiteral("Путь не построен: %1").arg(reason));
        emit pathBuildFinished(false);
        return;
    }
    statusBar()->showMessage(
        QStringLiteral("Готово: путь построен автоматически, %1 точек").arg(m_navigation->samples().size()), 5000);
    m_coverage->startWallCoverageJob();
    emit pathBuildFinished(true);
}

void EndoscopyWindow::onCleansingStarted(bool on)
{
    // The flight stops and nothing starts until the new volumes are in: the window is disabled.
    m_coverage->dropRunningJob();
    m_navigation->stopFlight();
    setEnabled(false);
    statusBar()->showMessage(on ? QStringLiteral("Электронная очистка…") : QStringLiteral("Отмена очистки…"));
}

void EndoscopyWindow::onCleansingFinished(bool on)
{
    // The new path is traced on its own thread while the view takes the new volume; the window
    // stays disabled until it is in.
    const QList<PathSample>& samples = m_navigation->samples();
    if (samples.size() >= 2 && m_scene.fusion) {
        const PathSample& s = samples[m_navigation->currentSample()];
        const Point start = modelToPatient(s.position);
        const Point ahead = modelToPatient(s.position + 10.0f * s.forward);
        rebuildPathFromSeed(start, Point{ahead[0] - start[0], ahead[1] - start[1], ahead[2] - start[2]});
    } else {
        setEnabled(true);
    }
    if (on && !m_cleansing->active())
        statusBar()->showMessage(QStringLiteral("Помеченного содержимого у воздуха просвета не найдено"), 6000);
    else if (on)
        statusBar()->showMessage(
            QStringLiteral("Очистка выполнена: %1 вокселей заменено воздухом").arg(m_cleansing->replacedVoxels()),
            6000);
    else
        statusBar()->showMessage(QStringLiteral("Очистка отменена"), 6000);
    emit cleansingFinished(on);
}
