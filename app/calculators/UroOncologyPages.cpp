/*
 * Builds seven calculator pages on one pattern: the constructor lays out the inputs, and
 * calculate() reads them, asks radiocalc for numbers or verdicts and writes one text to the result
 * panel. The nephrometry pages take their points from the item data set by pointsCombo(). The
 * O-RADS page differs: its button goes to decide(), which finds the score in tables kept here and
 * passes it to calculate(). Sizes are in millimetres for stones, prostate and kidneys but in
 * centimetres for the ovary, and 0 in an optional field means that it was not given.
 */
#include "calculators/UroOncologyPages.h"

#include "calc/RadioCalcAbdomen.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/ClickableZoomLabel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using calculators::fixed;
using calculators::makeSpinBox;
using calculators::startPage;

namespace {

// Both references contain a dash outside ASCII, so they go through QString::fromUtf8() wherever
// they are shown, in the page heading and under the result.
const char kRenalReference[] = "J Urol 2009;182:844–853";
const char kPaduaReference[] = "Eur Urol 2009;56:786–793";

// Item i carries i + 1 points, unless the caller gives no data at all.
QComboBox* pointsCombo(QWidget* page, const QStringList& items, bool withPoints = true)
{
    // Three items carry 1, 2 and 3, so the texts must be listed from the fewest points up. The
    // first item is current from the start, so an untouched score combo counts 1. Without data
    // currentData() is invalid and toInt() on it would give 0.
    auto* combo = new QComboBox(page);
    for (int i = 0; i < items.size(); ++i) {
        if (withPoints)
            combo->addItem(items.at(i), i + 1);
        else
            combo->addItem(items.at(i));
    }
    return combo;
}

QString bulletList(const QStringList& lines)
{
    // The block ends with a line break in the empty case as well, because the stone page's
    // template puts its next bullet directly after it.
    if (lines.isEmpty())
        return QStringLiteral("  – нет\n");
    QString block;
    for (const QString& line : lines)
        block += QStringLiteral("  – %1\n").arg(line);
    return block;
}

} // namespace

// ---------------------------------------------------------------------------------------------

KidneyStonePage::KidneyStonePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Конкремент почки/мочеточника</b><br>Три размера камня (линейкой в костном "
                                                  "окне), средняя плотность по ROI внутри камня и расстояние кожа–камень "
                                                  "(среднее по трём линиям под 0°, 45° и 90° на аксиальном срезе)."));
    auto* form = new QFormLayout;
    // The arguments are minimum, maximum, starting value and suffix. The lower limit of 0.5 keeps
    // a size from being zero, so this page needs no check for missing sizes.
    length = makeSpinBox(0.5, 200, 8, " мм");
    width = makeSpinBox(0.5, 200, 6, " мм");
    height = makeSpinBox(0.5, 200, 6, " мм");
    density = makeSpinBox(0, 3000, 900, " HU");
    // Density is entered in whole HU and in steps of 10, unlike the sizes, which are shown with
    // one decimal in the result.
    density->setDecimals(0);
    density->setSingleStep(10);
    skinDistance = makeSpinBox(0, 300, 90, " мм");
    form->addRow(QStringLiteral("Длина:"), length);
    form->addRow(QStringLiteral("Ширина:"), width);
    form->addRow(QStringLiteral("Высота:"), height);
    form->addRow(QStringLiteral("Плотность (среднее):"), density);
    form->addRow(QStringLiteral("Расстояние кожа–камень:"), skinDistance);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void KidneyStonePage::calculate()
{
    // The five arguments are plain numbers taken by position, so swapping two of them would
    // compile and give a wrong verdict without any warning.
    const radiocalc::KidneyStoneAssessment r = radiocalc::interpretKidneyStone(
        length->value(), width->value(), height->value(), density->value(), skinDistance->value());
    // Ten strings go in with one arg() call; %10 is read as marker ten, not as %1 and a zero. The
    // thresholds printed at the end are fixed text and do not follow a change of the limits in
    // radiocalc.
    result->setResultText(
        QStringLiteral("🪨 Конкремент:\n• Размеры: %1 × %2 × %3 мм (наибольший %4 мм)\n• 👉 Объём (эллипсоид): %5 мм³\n"
                       "• Плотность: %6 HU — %7\n• Расстояние кожа–камень: %8 мм\n\nДистанционная литотрипсия (ДЛТ):\n"
                       "• Неблагоприятные факторы:\n%9• 👉 %10\n\n"
                       "ℹ️ Пороги: > 1000 HU, кожа–камень > 100 мм, размер > 20 мм (EAU Guidelines on Urolithiasis).\n"
                       "ℹ️ Состав по плотности — лишь ориентир; точный состав определяет только анализ камня.")
            .arg(fixed(length->value(), 1), fixed(width->value(), 1), fixed(height->value(), 1),
                 fixed(r.largestSizeMm, 1), fixed(r.volumeMm3, 0), fixed(density->value(), 0), r.compositionText,
                 fixed(skinDistance->value(), 0), bulletList(r.unfavourableFactors), r.eswlVerdict));
}

// ---------------------------------------------------------------------------------------------

ProstateVolumePage::ProstateVolumePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Объём простаты + PSA density</b><br>Три размера на МРТ/ТРУЗИ; PSA — "
                                                  "необязательно, для расчёта плотности."));
    auto* form = new QFormLayout;
    transverse = makeSpinBox(1, 150, 45, " мм");
    depth = makeSpinBox(1, 150, 35, " мм");
    craniocaudal = makeSpinBox(1, 150, 40, " мм");
    // The range starts at 0, and 0 is also the default: calculate() takes it as "not given" and
    // leaves out the density lines.
    psa = makeSpinBox(0, 200, 0, " нг/мл");
    form->addRow(QStringLiteral("A (поперечный):"), transverse);
    form->addRow(QStringLiteral("B (передне-задний):"), depth);
    form->addRow(QStringLiteral("C (кранио-каудальный):"), craniocaudal);
    form->addRow(QStringLiteral("PSA (0 — если не задан):"), psa);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void ProstateVolumePage::calculate()
{
    // By the formula printed below, the default 45 × 35 × 40 mm is 4.5 × 3.5 × 4.0 cm × 0.52,
    // about 32.8 cm³.
    const double volume = radiocalc::calculateProstateVolume(transverse->value(), depth->value(), craniocaudal->value());
    QString psaBlock;
    // The test on the volume guards the division. When either test fails psaBlock stays empty and
    // its marker leaves nothing behind, which is why the block brings its own leading line break.
    if (psa->value() > 0 && volume > 0) {
        // PSA in ng/ml divided by the volume in cm³: a PSA of 4 with 32.76 cm³ gives 0.122, hence
        // the three decimals in the output.
        const double densityValue = psa->value() / volume;
        psaBlock = QStringLiteral("\n• PSA: %1 нг/мл\n• 👉 PSA density: %2\n• %3")
                       .arg(fixed(psa->value(), 2), fixed(densityValue, 3), radiocalc::interpretPsaDensity(densityValue));
    }
    result->setResultText(QStringLiteral("🔵 Объём простаты:\n• A: %1 мм  B: %2 мм  C: %3 мм\n• 👉 Объём = %4 см³\n• %5%6\n\n"
                                         "ℹ️ Формула: V = 0.52 × A × B × C")
                              .arg(fixed(transverse->value(), 1), fixed(depth->value(), 1), fixed(craniocaudal->value(), 1),
                                   fixed(volume, 1), radiocalc::interpretProstateVolume(volume), psaBlock));
}

// ---------------------------------------------------------------------------------------------

RenalScorePage::RenalScorePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Шкала RENAL (нефрометрия)</b><br>Оценка сложности опухоли почки по КТ/МРТ "
                                                  "перед резекцией (%1).")
                                       .arg(QString::fromUtf8(kRenalReference)));
    auto* diagram = new ClickableZoomLabel(QStringLiteral(":/calc_diagrams/renal_polar_lines.jpg"), 180, 217, this);
    layout->addWidget(diagram, 0, Qt::AlignHCenter);
    auto* form = new QFormLayout;
    // R, E, N and L each offer 1 to 3 points by position in the list; the number written in the
    // text is for the reader and is not parsed.
    radius = pointsCombo(this, {QStringLiteral("≤4 см — 1 балл"), QStringLiteral(">4 и <7 см — 2 балла"),
                                QStringLiteral("≥7 см — 3 балла")});
    exophytic = pointsCombo(this, {QStringLiteral("≥50% экзофитно — 1 балл"), QStringLiteral("<50% экзофитно — 2 балла"),
                                   QStringLiteral("Полностью эндофитно — 3 балла")});
    nearness = pointsCombo(this, {QStringLiteral("≥7 мм — 1 балл"), QStringLiteral(">4 и <7 мм — 2 балла"),
                                  QStringLiteral("≤4 мм — 3 балла")});
    // Built without points because the face of the kidney is descriptive. calculate() uses the
    // position of the item, so this order is tied to kLetters there.
    anterior = pointsCombo(this, {QStringLiteral("Передняя (a)"), QStringLiteral("Задняя (p)"),
                                  QStringLiteral("Неопределённая (x)")},
                           false);
    location = pointsCombo(this, {QStringLiteral("Полностью выше/ниже полярной линии — 1 балл"),
                                  QStringLiteral("Пересекает полярную линию — 2 балла"),
                                  QStringLiteral(">50% массы пересекает срединную линию / между полюсами — 3 балла")});
    form->addRow(QStringLiteral("R — макс. диаметр опухоли:"), radius);
    form->addRow(QStringLiteral("E — экзофитный/эндофитный компонент:"), exophytic);
    form->addRow(QStringLiteral("N — расстояние до собирательной системы:"), nearness);
    form->addRow(QStringLiteral("A — расположение (описательно, не влияет на балл):"), anterior);
    form->addRow(QStringLiteral("L — расположение относительно полярных линий:"), location);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void RenalScorePage::calculate()
{
    // Same order as the items of `anterior`: a, p, x. value() gives an empty string for an index
    // outside the list, such as -1 when nothing is selected.
    static const QStringList kLetters = {QStringLiteral("a"), QStringLiteral("p"), QStringLiteral("x")};
    const int r = radius->currentData().toInt();
    const int e = exophytic->currentData().toInt();
    const int n = nearness->currentData().toInt();
    const int l = location->currentData().toInt();
    // Four items of 1 to 3 points give 4 to 12. A tumour with R = 2, E = 2, N = 3 and L = 1 sums
    // to 8; with the posterior letter it is printed as 8p.
    const int sum = r + e + n + l;
    const QString letter = kLetters.value(anterior->currentIndex());
    const radiocalc::CategoryResult category = radiocalc::interpretRenalScore(sum);
    // %6 occurs twice and arg() fills both places. The letter is passed twice instead, as %4 for
    // the A item and as %7, which stands directly after the sum.
    result->setResultText(QStringLiteral("🎯 Шкала RENAL:\n• R=%1  E=%2  N=%3  A=%4  L=%5\n• 👉 Сумма: %6 (RENAL %6%7)\n"
                                         "• Сложность: %8\n• %9")
                              .arg(QString::number(r), QString::number(e), QString::number(n), letter,
                                   QString::number(l), QString::number(sum), letter, category.category,
                                   category.recommendation) +
                          QStringLiteral("\n\nℹ️ ") + QString::fromUtf8(kRenalReference));
}

// ---------------------------------------------------------------------------------------------

PaduaScorePage::PaduaScorePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Шкала PADUA (нефрометрия)</b><br>Альтернатива шкале RENAL для оценки "
                                                  "сложности резекции опухоли почки (%1).")
                                       .arg(QString::fromUtf8(kPaduaReference)));
    auto* form = new QFormLayout;
    // Two-way items carry 1 or 2 points and three-way items 1 to 3. No item can give 0, so "not
    // involved" still adds a point.
    polar = pointsCombo(this, {QStringLiteral("Верхний или нижний полюс — 1 балл"), QStringLiteral("Средний сегмент — 2 балла")});
    rim = pointsCombo(this, {QStringLiteral("Латеральный — 1 балл"), QStringLiteral("Медиальный — 2 балла")});
    exophytic = pointsCombo(this, {QStringLiteral("≥50% экзофитно — 1 балл"), QStringLiteral("<50% экзофитно — 2 балла"),
                                   QStringLiteral("Полностью эндофитно — 3 балла")});
    sinus = pointsCombo(this, {QStringLiteral("Не вовлечён — 1 балл"), QStringLiteral("Вовлечён — 2 балла")});
    collectingSystem =
        pointsCombo(this, {QStringLiteral("Не вовлечена — 1 балл"), QStringLiteral("Вовлечена/смещена — 2 балла")});
    diameter = pointsCombo(this, {QStringLiteral("<4 см — 1 балл"), QStringLiteral("4–7 см — 2 балла"),
                                  QStringLiteral(">7 см — 3 балла")});
    form->addRow(QStringLiteral("Расположение относительно полярных линий:"), polar);
    form->addRow(QStringLiteral("Край почки:"), rim);
    form->addRow(QStringLiteral("Экзофитный/эндофитный компонент:"), exophytic);
    form->addRow(QStringLiteral("Вовлечение почечного синуса:"), sinus);
    form->addRow(QStringLiteral("Собирательная система:"), collectingSystem);
    form->addRow(QStringLiteral("Максимальный диаметр опухоли:"), diameter);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void PaduaScorePage::calculate()
{
    // Four two-way and two three-way items put the sum between 6 and 14. With every combo left at
    // its first item it is 6.
    int sum = 0;
    // The sum is taken over this list and not over the form, so a combo added to the form has to
    // be added here too or its points are lost.
    for (QComboBox* item : {polar, rim, exophytic, sinus, collectingSystem, diameter})
        sum += item->currentData().toInt();
    const radiocalc::CategoryResult category = radiocalc::interpretPadua(sum);
    result->setResultText(QStringLiteral("🎯 Шкала PADUA:\n• 👉 Сумма: %1\n• Сложность: %2\n• %3")
                              .arg(QString::number(sum), category.category, category.recommendation) +
                          QStringLiteral("\n\nℹ️ ") + QString::fromUtf8(kPaduaReference));
}

// ---------------------------------------------------------------------------------------------

namespace {

// The texts are UTF-8 literals and become QStrings in calculate(). A row does not hold its score:
// the position in kOradsRows stands for it, so the rows must stay in order and without gaps.
struct OradsRow {
    const char* category;
    const char* risk;
    const char* management;
};

// Score 1..5.
constexpr OradsRow kOradsRows[] = {
    {"O-RADS MRI 1 — Норма", "0%", "Наблюдение не требуется"},
    {"O-RADS MRI 2 — Почти наверняка доброкачественное", "<0.5%", "Рутинное наблюдение / не требует дообследования"},
    {"O-RADS MRI 3 — Низкий риск", "<5%", "Краткосрочное МРТ-наблюдение или консультация гинеколога"},
    {"O-RADS MRI 4 — Умеренный риск", "5–50%", "МРТ с ДВИ или консультация онкогинеколога"},
    {"O-RADS MRI 5 — Высокий риск", ">50%", "Онкогинекологическая консультация / хирургия"},
};

// ACR O-RADS MRI risk score (Radiology 2022; JAMA Netw Open 2020;3:e1919896): a follicle, corpus
// luteum or haemorrhagic cyst <= 3 cm before menopause is a normal ovary (1); a simple unilocular
// cyst is 2 at any size; a lipid-containing lesion with a large amount of enhancing solid tissue is 4.
const QHash<QString, int>& mainFindingScores()
{
    // Built on the first call and kept for the rest of the run. The keys must match the item data
    // of `finding` letter by letter. The key "solid" is left out on purpose of the lookup: its
    // absence sends decide() on to the second table.
    static const QHash<QString, int> scores = {
        {QStringLiteral("normal"), 1},        {QStringLiteral("physiological"), 1}, {QStringLiteral("simple_cyst"), 2},
        {QStringLiteral("specific"), 2},      {QStringLiteral("mostly_cystic"), 2}, {QStringLiteral("multicystic"), 3},
        {QStringLiteral("lipid_solid"), 4}};
    return scores;
}

// Lesions with solid tissue score by their time–intensity curve; diffusion changes nothing except
// for tissue dark on both T2 and DWI. Peritoneal, mesenteric or omental nodularity scores 5;
// ascites alone does not.
const QHash<QString, int>& solidTissueScores()
{
    // Keys are the item data of `solidTissue`. A key that is missing here would not be noticed,
    // because decide() falls back to score 3.
    static const QHash<QString, int> scores = {{QStringLiteral("t2high"), 3},       {QStringLiteral("no_early"), 3},
                                               {QStringLiteral("intermediate"), 4}, {QStringLiteral("high"), 5},
                                               {QStringLiteral("peritoneal"), 5},   {QStringLiteral("dark"), 2}};
    return scores;
}

} // namespace

OradsMriPage::OradsMriPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>O-RADS МРТ (ACR 2020)</b><br>Оценка образований придатков матки по МРТ "
                                                  "(T2/T1/ДВИ/DCE)."));
    auto* form = new QFormLayout;
    // Each item has a text to show and a key as its data. The scores hang on the keys, so the
    // texts can be reworded without touching the tables, though they also appear in the result.
    finding = new QComboBox(this);
    finding->addItem(QStringLiteral("Нормальный яичник"), QStringLiteral("normal"));
    finding->addItem(QStringLiteral("Фолликул / жёлтое тело / геморрагическая киста ≤3 см (пременопауза)"),
                     QStringLiteral("physiological"));
    finding->addItem(QStringLiteral("Простая однокамерная киста любого размера (кроме фолликула)"),
                     QStringLiteral("simple_cyst"));
    finding->addItem(QStringLiteral("Дермоид / эндометриома / параовариальная киста"), QStringLiteral("specific"));
    finding->addItem(QStringLiteral("Кистозное ≥90% жидкости, гладкая стенка"), QStringLiteral("mostly_cystic"));
    finding->addItem(QStringLiteral("Многокамерное кистозное, нет солидного"), QStringLiteral("multicystic"));
    finding->addItem(QStringLiteral("Жиросодержащее с большим объёмом накапливающей солидной ткани"),
                     QStringLiteral("lipid_solid"));
    // The one key here that mainFindingScores() does not know. The visibility test below compares
    // with the same string, so a rename has to reach both.
    finding->addItem(QStringLiteral("Есть солидный компонент"), QStringLiteral("solid"));
    form->addRow(QStringLiteral("1. Основная характеристика:"), finding);
    layout->addLayout(form);

    // The second step sits in a widget of its own, so that its label and its combo appear and
    // vanish together. Zero margins let its row line up with the form above.
    solidStep = new QWidget(this);
    auto* stepForm = new QFormLayout(solidStep);
    stepForm->setContentsMargins(0, 0, 0, 0);
    solidTissue = new QComboBox(solidStep);
    solidTissue->addItem(QStringLiteral("T2-гиперинт. компонент, гладкая стенка"), QStringLiteral("t2high"));
    solidTissue->addItem(QStringLiteral("Солидный компонент, нет раннего DCE"), QStringLiteral("no_early"));
    solidTissue->addItem(QStringLiteral("Кривая промежуточного риска (DCE тип II)"), QStringLiteral("intermediate"));
    solidTissue->addItem(QStringLiteral("Кривая высокого риска (DCE тип III)"), QStringLiteral("high"));
    solidTissue->addItem(QStringLiteral("Перитонеальные, брыжеечные или сальниковые узлы (с асцитом или без)"),
                         QStringLiteral("peritoneal"));
    solidTissue->addItem(QStringLiteral("Солидный компонент тёмный на T2 и ДВИ"), QStringLiteral("dark"));
    stepForm->addRow(QStringLiteral("2. Характер контрастирования (DCE):"), solidTissue);
    layout->addWidget(solidStep);
    // Hidden by hand to fit the first item, which is already current: the connection below is made
    // after the items were added and does not hear that change.
    solidStep->hide();
    connect(finding, &QComboBox::currentIndexChanged, this, [this] {
        // Hiding keeps the choice in solidTissue. It comes back when the solid item is picked
        // again, and decide() does not read it for the other findings.
        solidStep->setVisible(finding->currentData().toString() == QLatin1String("solid"));
    });

    // The button is wired here by hand because this page's calculate() takes a score and a
    // description, which decide() has to work out first.
    QPushButton* button = calculators::addCalculateButton(layout, this);
    connect(button, &QPushButton::clicked, this, &OradsMriPage::decide);
    result = new CalculatorResultPanel(this);
    layout->addWidget(result, 1);
}

void OradsMriPage::decide()
{
    // Two-stage lookup: a key found in the first table settles the score and ends here, and its
    // description is the finding alone. Just the solid finding goes on to the curve or tissue
    // type.
    const QString key = finding->currentData().toString();
    const auto main = mainFindingScores().constFind(key);
    // Both sides of the comparison come from the same static table, as comparing iterators
    // requires; mainFindingScores() returns a reference, not a copy.
    if (main != mainFindingScores().constEnd()) {
        calculate(main.value(), finding->currentText());
        return;
    }
    // The items of solidTissue are all in the table, so 3 would be used just for a key added to
    // the combo and forgotten there. The solid finding with a high-risk curve gives 5.
    const int score = solidTissueScores().value(solidTissue->currentData().toString(), 3);
    calculate(score, QStringLiteral("%1 · %2").arg(finding->currentText(), solidTissue->currentText()));
}

void OradsMriPage::calculate(int score, const QString& description)
{
    QString category, risk, management;
    // Guards the array access. A score outside 1 to 5 leaves the three strings empty, and the
    // result is then printed with blanks.
    if (score >= 1 && score <= 5) {
        // Score 4 reads entry 3, the row with the risk of 5–50%.
        const OradsRow& row = kOradsRows[score - 1];
        category = QString::fromUtf8(row.category);
        risk = QString::fromUtf8(row.risk);
        management = QString::fromUtf8(row.management);
    }
    // The risk texts contain percent signs. One arg() call with four strings fills the markers in
    // a single pass and does not search the inserted text for further ones.
    result->setResultText(QStringLiteral("🥚 O-RADS МРТ (ACR 2020):\n• Характеристика: %1\n• 👉 %2\n• Риск малигнизации: %3\n"
                                         "• Тактика: %4\n\nℹ️ ACR O-RADS MRI 2020 (JAMA Netw Open 2020;3:e1919896)")
                              .arg(description, category, risk, management));
}

// ---------------------------------------------------------------------------------------------

OvarianVolumePage::OvarianVolumePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Объём яичника</b><br>Три размера по УЗИ/МРТ, формула эллипсоида (та же, "
                                                  "что для простаты/селезёнки)."));
    auto* form = new QFormLayout;
    // These boxes are in centimetres, so the volume needs no conversion to cm³. Sizes copied from
    // the pages in millimetres would be ten times too large.
    length = makeSpinBox(0.1, 15, 3, " см");
    width = makeSpinBox(0.1, 15, 2, " см");
    thickness = makeSpinBox(0.1, 15, 1.5, " см");
    form->addRow(QStringLiteral("Длина:"), length);
    form->addRow(QStringLiteral("Ширина:"), width);
    form->addRow(QStringLiteral("Толщина:"), thickness);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void OvarianVolumePage::calculate()
{
    // By the printed formula the default 3 × 2 × 1.5 cm gives 0.523 × 9, about 4.7 cm³.
    const double volume = radiocalc::calculateOvarianVolume(length->value(), width->value(), thickness->value());
    result->setResultText(QStringLiteral("🥚 Объём яичника:\n• L: %1 см  W: %2 см  H: %3 см\n• 👉 Объём = %4 см³\n• %5\n\n"
                                         "ℹ️ Формула: V = 0.523 × L × W × H")
                              .arg(fixed(length->value(), 1), fixed(width->value(), 1), fixed(thickness->value(), 1),
                                   fixed(volume, 1), radiocalc::interpretOvarianVolume(volume)));
}

// ---------------------------------------------------------------------------------------------

MayoAdpkdPage::MayoAdpkdPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Поликистоз почек: общий объём почек (TKV) и классификация Mayo</b><br>"
                                                  "Объём каждой почки — эллипсоид π/6 × длина × ширина × толщина. Длина — "
                                                  "наибольший размер на корональной или сагиттальной реконструкции; ширина и "
                                                  "толщина — наибольшие перпендикулярные размеры на аксиальном срезе, "
                                                  "экзофитные кисты включаются."));
    auto* sizes = new QGroupBox(QStringLiteral("Размеры почек"), this);
    auto* sizeForm = new QFormLayout(sizes);
    // Zero is allowed and is the default, so a kidney can be left blank; calculate() asks for
    // sizes when the input is not valid. By the heading's formula 150 × 70 × 60 mm is π/6 × 630
    // cm³, about 330 ml.
    rightLength = makeSpinBox(0, 500, 0, " мм");
    rightWidth = makeSpinBox(0, 300, 0, " мм");
    rightDepth = makeSpinBox(0, 300, 0, " мм");
    leftLength = makeSpinBox(0, 500, 0, " мм");
    leftWidth = makeSpinBox(0, 300, 0, " мм");
    leftDepth = makeSpinBox(0, 300, 0, " мм");
    sizeForm->addRow(QStringLiteral("Правая — длина:"), rightLength);
    sizeForm->addRow(QStringLiteral("Правая — ширина:"), rightWidth);
    sizeForm->addRow(QStringLiteral("Правая — толщина:"), rightDepth);
    sizeForm->addRow(QStringLiteral("Левая — длина:"), leftLength);
    sizeForm->addRow(QStringLiteral("Левая — ширина:"), leftWidth);
    sizeForm->addRow(QStringLiteral("Левая — толщина:"), leftDepth);
    layout->addWidget(sizes);

    // For values entered as whole numbers: it takes a box from makeSpinBox() and sets it to no
    // decimals and a step of 1.
    const auto wholeBox = [](double minimum, double maximum, double value, const char* suffix) {
        LenientDoubleSpinBox* box = makeSpinBox(minimum, maximum, value, suffix);
        box->setDecimals(0);
        box->setSingleStep(1);
        return box;
    };
    auto* form = new QFormLayout;
    height = wholeBox(100, 230, 170, " см");
    age = wholeBox(1, 100, 40, " лет");
    // Optional, with 0 for "not given", as the tooltip tells the user.
    cystVolume = wholeBox(0, 20000, 0, " мл");
    cystVolume->setToolTip(QStringLiteral("Суммарный объём кист, если он известен (например, планиметрией) — для расчёта доли "
                                          "сохранной паренхимы. 0 — не задан."));
    atypical = new QCheckBox(QStringLiteral("Атипичная картина (односторонний/сегментарный/асимметричный поликистоз, атрофия "
                                            "одной почки) — класс 2"),
                             this);
    form->addRow(QStringLiteral("Рост:"), height);
    form->addRow(QStringLiteral("Возраст:"), age);
    form->addRow(QStringLiteral("Объём кист (необязательно):"), cystVolume);
    // The empty label keeps the tick in the column of the input fields.
    form->addRow(QString(), atypical);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void MayoAdpkdPage::calculate()
{
    // Filled by field name, and the names carry the units: kidney sizes in mm, height in cm, cyst
    // volume in ml. The boxes use the same units, so nothing is converted here.
    radiocalc::MayoAdpkdInput in;
    in.rightLengthMm = rightLength->value();
    in.rightWidthMm = rightWidth->value();
    in.rightDepthMm = rightDepth->value();
    in.leftLengthMm = leftLength->value();
    in.leftWidthMm = leftWidth->value();
    in.leftDepthMm = leftDepth->value();
    in.heightCm = height->value();
    in.ageYears = age->value();
    in.atypical = atypical->isChecked();
    in.cystVolumeMl = cystVolume->value();
    const radiocalc::MayoAdpkdResult r = radiocalc::calculateMayoAdpkd(in);
    // Stops before any number is formatted, so the panel shows just the request for sizes and no
    // volumes from an unusable input.
    if (!r.valid) {
        result->setResultText(QStringLiteral("⚠️ Введите три размера хотя бы одной почки."));
        return;
    }
    // The last value is in ml per metre of height, not per centimetre: a total of 1500 ml at 170
    // cm is 1500 / 1.7, about 882 ml/m.
    QString text = QStringLiteral("🫘 Поликистоз почек:\n• Объём правой почки: %1 мл\n• Объём левой почки: %2 мл\n"
                                  "• Общий объём почек (TKV): %3 мл\n• TKV, скорректированный на рост (htTKV): %4 мл/м\n")
                       .arg(fixed(r.rightVolumeMl, 0), fixed(r.leftVolumeMl, 0), fixed(r.tkvMl, 0), fixed(r.htTkvMlPerM, 0));
    // The growth line is left out for the atypical picture, even if a rate came back, and for a
    // rate of zero or below.
    if (!in.atypical && r.growthPercentPerYear > 0)
        text += QStringLiteral("• Расчётный рост htTKV: %1% в год\n").arg(fixed(r.growthPercentPerYear, 1));
    text += QStringLiteral("• Класс Mayo: %1\n").arg(r.mayoClass);
    // A negative fraction marks one that is not available, while 0 is a real value and is printed.
    // A fraction of 0.35 shows as 35% parenchyma and 65% cysts; the two are rounded separately.
    if (r.parenchymaFraction >= 0)
        text += QStringLiteral("• Доля паренхимы (без кист): %1% (кисты — %2%)\n")
                    .arg(fixed(r.parenchymaFraction * 100.0, 0), fixed((1.0 - r.parenchymaFraction) * 100.0, 0));
    // Ends with the information sign and a space, which the next literal continues on the same
    // line, so nothing should be put in between.
    text += QStringLiteral("• 👉 %1\n\nℹ️ ").arg(r.text);
    // The closing advice names no single institution's web tool.
    text += QStringLiteral("Классификация Mayo: J Am Soc Nephrol, 2015. Подкласс считается от условного исходного htTKV "
                           "150 мл/м; при пограничных значениях сверьте с официальным калькулятором классификации.");
    result->setResultText(text);
}
