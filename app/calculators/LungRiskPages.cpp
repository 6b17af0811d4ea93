/*
 * Builds four independent chest calculator pages and words their results. Each constructor lays
 * out the input widgets and finishes with finishPage, which returns the panel kept in result. Each
 * calculate() reads the widgets anew, passes the values to one radiocalc function and formats what
 * comes back, so the formulas and verdicts stay out of the pages. Since calculate() dereferences
 * result and the inputs, it may run only after the constructor has set them all.
 */
#include "calculators/LungRiskPages.h"

#include "calc/RadioCalcChest.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

using calculators::fixed;
using calculators::makeSpinBox;
using calculators::startPage;

namespace {

// The range must be set before the value: QSpinBox starts at 0 to 99 and clamps to the range in
// force, so a value of 100 set first would end up as 99. The box has no parent yet; it gets one
// when the form holding it joins the page's layout.
QSpinBox* integerBox(int minimum, int maximum, int value, const QString& suffix)
{
    auto* box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

} // namespace

// ---------------------------------------------------------------------------------------------

BrockPage::BrockPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Модель Brock (PanCan) — вероятность злокачественности узла лёгкого</b>"
                                                  "<br>Полная модель со спикулами, N Engl J Med 2013;369:910–919. Применяется "
                                                  "к узлам, впервые выявленным на КТ; размер — средний из длинной и короткой "
                                                  "осей."));
    auto* form = new QFormLayout;
    age = integerBox(18, 100, 62, QStringLiteral(" лет"));
    sex = new QComboBox(this);
    // calculate() takes index 1 as female, so the order of these two items must not change.
    sex->addItems({QStringLiteral("Мужской"), QStringLiteral("Женский")});
    familyHistory = new QCheckBox(QStringLiteral("Рак лёгкого у родственников"), this);
    emphysema = new QCheckBox(QStringLiteral("Эмфизема на КТ"), this);
    size = makeSpinBox(1, 30, 8, " мм");
    type = new QComboBox(this);
    // The code passed to the model is the item's data, not its position, so the entries can be
    // reordered or reworded as long as each keeps its number.
    type->addItem(QStringLiteral("Солидный"), 0);
    type->addItem(QStringLiteral("Частично солидный"), 1);
    type->addItem(QStringLiteral("Матовое стекло"), 2);
    upperLobe = new QCheckBox(QStringLiteral("Верхняя доля"), this);
    count = integerBox(1, 50, 1, QString());
    spiculation = new QCheckBox(QStringLiteral("Спикулы"), this);
    form->addRow(QStringLiteral("Возраст:"), age);
    form->addRow(QStringLiteral("Пол:"), sex);
    form->addRow(familyHistory);
    form->addRow(emphysema);
    form->addRow(QStringLiteral("Размер узла:"), size);
    form->addRow(QStringLiteral("Тип узла:"), type);
    form->addRow(upperLobe);
    form->addRow(QStringLiteral("Число узлов:"), count);
    form->addRow(spiculation);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void BrockPage::calculate()
{
    // There is no validity branch here: the spin boxes bound the age, size and count, and both
    // combo boxes start on their first item.
    radiocalc::BrockInput in;
    in.ageYears = age->value();
    in.female = sex->currentIndex() == 1;
    in.familyHistory = familyHistory->isChecked();
    in.emphysema = emphysema->isChecked();
    in.noduleSizeMm = size->value();
    in.noduleType = type->currentData().toInt();
    in.upperLobe = upperLobe->isChecked();
    in.noduleCount = count->value();
    in.spiculation = spiculation->isChecked();
    const radiocalc::ScoreResult r = radiocalc::calculateBrockModel(in);
    // r.value is printed as it comes with a percent sign added, so it must already be a
    // percentage: 3.24 gives 3.2%, while a fraction of 0.0324 would read as 0.0%.
    result->setResultText(QStringLiteral("🫁 Модель Brock: вероятность злокачественности ≈ %1%\n• 👉 %2\n\n"
                                         "ℹ️ Модель построена на скрининговых когортах курильщиков (PanCan/BCCA). Для узлов "
                                         "< 5 мм и для известного онкоанамнеза не применяется.")
                              .arg(fixed(r.value, 1), r.text));
}

// ---------------------------------------------------------------------------------------------

PneumothoraxPage::PneumothoraxPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Размер пневмоторакса</b><br>Заполните поля для нужных методов, остальные "
                                                  "оставьте нулём. Light и Collins — по прямому рентгеновскому снимку на "
                                                  "вдохе, BTS/ACCP — межплевральные расстояния."));
    // Each row carries a pointer copied at the time of the call, so the spin boxes must be created
    // before the lambda is called with them; earlier the members are still null.
    const auto group = [this, layout](const QString& title, const QList<QPair<QString, LenientDoubleSpinBox*>>& rows) {
        auto* box = new QGroupBox(title, this);
        auto* form = new QFormLayout(box);
        for (const auto& row : rows)
            form->addRow(row.first, row.second);
        layout->addWidget(box);
    };
    // All seven boxes start at zero, which on this page stands for a measurement not taken, so one
    // method can be filled in without the others.
    hemithorax = makeSpinBox(0, 40, 0, " см");
    collapsedLung = makeSpinBox(0, 40, 0, " см");
    collinsA = makeSpinBox(0, 30, 0, " см");
    collinsB = makeSpinBox(0, 30, 0, " см");
    collinsC = makeSpinBox(0, 30, 0, " см");
    btsDistance = makeSpinBox(0, 30, 0, " см");
    accpDistance = makeSpinBox(0, 30, 0, " см");
    group(QStringLiteral("Индекс Light"), {{QStringLiteral("Поперечник гемиторакса:"), hemithorax},
                                           {QStringLiteral("Поперечник спавшегося лёгкого:"), collapsedLung}});
    group(QStringLiteral("Collins (межплевральные расстояния)"),
          {{QStringLiteral("A — апикальное:"), collinsA},
           {QStringLiteral("B — латеральное, середина верхней половины:"), collinsB},
           {QStringLiteral("C — латеральное, середина нижней половины:"), collinsC}});
    group(QStringLiteral("BTS / ACCP"), {{QStringLiteral("На уровне корня лёгкого (BTS):"), btsDistance},
                                         {QStringLiteral("От купола до верхушки (ACCP):"), accpDistance}});
    result = calculators::finishPage(this, layout);
}

void PneumothoraxPage::calculate()
{
    // Seven plain numbers go in by position and the compiler cannot catch a swap: the two Light
    // diameters, Collins A, B and C, then the BTS and ACCP distances.
    const radiocalc::PneumothoraxResult r = radiocalc::calculatePneumothorax(
        hemithorax->value(), collapsedLung->value(), collinsA->value(), collinsB->value(), collinsC->value(),
        btsDistance->value(), accpDistance->value());
    QString lines;
    // A negative percentage marks a method without a result, while 0% is a real result and is
    // shown. By the formulas printed below, a hemithorax of 10 cm and a lung of 8 cm give 100·(1 −
    // 512/1000) = 48.8, shown as 49%. Collins distances of 2, 1 and 1 cm give 4.2 + 4.7·4 = 23%.
    if (r.lightPercent >= 0)
        lines += QStringLiteral("• Индекс Light: %1%\n").arg(fixed(r.lightPercent, 0));
    if (r.collinsPercent >= 0)
        lines += QStringLiteral("• Collins: %1%\n").arg(fixed(r.collinsPercent, 0));
    // The BTS and ACCP results are texts, so here an empty string marks the method without a
    // result.
    if (!r.btsText.isEmpty())
        lines += QStringLiteral("• BTS 2010: %1\n").arg(r.btsText);
    if (!r.accpText.isEmpty())
        lines += QStringLiteral("• ACCP: %1\n").arg(r.accpText);
    // Reached when none of the four methods added a line, so the heading is never left without a
    // body.
    if (lines.isEmpty())
        lines = QStringLiteral("• Не введено ни одного измерения\n");
    result->setResultText(QStringLiteral("🫁 Пневмоторакс:\n") + lines +
                          QStringLiteral("\nℹ️ Light: % = 100·(1 − DL³/DH³). Collins: % = 4.2 + 4.7·(A+B+C), см.\n"
                                         "ℹ️ Объём по прямому снимку ориентировочный; при сомнениях объём точнее оценивает КТ."));
}

// ---------------------------------------------------------------------------------------------

namespace {

// Appends one combo box per name to list, which is shared between calls, so both the order of
// names and the order of calls fix each segment's index. The item data is the segment's score, and
// the first entry scores 0, so an untouched artery counts as patent.
QGroupBox* makeSegmentGroup(const QString& title, const QStringList& names, QWidget* page, QList<QComboBox*>& list)
{
    auto* box = new QGroupBox(title, page);
    auto* form = new QFormLayout(box);
    form->setVerticalSpacing(2);
    for (const QString& name : names) {
        auto* combo = new QComboBox(box);
        combo->addItem(QStringLiteral("проходима (0)"), 0);
        combo->addItem(QStringLiteral("частичная (1)"), 1);
        combo->addItem(QStringLiteral("полная (2)"), 2);
        list << combo;
        form->addRow(name, combo);
    }
    return box;
}

} // namespace

QanadliPage::QanadliPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Индекс обструкции Qanadli (КТ-ангиография лёгочных артерий)</b><br>Для "
                                                  "каждой из 20 сегментарных артерий: частичная окклюзия — 1, полная — 2. "
                                                  "Тромб в долевой или главной артерии засчитывается всем отходящим от неё "
                                                  "сегментарным."));
    auto* row = new QHBoxLayout;
    // The right lung must be built before the left to keep the order that segments promises. Right
    // S1 to S10 take indexes 0 to 9, so left S4 sits at 10 + 3 = 13.
    row->addWidget(makeSegmentGroup(
        QStringLiteral("Правое лёгкое"),
        {QStringLiteral("S1 апикальный"), QStringLiteral("S2 задний"), QStringLiteral("S3 передний"),
         QStringLiteral("S4 латеральный (СД)"), QStringLiteral("S5 медиальный (СД)"), QStringLiteral("S6 верхушечный НД"),
         QStringLiteral("S7 медиальный базальный"), QStringLiteral("S8 передний базальный"),
         QStringLiteral("S9 латеральный базальный"), QStringLiteral("S10 задний базальный")},
        this, segments));
    row->addWidget(makeSegmentGroup(
        QStringLiteral("Левое лёгкое"),
        {QStringLiteral("S1 апикальный"), QStringLiteral("S2 задний"), QStringLiteral("S3 передний"),
         QStringLiteral("S4 верхний язычковый"), QStringLiteral("S5 нижний язычковый"), QStringLiteral("S6 верхушечный НД"),
         QStringLiteral("S7 медиальный базальный"), QStringLiteral("S8 передний базальный"),
         QStringLiteral("S9 латеральный базальный"), QStringLiteral("S10 задний базальный")},
        this, segments));
    layout->addLayout(row);
    result = calculators::finishPage(this, layout);
}

void QanadliPage::calculate()
{
    QList<int> scores;
    // The scores keep the order of segments and always number 20. With at most 2 points each the
    // maximum is 40, the figure in the text below; three complete and two partial occlusions make
    // 3·2 + 2·1 = 8 points, or 20%.
    for (QComboBox* combo : segments)
        scores << combo->currentData().toInt();
    const radiocalc::QanadliResult r = radiocalc::calculateQanadli(scores);
    result->setResultText(QStringLiteral("🫁 Индекс Qanadli: %1 из 40\n• Обструкция лёгочного русла: %2%\n• 👉 %3\n\n"
                                         "ℹ️ AJR 2001;176:1415–1420: индекс ≥ 40% связан с дисфункцией правого желудочка. "
                                         "Прогноз определяется прежде всего состоянием ПЖ — оценивайте вместе с RV/LV.")
                              .arg(QString::number(r.score), fixed(r.obstructionPercent, 0), r.text));
}

// ---------------------------------------------------------------------------------------------

HallerIndexPage::HallerIndexPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Индекс Галлера (воронкообразная деформация грудной клетки)</b><br>"
                                                  "Один аксиальный срез КТ/МРТ на уровне наибольшего западения грудины. "
                                                  "Поперечный размер — наибольшее внутреннее расстояние между рёбрами; "
                                                  "наименьший переднезадний — от задней поверхности грудины до передней "
                                                  "поверхности тела позвонка; наибольший переднезадний (необязательно, для "
                                                  "индекса коррекции) — от передней поверхности позвонка до линии через самые "
                                                  "передние точки внутренней поверхности грудной стенки."));
    auto* form = new QFormLayout;
    // The starting values already give an index: 250 / 90 = 2.78. The third box starts at zero
    // because that size is optional.
    transverse = makeSpinBox(0, 500, 250, " мм");
    minAp = makeSpinBox(0, 300, 90, " мм");
    maxAp = makeSpinBox(0, 300, 0, " мм");
    form->addRow(QStringLiteral("Поперечный внутренний размер:"), transverse);
    form->addRow(QStringLiteral("Наименьший переднезадний размер:"), minAp);
    form->addRow(QStringLiteral("Наибольший переднезадний размер:"), maxAp);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void HallerIndexPage::calculate()
{
    const radiocalc::HallerIndexResult r = radiocalc::calculateHallerIndex(transverse->value(), minAp->value(), maxAp->value());
    // Replaces whatever the panel showed, so an index from earlier values does not stay on screen
    // beside sizes that give none.
    if (!r.valid) {
        result->setResultText(QStringLiteral("⚠️ Введите поперечный и наименьший переднезадний размеры."));
        return;
    }
    QString text = QStringLiteral("🫁 Индекс Галлера: %1\n").arg(fixed(r.hallerIndex, 2));
    // A negative value means there is no correction index, and its line is left out. By the usual
    // definition, (largest − smallest) / largest, sizes of 120 and 90 mm give 30 / 120 = 25%.
    if (r.correctionIndexPercent >= 0)
        text += QStringLiteral("• Индекс коррекции: %1%\n").arg(fixed(r.correctionIndexPercent, 0));
    // Ends with the info sign that the next append continues, so a line added between the two
    // would split the note.
    text += QStringLiteral("• 👉 %1\n\nℹ️ ").arg(r.text);
    text += QStringLiteral("Норма ≈ 2.5; > 3.25 — традиционный порог для обсуждения коррекции (J Pediatr Surg, 1987). "
                           "Индекс коррекции > 28% — значимая деформация (Ann Thorac Surg, 2011).");
    result->setResultText(text);
}
