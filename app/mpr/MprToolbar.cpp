// The MPR window's toolbar: presets, slab, layout, the plane tools, rotation reset, clearing,
// the planning sheet and the 3D cell's controls.
#include "mpr/MprWindow.h"

#include "mpr/MprPaneLayout.h"
#include "mpr/MprPlaneMeasurements.h"
#include "services/WindowPreset.h"
#include "services/icons.h"
#include "services/theme.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "widgets/toolbaroverflow.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace {

struct ToolEntry {
    const char* label;
    MprMeasurementMode mode;
    QIcon (*icon)();
    const char* tip;
};

bool isStenosisTool(MprMeasurementMode mode)
{
    return mode == StenosisDiameter || mode == StenosisArea;
}

const ToolEntry kTools[] = {
    {"Обзор", Crosshair, icons::cursor3D, "Клик переставляет перекрестие в другие плоскости"},
    {"Панорама", Pan, icons::pan, "Перетаскивание сдвигает картинку, не переставляя перекрестие"},
    {"Zoom", Zoom, icons::zoomTool, ""},
    {"Яркость (ЛКМ)", WindowLevel, icons::windowLevel, ""},
    {"Линейка", Ruler, icons::distance, ""},
    {"Диаметр сосуда", VesselDiameter, icons::distance,
     "Линия диаметра всегда вертикальна на изображении; поперечный срез сосуда получают наклоном плоскостей "
     "(«Захват осей»)"},
    {"Угол", Angle, icons::angle, ""},
    {"ROI (HU)", RoiHu, icons::roiEllipse, ""},
    {"Рисование", Freehand, icons::freehandDraw, "Свободное рисование от руки — для обводки областей, не измерение"},
    {"Текст", TextLabel, icons::annotationsToggle, "Клик ставит текстовую метку — сразу спросит текст"},
    {"Стрелка", Arrow, icons::arrowPointer, "Стрелка-указатель — как линейка, но без цифры и со стрелкой на конце"},
    {"Многоугольник", Polygon, icons::polygonShape,
     "Клики добавляют вершины, двойной клик завершает — считает площадь и периметр"},
    {"Сглаженный контур", SmoothContour, icons::smoothPolygonShape, "То же самое, но контур сглаживается и закругляется"},
    {"Эллипс (площадь)", EllipseArea, icons::ellipseAreaIcon, "Как ROI, но считает только площадь и периметр, без HU"},
    {"По диаметру (два отрезка)", StenosisDiameter, icons::distance, ""},
    {"По площади (два контура)", StenosisArea, icons::smoothPolygonShape, ""},
    {"Захват осей", AxesCapture, icons::rotateAxes3D,
     "Перетаскивание за линию перекрестия поворачивает плоскости в 3D — настоящий пересчёт вокселей, не просто "
     "поворот картинки."},
};

} // namespace

void MprWindow::setupToolbar()
{
    auto* bar = new QToolBar(QStringLiteral("3D"), this);
    toolbaroverflow::showArrow(bar);
    bar->setMovable(false);
    const int n = theme::toolbarIconSize();
    bar->setIconSize(QSize(n, n));
    addToolBar(bar);

    auto* presets = new QToolButton(bar);
    presets->setText(QStringLiteral("W/L ▾"));
    presets->setToolTip(QStringLiteral("Window/Level presets"));
    presets->setPopupMode(QToolButton::InstantPopup);
    auto* presetMenu = new QMenu(presets);
    for (const WindowPreset& preset : builtinWindowPresets()) {
        presetMenu->addAction(preset.name, this, [this, preset] {
            m_center = preset.center;
            m_width = std::max(preset.width, 1.0);
            refreshAll();
        });
    }
    presets->setMenu(presetMenu);
    bar->addWidget(presets);
    bar->addSeparator();

    bar->addWidget(new QLabel(QStringLiteral(" Толщина среза: "), bar));
    auto* slab = new LenientDoubleSpinBox(bar);
    slab->setObjectName(QStringLiteral("slabThickness"));
    slab->setRange(0, 50);
    slab->setSingleStep(1);
    slab->setDecimals(1);
    slab->setSuffix(QStringLiteral(" мм"));
    slab->setToolTip(QStringLiteral("0 — обычный тонкий срез. Больше нуля — MIP/MinIP/среднее в пределах этой толщины "
                                    "(половина в каждую сторону от текущего среза)."));
    slab->setValue(0);
    connect(slab, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double mm) {
        m_slabMm = mm;
        refreshAll();
    });
    bar->addWidget(slab);
    auto* slabMode = new QComboBox(bar);
    slabMode->setObjectName(QStringLiteral("slabMode"));
    slabMode->addItems({QStringLiteral("MIP"), QStringLiteral("MinIP"), QStringLiteral("Среднее")});
    slabMode->setToolTip(QStringLiteral("Способ свёртки утолщённого среза (действует, только если толщина > 0)"));
    connect(slabMode, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (index >= 0 && index <= 2)
            m_slabMode = render::SlabMode(index + 1);
        refreshAll();
    });
    bar->addWidget(slabMode);
    bar->addSeparator();

    QAction* threePane = bar->addAction(QStringLiteral("3 окна (без 3D)"));
    threePane->setCheckable(true);
    threePane->setChecked(true);
    threePane->setToolTip(QStringLiteral(
        "Большая ячейка (коронарная) слева на всю высоту + сагиттальная/аксиальная поменьше друг под другом справа, без "
        "3D. Повторный клик возвращает обычную раскладку 2×2 из четырёх ячеек."));
    connect(threePane, &QAction::toggled, this, [this](bool on) { m_panes->setThreePaneLayout(on); });
    bar->addSeparator();

    auto* toolButton = new QToolButton(bar);
    toolButton->setObjectName(QStringLiteral("mprTools"));
    toolButton->setPopupMode(QToolButton::MenuButtonPopup);
    toolButton->setIcon(icons::distance());
    toolButton->setToolTip(QStringLiteral("Линейка"));
    auto* toolMenu = new QMenu(toolButton);
    // The two narrowing tools share a submenu: their names tell only how, not what.
    QMenu* stenosisMenu = nullptr;
    m_tools = new QActionGroup(this);
    m_tools->setExclusive(true);
    for (const ToolEntry& entry : kTools) {
        if (isStenosisTool(entry.mode) && !stenosisMenu)
            stenosisMenu = toolMenu->addMenu(icons::distance(), QStringLiteral("Стеноз"));
        QMenu* menu = isStenosisTool(entry.mode) ? stenosisMenu : toolMenu;
        QAction* action = menu->addAction(entry.icon(), QString::fromUtf8(entry.label));
        action->setCheckable(true);
        action->setData(int(entry.mode));
        if (isStenosisTool(entry.mode))
            action->setToolTip(MprViewportWidget::stenosisToolTip());
        else if (*entry.tip)
            action->setToolTip(QString::fromUtf8(entry.tip));
        action->setChecked(entry.mode == Ruler);
        m_tools->addAction(action);
        connect(action, &QAction::triggered, this, [this, toolButton, action, entry] {
            setMprMeasurementMode(entry.mode);
            toolButton->setIcon(action->icon());
            toolButton->setToolTip(action->text());
        });
    }
    toolButton->setMenu(toolMenu);
    bar->addWidget(toolButton);
    setMprMeasurementMode(Ruler);
    for (MprViewportWidget* view : m_views) {
        // Drawing on a plane wins over what lies under the press: a measurement is edited on its
        // grips or outline only.
        view->measurements().setEditedByOutlineOnly(true);
        // The narrowing's step and result, as the cross-sections show them above their column.
        connect(view, &MprViewportWidget::stenosisResultChanged, this,
                [this](const QString& text) { statusBar()->showMessage(text); });
    }

    bar->addAction(QStringLiteral("Сброс поворота"), this, [this] { resetRotation(); });
    bar->addSeparator();
    bar->addAction(icons::clearAll(), QStringLiteral("Очистить измерения"), this, [this] {
        for (MprViewportWidget* view : m_views)
            view->clearMeasurements();
    });
    bar->addSeparator();
    QAction* planning = bar->addAction(QStringLiteral("Планирование TAVI/EVAR"), this, [this] { openPlanningDialog(); });
    planning->setObjectName(QStringLiteral("planning"));
    planning->setToolTip(QStringLiteral(
        "Лист измерений для TAVI (кольцо аортального клапана, высоты устьев коронарных артерий, доступ) и EVAR (шейка "
        "аневризмы, ангуляция, подвздошные артерии): выделите измерение и нажмите «Взять»."));
    // The sheet comes with the analysis windows; until it is plugged in the action stays off.
    planning->setEnabled(bool(m_planningFactory));
    bar->addSeparator();

    const launch::VolumeViewHooks& hooks = m_volumeHooks;
    const bool has3D = bool(hooks.create);
    auto* rotation = new QActionGroup(this);
    rotation->setExclusive(true);
    QAction* free = bar->addAction(QStringLiteral("Свободный поворот"));
    free->setCheckable(true);
    free->setChecked(true);
    free->setToolTip(QStringLiteral("ЛКМ вращает камеру во всех плоскостях (азимут + наклон)"));
    QAction* inPlane = bar->addAction(QStringLiteral("Поворот в плоскости"));
    inPlane->setCheckable(true);
    inPlane->setToolTip(QStringLiteral("ЛКМ крутит изображение вокруг центра, как стрелку часов — камера не двигается"));
    rotation->addAction(free);
    rotation->addAction(inPlane);
    connect(free, &QAction::triggered, this, [this] {
        if (m_volumeHooks.setRotationMode)
            m_volumeHooks.setRotationMode(m_volumeView, 0);
    });
    connect(inPlane, &QAction::triggered, this, [this] {
        if (m_volumeHooks.setRotationMode)
            m_volumeHooks.setRotationMode(m_volumeView, 1);
    });
    bar->addSeparator();
    QAction* resetView = bar->addAction(QStringLiteral("Сбросить вид 3D"), this, [this] {
        if (m_volumeHooks.resetView)
            m_volumeHooks.resetView(m_volumeView);
    });
    bar->addSeparator();
    auto* orientation = new QToolButton(bar);
    orientation->setText(QStringLiteral("Ориентация ▾"));
    orientation->setPopupMode(QToolButton::InstantPopup);
    auto* orientationMenu = new QMenu(orientation);
    const char* sides[6] = {"Спереди", "Сзади", "Справа", "Слева", "Сверху", "Снизу"};
    for (int i = 0; i < 6; ++i) {
        orientationMenu->addAction(QString::fromUtf8(sides[i]), this, [this, i] {
            if (m_volumeHooks.setViewPreset)
                m_volumeHooks.setViewPreset(m_volumeView, i);
        });
    }
    orientation->setMenu(orientationMenu);
    bar->addWidget(orientation);
    for (QAction* action : {free, inPlane, resetView})
        action->setEnabled(has3D);
    orientation->setEnabled(has3D);
}

void MprWindow::setMprMeasurementMode(MprMeasurementMode mode)
{
    for (MprViewportWidget* view : m_views)
        view->setMeasurementMode(mode);
    // The axes-capture tool draws the crosshair lines in its own style.
    refreshCrosshairs();
}

std::optional<MprViewportWidget::MeasurementGeometry> MprWindow::planningMeasurement() const
{
    for (MprViewportWidget* view : m_views) {
        if (view->selectedMeasurementIndex() >= 0)
            return view->activeMeasurementInfo();
    }
    return std::nullopt;
}

void MprWindow::openPlanningDialog()
{
    if (m_planning) {
        m_planning->show();
        m_planning->raise();
        m_planning->activateWindow();
        return;
    }
    const auto& factory = m_planningFactory;
    if (!factory)
        return;
    QPointer<MprWindow> self(this);
    m_planning = factory([self]() -> std::optional<MprViewportWidget::MeasurementGeometry> {
        return self ? self->planningMeasurement() : std::nullopt;
    }, windowTitle(), this);
    if (m_planning)
        m_planning->show();
}
