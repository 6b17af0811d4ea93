#include "calculators/CardiacPages.h"

#include "calc/CardiacCalc.h"
#include "calc/RadioCalcCommon.h"
#include "calculators/CalculatorPageKit.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

#include <cmath>

using calculators::fixed;
using calculators::makeSpinBox;
using calculators::startPage;

namespace {

// A value with its unit, or «—» when the inputs gave none.
QString valueOr(double v, int decimals, const QString& unit)
{
    return radiocalc::isPositiveMeasurement(v) ? fixed(v, decimals) + unit : radiocalc::noVerdictText();
}

} // namespace

LvAreaLengthPage::LvAreaLengthPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>ФВ ЛЖ — метод «площадь-длина»</b><br>Объём ЛЖ по площади полости и длине ЛЖ в "
                             "апикальных 4- и 2-камерной проекциях (эллипсоид вращения, ASE/EACVI 2015): "
                             "V = 0.85 × A4К × A2К / L, L — меньшая из двух длин; без 2-камерной проекции (площадь и "
                             "длина 0) — V = 0.85 × A4К² / L4К. Метод дисков (Simpson) по стеку короткой оси — в окне "
                             "«Кардио-МРТ (SAX)»."));
    auto* form = new QFormLayout;
    const auto phaseRows = [form](Phase& phase, const char* name, double a4, double l4, double a2, double l2) {
        phase.area4 = makeSpinBox(0, 200, a4, " см²");
        phase.length4 = makeSpinBox(0, 20, l4, " см");
        phase.area2 = makeSpinBox(0, 200, a2, " см²");
        phase.length2 = makeSpinBox(0, 20, l2, " см");
        const QString n = QString::fromUtf8(name);
        form->addRow(QStringLiteral("%1 — площадь полости, 4К:").arg(n), phase.area4);
        form->addRow(QStringLiteral("%1 — длина ЛЖ, 4К:").arg(n), phase.length4);
        form->addRow(QStringLiteral("%1 — площадь полости, 2К:").arg(n), phase.area2);
        form->addRow(QStringLiteral("%1 — длина ЛЖ, 2К:").arg(n), phase.length2);
    };
    phaseRows(diastole, "Диастола (КД)", 40, 9, 36, 8.5);
    phaseRows(systole, "Систола (КС)", 20, 7, 18, 7.5);
    sex = new QComboBox(this);
    sex->addItems({QStringLiteral("не указан"), QStringLiteral("мужской"), QStringLiteral("женский")});
    form->addRow(QStringLiteral("Пол (норма ФВ ЛЖ у мужчин и женщин разная):"), sex);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void LvAreaLengthPage::calculate()
{
    const auto volume = [](const Phase& p) {
        return radiocalc::cardiacComputeAreaLengthVolumeMl(p.area4->value(), p.length4->value(), p.area2->value(),
                                                      p.length2->value());
    };
    const auto singlePlane = [](const Phase& p) { return p.area2->value() == 0.0 && p.length2->value() == 0.0; };
    const auto echo = [&singlePlane](const Phase& p) {
        const QString four = QStringLiteral("4К %1 см², L %2 см").arg(fixed(p.area4->value(), 1), fixed(p.length4->value(), 1));
        if (singlePlane(p))
            return four + QStringLiteral("; 2К не введена (по одной 4К)");
        return four + QStringLiteral("; 2К %1 см², L %2 см").arg(fixed(p.area2->value(), 1), fixed(p.length2->value(), 1));
    };
    const double edv = volume(diastole);
    const double esv = volume(systole);
    const double ef = radiocalc::cardiacComputeEfPercent(edv, esv);
    const radiocalc::CardiacSex sexOfPatient = sex->currentIndex() == 1   ? radiocalc::CardiacSex::Male
                                               : sex->currentIndex() == 2 ? radiocalc::CardiacSex::Female
                                                                          : radiocalc::CardiacSex::Unknown;
    // An ESV above the EDV gives an EF below 0: no measurement, no verdict.
    const bool efValid = radiocalc::isWithin(ef, 0, 100);
    const bool bothVolumes = std::isfinite(edv) && std::isfinite(esv);
    const QString sv = bothVolumes && efValid ? fixed(edv - esv, 1) + QStringLiteral(" мл") : radiocalc::noVerdictText();
    // The end-systolic cavity is the smaller one (stroke volume = EDV − ESV ≥ 0): a larger ESV is
    // a slip in the typed areas or lengths, and the reader is told so rather than shown a bare «—».
    const QString verdict = bothVolumes && esv > edv ? QStringLiteral("⚠️ КСО больше КДО — проверьте площади и длины")
                                                     : radiocalc::cardiacInterpretLvef(ef, sexOfPatient);
    // Lang 2015 computes both volumes by the same (biplane) method; an EF from a biplane EDV and a
    // single-plane ESV mixes two geometric models.
    QString mixed;
    if (bothVolumes && singlePlane(diastole) != singlePlane(systole))
        mixed = QStringLiteral("• ⚠️ Фазы измерены по-разному: КД — %1, КС — %2; ФВ ориентировочная\n")
                    .arg(singlePlane(diastole) ? QStringLiteral("по одной 4К") : QStringLiteral("по 4К и 2К"),
                         singlePlane(systole) ? QStringLiteral("по одной 4К") : QStringLiteral("по 4К и 2К"));
    result->setResultText(
        QStringLiteral("🫀 ФВ ЛЖ (площадь-длина):\n• КД: %1\n• КС: %2\n• КДО = %3  КСО = %4  УО = %5\n• 👉 ФВ ЛЖ = %6\n"
                       "• %7\n%8\nℹ️ V = 8/(3π) × A4К × A2К / L ≈ 0.85 × A4К × A2К / L, L — меньшая из двух длин "
                       "(Lang R.M. et al., J Am Soc Echocardiogr 2015;28:1–39); норма ФВ ЛЖ там же: мужчины 52–72%, женщины 54–74%.")
            .arg(echo(diastole), echo(systole), valueOr(edv, 1, QStringLiteral(" мл")), valueOr(esv, 1, QStringLiteral(" мл")),
                 sv, efValid ? fixed(ef, 1) + QStringLiteral("%") : radiocalc::noVerdictText(), verdict, mixed));
}

// ---------------------------------------------------------------------------------------------

BodySurfaceAreaPage::BodySurfaceAreaPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>Площадь поверхности тела (BSA)</b><br>По росту и весу, двумя формулами рядом: Mosteller "
                             "— √(рост × вес / 3600) и DuBois — 0.007184 × рост^0.725 × вес^0.425. На BSA делят объёмы "
                             "и массу сердца (индексы)."));
    auto* form = new QFormLayout;
    height = makeSpinBox(0, 250, 170, " см");
    weight = makeSpinBox(0, 300, 70, " кг");
    form->addRow(QStringLiteral("Рост:"), height);
    form->addRow(QStringLiteral("Вес:"), weight);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void BodySurfaceAreaPage::calculate()
{
    const QString unit = QStringLiteral(" м²");
    result->setResultText(
        QStringLiteral("🧍 Площадь поверхности тела:\n• Рост: %1 см  Вес: %2 кг\n• 👉 BSA (Mosteller) = %3\n"
                       "• BSA (DuBois) = %4\n\nℹ️ Mosteller R.D., N Engl J Med 1987;317:1098; DuBois D., DuBois E.F., "
                       "Arch Intern Med 1916;17:863.\nℹ️ Окно «Кардио-МРТ (SAX)» индексирует по DuBois.")
            .arg(fixed(height->value(), 1), fixed(weight->value(), 1),
                 valueOr(radiocalc::cardiacComputeBsaMosteller(height->value(), weight->value()), 2, unit),
                 valueOr(radiocalc::cardiacComputeBsaDuBois(height->value(), weight->value()), 2, unit)));
}
