#include "viewport/ReconstructionControls.h"

#include "viewport/LenientDoubleSpinBox.h"

#include <algorithm>

#include <QComboBox>
#include <QWidget>
#include <QSignalBlocker>
#include <QToolButton>

namespace {

const char* const kBoxStyle = "QComboBox { color: #ffd633; font-size: 11px; background: rgba(0,0,0,120); "
                              "border: 1px solid #555; padding: 1px 3px; }";
const char* const kSpinStyle = "QDoubleSpinBox { color: #ffd633; font-size: 11px; background: rgba(0,0,0,120); "
                               "border: 1px solid #555; padding: 1px 2px; padding-right: 13px; }";
const char* const kStepStyle = "QToolButton { color: #ffd633; font-size: 7px; background: rgba(255,255,255,25); "
                               "border: 1px solid #555; padding: 0px; }"
                               "QToolButton:hover { background: rgba(255,255,255,70); }"
                               "QToolButton:pressed { background: rgba(255,255,255,110); }";

} // namespace

ReconstructionControls::ReconstructionControls(QWidget* host)
    : QObject(host)
{
    plane = new QComboBox(host);
    plane->setFixedWidth(64);
    plane->addItem(QStringLiteral("2D"), 0);
    plane->addItem(QStringLiteral("AX"), 3);
    plane->addItem(QStringLiteral("SAG"), 1);
    plane->addItem(QStringLiteral("COR"), 2);
    plane->setToolTip(QStringLiteral(
        "Плоскость реконструкции этой панели: 2D — исходные срезы файла, AX/SAG/COR — построить объём из серии и "
        "показать аксиальный/сагиттальный/корональный срез вместо исходного."));
    plane->setStyleSheet(QString::fromLatin1(kBoxStyle));

    slab = new QComboBox(host);
    slab->setFixedWidth(64);
    slab->addItems({QStringLiteral("Срез"), QStringLiteral("MIP"), QStringLiteral("MinIP"), QStringLiteral("Avg")});
    slab->setToolTip(QStringLiteral(
        "Свёртка утолщённого среза реконструкции — действует только когда слева выбрана плоскость AX/SAG/COR "
        "(не «2D») и толщина справа больше нуля."));
    slab->setStyleSheet(QString::fromLatin1(kBoxStyle));

    thickness = new LenientDoubleSpinBox(host);
    thickness->setFixedWidth(64);
    thickness->setRange(0, 100);
    thickness->setSingleStep(5);
    thickness->setDecimals(0);
    thickness->setSuffix(QStringLiteral(" мм"));
    thickness->setButtonSymbols(QAbstractSpinBox::NoButtons);
    thickness->setStyleSheet(QString::fromLatin1(kSpinStyle));
    thickness->setToolTip(QStringLiteral("Толщина утолщённого среза (0 — обычный тонкий срез)"));

    const auto makeStep = [host](const QString& arrow, const QString& tip) {
        auto* button = new QToolButton(host);
        button->setFixedSize(12, 9);
        button->setCursor(Qt::PointingHandCursor);
        button->setText(arrow);
        button->setToolTip(tip);
        button->setStyleSheet(QString::fromLatin1(kStepStyle));
        return button;
    };
    up = makeStep(QString(QChar(0x25B2)), QStringLiteral("Увеличить толщину"));
    down = makeStep(QString(QChar(0x25BC)), QStringLiteral("Уменьшить толщину"));
    setThicknessEnabled(false);

    connect(plane, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { emit planeChosen(plane->itemData(index).toInt()); });
    connect(slab, qOverload<int>(&QComboBox::currentIndexChanged), this, &ReconstructionControls::slabModeChosen);
    connect(thickness, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ReconstructionControls::thicknessChosen);
    connect(up, &QToolButton::clicked, thickness, &QAbstractSpinBox::stepUp);
    connect(down, &QToolButton::clicked, thickness, &QAbstractSpinBox::stepDown);
}

void ReconstructionControls::sync(int planeValue, int slabMode, double thicknessMm)
{
    {
        const QSignalBlocker block(plane);
        const int at = plane->findData(planeValue);
        if (at >= 0)
            plane->setCurrentIndex(at);
    }
    {
        const QSignalBlocker block(slab);
        slab->setCurrentIndex(slabMode >= 1 && slabMode <= 3 ? slabMode : 0);
    }
    {
        const QSignalBlocker block(thickness);
        thickness->setValue(thicknessMm);
    }
    setThicknessEnabled(slabMode >= 1 && slabMode <= 3);
}

void ReconstructionControls::setThicknessEnabled(bool on)
{
    thickness->setEnabled(on);
    up->setEnabled(on);
    down->setEnabled(on);
}

void ReconstructionControls::place(int viewWidth)
{
    const int x0 = (viewWidth - thickness->width() - slab->width() - plane->width() - 8) / 2;
    plane->move(x0, 8);
    slab->move(x0 + plane->width() + 4, 8);
    const int x1 = x0 + plane->width() + slab->width() + 8;
    thickness->move(x1, 8);
    const int bx = x1 + thickness->width() - up->width() - 1;
    up->move(bx, 9);
    down->move(bx, thickness->height() - down->height() + 7);
    up->raise();
    down->raise();
}

int ReconstructionControls::bottom() const
{
    int y = 0;
    for (const QWidget* w : {static_cast<QWidget*>(plane), static_cast<QWidget*>(slab), static_cast<QWidget*>(thickness)}) {
        if (w->isVisible())
            y = std::max(y, w->geometry().bottom() + 1);
    }
    return y;
}

int ReconstructionControls::right() const
{
    int x = 0;
    for (const QWidget* w : {static_cast<QWidget*>(plane), static_cast<QWidget*>(slab), static_cast<QWidget*>(thickness)}) {
        if (w->isVisible())
            x = std::max(x, w->geometry().right() + 1);
    }
    return x;
}

void ReconstructionControls::setVisible(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(plane), static_cast<QWidget*>(slab), static_cast<QWidget*>(thickness),
                       static_cast<QWidget*>(up), static_cast<QWidget*>(down)})
        w->setVisible(on);
}
