#include "calculators/PiradsInteractivePage.h"

#include "calc/RadsAssessment.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/RadsPageKit.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QVBoxLayout>

#include <cmath>

using namespace radiocalc;

PiradsInteractivePage::PiradsInteractivePage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* findings = radspage::beginFindings(
        this, QStringLiteral("<b>PI-RADS v2.1 — по выбранным признакам</b><br>Периферическая зона оценивается по "
                             "ДВИ (DCE уточняет балл 3), переходная — по T2ВИ (ДВИ уточняет баллы 2 и 3). "
                             "Выраженный очаг получает балл 5 при размере ≥ 1.5 см или экстрапростатическом "
                             "распространении."));
    zoneGroup = radspage::addChoices(findings, this, QStringLiteral("Зона"),
                                     {QStringLiteral("Периферическая"), QStringLiteral("Переходная")});
    dwiGroup = radspage::addChoices(
        findings, this, QStringLiteral("ДВИ / ADC"),
        {QStringLiteral("1 — без изменений на ADC и ДВИ с высоким b"),
         QStringLiteral("2 — линейная или клиновидная гипоинтенсивность на ADC и/или гиперинтенсивность на ДВИ"),
         QStringLiteral("3 — очаговая гипоинтенсивность на ADC и/или гиперинтенсивность на ДВИ, выраженная не на "
                        "обеих"),
         QStringLiteral("4/5 — очаговая выраженная гипоинтенсивность на ADC и выраженная гиперинтенсивность на ДВИ "
                        "с высоким b")});
    t2Group = radspage::addChoices(
        findings, this, QStringLiteral("T2ВИ (для переходной зоны)"),
        {QStringLiteral("1 — нормальная переходная зона или округлый полностью инкапсулированный узел"),
         QStringLiteral("2 — преимущественно инкапсулированный узел, однородный отграниченный узел без капсулы или "
                        "однородная слабо гипоинтенсивная зона между узлами"),
         QStringLiteral("3 — неоднородный сигнал с нечёткими краями; прочее, не подходящее под 2, 4, 5"),
         QStringLiteral("4/5 — линзовидный или неотграниченный, однородный, умеренно гипоинтенсивный")});
    dceGroup = radspage::addChoices(
        findings, this, QStringLiteral("DCE (для периферической зоны)"),
        {QStringLiteral("Не выполнялось (бипараметрическая МРТ)"), QStringLiteral("Отрицательное"),
         QStringLiteral("Положительное — очаговое раннее усиление, соответствующее находке")});
    sizeBox = radspage::makeSizeBox(10.0, " см");
    radspage::addSizeRow(findings, QStringLiteral("Наибольший размер очага:"), sizeBox);
    connect(sizeBox, &LenientDoubleSpinBox::valueChanged, this, &PiradsInteractivePage::calculate);
    extraprostaticCheck = radspage::addTick(findings, this,
                                            QStringLiteral("Определённое экстрапростатическое распространение или "
                                                           "инвазия"));
    resultPanel = radspage::endFindings(this, findings);
    calculate();
}

void PiradsInteractivePage::calculate()
{
    const QString none = noVerdictText();
    const int zone = radspage::chosen(zoneGroup);
    PiradsInput in;
    in.zone = zone == 1 ? ProstateZone::Transition : ProstateZone::Peripheral;
    in.dwiLevel = radspage::chosen(dwiGroup) + 1;
    in.t2Level = radspage::chosen(t2Group) + 1;
    const int dce = radspage::chosen(dceGroup);
    in.dce = dce < 0 ? DceFinding::NotDone : static_cast<DceFinding>(dce);
    in.sizeCm = radspage::sizeValue(sizeBox);
    in.extraprostatic = extraprostaticCheck->isChecked();
    const PiradsResult r = zone < 0 ? PiradsResult{0, 0, 0, none, none, QString()} : assessPirads(in);

    QString text;
    if (r.category == 0 && !r.sizeDecides) {
        text = QStringLiteral("🔬 PI-RADS v2.1: %1\n• Выберите зону и признаки на ДВИ (для переходной зоны — и на "
                              "T2ВИ); для выраженного очага укажите размер или экстрапростатическое "
                              "распространение.\n• 👉 %1")
                   .arg(none);
    } else {
        const QString size =
            std::isnan(in.sizeCm) ? none : calculators::fixed(in.sizeCm, 1) + QStringLiteral(" см");
        text = QStringLiteral("🔬 PI-RADS v2.1: %1\n• %2\n• Размер очага: %3; экстрапростатическое "
                              "распространение: %4\n• 👉 %5")
                   .arg(r.categoryText, r.rule, size,
                        in.extraprostatic ? QStringLiteral("есть") : QStringLiteral("нет"), r.recommendation);
    }
    text += QStringLiteral("\n\nℹ️ PI-RADS v2.1, ACR/ESUR (Turkbey et al., Eur Urol 2019;76:340–351).");
    resultPanel->setResultText(text);
}
