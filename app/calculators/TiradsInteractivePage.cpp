/*
 * Collects the ultrasound features of a thyroid nodule and shows its level, points and advice as
 * text. The constructor builds the groups, ticks and size box through radspage helpers;
 * calculate() copies their state into a TiradsInput, lets assessTirads() judge it and formats the
 * answer. The panel has to exist before calculate() first runs.
 */
#include "calculators/TiradsInteractivePage.h"

#include "calc/RadsAssessment.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/RadsPageKit.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QGroupBox>
#include <QVBoxLayout>

#include <cmath>

using namespace radiocalc;

TiradsInteractivePage::TiradsInteractivePage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* findings = radspage::beginFindings(
        this, QStringLiteral("<b>ACR TI-RADS — по выбранным признакам</b><br>Выберите по одному варианту в каждой "
                             "группе и отметьте эхогенные включения — уровень TR и тактика определятся по сумме "
                             "баллов и наибольшему размеру узла."));
    // calculate() casts the chosen number straight to the enum, with no table between, so the
    // order of the texts in this and the next three groups must agree with the enums. The points
    // in brackets are plain text.
    compositionGroup = radspage::addChoices(
        findings, this, QStringLiteral("Состав"),
        {QStringLiteral("Кистозный или почти полностью кистозный (0)"),
         QStringLiteral("Губчатый (0; остальные признаки не суммируются)"),
         QStringLiteral("Смешанный кистозно-солидный (1)"),
         QStringLiteral("Солидный или почти полностью солидный (2; также если состав не оценить из-за "
                        "кальцинатов)")});
    echogenicityGroup = radspage::addChoices(
        findings, this, QStringLiteral("Эхогенность"),
        {QStringLiteral("Анэхогенный (0)"), QStringLiteral("Гипер- или изоэхогенный (1; также если эхогенность не оценить)"),
         QStringLiteral("Гипоэхогенный (2)"), QStringLiteral("Выраженно гипоэхогенный (3)")});
    shapeGroup = radspage::addChoices(findings, this, QStringLiteral("Форма"),
                                      {QStringLiteral("Шире, чем выше (0)"), QStringLiteral("Выше, чем шире (3)")});
    marginGroup = radspage::addChoices(
        findings, this, QStringLiteral("Контур"),
        {QStringLiteral("Ровный (0; также если контур не оценить)"), QStringLiteral("Нечёткий (0)"), QStringLiteral("Дольчатый или неровный (2)"),
         QStringLiteral("Экстратиреоидное распространение (3)")});

    // Ticks and not a choice group, since several kinds of foci can be present together; none
    // ticked is a valid answer too.
    auto* foci = new QGroupBox(QStringLiteral("Эхогенные включения (все, что есть; нет — 0)"), this);
    auto* fociLayout = new QVBoxLayout(foci);
    fociLayout->setSpacing(2);
    cometTailCheck = radspage::addTick(fociLayout, this, QStringLiteral("Крупные артефакты «хвост кометы» (0)"));
    macroCheck = radspage::addTick(fociLayout, this, QStringLiteral("Макрокальцинаты (1)"));
    rimCheck = radspage::addTick(fociLayout, this, QStringLiteral("Периферические (ободковые) кальцинаты (2)"));
    punctateCheck = radspage::addTick(fociLayout, this, QStringLiteral("Точечные эхогенные включения (3)"));
    findings->addWidget(foci);

    sizeBox = radspage::makeSizeBox(10.0, " см");
    radspage::addSizeRow(findings, QStringLiteral("Наибольший размер узла:"), sizeBox);
    connect(sizeBox, &LenientDoubleSpinBox::valueChanged, this, &TiradsInteractivePage::calculate);

    resultPanel = radspage::endFindings(this, findings);
    // Fills the panel before the first input. It writes through resultPanel, so it must come after
    // the line above.
    calculate();
}

void TiradsInteractivePage::calculate()
{
    TiradsInput in;
    in.composition = static_cast<ThyroidComposition>(radspage::chosen(compositionGroup));
    in.echogenicity = static_cast<ThyroidEchogenicity>(radspage::chosen(echogenicityGroup));
    in.shape = static_cast<ThyroidShape>(radspage::chosen(shapeGroup));
    in.margin = static_cast<ThyroidMargin>(radspage::chosen(marginGroup));
    in.cometTailArtifacts = cometTailCheck->isChecked();
    in.macrocalcifications = macroCheck->isChecked();
    in.peripheralCalcifications = rimCheck->isChecked();
    in.punctateFoci = punctateCheck->isChecked();
    in.maxSizeCm = radspage::sizeValue(sizeBox);
    const TiradsResult r = assessTirads(in);

    const QString none = noVerdictText();
    // NaN stands for a size that was not entered. It does not hold back the level: the result then
    // shows the placeholder in place of the size.
    const QString size = std::isnan(in.maxSizeCm) ? none : calculators::fixed(in.maxSizeCm, 1) + QStringLiteral(" см");
    QString text;
    // Level 0 is treated as an incomplete choice and asks for the four groups. One arg() is enough
    // here, as it replaces both occurrences of %1.
    if (r.level == 0) {
        text = QStringLiteral("🦋 ACR TI-RADS: %1\n• Выберите состав, эхогенность, форму и контур узла.\n• 👉 %1")
                   .arg(none);
    } else {
        // The single arg() calls use up %1 and %2, the lowest markers left each time, and the last
        // call fills %3 and %4 together, so the size text is not searched for markers.
        text = QStringLiteral("🦋 ACR TI-RADS: %1\n• Сумма баллов: %2\n• Наибольший размер узла: %3\n• 👉 %4")
                   .arg(r.category)
                   .arg(r.points)
                   .arg(size, r.recommendation);
    }
    text += QStringLiteral("\n\nℹ️ ACR TI-RADS (Tessler et al., J Am Coll Radiol 2017;14:587–595).");
    resultPanel->setResultText(text);
}
