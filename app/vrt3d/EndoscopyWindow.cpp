#include "vrt3d/EndoscopyWindow.h"

#include "analysis/AirwayLumenGraph.h"

#include "output/protocoldraft.h"
#include "render/TransferFunctionPreset.h"
#include "render/VolumeCache.h"
#include "services/jobs.h"
#include "services/wlhotkeys.h"
#include "vrt3d/D3DVolumeRenderWidget.h"
#include "vrt3d/EndoscopyPathBuildWorker.h"
#include "vrt3d/EndoscopyVolumeBuildWorker.h"
#include "widgets/windowsize.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using render::EndoscopyPathSample;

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

// The thread is nobody's child: closing the window during a build must not destroy a running
// thread. It quits when its worker has emitted and deletes itself; a closed window drops the
// result, since the connection to it goes with it.
template <typename Worker, typename Handler>
void runOnThread(Worker* worker, QObject* receiver, Handler handler)
{
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    QObject::connect(worker, &Worker::finished, thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(worker, &Worker::finished, receiver, handler, Qt::QueuedConnection);
    jobs::remember(thread); // the program's end waits for it
    thread->start();
}

} // namespace

EndoscopyWindow::EndoscopyWindow(const QList<db::InstanceRow>& rows, const Point& seed, double windowCenter,
                                 double windowWidth, const QString& title, QWidget* parent)
    : QMainWindow(parent),
      m_rows(rows),
      m_seed(seed),
      m_windowCenter(windowCenter),
      m_windowWidth(windowWidth),
      m_title(title)
{
    qRegisterMetaType<EndoscopyVolumes>();
    qRegisterMetaType<EndoscopyPathBuild>();
    qRegisterMetaType<EndoscopyReferencePanel::SlicePlane>();
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Виртуальная эндоскопия — %1").arg(title));
    windowsize::resizeWithinScreen(this, 1150, 750);
    m_probeDirections = render::fibonacciSphereDirections(260);
    setupUi();

    protocoldraft::registerSection(this, QString(), [this] {
        return protocoldraft::Section{QStringLiteral("Виртуальная эндоскопия — находки"), findingsSummaryText()};
    });
    // Window/level hotkeys drive the reference slices and the overview; the OpenGL view keeps the
    // preset's own transfer function.
    wlhotkeys::Target target;
    target.read = [this](double& c, double& w) {
        c = m_windowCenter;
        w = m_windowWidth;
        return true;
    };
    const double initialCenter = windowCenter, initialWidth = windowWidth;
    target.apply = [this](double c, double w) {
        m_windowCenter = c;
        m_windowWidth = w;
        m_axialIndex = m_sideIndex = m_overviewIndex = -1;
        updateCameraForSliderValue(m_positionSlider->value());
    };
    target.reset = [this, initialCenter, initialWidth] {
        m_windowCenter = initialCenter;
        m_windowWidth = initialWidth;
        m_axialIndex = m_sideIndex = m_overviewIndex = -1;
        updateCameraForSliderValue(m_positionSlider->value());
    };
    wlhotkeys::registerWindow(this, target);

    startVolumeBuild();
}

EndoscopyWindow::~EndoscopyWindow()
{
    if (m_recordingState)
        finishRecording(QString(), true);
    // The dialog's destruction clears the list pointer through this window: it must go first.
    delete m_findingsDialog;
    m_findingsList = nullptr;
    // Pool jobs hold their own shared volumes and report to watchers that die with the window;
    // nothing here has to wait for them.
    render::clearAirwayGraphCache();
}

QPushButton* EndoscopyWindow::button(const QString& text) const
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

bool EndoscopyWindow::patientToModel(const Point& patient, QVector3D* model) const
{
    if (!m_render)
        return false;
    return render::patientToModel(*m_render, m_fusion ? &m_fusion->geometry : nullptr, patient, model);
}

EndoscopyWindow::Point EndoscopyWindow::modelToPatient(const QVector3D& model) const
{
    if (!m_render)
        return {model.x(), model.y(), model.z()};
    return render::modelToPatient(*m_render, m_fusion ? &m_fusion->geometry : nullptr, model);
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
    m_view = new D3DVolumeRenderWidget(splitter);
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
    connect(m_markTimer, &QTimer::timeout, this, &EndoscopyWindow::markViewedWall);
    m_flightTimer = new QTimer(this);
    m_flightTimer->setInterval(30);
    connect(m_flightTimer, &QTimer::timeout, this, &EndoscopyWindow::onFlightTimer);

    connect(m_view, &D3DVolumeRenderWidget::initializationFailed, this, [this](const QString& message) {
        showWarning(QStringLiteral("⚠ Виртуальная эндоскопия требует GPU (OpenGL 3.3) — недоступен: %1").arg(message));
        setFlightControlsEnabled(false);
        m_positionSlider->setEnabled(false);
    });
    connect(m_view, &D3DVolumeRenderWidget::measurementSelectionChanged, m_deleteMeasurement, &QWidget::setEnabled);
    connect(m_view, &D3DVolumeRenderWidget::navigateRequested, this, &EndoscopyWindow::onNavigateRequested);
    connect(m_view, &D3DVolumeRenderWidget::perspectiveViewChanged, this, [this] {
        if (!m_markTimer->isActive())
            m_markTimer->start();
    });
    connect(m_panel, &EndoscopyReferencePanel::sliceClicked, this, &EndoscopyWindow::onReferenceSliceClicked);
    connect(m_panel, &EndoscopyReferencePanel::sliceScrollRequested, this,
            &EndoscopyWindow::onReferenceSliceScrollRequested);
    connect(m_panel, &EndoscopyReferencePanel::slicePlaneChangeRequested, this,
            &EndoscopyWindow::onReferenceSlicePlaneChangeRequested);
    connect(m_panel, &EndoscopyReferencePanel::overviewScrollRequested, this,
            &EndoscopyWindow::onOverviewScrollRequested);
    applyWallShading();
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
    m_stepBack = push(QStringLiteral("◀ Шаг"), QStringLiteral("Один шаг назад по пути (без автоматического полёта)"));
    m_playBackward = push(QStringLiteral("◀◀ Назад"), QStringLiteral("Автоматический полёт НАЗАД по пути"), true);
    m_playForward = push(QStringLiteral("▶ Полёт"), QStringLiteral("Автоматический полёт ВПЕРЁД по пути"), true);
    m_stepForward = push(QStringLiteral("Шаг ▶"), QStringLiteral("Один шаг вперёд по пути (без автоматического полёта)"));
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

    m_speedSlider->setToolTip(QStringLiteral("Скорость полёта: %1 мм/с").arg(render::flightSpeedMmPerSecond(3)));
    connect(m_stepBack, &QPushButton::clicked, this, [this] { stepPosition(-1); });
    connect(m_stepForward, &QPushButton::clicked, this, [this] { stepPosition(1); });
    connect(m_playBackward, &QPushButton::toggled, this, &EndoscopyWindow::onPlayBackwardToggled);
    connect(m_playForward, &QPushButton::toggled, this, &EndoscopyWindow::onPlayForwardToggled);
    connect(m_positionSlider, &QSlider::valueChanged, this, &EndoscopyWindow::updateCameraForSliderValue);
    connect(m_speedSlider, &QSlider::valueChanged, this, [this](int value) {
        m_speedIndex = value;
        m_speedSlider->setToolTip(
            QStringLiteral("Скорость полёта: %1 мм/с").arg(render::flightSpeedMmPerSecond(value)));
    });
    connect(m_smoothWall, &QCheckBox::toggled, this, &EndoscopyWindow::applyWallShading);
    connect(m_lightSlider, &QSlider::valueChanged, this, &EndoscopyWindow::applyWallShading);
    connect(resetLook, &QPushButton::clicked, m_view, &D3DVolumeRenderWidget::resetPerspectiveLook);
    connect(m_measure, &QPushButton::toggled, m_view, &D3DVolumeRenderWidget::setMeasurementModeActive);
    connect(m_deleteMeasurement, &QPushButton::clicked, m_view, &D3DVolumeRenderWidget::deleteSelectedMeasurement);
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
    m_leftBranchButton = new QPushButton(QStringLiteral("← Левая ветка"), m_branchRow);
    m_leftBranchButton->setToolTip(QStringLiteral("Ветка, уходящая к левой стороне пациента"));
    m_rightBranchButton = new QPushButton(QStringLiteral("Правая ветка →"), m_branchRow);
    m_rightBranchButton->setToolTip(QStringLiteral("Ветка, уходящая к правой стороне пациента"));
    h->addWidget(m_leftBranchButton);
    h->addWidget(m_rightBranchButton);
    h->addStretch();
    m_branchRow->hide();
    connect(m_leftBranchButton, &QPushButton::clicked, this, [this] { switchToBranch(true); });
    connect(m_rightBranchButton, &QPushButton::clicked, this, [this] { switchToBranch(false); });
    return m_branchRow;
}

void EndoscopyWindow::setBranchButtonsVisible(bool visible)
{
    m_branchRow->setVisible(visible);
}

QWidget* EndoscopyWindow::buildCoverageRow()
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(9, 0, 9, 6);
    m_cleansing = new QCheckBox(QStringLiteral("Электронная очистка"), row);
    m_cleansing->setToolTip(QStringLiteral(
        "Для КТ-колонографии с меткой контрастом: плотное содержимое кишки (выше 200 HU) у воздуха просвета и "
        "переходный слой на границе «воздух — жидкость» заменяются воздухом — стенка под жидкостью становится видна, "
        "маршрут проходит через лужи. Не включайте для бронхоскопии: рёбра у лёгких будут приняты за содержимое."));
    h->addWidget(m_cleansing);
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

    connect(m_cleansing, &QCheckBox::toggled, this, &EndoscopyWindow::setCleansingEnabled);
    connect(m_showUnseen, &QPushButton::toggled, this, &EndoscopyWindow::updateWallCoverageLabel);
    connect(nearest, &QPushButton::clicked, this, &EndoscopyWindow::goToNearestUnseen);
    connect(resetCoverage, &QPushButton::clicked, this, [this] {
        resetWallCoverage();
        startWallCoverageJob();
    });
    connect(mark, &QPushButton::clicked, this, &EndoscopyWindow::captureFinding);
    connect(m_findingsButton, &QPushButton::clicked, this, &EndoscopyWindow::showFindingsDialog);
    connect(video, &QPushButton::clicked, this, &EndoscopyWindow::recordFlythroughVideo);
    return row;
}

void EndoscopyWindow::setFlightControlsEnabled(bool enabled)
{
    for (QPushButton* b : {m_stepBack, m_playBackward, m_playForward, m_stepForward})
        b->setEnabled(enabled);
}

void EndoscopyWindow::showWarning(const QString& text)
{
    m_warningLabel->setText(text);
    m_warningLabel->show();
}

void EndoscopyWindow::showBox(bool warning, const QString& text)
{
    // Window-modal and opened, not executed: the GUI thread never runs a nested event loop.
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, m_title, text,
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void EndoscopyWindow::startVolumeBuild()
{
    statusBar()->showMessage(QStringLiteral("Строится объём серии…"));
    setEnabled(false);
    m_building = true;
    auto* worker = new EndoscopyVolumeBuildWorker(m_rows, m_title);
    runOnThread(worker, this, [this](const EndoscopyVolumes& volumes) { onVolumeBuildFinished(volumes); });
}

void EndoscopyWindow::onVolumeBuildFinished(const EndoscopyVolumes& volumes)
{
    setEnabled(true);
    m_building = false;
    m_fusion = volumes.fusion;
    m_render = volumes.render;
    resetWallCoverage();
    m_approximatePath = volumes.approximatePath;
    if (!m_fusion || !m_render || !m_fusion->isValid() || !m_render->isValid()) {
        statusBar()->showMessage(QStringLiteral("Построение не удалось"), 8000);
        showWarning(QStringLiteral("⚠ %1").arg(volumes.error.isEmpty() ? QStringLiteral("неизвестная ошибка")
                                                                        : volumes.error));
        m_positionSlider->setEnabled(false);
        setFlightControlsEnabled(false);
        emit volumesReady(false);
        return;
    }
    // The trace runs on its own thread while the view takes the volume: neither waits for the other.
    rebuildPathFromSeed(m_seed, std::nullopt);
    m_view->setVolume(m_render, m_windowCenter, m_windowWidth);
    const QList<render::TransferFunctionPreset>& presets = render::vrtPresets();
    const auto it = std::find_if(presets.begin(), presets.end(), [](const render::TransferFunctionPreset& p) {
        return p.name == QStringLiteral("Эндоскопия (внутренняя поверхность просвета)");
    });
    if (it != presets.end())
        m_view->setVrtPreset(*it);
    else if (!presets.isEmpty())
        m_view->setVrtPreset(presets.first());
    if (m_approximatePath)
        showWarning(kApproximateWarning);
    emit volumesReady(true);
}

void EndoscopyWindow::rebuildPathFromSeed(const Point& seed, const std::optional<Point>& direction)
{
    if (!m_fusion || !m_fusion->isValid() || !m_render)
        return;
    const bool navigate = direction.has_value() && m_samples.size() >= 2;
    statusBar()->showMessage(QStringLiteral("Строится путь по воздушному просвету…"));
    auto* worker = new EndoscopyPathBuildWorker(m_fusion, m_render, seed, direction, m_windowCenter, m_windowWidth);
    startPathWorker(worker, true, navigate, seed);
}

void EndoscopyWindow::rebuildPathFromPoints(const QList<Point>& points, int startIndex)
{
    if (!m_fusion || !m_fusion->isValid() || !m_render)
        return;
    statusBar()->showMessage(QStringLiteral("Путь перестраивается…"));
    auto* worker = new EndoscopyPathBuildWorker(m_fusion, m_render, points, startIndex, m_windowCenter, m_windowWidth);
    startPathWorker(worker, false, false, m_seed);
}

void EndoscopyWindow::startPathWorker(EndoscopyPathBuildWorker* worker, bool tracing, bool navigate, const Point& seed)
{
    setEnabled(false);
    m_building = true;
    runOnThread(worker, this, [this, tracing, navigate, seed](const EndoscopyPathBuild& r) {
        m_building = false;
        if (!tracing) {
            // A branch taken: the fork lies behind, and its warning with it.
            if (r.samples.size() >= 2 && m_warningLabel->text() == kForkWarning) {
                if (m_approximatePath)
                    showWarning(kApproximateWarning);
                else
                    m_warningLabel->hide();
            }
            onPathBuildFinished(r.samples, r.overviewPath, r.startArcLength, r.error);
            return;
        }
        if (navigate && r.samples.size() < 2) {
            setEnabled(true);
            statusBar()->showMessage(
                QStringLiteral("Не удалось перейти в эту точку: %1")
                    .arg(r.error.isEmpty() ? QStringLiteral("путь не построен") : r.error),
                8000);
            m_pendingLookTarget.reset();
            emit pathBuildFinished(false);
            return;
        }
        m_seed = seed;
        setBranchButtonsVisible(false);
        m_hasFork = r.trace.hasFork;
        m_trunk = r.trace.path;
        m_leftBranch = r.trace.leftBranch;
        m_rightBranch = r.trace.rightBranch;
        onPathBuildFinished(r.samples, r.overviewPath, r.startArcLength, r.error);
        if (r.trace.bridgedSegments > 0)
            statusBar()->showMessage(QStringLiteral("Путь продолжен через спавшиеся участки кишки: %1 (на них — прямой "
                                                    "отрезок, стенки там не видно)")
                                         .arg(r.trace.bridgedSegments),
                                     10000);
        if (m_hasFork) {
            setBranchButtonsVisible(true);
            showWarning(kForkWarning);
        }
    });
}

void EndoscopyWindow::onPathBuildFinished(const QList<PathSample>& samples, const QList<QPointF>& overviewPath,
                                          double startArcLength, const QString& error)
{
    setEnabled(true);
    m_samples = samples;
    m_overviewPath = overviewPath;
    m_axialIndex = -1;
    const int n = int(m_samples.size());
    if (n < 2) {
        statusBar()->showMessage(QStringLiteral("Построение пути не удалось"), 8000);
        showWarning(QStringLiteral("⚠ %1").arg(error.isEmpty() ? QStringLiteral("неизвестная ошибка") : error));
        m_positionSlider->setEnabled(false);
        setFlightControlsEnabled(false);
        m_panel->setOverviewPath({});
        m_pendingLookTarget.reset();
        emit pathBuildFinished(false);
        return;
    }
    {
        const QSignalBlocker block(m_positionSlider);
        m_positionSlider->setEnabled(true);
        m_positionSlider->setRange(0, n - 1);
    }
    double total = 0;
    for (int i = 1; i < n; ++i)
        total += double((m_samples[i].position - m_samples[i - 1].position).length());
    m_stepLength = std::max(total / (n - 1), 0.1);
    setFlightControlsEnabled(true);
    m_panel->setOverviewPath(m_overviewPath);
    m_view->resetPerspectiveLook();
    const int start = std::clamp(int(std::lround(startArcLength)), 0, n - 1);
    const int value = int(std::lround(double(m_positionSlider->maximum()) * start / (n - 1)));
    const PathSample& s = m_samples[start];
    m_view->setPerspectiveCamera(true, s.position, s.forward, s.up, 100.0f);
    {
        const QSignalBlocker block(m_positionSlider);
        m_positionSlider->setValue(value);
    }
    updateCameraForSliderValue(value);
    statusBar()->showMessage(QStringLiteral("Готово: путь построен автоматически, %1 точек").arg(n), 5000);
    if (m_pendingLookTarget) {
        m_view->lookAt(*m_pendingLookTarget);
        m_pendingLookTarget.reset();
    }
    startWallCoverageJob();
    emit pathBuildFinished(true);
}
