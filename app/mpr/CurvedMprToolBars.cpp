#include "mpr/AortaMapSampleProvider.h"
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
    toolbaroverflow::showArrow(tools);
    tools->setMovable(false);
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
    QAction* rebuildAction = tools->addAction(QStringLiteral("Перестроить"));
    rebuildAction->setToolTip(QStringLiteral("Пересобрать изображение заново (обычно не требуется — перестроение уже происходит автоматически при перетаскивании точек)"));
    connect(rebuildAction, &QAction::triggered, this, [this] { rebuild(false); });
    m_undoAction = tools->addAction(QStringLiteral("Отменить"));
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_undoAction->setEnabled(false);
    m_undoAction->setToolTip(QStringLiteral("Отменить последнее изменение кривой на аксиальной панели (Ctrl+Z). У каждой из трёх референсных панелей своя история — эта кнопка управляет аксиальной."));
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
    if (m_mode == VesselAnalysis) {
        tools->addSeparator();
        m_profileAction = tools->addAction(QStringLiteral("Профиль сосуда"));
        connect(m_profileAction, &QAction::triggered, this, &CurvedMprWindow::openVesselProfile);
        m_aortaAction = tools->addAction(QStringLiteral("Аортальная карта"));
        m_aortaAction->setEnabled(bool(m_aortaFactory));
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
    toolbaroverflow::showArrow(bar);
    bar->setMovable(false);
    m_width = addSlider(bar, QStringLiteral(" Ширина: "), 20, 300, int(std::lround(m_params.widthMm)), 120,
                        QStringLiteral("Ширина реконструкции (поперечный охват вправо+влево от центральной линии)"),
                        &m_widthLabel, QStringLiteral("%1 мм").arg(int(m_params.widthMm)), 45);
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
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Свои значения…")), &QAction::triggered, this,
            &CurvedMprWindow::openCustomWindowLevelDialog);
    wl->setMenu(menu);
    bar->addWidget(wl);
    bar->addSeparator();
    m_rotation = addSlider(bar, QStringLiteral(" Поворот вокруг оси: "), 0, 359, 0, 140,
                           QStringLiteral("Поворачивает поперечное сечение вокруг оси сосуда — посмотреть находку с другой стороны"),
                           &m_rotationLabel, QStringLiteral("0°"), 30);
    bar->addSeparator();
    m_offset = addSlider(bar, QStringLiteral(" Смещение оси: "), -30, 30, 0, 140,
                         QStringLiteral("Сдвигает саму ось реконструкции параллельно себе (не меняя формы кривой) — как полистать несколько соседних плоскостей через сосуд"),
                         &m_offsetLabel, QStringLiteral("0 мм"), 45);
    // The row is wider than a 1280 px screen: the slab and smoothing go on a bar of their own,
    // on the same row when there is room (placeParameterRows).
    m_parameterBar = bar;
    bar = m_slabBar = addToolBar(QStringLiteral("Параметры реконструкции: толщина и гладкость"));
    toolbaroverflow::showArrow(bar);
    bar->setMovable(false);
    m_thickness = addSlider(bar, QStringLiteral(" Толщина: "), 0, 400, int(std::lround(m_params.thicknessMm * 10)), 120,
                            QStringLiteral("Толщина объёмной реконструкции (Thick CPR) — 0 означает обычный тонкий срез. Режим свёртки нескольких слоёв толщины выбирается кнопкой правее."),
                            &m_thicknessLabel, QStringLiteral("%1 мм").arg(m_params.thicknessMm, 0, 'f', 1), 55);
    m_slab = new QComboBox(bar);
    m_slab->addItem(QStringLiteral("Максимум (MIP)"), 1);
    m_slab->addItem(QStringLiteral("Минимум (MinIP)"), 2);
    m_slab->addItem(QStringLiteral("Среднее"), 3);
    m_slab->setToolTip(QStringLiteral("Как объединять несколько слоёв внутри толщины реконструкции (действует только при толщине > 0)"));
    bar->addWidget(m_slab);
    bar->addSeparator();
    m_smoothing = addSlider(bar, QStringLiteral(" Гладкость: "), -100, 100, 0, 120,
                            QStringLiteral("Натяжение сплайна центральной линии — 0 соответствует обычному Catmull-Rom (по умолчанию). Положительные значения стягивают кривую ближе к самим точкам (меньше выброса на резких изгибах), отрицательные — делают её более плавной, чуть дальше уходящей от прямых отрезков между точками."),
                            &m_smoothingLabel, QStringLiteral("0.00"), 40);

    connect(m_width, &QSlider::valueChanged, this, [this](int v) {
        m_params.widthMm = v;
        m_widthLabel->setText(QStringLiteral("%1 мм").arg(v));
        rebuild(false);
    });
    connect(m_rotation, &QSlider::valueChanged, this, [this](int v) {
        m_params.rotationDeg = v;
        m_rotationLabel->setText(QStringLiteral("%1°").arg(v));
        rebuild(false);
    });
    connect(m_offset, &QSlider::valueChanged, this, [this](int v) {
        m_params.offsetMm = v;
        m_offsetLabel->setText(QStringLiteral("%1 мм").arg(v));
        rebuild(false);
    });
    connect(m_thickness, &QSlider::valueChanged, this, [this](int v) {
        m_params.thicknessMm = v / 10.0;
        m_thicknessLabel->setText(QStringLiteral("%1 мм").arg(m_params.thicknessMm, 0, 'f', 1));
        rebuild(false);
    });
    connect(m_slab, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        m_params.slabMode = m_slab->itemData(i).toInt();
        if (m_params.thicknessMm > 0)
            rebuild(false);
    });
    connect(m_smoothing, &QSlider::valueChanged, this, [this](int v) {
        m_params.smoothing = v / 100.0;
        m_smoothingLabel->setText(QString::number(m_params.smoothing, 'f', 2));
        rebuild(false);
    });
}

void CurvedMprWindow::placeParameterRows()
{
    if (!m_parameterBar || !m_slabBar)
        return;
    const bool oneRow = m_parameterBar->sizeHint().width() + m_slabBar->sizeHint().width() <= width();
    if (oneRow == toolBarBreak(m_slabBar))
        oneRow ? removeToolBarBreak(m_slabBar) : insertToolBarBreak(m_slabBar);
}

void CurvedMprWindow::syncControls()
{
    // The model is the truth; the controls follow it without rebuilding.
    const QSignalBlocker b1(m_width), b2(m_rotation), b3(m_offset), b4(m_thickness), b5(m_smoothing),
        b6(m_orientation), b7(m_slab);
    m_rotation->setValue(m_params.rotationDeg);
    m_rotationLabel->setText(QStringLiteral("%1°").arg(m_params.rotationDeg));
    m_offset->setValue(int(std::lround(m_params.offsetMm)));
    m_offsetLabel->setText(QStringLiteral("%1 мм").arg(std::lround(m_params.offsetMm)));
    m_width->setValue(int(std::lround(m_params.widthMm)));
    m_widthLabel->setText(QStringLiteral("%1 мм").arg(int(m_params.widthMm)));
    m_thickness->setValue(int(std::lround(m_params.thicknessMm * 10)));
    m_thicknessLabel->setText(QStringLiteral("%1 мм").arg(m_params.thicknessMm, 0, 'f', 1));
    m_smoothing->setValue(int(std::lround(m_params.smoothing * 100)));
    m_smoothingLabel->setText(QString::number(m_params.smoothing, 'f', 2));
    const int o = m_orientation->findData(m_params.orientationChoice);
    if (o >= 0)
        m_orientation->setCurrentIndex(o);
    const int s = m_slab->findData(m_params.slabMode);
    if (s >= 0)
        m_slab->setCurrentIndex(s);
}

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
    connect(width, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, centre](double w) { applyWindowPreset(centre->value(), w); });
    connect(apply, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->show();
}
