/*
 * Builds the curved reformat window's tool bar, its parameter bars and the small window/level
 * dialog, and wires their controls to CurvedMprWindow. Nothing is rendered here: the measurement
 * tools change the mode of the result viewport, the rebuild action and the parameter controls end
 * in rebuild(false), and window/level choices go through applyWindowPreset. buildToolBars runs in
 * the constructor before buildLayout, so its handlers look the editors up when they fire, not when
 * they are connected. The undo and redo actions start disabled and follow a signal that
 * buildLayout connects.
 */
#include "mpr/AortaMapSampleProvider.h"
#include "mpr/CurvedMprControls.h"
#include "mpr/CurveEditorWidget.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/MprViewportWidget.h"
#include "services/icons.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "widgets/toolbaroverflow.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// Needs m_params, m_mode, the initial window and m_aortaFactory to be set already, because the
// controls, the mode-specific actions and the preset menu read them while being built. `traced`
// holds the centre first and the width second; when it is empty its menu entry is left out.
void CurvedMprWindow::buildToolBars(const std::optional<std::pair<double, double>>& traced)
{
    QToolBar* tools = addToolBar(QStringLiteral("Инструменты"));
    toolbaroverflow::showArrow(tools);
    tools->setMovable(false);
    // The texts are UTF-8 bytes and must go through fromUtf8. `tip` is dereferenced to test for an
    // empty string, so a tool without a tooltip needs "" and not a null pointer.
    struct Tool {
        const char* text;
        QIcon icon;
        MprMeasurementMode mode;
        const char* tip;
    };
    const Tool list[] = {
        {"Курсор", icons::cursor3D(), Crosshair,
         "Клик на изображении показывает соответствующую точку на всех трёх референсных панелях (Аксиальный/Спереди/Сбоку) зелёным перекрестием."},
        {"Zoom", icons::zoomTool(), Zoom, ""},
        {"Линейка", icons::distance(), Ruler, ""},
        {"Диаметр сосуда", icons::distance(), VesselDiameter,
         "Измерение диаметра строго перпендикулярно centerline — линия всегда вертикальна (ось X изображения — положение вдоль кривой, ось Y — поперечное смещение), поэтому случайно измерить по диагонали и завысить результат невозможно."},
        {"ROI (HU)", icons::roiEllipse(), RoiHu, ""}};
    for (const Tool& t : list) {
        QAction* a = tools->addAction(t.icon, QString::fromUtf8(t.text));
        a->setCheckable(true);
        if (*t.tip)
            a->setToolTip(QString::fromUtf8(t.tip));
        // Marks the button only: setChecked emits toggled, not triggered, so the viewport's mode
        // is not set here.
        a->setChecked(t.mode == Crosshair);
        // Copied because `t` refers into a local array that is gone by the time the action fires.
        const MprMeasurementMode mode = t.mode;
        // One tool at a time, so the checked button is the active tool.
        connect(a, &QAction::triggered, this, [this, a, mode, tools] {
            // Clicking the active tool makes Qt uncheck it first; setting `other == a` checks it
            // again, so one tool stays selected. The isCheckable test leaves rebuild, undo, save
            // and the other plain actions on this bar alone.
            for (QAction* other : tools->actions())
                if (other->isCheckable())
                    other->setChecked(other == a);
            m_result->setMeasurementMode(mode);
        });
    }
    tools->addSeparator();
    QAction* rebuildAction = tools->addAction(QStringLiteral("Перестроить"));
    rebuildAction->setToolTip(QStringLiteral("Пересобрать изображение заново (обычно не требуется — перестроение уже происходит автоматически при перетаскивании точек)"));
    connect(rebuildAction, &QAction::triggered, this, [this] { rebuild(false); });
    m_undoAction = tools->addAction(QStringLiteral("Отменить"));
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_undoAction->setEnabled(false);
    m_undoAction->setToolTip(QStringLiteral("Отменить последнее изменение кривой на аксиальной панели (Ctrl+Z). У каждой из трёх референсных панелей своя история — эта кнопка управляет аксиальной."));
    // The editors do not exist yet at this point, so m_editors[0] is read at click time.
    connect(m_undoAction, &QAction::triggered, this, [this] { m_editors[0]->undo(); });
    m_redoAction = tools->addAction(QStringLiteral("Повторить"));
    m_redoAction->setShortcut(QKeySequence::Redo);
    m_redoAction->setEnabled(false);
    m_redoAction->setToolTip(QStringLiteral("Вернуть отменённое изменение кривой на аксиальной панели (Ctrl+Y)"));
    connect(m_redoAction, &QAction::triggered, this, [this] { m_editors[0]->redo(); });
    tools->addSeparator();
    m_saveAction = tools->addAction(QStringLiteral("Сохранить"));
    m_saveAction->setToolTip(QStringLiteral("Сохранить параметры реконструкции (точки, толщину, режим, поворот, смещение, окно) и измерения (линейка, диаметр сосуда, ROI-HU, угол, стрелка, эллипс) в файл. Полигоны, свободное рисование и текстовые метки пока не сохраняются."));
    connect(m_saveAction, &QAction::triggered, this, &CurvedMprWindow::saveState);
    m_loadAction = tools->addAction(QStringLiteral("Загрузить"));
    m_loadAction->setToolTip(QStringLiteral("Загрузить ранее сохранённые параметры реконструкции и измерения — предполагается тот же объём/серия, что и при сохранении."));
    connect(m_loadAction, &QAction::triggered, this, &CurvedMprWindow::loadState);
    // The two analysis actions are created in this mode only; code using m_profileAction or
    // m_aortaAction elsewhere has to allow for the other modes.
    if (m_mode == VesselAnalysis) {
        tools->addSeparator();
        m_profileAction = tools->addAction(QStringLiteral("Профиль сосуда"));
        connect(m_profileAction, &QAction::triggered, this, &CurvedMprWindow::openVesselProfile);
        m_aortaAction = tools->addAction(QStringLiteral("Аортальная карта"));
        // Without a factory from the caller the map cannot be opened, so the action stays visible
        // but disabled.
        m_aortaAction->setEnabled(bool(m_aortaFactory));
        connect(m_aortaAction, &QAction::triggered, this, &CurvedMprWindow::openAortaMap);
    }
    tools->addSeparator();
    m_controls = new CurvedMprControls(m_params, this);
    connect(m_controls, &CurvedMprControls::rebuildWanted, this, [this] { rebuild(false); });
    m_controls->addOrientationBox(tools);

    // The callback holds `traced` by reference, so it must run before buildToolBars returns and
    // must not be stored for later.
    m_controls->addParameterBars(this, [this, &traced](QToolBar* bar) {
        auto* wl = new QToolButton(bar);
        wl->setText(QStringLiteral("Окно/уровень"));
        wl->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(wl);
        // Centre and width are copied into each action's handler. A preset covers centre ±
        // width/2: 40/400 shows -160 to 240 HU, and -600/1500 shows -1350 to 150 HU.
        auto preset = [this, menu](const QString& text, double c, double w) {
            connect(menu->addAction(text), &QAction::triggered, this, [this, c, w] { applyWindowPreset(c, w); });
        };
        preset(QStringLiteral("Мягкие ткани"), 40, 400);
        preset(QStringLiteral("Сосуды (контраст)"), 300, 700);
        preset(QStringLiteral("Кости"), 500, 2000);
        preset(QStringLiteral("Лёгкие"), -600, 1500);
        menu->addSeparator();
        // Uses the values kept from the constructor, not m_params, so it still leads back to the
        // opening window after any number of changes.
        preset(QStringLiteral("Как при разметке (исходное)"), m_initialCenter, m_initialWidth);
        if (traced)
            preset(QStringLiteral("Сосуды (по трассе)"), traced->first, traced->second);
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Свои значения…")), &QAction::triggered, this,
                &CurvedMprWindow::openCustomWindowLevelDialog);
        wl->setMenu(menu);
        return wl;
    });
}

// Opens without blocking, so the picture can be watched while the numbers change. The dialog
// deletes itself on closing, and each call makes a new one filled from the current m_params.
void CurvedMprWindow::openCustomWindowLevelDialog()
{
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Свои значения окна/уровня"));
    dialog->setMinimumWidth(340);
    auto* box = new QVBoxLayout(dialog);
    auto* help = new QLabel(QStringLiteral("Центр окна — примерная яркость интересующей ткани (HU), ширина — контрастность (шире — более плавные переходы и виднее ткани разной плотности, уже — резче, но часть диапазона уходит в чёрное/белое)."),
                            dialog);
    help->setWordWrap(true);
    box->addWidget(help);
    auto* form = new QFormLayout;
    auto* centre = new LenientDoubleSpinBox(dialog);
    centre->setObjectName(QStringLiteral("centre"));
    // Ranges are set before the values because setValue clamps to the range in force, which for a
    // plain spin box ends at 99.99. The lower width limit of 1 matches the one in
    // applyWindowPreset.
    centre->setRange(-4096, 8191);
    centre->setValue(m_params.windowCenter);
    centre->setSuffix(QStringLiteral(" HU"));
    auto* width = new LenientDoubleSpinBox(dialog);
    width->setObjectName(QStringLiteral("width"));
    width->setRange(1, 8191);
    width->setValue(m_params.windowWidth);
    width->setSuffix(QStringLiteral(" HU"));
    form->addRow(QStringLiteral("Центр:"), centre);
    form->addRow(QStringLiteral("Ширина:"), width);
    box->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* apply = new QPushButton(QStringLiteral("Применить"), dialog);
    apply->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), dialog);
    buttons->addWidget(apply);
    buttons->addWidget(close);
    box->addLayout(buttons);
    // Every change applies at once; the buttons only close the dialog.
    connect(centre, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, width](double c) { applyWindowPreset(c, width->value()); });
    // Both handlers are connected after the initial setValue calls, so opening the dialog does not
    // re-apply a window. Each passes its own new value along with what the other box shows at that
    // moment.
    connect(width, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, centre](double w) { applyWindowPreset(centre->value(), w); });
    connect(apply, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->show();
}
