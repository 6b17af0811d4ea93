/*
 * Builds three neuroradiology pages: signs of normal pressure hydrocephalus, intracranial stenosis
 * and the ICH score. Each constructor creates the inputs and the result panel, and each
 * calculate() gathers the inputs, calls one radiocalc function and formats its answer. The pages
 * share no data. The ICH page can also be filled from outside through setVolumeMl, which refreshes
 * a result already on screen.
 */
#include "calculators/NeuroExtraPages.h"

#include "calc/RadioCalcNeuro.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

using calculators::fixed;
using calculators::makeHeaderLabel;
using calculators::makeSpinBox;

NphPage::NphPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeHeaderLabel(
        QStringLiteral("<b>Нормотензивная гидроцефалия — лучевые признаки</b><br><b>Каллезальный угол</b> — инструментом "
                       "«Угол» на корональной реконструкции через заднюю комиссуру, перпендикулярно линии передняя–задняя "
                       "комиссура (в окне просмотра: реконструкция COR в панели). Угол между медиальными стенками боковых "
                       "желудочков.<br><b>Индекс Эванса</b> — см. калькулятор «Индекс Эванса». Нулевое значение — не "
                       "измерено."),
        this));
    auto* form = new QFormLayout;
    // The index lies between 0 and 1, so the box needs two decimals and steps of 0.01; whole steps
    // would jump from one end of the range to the other. The starting zero stands for not
    // measured, as it does for the angle below.
    evans = makeSpinBox(0, 1, 0, "");
    evans->setDecimals(2);
    evans->setSingleStep(0.01);
    callosalAngle = makeSpinBox(0, 180, 0, "°");
    callosalAngle->setDecimals(0);
    form->addRow(QStringLiteral("Индекс Эванса:"), evans);
    form->addRow(QStringLiteral("Каллезальный угол:"), callosalAngle);
    layout->addLayout(form);
    auto* box = new QGroupBox(QStringLiteral("Признаки DESH и сопутствующие"), this);
    auto* boxLayout = new QVBoxLayout(box);
    // The order of these texts is a contract with calculate(), which picks the ticks from signs by
    // position. A new sign belongs at the end, with its own line there; one inserted in the middle
    // would shift the later ticks onto the wrong fields.
    for (const QString& text : {QStringLiteral("Узкие борозды высокой выпуклости и медиальной поверхности"),
                                QStringLiteral("Расширенные сильвиевы щели"),
                                QStringLiteral("Локально расширенные борозды (над выпуклостью/медиально)"),
                                QStringLiteral("Расширенные височные рога"),
                                QStringLiteral("Перивентрикулярные изменения белого вещества")}) {
        auto* check = new QCheckBox(text, box);
        boxLayout->addWidget(check);
        signs << check;
    }
    layout->addWidget(box);
    result = calculators::finishPage(this, layout);
}

void NphPage::calculate()
{
    radiocalc::NphInput in;
    in.evansIndex = evans->value();
    in.callosalAngleDeg = callosalAngle->value();
    // Indexes 0 to 4 follow the order in which the constructor appended the ticks; at() needs all
    // five to be present.
    in.narrowHighConvexitySulci = signs.at(0)->isChecked();
    in.sylvianFissureDilation = signs.at(1)->isChecked();
    in.focallyDilatedSulci = signs.at(2)->isChecked();
    in.temporalHornDilation = signs.at(3)->isChecked();
    in.periventricularChanges = signs.at(4)->isChecked();
    const radiocalc::NphResult r = radiocalc::interpretNph(in);
    QString findings;
    // Each finding ends with its own line break, and so does the fallback below. That is why the
    // result text puts %3 directly before the DESH bullet with no break between them.
    for (const QString& f : r.findings)
        findings += QStringLiteral("  – %1\n").arg(f);
    if (findings.isEmpty())
        findings = QStringLiteral("  – нет\n");
    // The total in «%1 из %2» comes from the result rather than from a fixed number of signs, so
    // it can follow what was actually assessed. The counts are turned into strings because this
    // form of arg() takes only strings and fills all the markers in one pass.
    result->setResultText(
        QStringLiteral("🧠 Нормотензивная гидроцефалия:\n• Поддерживающих признаков: %1 из %2 оценённых\n%3• DESH: %4\n"
                       "• 👉 %5\n\nℹ️ Каллезальный угол < 90° отличает НПГ от атрофии (Eur Radiol 2008;18:2678–2683). "
                       "DESH — вентрикуломегалия + узкие борозды высокой выпуклости + расширенные сильвиевы щели (AJNR "
                       "2010;31:317–324). Диагноз ставится клинически, с тап-тестом.")
            .arg(QString::number(r.positiveSigns), QString::number(r.assessedSigns), findings,
                 r.deshPattern ? QStringLiteral("есть") : QStringLiteral("нет"), r.verdict));
}

// ---------------------------------------------------------------------------------------------

WasidPage::WasidPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeHeaderLabel(
        QStringLiteral("<b>Стеноз интракраниальной артерии — метод WASID</b><br>% стеноза = (1 − D<sub>стеноза</sub> / "
                       "D<sub>нормы</sub>) × 100, по КТА, МРА или ЦСА в проекции наименьшего просвета. Нормальный диаметр: "
                       "для средней мозговой, интракраниальной ВСА, позвоночной и основной артерий — наиболее широкий "
                       "неизвитой нормальный проксимальный сегмент; если он поражён — дистальный сегмент; если поражены "
                       "оба — дистальный сегмент питающей артерии."),
        this));
    auto* form = new QFormLayout;
    // The artery and the normal segment only label the result. Neither is passed to
    // calculateWasid, so changing them alters the heading but not the percentage.
    artery = new QComboBox(this);
    artery->addItems({QStringLiteral("Средняя мозговая (M1)"), QStringLiteral("ВСА интракраниальная"),
                      QStringLiteral("Позвоночная (V4)"), QStringLiteral("Основная"), QStringLiteral("Задняя мозговая (P1)"),
                      QStringLiteral("Передняя мозговая (A1)")});
    normalSegment = new QComboBox(this);
    normalSegment->addItems({QStringLiteral("Проксимальный нормальный сегмент"), QStringLiteral("Дистальный нормальный сегмент"),
                             QStringLiteral("Питающая артерия (дистальный сегмент)")});
    stenosisDiameter = makeSpinBox(0, 10, 1, " мм");
    normalDiameter = makeSpinBox(0, 10, 3, " мм");
    // Vessel diameters are a few millimetres, so hundredths matter: with a normal diameter of 3
    // mm, 0.1 mm at the stenosis shifts the result by about 3 percentage points.
    for (LenientDoubleSpinBox* box : {stenosisDiameter, normalDiameter}) {
        box->setDecimals(2);
        box->setSingleStep(0.01);
    }
    // Set again once two decimals are in force, so the starting values do not depend on the
    // precision the boxes were created with.
    stenosisDiameter->setValue(1.0);
    normalDiameter->setValue(3.0);
    occlusion = new QCheckBox(QStringLiteral("Окклюзия (просвет не контрастируется)"), this);
    form->addRow(QStringLiteral("Артерия:"), artery);
    form->addRow(QStringLiteral("Нормальный сегмент:"), normalSegment);
    form->addRow(QStringLiteral("Диаметр в зоне стеноза:"), stenosisDiameter);
    form->addRow(QStringLiteral("Диаметр нормального сегмента:"), normalDiameter);
    form->addRow(QString(), occlusion);
    layout->addLayout(form);
    // An occlusion has no lumen to measure, so the tick greys out both diameters. The boxes keep
    // their numbers, which come back into use when the tick is cleared. The lambda does not
    // recalculate.
    connect(occlusion, &QCheckBox::toggled, this, [this](bool ticked) {
        stenosisDiameter->setEnabled(!ticked);
        normalDiameter->setEnabled(!ticked);
    });
    result = calculators::finishPage(this, layout);
}

void WasidPage::calculate()
{
    // The diameters are passed even when occlusion is ticked, so the flag has to tell the function
    // how to treat them. Without it, the page's formula turns the starting values into (1 − 1/3) ·
    // 100 = 66.7, shown as 67%.
    const radiocalc::WasidResult r =
        radiocalc::calculateWasid(stenosisDiameter->value(), normalDiameter->value(), occlusion->isChecked());
    // The panel is overwritten with the warning, so a percentage from earlier diameters does not
    // remain beside input that gives none.
    if (!r.valid) {
        result->setResultText(QStringLiteral("⚠️ Проверьте значения: диаметр нормального сегмента должен быть больше нуля."));
        return;
    }
    // The segment name is lowercased because it follows a comma in the heading, while the list
    // shows it with a capital.
    result->setResultText(QStringLiteral("🩸 Стеноз: %1, %2\n• Степень стеноза: %3%\n• %4\n• 👉 %5\n\nℹ️ Метод WASID "
                                         "(AJNR 2000;21:643–646); исследования WASID (N Engl J Med 2005;352:1305–1316) и "
                                         "SAMMPRIS (N Engl J Med 2011;365:993–1003).")
                              .arg(artery->currentText(), normalSegment->currentText().toLower(),
                                   fixed(r.stenosisPercent, 0), r.grade, r.text));
}

// ---------------------------------------------------------------------------------------------

IchScorePage::IchScorePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = calculators::startPage(
        this, QStringLiteral("<b>Шкала ICH (Hemphill)</b><br>30-дневная летальность при спонтанном внутримозговом "
                             "кровоизлиянии. Объём — по КТ (ABC/2): рассчитанный на странице «Объём ВМГ (ABC/2)» "
                             "подставляется сюда."));
    auto* form = new QFormLayout;
    gcs = makeSpinBox(3, 15, 15, "");
    volume = makeSpinBox(0, 500, 0, " мл");
    age = makeSpinBox(0, 120, 60, " лет");
    // Coma score and age are whole numbers, so both lose their decimals. The volume is left out of
    // the loop because an ABC/2 product is rarely whole.
    for (LenientDoubleSpinBox* box : {gcs, age}) {
        box->setDecimals(0);
        box->setSingleStep(1);
    }
    intraventricular = new QCheckBox(QStringLiteral("Прорыв крови в желудочки (ВЖК)"), this);
    infratentorial = new QCheckBox(QStringLiteral("Инфратенториальное кровоизлияние"), this);
    form->addRow(QStringLiteral("Шкала комы Глазго:"), gcs);
    form->addRow(QStringLiteral("Объём гематомы:"), volume);
    form->addRow(QStringLiteral("Возраст:"), age);
    form->addRow(QString(), intraventricular);
    form->addRow(QString(), infratentorial);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

// Puts a volume worked out elsewhere into the box, whose range is 0 to 500 ml. If the panel is
// still empty only the box changes, so no score appears from a coma score and age that are still
// at their starting values.
void IchScorePage::setVolumeMl(double volumeMl)
{
    volume->setValue(volumeMl);
    // A result on screen must not keep the score of the volume it had before.
    if (!result->resultText().isEmpty())
        calculate();
}

void IchScorePage::calculate()
{
    radiocalc::IchScoreInput in;
    // The box has no decimals, so the cast to int cuts nothing off.
    in.gcs = int(gcs->value());
    in.volumeMl = volume->value();
    in.ageYears = age->value();
    in.intraventricular = intraventricular->isChecked();
    in.infratentorial = infratentorial->isChecked();
    const radiocalc::IchScoreResult r = radiocalc::calculateIchScore(in);
    const auto yesNo = [](bool v) { return v ? QStringLiteral("да") : QStringLiteral("нет"); };
    // By the scale printed here, a coma score of 8, 35 ml, blood in the ventricles, a
    // supratentorial source and an age of 70 give 1 + 1 + 1 + 0 + 0 = 3 points and a mortality of
    // 72%. When the result is not valid, the no-verdict text takes the place of the sum, so a
    // meaningless number is not shown.
    result->setResultText(
        QStringLiteral("🧠 Шкала ICH:\n• ШКГ: %1 · объём: %2 мл · возраст: %3 лет\n• ВЖК: %4 · инфратенториально: %5\n"
                       "• 👉 Сумма баллов: %6 из 6\n• 30-дневная летальность: %7\n\n"
                       "ℹ️ ШКГ 3–4 — 2 балла, 5–12 — 1; объём ≥30 мл, ВЖК, инфратенториальный источник, возраст ≥80 "
                       "лет — по 1 баллу\nℹ️ Летальность по баллам 0–5: 0, 13, 26, 72, 97, 100% (Stroke, "
                       "2001;32:891–897)")
            .arg(fixed(gcs->value(), 0), fixed(volume->value(), 1), fixed(age->value(), 0), yesNo(in.intraventricular),
                 yesNo(in.infratentorial), r.valid ? QString::number(r.score) : radiocalc::noVerdictText(),
                 r.mortality));
}
