/*
 * Builds the abdominal calculator forms and turns their inputs into report texts. Each constructor
 * creates its input widgets, hands the layout to finishPage() and keeps the returned panel; the
 * matching calculate() reads the widgets afresh, calls radiocalc for the numbers and writes one
 * complete text to that panel. Pages share no state with each other. Where a quantity cannot be
 * computed, the text of radiocalc::noVerdictText() takes the place of a verdict, and the fat
 * fraction page also compares against it to detect that case.
 */
#include "calculators/AbdominalPages.h"

#include "calc/RadioCalcAbdomen.h"
#include "calc/RadioCalcAorta.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

using calculators::fixed;
using calculators::makeSpinBox;
using calculators::startPage;

namespace {

// A combo whose three items carry 1, 2 and 3 points.
QComboBox* pointsCombo(QWidget* page, const QStringList& items)
{
    auto* combo = new QComboBox(page);
    // Points follow from position alone, so callers must list the mildest option first; the
    // wording of an item has no influence on its score.
    for (int i = 0; i < items.size(); ++i)
        combo->addItem(items.at(i), i + 1);
    return combo;
}

// The item data is a bool, read back with currentData().toBool(). The first item means false and
// is the initial selection, so swapping the two labels at a call site would invert the meaning of
// the flag.
QComboBox* flagCombo(QWidget* page, const QString& first, const QString& second)
{
    auto* combo = new QComboBox(page);
    combo->addItem(first, false);
    combo->addItem(second, true);
    return combo;
}

} // namespace

// ---------------------------------------------------------------------------------------------

LiverVolumePage::LiverVolumePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Объём печени</b><br>Три взаимно перпендикулярных размера на КТ/МРТ — "
                                                  "краниокаудальный, передне-задний, поперечный."));
    auto* form = new QFormLayout;
    // With 150, 120 and 200 mm the formula printed in the report gives 15 × 12 × 20 × 0.31 = 1116
    // cm³, which takes the first normal text.
    length = makeSpinBox(1, 400, 150, " мм");
    depth = makeSpinBox(1, 400, 120, " мм");
    transverse = makeSpinBox(1, 400, 200, " мм");
    form->addRow(QStringLiteral("L (краниокаудальный):"), length);
    form->addRow(QStringLiteral("D (передне-задний):"), depth);
    form->addRow(QStringLiteral("T (поперечный):"), transverse);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void LiverVolumePage::calculate()
{
    // Millimetres are passed as entered, whereas SpleenPage converts to centimetres before its
    // call; the two radiocalc functions expect different units.
    const double volume = radiocalc::calculateLiverVolume(length->value(), depth->value(), transverse->value());
    // A small liver is not flagged: below 1200 cm³ the first text stands. No volume, no verdict. The class
    // follows the whole number printed beside it, so "1800" never reads as hepatomegaly.
    const double shown = std::round(volume);
    // Written as !(volume > 0) so that NaN is caught as well as zero and negative values. The
    // order of the tests matters, as each later branch relies on the earlier ones having failed. A
    // volume of 1800.4 is shown as 1800 and is normal; 1800.5 rounds to 1801 and counts as
    // enlarged.
    const QString verdict = !(volume > 0)   ? radiocalc::noVerdictText()
                            : shown < 1200  ? QStringLiteral("✅ В пределах нормы (взрослые: ~1200–1800 см³)")
                            : shown <= 1800 ? QStringLiteral("✅ Норма (~1200–1800 см³)")
                                             : QStringLiteral("⚠️ Увеличена (гепатомегалия) — сопоставить с клиникой");
    // The volume is printed with no decimals, which is the whole number the verdict was chosen by.
    // Changing the precision here means changing the rounding above too.
    result->setResultText(QStringLiteral("🫘 Объём печени:\n• L: %1 мм  D: %2 мм  T: %3 мм\n• 👉 Объём = %4 см³\n• %5\n\n"
                                         "ℹ️ Формула: V = L × D × T × 0.31 (см³)")
                              .arg(fixed(length->value(), 1), fixed(depth->value(), 1), fixed(transverse->value(), 1),
                                   fixed(volume, 0), verdict));
}

// ---------------------------------------------------------------------------------------------

SpleenPage::SpleenPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Селезёнка — индекс, объём, масса</b><br>Три размера на КТ/МРТ/УЗИ — "
                                                  "длина, ширина (толщина), высота."));
    auto* form = new QFormLayout;
    length = makeSpinBox(10, 300, 110, " мм");
    depth = makeSpinBox(10, 300, 50, " мм");
    height = makeSpinBox(10, 300, 80, " мм");
    form->addRow(QStringLiteral("L (длина):"), length);
    form->addRow(QStringLiteral("D (толщина):"), depth);
    form->addRow(QStringLiteral("H (высота):"), height);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void SpleenPage::calculate()
{
    // Division by 10 turns millimetres into centimetres, so that the product comes out in cm³.
    // Inputs of 110, 50 and 80 mm give 11 × 5 × 8 = 440, below the limit of 480; raising the
    // height to 90 mm gives 495 and the splenomegaly text.
    const radiocalc::SpleenResult r =
        radiocalc::calculateSpleen(length->value() / 10.0, depth->value() / 10.0, height->value() / 10.0);
    // The verdict rests on the index, the plain product of the three sizes, and not on the volume
    // or mass printed after it. The negated comparison also sends NaN to the no-verdict text.
    const QString verdict = !(r.splenicIndex > 0)  ? radiocalc::noVerdictText()
                            : r.splenicIndex < 480 ? QStringLiteral("✅ Норма (индекс <480 см³)")
                                                   : QStringLiteral("⚠️ Спленомегалия (индекс ≥480 см³)");
    result->setResultText(QStringLiteral("🩸 Селезёнка:\n• L: %1 мм  D: %2 мм  H: %3 мм\n• Индекс селезёнки (L×D×H): %4 см³\n"
                                         "• 👉 Объём: %5 см³\n• Расчётная масса: %6 г\n• %7")
                              .arg(fixed(length->value(), 0), fixed(depth->value(), 0), fixed(height->value(), 0),
                                   fixed(r.splenicIndex, 0), fixed(r.volumeMl, 0), fixed(r.massG, 0), verdict));
}

// ---------------------------------------------------------------------------------------------

AdrenalWashoutPage::AdrenalWashoutPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Вымывание контраста надпочечников</b><br>Дифференциальная диагностика "
                                                  "аденомы vs не-аденомы по трёхфазной КТ. Абсолютное вымывание ≥60% или "
                                                  "относительное ≥40% — характерно для аденомы."));
    auto* form = new QFormLayout;
    // The lower limit is negative because tissue containing fat can measure below 0 HU.
    native = makeSpinBox(-100, 300, 15, " HU");
    venous = makeSpinBox(-100, 300, 90, " HU");
    delayed = makeSpinBox(-100, 300, 35, " HU");
    form->addRow(QStringLiteral("Нативная фаза:"), native);
    form->addRow(QStringLiteral("Венозная фаза (60–70 с):"), venous);
    form->addRow(QStringLiteral("Отсроченная фаза (15 мин):"), delayed);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void AdrenalWashoutPage::calculate()
{
    // Unenhanced <= 10 HU is a lipid-rich adenoma whatever the washout (ACR white paper, JACR
    // 2017;14:1038-1044), read on the density as printed.
    const QString lipidNote = fixed(native->value(), 0).toDouble() <= 10.0
                                  ? QStringLiteral("\n• 👉 Нативная плотность ≤ 10 HU — богатая липидами аденома "
                                                   "(вымывание для диагноза не требуется)")
                                  : QString();
    // Washout compares the loss of contrast with the earlier uptake, so without a rise from native
    // to venous the absolute formula would divide by zero or by a negative number. Equal values
    // are refused too. The lipid note is still appended, since it depends on the native density
    // alone.
    if (native->value() >= venous->value()) {
        result->setResultText(QStringLiteral("⚠️ Венозная фаза (%1 HU) должна быть выше нативной (%2 HU) — проверьте значения.")
                                  .arg(fixed(venous->value(), 0), fixed(native->value(), 0)) +
                              lipidNote);
        return;
    }
    // By the usual definitions, 15, 90 and 35 HU give an absolute washout of (90 − 35) / (90 − 15)
    // = 73.3% and a relative one of (90 − 35) / 90 = 61.1%.
    const radiocalc::AdrenalWashoutResult r =
        radiocalc::calculateAdrenalWashout(native->value(), venous->value(), delayed->value());
    // A venous phase of 0 HU leaves the relative washout uncomputed.
    const bool relativeComputed = std::fabs(venous->value()) > 1e-6;
    // The percent sign is attached here and not in the template, so that the dash stands alone.
    // The absolute value needs no such case and has its sign in the template, as "%4%".
    const QString relative = relativeComputed ? fixed(r.relativeWashoutPercent, 1) + QLatin1Char('%') : QStringLiteral("—");
    // All eight values go into one arg() call, so text inserted for one placeholder is not
    // searched for the next. The lipid note brings its own leading line break, and an empty note
    // leaves no blank gap.
    result->setResultText(QStringLiteral("🔬 Вымывание контраста надпочечников:\n• Нативная: %1 HU  Венозная: %2 HU  "
                                         "Отсроченная: %3 HU\n• 👉 Абсолютное вымывание (APW): %4% → %5\n"
                                         "• 👉 Относительное вымывание (RPW): %6 → %7%8\n\n"
                                         "ℹ️ Абсолютное вымывание ≥60% или относительное ≥40% — характерно для аденомы\n"
                                         "ℹ️ Абсолютное вымывание применимо только если нативная фаза выполнена")
                              .arg(fixed(native->value(), 0), fixed(venous->value(), 0), fixed(delayed->value(), 0),
                                   fixed(r.absoluteWashoutPercent, 1), r.absoluteVerdict, relative, r.relativeVerdict,
                                   lipidNote));
}

// ---------------------------------------------------------------------------------------------

AaaPage::AaaPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Аневризма брюшной аорты (АБА)</b><br>Максимальный поперечный диаметр "
                                                  "(наружный контур-наружный контур) по КТ/УЗИ. Пороги наблюдения/операции — "
                                                  "консенсус SVS/ESVS."));
    auto* form = new QFormLayout;
    // Entered in centimetres, unlike the organ sizes on the liver and spleen pages, and handed on
    // without conversion.
    diameter = makeSpinBox(1, 15, 4, " см");
    sex = flagCombo(this, QStringLiteral("Мужской"), QStringLiteral("Женский"));
    form->addRow(QStringLiteral("Максимальный диаметр аорты:"), diameter);
    form->addRow(QStringLiteral("Пол:"), sex);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void AaaPage::calculate()
{
    // The flag is true for "Женский", the second item of the combo. The verdict text, including
    // any difference between the sexes, comes entirely from interpretAaa().
    const QString verdict = radiocalc::interpretAaa(diameter->value(), sex->currentData().toBool());
    result->setResultText(QStringLiteral("🩸 Аневризма брюшной аорты:\n• Диаметр: %1 см (%2)\n• %3\n\n"
                                         "ℹ️ Также показание к операции — рост >1 см/год или симптоматика, независимо от "
                                         "диаметра.\nℹ️ Society for Vascular Surgery / European Society for Vascular "
                                         "Surgery, консенсус")
                              .arg(fixed(diameter->value(), 1), sex->currentText(), verdict));
}

// ---------------------------------------------------------------------------------------------

ChildPughPage::ChildPughPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Шкала Child-Pugh (тяжесть цирроза печени)</b><br>Актуально для "
                                                  "планирования интервенционных вмешательств (ТАХЭ, РЧА и т.п.) — класс C "
                                                  "обычно считается противопоказанием к агрессивным вмешательствам."));
    auto* form = new QFormLayout;
    // Each of the five combos starts on its 1-point item, so an untouched form totals 5 and the
    // highest possible total is 15.
    bilirubin = pointsCombo(this, {QStringLiteral("< 2 мг/дл (< 34 мкмоль/л) — 1 балл"),
                                   QStringLiteral("2–3 мг/дл (34–51 мкмоль/л) — 2 балла"),
                                   QStringLiteral("> 3 мг/дл (> 51 мкмоль/л) — 3 балла")});
    // Albumin falls as the disease worsens, so the ranges run downwards here while the points
    // still rise with position.
    albumin = pointsCombo(this, {QStringLiteral("> 3.5 г/дл — 1 балл"), QStringLiteral("2.8–3.5 г/дл — 2 балла"),
                                 QStringLiteral("< 2.8 г/дл — 3 балла")});
    inr = pointsCombo(this, {QStringLiteral("< 1.7 — 1 балл"), QStringLiteral("1.7–2.3 — 2 балла"),
                             QStringLiteral("> 2.3 — 3 балла")});
    ascites = pointsCombo(this, {QStringLiteral("Нет — 1 балл"),
                                 QStringLiteral("Незначительный (контролируется диуретиками) — 2 балла"),
                                 QStringLiteral("Умеренный/выраженный (плохо контролируется) — 3 балла")});
    encephalopathy = pointsCombo(this, {QStringLiteral("Нет — 1 балл"), QStringLiteral("Степень I–II — 2 балла"),
                                        QStringLiteral("Степень III–IV — 3 балла")});
    form->addRow(QStringLiteral("Билирубин:"), bilirubin);
    form->addRow(QStringLiteral("Альбумин:"), albumin);
    form->addRow(QStringLiteral("МНО:"), inr);
    form->addRow(QStringLiteral("Асцит:"), ascites);
    form->addRow(QStringLiteral("Печёночная энцефалопатия:"), encephalopathy);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void ChildPughPage::calculate()
{
    // Five plain ints are passed, so the compiler cannot notice a swapped pair; keep the order
    // bilirubin, albumin, INR, ascites, encephalopathy. Choices worth 2, 1, 1, 2 and 1 points add
    // up to 7.
    const radiocalc::ChildPughResult r = radiocalc::calculateChildPugh(
        bilirubin->currentData().toInt(), albumin->currentData().toInt(), inr->currentData().toInt(),
        ascites->currentData().toInt(), encephalopathy->currentData().toInt());
    result->setResultText(QStringLiteral("🫘 Шкала Child-Pugh:\n• 👉 Сумма баллов: %1\n• 👉 Класс: %2\n• %3")
                              .arg(QString::number(r.score), r.childClass, r.survival));
}

// ---------------------------------------------------------------------------------------------

LiverSteatosisPage::LiverSteatosisPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Стеатоз печени по КТ</b><br>Средняя плотность по ROI (инструмент «ROI "
                                                  "(HU)») в правой доле печени (сегменты VI–VII, вне сосудов, ROI ≥1 см²) и в "
                                                  "селезёнке на том же срезе. Пороги разработаны для нативной КТ."));
    auto* form = new QFormLayout;
    liver = makeSpinBox(-200, 300, 55, " HU");
    spleen = makeSpinBox(-200, 300, 50, " HU");
    // The second item sets the flag to true, meaning a contrast-enhanced scan. It has to reach the
    // interpretation because the thresholds named on this page are meant for unenhanced CT.
    phase = flagCombo(this, QStringLiteral("Нативная КТ"), QStringLiteral("С контрастом (портальная фаза)"));
    form->addRow(QStringLiteral("Печень (среднее):"), liver);
    form->addRow(QStringLiteral("Селезёнка (среднее):"), spleen);
    form->addRow(QStringLiteral("Фаза:"), phase);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void LiverSteatosisPage::calculate()
{
    const radiocalc::LiverSteatosisResult r =
        radiocalc::interpretLiverSteatosis(liver->value(), spleen->value(), phase->currentData().toBool());
    // Every criterion line ends with its own line break, and so does the replacement for an empty
    // list. The template relies on this: "%6" is followed directly by the next bullet.
    QString criteria;
    for (const QString& c : r.criteria)
        criteria += QStringLiteral("  – %1\n").arg(c);
    if (criteria.isEmpty())
        criteria = QStringLiteral("  – нет\n");
    // A ratio of zero or less says nothing about fat, so a dash is shown, as with a liver of −10
    // HU against a spleen of 50 HU. For 55 and 50 HU the ratio is 1.10 and the difference 5 HU.
    const QString ratio = r.liverToSpleenRatio > 0 ? fixed(r.liverToSpleenRatio, 2) : QStringLiteral("—");
    // One multi-argument arg: text inside the criteria is never taken for a placeholder.
    result->setResultText(QStringLiteral("🫘 Стеатоз печени (%1):\n• Печень: %2 HU  Селезёнка: %3 HU\n• Печень − селезёнка: "
                                         "%4 HU\n• Печень / селезёнка: %5\n• Выполненные критерии:\n%6• 👉 %7\n\n"
                                         "ℹ️ Нативная КТ: печень ≤ 40 HU — специфично для ≥30% жира; печень − селезёнка "
                                         "< −10 HU и печень/селезёнка < 1.0 — признаки стеатоза.\n"
                                         "ℹ️ Для количественной оценки жира — МРТ PDFF или эластография/CAP.")
                              .arg(phase->currentText(), fixed(liver->value(), 0), fixed(spleen->value(), 0),
                                   fixed(r.liverMinusSpleenHu, 0), ratio, criteria, r.verdict));
}

// ---------------------------------------------------------------------------------------------

LiverFatFractionPage::LiverFatFractionPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Жировая фракция печени по МРТ</b><br>Средний сигнал по ROI в правой "
                                                  "доле печени (сегменты VI–VII, вне сосудов) на <i>in-phase</i> и "
                                                  "<i>opposed-phase</i> изображениях одного уровня (двухточечный Dixon), либо "
                                                  "значение с готовой карты PDFF, если её строит аппарат."));
    auto* form = new QFormLayout;
    method = new QComboBox(this);
    // The items carry no data; updateInputs() and calculate() go by index, 0 for Dixon and 1 for
    // the PDFF map, so the order of these two calls is part of the logic.
    method->addItem(QStringLiteral("In/opposed-phase (Dixon)"));
    method->addItem(QStringLiteral("Карта PDFF (%)"));
    // Zero is allowed as a signal although it leaves the Dixon formula without a denominator;
    // calculate() handles that case through the no-verdict text.
    inPhase = makeSpinBox(0, 100000, 400, "");
    opposedPhase = makeSpinBox(0, 100000, 360, "");
    pdff = makeSpinBox(0, 100, 5, " %");
    form->addRow(QStringLiteral("Метод:"), method);
    form->addRow(QStringLiteral("Сигнал in-phase:"), inPhase);
    form->addRow(QStringLiteral("Сигнал opposed-phase:"), opposedPhase);
    form->addRow(QStringLiteral("PDFF:"), pdff);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
    connect(method, &QComboBox::currentIndexChanged, this, &LiverFatFractionPage::updateInputs);
    // The combo was filled before the connection existed, so the initial enabled state has to be
    // set by hand.
    updateInputs();
}

// Only enables or disables fields; it neither clears values nor recomputes. A disabled field keeps
// its number, which is back in use when its method is selected again.
void LiverFatFractionPage::updateInputs()
{
    const bool dixon = method->currentIndex() == 0;
    inPhase->setEnabled(dixon);
    opposedPhase->setEnabled(dixon);
    // Tested against index 1 and not as the opposite of dixon, so that a combo without a selection
    // disables all three inputs.
    pdff->setEnabled(method->currentIndex() == 1);
}

void LiverFatFractionPage::calculate()
{
    const bool dixon = method->currentIndex() == 0;
    // Only the inputs of the selected method enter the result. For signals of 400 and 360 the
    // Dixon formula gives (400 − 360) / 800 = 5.0%, below the 6.4% limit of S0; an opposed-phase
    // signal of 300 gives 12.5%, within S1.
    const double value =
        dixon ? radiocalc::calculateDixonFatFraction(inPhase->value(), opposedPhase->value()) : pdff->value();
    // The grade is computed before the value is formatted because its text also tells whether
    // there is a fraction at all. That test is a plain string comparison, so the interpretation
    // must return noVerdictText() unaltered.
    const radiocalc::ScoreResult grade = radiocalc::interpretLiverFatFraction(value);
    // No fraction (a zero in-phase signal): a dash, not "0.0%".
    const QString shown = grade.text == radiocalc::noVerdictText() ? grade.text : fixed(value, 1) + QLatin1Char('%');
    // The report is assembled in pieces since the warning and the formula note apply to Dixon
    // alone. With 360 in-phase and 400 opposed-phase the formula would give −40 / 720, about
    // −5.6%, which is the case the warning below explains.
    QString text = QStringLiteral("🫘 Жировая фракция печени: %1\n• 👉 %2\n").arg(shown, grade.text);
    // Opposed-phase brighter than in-phase is not fat: the echo read later (in-phase) has lost signal
    // to T2* (iron), or the two series are swapped. The clamped 0 % must not pass unremarked.
    if (dixon && grade.text != radiocalc::noVerdictText() && opposedPhase->value() > inPhase->value())
        text += QStringLiteral("⚠️ Сигнал opposed-phase выше in-phase: так бывает при перегрузке железом (T2*) или "
                               "перепутанных сериях — жир этим методом не оценить, нужна МРТ PDFF с коррекцией T2*\n");
    text += QLatin1Char('\n');
    if (dixon)
        text += QStringLiteral("ℹ️ FF = (SI_in − SI_opp) / (2·SI_in). Двухточечный Dixon не различает фракции выше 50% и не "
                               "учитывает T2*-распад: при перегрузке железом сигнал opposed-phase падает иначе, оценка "
                               "становится неточной.\n");
    // Added for both methods, because the Dixon estimate and the PDFF map value are graded by the
    // same call.
    text += QStringLiteral("ℹ️ Пороги MRI-PDFF: S0 < 6.4%, S1 6.4–17.4%, S2 17.4–22.1%, S3 ≥ 22.1% (Radiology 2013;267:"
                           "422–431).");
    result->setResultText(text);
}
