/*
 * Builds the sliders and combo boxes of the curved reconstruction and ties them both ways to one
 * shared parameter struct. A change by the user goes through a lambda that writes the struct,
 * refreshes the value label and emits rebuildWanted(); a change made in the struct by other code
 * reaches the controls through sync(), which emits nothing. The owner has to call both
 * addOrientationBox() and addParameterBars() before sync(), because sync() uses their widgets
 * without a null check. placeRows() can be called at any time and does nothing until both bars
 * exist.
 */
#include "mpr/CurvedMprControls.h"

#include "widgets/toolbaroverflow.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolBar>

#include <cmath>

namespace {

// Appends a caption, a slider and a value label to the bar, in that order, and hands the label
// back through *label. Nothing is connected here, so the caller has to update the label's text
// itself whenever the slider moves. The bar is the parent of all three widgets and deletes them.
QSlider* addSlider(QToolBar* bar, const QString& caption, int lo, int hi, int value, int minWidth, const QString& tip,
                   QLabel** label, const QString& text, int labelWidth)
{
    bar->addWidget(new QLabel(caption, bar));
    auto* s = new QSlider(Qt::Horizontal, bar);
    // The range has to come before the value: a new QSlider runs from 0 to 99, so a width of 150
    // set first would be cut to 99.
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

} // namespace

// Keeps a reference to the caller's parameters, not a copy, so they have to outlive this object
// and its connections.
CurvedMprControls::CurvedMprControls(CurvedMprWindow::Params& params, QObject* parent)
    : QObject(parent), m_params(params)
{
}

void CurvedMprControls::addOrientationBox(QToolBar* tools)
{
    tools->addWidget(new QLabel(QStringLiteral(" Раскладка: "), tools));
    m_orientation = new QComboBox(tools);
    m_orientation->addItem(QStringLiteral("Авто"), 0);
    m_orientation->addItem(QStringLiteral("Горизонтально"), 1);
    m_orientation->addItem(QStringLiteral("Вертикально"), 2);
    // The saved choice is selected before the signal is connected, so filling the box neither
    // writes the parameters nor asks for a rebuild. Selection goes by item data rather than by
    // position.
    m_orientation->setCurrentIndex(m_orientation->findData(m_params.orientationChoice));
    tools->addWidget(m_orientation);
    connect(m_orientation, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        m_params.orientationChoice = m_orientation->itemData(i).toInt();
        emit rebuildWanted();
    });
}

// Creates both bars first and connects the signals at the end, so the starting values and the
// first combo items do not trigger rebuilds. windowButton is called once, with the first bar, and
// must hold a callable.
void CurvedMprControls::addParameterBars(QMainWindow* window, const std::function<QWidget*(QToolBar*)>& windowButton)
{
    window->addToolBarBreak();
    QToolBar* bar = window->addToolBar(QStringLiteral("Параметры реконструкции"));
    toolbaroverflow::showArrow(bar);
    bar->setMovable(false);
    m_width = addSlider(bar, QStringLiteral(" Ширина: "), 20, 300, int(std::lround(m_params.widthMm)), 120,
                        QStringLiteral("Ширина реконструкции (поперечный охват вправо+влево от центральной линии)"),
                        &m_widthLabel, QStringLiteral("%1 мм").arg(int(m_params.widthMm)), 45);
    bar->addSeparator();
    bar->addWidget(windowButton(bar));
    bar->addSeparator();
    // Rotation, offset and smoothing start at 0 whatever the parameters hold; sync() is what
    // brings them in line.
    m_rotation = addSlider(bar, QStringLiteral(" Поворот вокруг оси: "), 0, 359, 0, 140,
                           QStringLiteral("Поворачивает поперечное сечение вокруг оси сосуда — посмотреть находку с другой стороны"),
                           &m_rotationLabel, QStringLiteral("0°"), 30);
    bar->addSeparator();
    m_offset = addSlider(bar, QStringLiteral(" Смещение оси: "), -30, 30, 0, 140,
                         QStringLiteral("Сдвигает саму ось реконструкции параллельно себе (не меняя формы кривой) — как полистать несколько соседних плоскостей через сосуд"),
                         &m_offsetLabel, QStringLiteral("0 мм"), 45);
    // The row is wider than a 1280 px screen: the slab and smoothing go on a bar of their own,
    // on the same row when there is room (placeRows).
    m_parameterBar = bar;
    bar = m_slabBar = window->addToolBar(QStringLiteral("Параметры реконструкции: толщина и гладкость"));
    toolbaroverflow::showArrow(bar);
    bar->setMovable(false);
    // QSlider holds whole numbers, so thickness is kept in tenths of a millimetre: 0 to 400 stands
    // for 0 to 40 mm, and 12.5 mm sits at 125.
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
    // Smoothing is kept in hundredths, so -100 to 100 stands for -1 to 1 and position 35 means
    // 0.35.
    m_smoothing = addSlider(bar, QStringLiteral(" Гладкость: "), -100, 100, 0, 120,
                            QStringLiteral("Натяжение сплайна центральной линии — 0 соответствует обычному Catmull-Rom (по умолчанию). Положительные значения стягивают кривую ближе к самим точкам (меньше выброса на резких изгибах), отрицательные — делают её более плавной, чуть дальше уходящей от прямых отрезков между точками."),
                            &m_smoothingLabel, QStringLiteral("0.00"), 40);

    connect(m_width, &QSlider::valueChanged, this, [this](int v) {
        m_params.widthMm = v;
        m_widthLabel->setText(QStringLiteral("%1 мм").arg(v));
        emit rebuildWanted();
    });
    connect(m_rotation, &QSlider::valueChanged, this, [this](int v) {
        m_params.rotationDeg = v;
        m_rotationLabel->setText(QStringLiteral("%1°").arg(v));
        emit rebuildWanted();
    });
    connect(m_offset, &QSlider::valueChanged, this, [this](int v) {
        m_params.offsetMm = v;
        m_offsetLabel->setText(QStringLiteral("%1 мм").arg(v));
        emit rebuildWanted();
    });
    connect(m_thickness, &QSlider::valueChanged, this, [this](int v) {
        m_params.thicknessMm = v / 10.0;
        m_thicknessLabel->setText(QStringLiteral("%1 мм").arg(m_params.thicknessMm, 0, 'f', 1));
        emit rebuildWanted();
    });
    // The mode is stored even at zero thickness, ready for when the thickness grows, but a rebuild
    // is asked for only when there are layers to combine.
    connect(m_slab, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        m_params.slabMode = m_slab->itemData(i).toInt();
        if (m_params.thicknessMm > 0)
            emit rebuildWanted();
    });
    connect(m_smoothing, &QSlider::valueChanged, this, [this](int v) {
        m_params.smoothing = v / 100.0;
        m_smoothingLabel->setText(QString::number(m_params.smoothing, 'f', 2));
        emit rebuildWanted();
    });
}

// Works from the current size hints and window width, so it has to be called again after either
// changes.
void CurvedMprControls::placeRows(QMainWindow* window)
{
    if (!m_parameterBar || !m_slabBar)
        return;
    // With hints of 900 and 600 pixels the bars need 1500: a 1280-pixel window gives two rows, a
    // 1600-pixel one gives a single row.
    const bool oneRow = m_parameterBar->sizeHint().width() + m_slabBar->sizeHint().width() <= window->width();
    // The two flags are equal exactly when the layout is wrong: one row is wanted but a break
    // exists, or two are wanted and there is none. Otherwise the toolbar layout is left untouched.
    if (oneRow == window->toolBarBreak(m_slabBar))
        oneRow ? window->removeToolBarBreak(m_slabBar) : window->insertToolBarBreak(m_slabBar);
}

// Since the blocked signals also keep the lambdas from running, each value label is set by hand
// next to its slider. The blockers release at the end of the function. With signals on, an offset
// of 12.4 would move the slider to 12 and the lambda would write 12 back into the parameters.
void CurvedMprControls::sync()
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
    // findData() gives -1 for a value the box does not offer; the current selection then stays,
    // where setting index -1 would blank the box. The slab mode below is handled the same way.
    const int o = m_orientation->findData(m_params.orientationChoice);
    if (o >= 0)
        m_orientation->setCurrentIndex(o);
    const int s = m_slab->findData(m_params.slabMode);
    if (s >= 0)
        m_slab->setCurrentIndex(s);
}
