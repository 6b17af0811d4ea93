#include "calculators/BosniakInteractivePage.h"

#include "calc/RadsAssessment.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/RadsPageKit.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

using namespace radiocalc;

namespace {

struct ContentOption {
    BosniakContent content;
    const char* text;
};

const ContentOption ctContent[] = {
    {BosniakContent::SimpleFluid, "Однородное жидкостное −9…20 HU, усиление оценено"},
    {BosniakContent::CtHyperattenuating, "Однородное гиперденсное ≥ 70 HU на нативной КТ"},
    {BosniakContent::CtNonenhancingOver20, "Однородное > 20 HU без усиления (КТ по почечному протоколу)"},
    {BosniakContent::CtUnenhancedWaterDensity, "Однородное −9…20 HU, только нативная КТ"},
    {BosniakContent::CtPortalVenous21To30, "Однородное 21…30 HU в портальную фазу"},
    {BosniakContent::CtTooSmall, "Однородное низкой плотности, слишком мало для характеристики"},
    {BosniakContent::Indeterminate, "Иное (неоднородное без усиления, 21…69 HU только нативно и т. п.)"},
};

const ContentOption mriContent[] = {
    {BosniakContent::SimpleFluid, "Однородное, сигнал как у ликвора на T2, усиление оценено"},
    {BosniakContent::MriT2MarkedlyHyperintense, "Однородное, выраженно гиперинтенсивное на T2, только нативная МРТ"},
    {BosniakContent::MriT1MarkedlyHyperintense, "Однородное, выраженно гиперинтенсивное на T1 FS (≥ 2.5 × паренхимы)"},
    {BosniakContent::MriT1Heterogeneous, "Неоднородно гиперинтенсивное на T1 с подавлением жира"},
    {BosniakContent::Indeterminate, "Иное"},
};

} // namespace

BosniakInteractivePage::BosniakInteractivePage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* findings = radspage::beginFindings(
        this, QStringLiteral("<b>Bosniak 2019 — по выбранным признакам</b><br>Кистозное образование почки на КТ или "
                             "МРТ с контрастированием; стенка, перегородки и узлы — с усилением. Толщина стенки и "
                             "перегородок: ≤ 2 мм — тонкие, 3 мм — минимально утолщённые, ≥ 4 мм — утолщённые "
                             "(до целого миллиметра)."));
    auto* form = new QFormLayout;
    modalityCombo = new QComboBox;
    modalityCombo->addItems({QStringLiteral("КТ"), QStringLiteral("МРТ")});
    form->addRow(QStringLiteral("Метод:"), modalityCombo);
    contentCombo = new QComboBox;
    // The options are long: the closed box shows their start, the open list the whole texts.
    contentCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    contentCombo->setMinimumContentsLength(30);
    form->addRow(QStringLiteral("Содержимое:"), contentCombo);
    thicknessBox = calculators::makeSpinBox(0.0, 30.0, 0.0, " мм");
    form->addRow(QStringLiteral("Наибольшая толщина стенки/перегородок:"), thicknessBox);
    septaBox = new QSpinBox;
    septaBox->setRange(0, 30);
    form->addRow(QStringLiteral("Число перегородок с усилением:"), septaBox);
    protrusionCombo = new QComboBox;
    protrusionCombo->addItems({QStringLiteral("Нет"), QStringLiteral("Выпячивание с тупым углом"),
                               QStringLiteral("С острым углом (любого размера)")});
    form->addRow(QStringLiteral("Выпячивание/узел с усилением:"), protrusionCombo);
    protrusionBox = radspage::makeSizeBox(50.0, " мм");
    form->addRow(QStringLiteral("Высота выпячивания:"), protrusionBox);
    findings->addLayout(form);
    calcificationCheck = radspage::addTick(findings, this, QStringLiteral("Кальцинаты (любые)"));
    solidCheck = radspage::addTick(findings, this,
                                   QStringLiteral("Преимущественно солидное: > 25% усиливающейся ткани"));
    resultPanel = radspage::endFindings(this, findings);

    fillContent();
    connect(modalityCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        fillContent();
        calculate();
    });
    for (QComboBox* combo : {contentCombo, protrusionCombo})
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &BosniakInteractivePage::calculate);
    for (LenientDoubleSpinBox* box : {thicknessBox, protrusionBox})
        connect(box, &LenientDoubleSpinBox::valueChanged, this, &BosniakInteractivePage::calculate);
    connect(septaBox, qOverload<int>(&QSpinBox::valueChanged), this, &BosniakInteractivePage::calculate);
    calculate();
}

void BosniakInteractivePage::fillContent()
{
    // The content options differ between CT and MRI; a change of method asks for the content again.
    const QSignalBlocker blocker(contentCombo);
    contentCombo->clear();
    contentCombo->addItem(QStringLiteral("— выберите —"), int(BosniakContent::Unset));
    const bool mri = modalityCombo->currentIndex() == 1;
    if (mri) {
        for (const ContentOption& option : mriContent)
            contentCombo->addItem(QString::fromUtf8(option.text), int(option.content));
    } else {
        for (const ContentOption& option : ctContent)
            contentCombo->addItem(QString::fromUtf8(option.text), int(option.content));
    }
}

void BosniakInteractivePage::calculate()
{
    BosniakInput in;
    in.mostlySolid = solidCheck->isChecked();
    in.content = static_cast<BosniakContent>(contentCombo->currentData().toInt());
    in.thicknessMm = thicknessBox->value();
    in.enhancingSepta = septaBox->value();
    in.calcification = calcificationCheck->isChecked();
    in.protrusion = static_cast<BosniakProtrusion>(protrusionCombo->currentIndex());
    in.protrusionMm = radspage::sizeValue(protrusionBox);
    const BosniakResult r = assessBosniak(in);

    const QString none = noVerdictText();
    const QString method = modalityCombo->currentText();
    QString text;
    if (r.bosniakClass.isEmpty() && r.reason == none) {
        text = QStringLiteral("🫘 Bosniak 2019 (%1): %2\n• Выберите содержимое образования; для выпячивания с "
                              "тупым углом укажите его высоту.\n• 👉 %2")
                   .arg(method, none);
    } else {
        text = QStringLiteral("🫘 Bosniak 2019 (%1): %2\n• %3\n• 👉 %4")
                   .arg(method, r.bosniakClass.isEmpty() ? none : QStringLiteral("класс ") + r.bosniakClass,
                        r.reason, r.recommendation);
    }
    text += QStringLiteral("\n\nℹ️ Усиление: на КТ — прирост ≥ 20 HU, на МРТ — видимое при вычитании.\n"
                           "ℹ️ Bosniak 2019 (Silverman et al., Radiology 2019;292:475–488).");
    resultPanel->setResultText(text);
}
