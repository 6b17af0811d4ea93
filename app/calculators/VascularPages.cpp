/*
 * Builds two calculator forms and turns their inputs into a Russian text report. Each constructor
 * frames its rows between startPage() and finishPage(), the latter supplying the result panel;
 * calculate() then reads the widgets afresh, passes plain numbers to radiocalc and formats the
 * answer. Grading and index arithmetic belong to radiocalc, while ranges, units, the not-measured
 * case and the wording are settled here.
 */
#include "calculators/VascularPages.h"

#include "calc/CardiacCalc.h"
#include "calc/RadioCalcAorta.h"
#include "calc/RadioCalcNeuro.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QVBoxLayout>

using calculators::fixed;
using calculators::makeSpinBox;

CarotidDopplerPage::CarotidDopplerPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = calculators::startPage(
        this, QStringLiteral("<b>Стеноз ВСА по допплерографии (консенсус SRU)</b><br>Основные параметры — пиковая "
                             "систолическая скорость (ПСС) в ВСА и оценка бляшки в В-режиме и ЦДК; КДС ВСА и "
                             "отношение ПСС ВСА/ОСА — дополнительные. Ноль — не измерено."));
    auto* form = new QFormLayout;
    // The range starts at zero because zero stands for "not measured"; only the ICA peak velocity
    // starts with a real value, 100, while the other two start as unmeasured.
    icaPsv = makeSpinBox(0, 1000, 100, " см/с");
    icaEdv = makeSpinBox(0, 1000, 0, " см/с");
    ccaPsv = makeSpinBox(0, 1000, 0, " см/с");
    // Velocities are whole cm/s, which matches the zero decimals used when the report prints them.
    for (LenientDoubleSpinBox* box : {icaPsv, icaEdv, ccaPsv}) {
        box->setDecimals(0);
        box->setSingleStep(1);
    }
    plaque = new QComboBox(this);
    const struct {
        const char* text;
        radiocalc::CarotidPlaque value;
    } items[] = {
        {"Бляшки и утолщения интимы нет", radiocalc::CarotidPlaque::None},
        {"Бляшка или утолщение интимы, сужение <50%", radiocalc::CarotidPlaque::BelowHalf},
        {"Бляшка, сужение просвета ≥50%", radiocalc::CarotidPlaque::HalfOrMore},
        {"Резко суженный просвет при ЦДК (субокклюзия)", radiocalc::CarotidPlaque::NearOcclusion},
        {"Просвет не определяется, кровотока нет", radiocalc::CarotidPlaque::NoLumen},
    };
    // The enum value travels as item data, so rows can be reordered or reworded without changing
    // what calculate() passes on.
    for (const auto& item : items)
        plaque->addItem(QString::fromUtf8(item.text), int(item.value));
    form->addRow(QStringLiteral("ПСС ВСА:"), icaPsv);
    form->addRow(QStringLiteral("КДС ВСА:"), icaEdv);
    form->addRow(QStringLiteral("ПСС ОСА:"), ccaPsv);
    form->addRow(QStringLiteral("Бляшка / просвет:"), plaque);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void CarotidDopplerPage::calculate()
{
    radiocalc::CarotidDopplerInput in;
    in.icaPsv = icaPsv->value();
    in.icaEdv = icaEdv->value();
    in.ccaPsv = ccaPsv->value();
    // Reverses the int stored with the row; a row added without data would read back as 0,
    // whatever its text says.
    in.plaque = radiocalc::CarotidPlaque(plaque->currentData().toInt());
    const radiocalc::CarotidDopplerResult r = radiocalc::gradeCarotidDoppler(in);
    // Affects the report only: 0 prints as not measured and 100 as "100 см/с", while the grading
    // receives the raw zero and has to treat it as missing itself.
    const auto velocity = [](double v) {
        return v > 0 ? QStringLiteral("%1 см/с").arg(fixed(v, 0)) : QStringLiteral("не измерена");
    };
    QString notes;
    // Each note ends with its own line break, so the template leaves one blank line before the
    // reference block whether there are notes or none.
    for (const QString& note : r.notes)
        notes += QStringLiteral("• %1\n").arg(note);
    // The thresholds quoted here are fixed text, so a change of limits in radiocalc must be
    // repeated by hand. All values go into a single arg() call, which substitutes in one pass;
    // chained calls would rescan inserted text, and the plaque wording itself contains percent
    // signs.
    result->setResultText(QStringLiteral("🩺 Допплерография ВСА:\n• ПСС ВСА: %1 · КДС ВСА: %2 · ПСС ОСА: %3\n"
                                         "• Бляшка / просвет: %4\n• 👉 %5\n%6\n"
                                         "ℹ️ ПСС ВСА <125 см/с — норма (без бляшки) или <50%; 125–230 — 50–69%; >230 — "
                                         "≥70%\nℹ️ Дополнительно: ВСА/ОСА <2.0 / 2.0–4.0 / >4.0; КДС <40 / 40–100 / >100 "
                                         "см/с\nℹ️ Консенсус SRU (Radiology, 2003;229:340–346)")
                              .arg(velocity(in.icaPsv), velocity(in.icaEdv), velocity(in.ccaPsv),
                                   plaque->currentText(), r.category, notes));
}

// ---------------------------------------------------------------------------------------------

AorticIndexPage::AorticIndexPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = calculators::startPage(
        this, QStringLiteral("<b>Индексы размера аорты (ASI, AHI)</b><br>Максимальный диаметр аневризмы грудной "
                             "аорты, отнесённый к площади поверхности тела (ASI) и к росту (AHI)."));
    auto* form = new QFormLayout;
    // All three ranges start above zero, as height and the body surface area derived from height
    // and weight serve as divisors in the indexes.
    diameter = makeSpinBox(10, 150, 45, " мм");
    height = makeSpinBox(50, 250, 175, " см");
    weight = makeSpinBox(10, 300, 80, " кг");
    form->addRow(QStringLiteral("Диаметр аорты:"), diameter);
    form->addRow(QStringLiteral("Рост:"), height);
    form->addRow(QStringLiteral("Масса тела:"), weight);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void AorticIndexPage::calculate()
{
    // The BSA function takes centimetres and kilograms, whereas the indexes need the diameter in
    // centimetres and the height in metres, hence the conversions below. With the initial values,
    // 45 mm becomes 4.5 cm and 175 cm becomes 1.75 m; the BSA is about 1.96 m², giving an ASI near
    // 2.30 cm/m² and an AHI near 2.57 cm/m.
    const double bsa = radiocalc::cardiacComputeBsaDuBois(height->value(), weight->value());
    const double diameterCm = diameter->value() / 10.0;
    const radiocalc::AorticIndexResult asi = radiocalc::calculateAorticSizeIndex(diameterCm, bsa);
    const radiocalc::AorticIndexResult ahi = radiocalc::calculateAorticHeightIndex(diameterCm, height->value() / 100.0);
    // An invalid result shows the shared no-verdict text instead of a number; the risk text after
    // the arrow is inserted in both cases.
    const auto index = [](const radiocalc::AorticIndexResult& r) {
        return r.valid ? fixed(r.index, 2) : radiocalc::noVerdictText();
    };
    result->setResultText(QStringLiteral("🫀 Индексы размера аорты:\n• Диаметр: %1 мм · рост: %2 см · масса: %3 кг\n"
                                         "• ППТ (DuBois): %4 м²\n• ASI = %5 см/м² → %6\n• AHI = %7 см/м → %8\n\n"
                                         "ℹ️ ASI: Ann Thorac Surg, 2006;81:169–177; AHI: J Thorac Cardiovasc Surg, "
                                         "2018;155:1938–1950\nℹ️ При ожирении ASI занижает риск — опирайтесь на AHI")
                              .arg(fixed(diameter->value(), 1), fixed(height->value(), 1), fixed(weight->value(), 1),
                                   fixed(bsa, 2), index(asi), asi.risk, index(ahi), ahi.risk));
}
