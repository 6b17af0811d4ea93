/*
 * Derives an organ injury grade from ticked CT findings, with the grading rules held in three
 * static tables of grade and text. The constructor walks these tables to build one scrollable page
 * of checkboxes per organ and stores every box with its grade in findingChecks. The organ combo,
 * the page stack and findingChecks are matched by index alone, so all three must keep the order
 * liver, spleen, kidney. A toggle or a change of organ runs calculate(), which rereads the widgets
 * and rewrites the whole report. Ticks on a hidden organ stay set but do not count until that
 * organ is selected again.
 */
#include "calculators/AastInteractivePage.h"

#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/RadsPageKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

using Table = std::initializer_list<AastFinding>;

// Rows of one grade must stay next to each other, because the constructor opens a new group box
// whenever the grade changes. Grades outside 1 to 5 would get a heading without a numeral.
const Table liverFindings = {
    {1, "Подкапсульная гематома < 10% поверхности"},
    {1, "Разрыв паренхимы глубиной < 1 см"},
    {2, "Подкапсульная гематома 10–50% поверхности"},
    {2, "Внутрипаренхиматозная гематома < 10 см"},
    {2, "Разрыв глубиной 1–3 см и длиной ≤ 10 см"},
    {3, "Подкапсульная гематома > 50% поверхности или разорвавшаяся подкапсульная/паренхиматозная гематома"},
    {3, "Внутрипаренхиматозная гематома > 10 см"},
    {3, "Разрыв глубиной > 3 см"},
    {3, "Сосудистое повреждение (псевдоаневризма, АВ-фистула) или активное кровотечение в пределах паренхимы"},
    {4, "Разрушение паренхимы 25–75% доли"},
    {4, "Активное кровотечение за пределы печени в брюшную полость"},
    {5, "Разрушение паренхимы > 75% доли"},
    {5, "Повреждение околопечёночных вен (ретропечёночная НПВ, крупные печёночные вены)"},
};

// A contained vascular injury is grade 4 here but 3 in the liver and kidney tables, so similar
// rows cannot be shared between organs.
const Table spleenFindings = {
    {1, "Подкапсульная гематома < 10% поверхности"},
    {1, "Разрыв паренхимы глубиной < 1 см"},
    {1, "Разрыв капсулы"},
    {2, "Подкапсульная гематома 10–50% поверхности"},
    {2, "Внутрипаренхиматозная гематома < 5 см"},
    {2, "Разрыв глубиной 1–3 см"},
    {3, "Подкапсульная гематома > 50% поверхности или разорвавшаяся подкапсульная/паренхиматозная гематома"},
    {3, "Внутрипаренхиматозная гематома ≥ 5 см"},
    {3, "Разрыв глубиной > 3 см"},
    {4, "Сосудистое повреждение (псевдоаневризма, АВ-фистула) или активное кровотечение в пределах капсулы"},
    {4, "Разрыв с вовлечением сегментарных/воротных сосудов и деваскуляризацией > 25%"},
    {5, "Размозжение селезёнки"},
    {5, "Сосудистое повреждение с активным кровотечением за пределы селезёнки в брюшную полость"},
};

// Grade 4 has five rows; ticking several of them still gives 4, since calculate() takes the
// maximum and not a sum.
const Table kidneyFindings = {
    {1, "Подкапсульная гематома и/или ушиб паренхимы без разрыва"},
    {2, "Околопочечная гематома в пределах фасции Героты"},
    {2, "Разрыв паренхимы глубиной ≤ 1 см без затёка мочи"},
    {3, "Разрыв глубиной > 1 см без повреждения чашечно-лоханочной системы и затёка мочи"},
    {3, "Сосудистое повреждение или активное кровотечение в пределах фасции Героты"},
    {4, "Разрыв с переходом на чашечно-лоханочную систему и затёком мочи"},
    {4, "Разрыв лоханки и/или полный отрыв лоханочно-мочеточникового сегмента"},
    {4, "Повреждение сегментарной почечной артерии или вены"},
    {4, "Активное кровотечение за пределы фасции Героты (в забрюшинное пространство или брюшную полость)"},
    {4, "Сегментарный или полный инфаркт почки вследствие тромбоза сосуда без активного кровотечения"},
    {5, "Разрыв или отрыв основной почечной артерии/вены от ворот"},
    {5, "Деваскуляризированная почка с активным кровотечением"},
    {5, "Размозжённая почка с утратой распознаваемой анатомии паренхимы"},
};

} // namespace

QString AastInteractivePage::gradeRoman(int grade)
{
    // Indexed by grade - 1, so 4 gives "IV". The range check keeps other values from reading
    // outside the array and returns an empty string for them.
    static const char* const numerals[] = {"I", "II", "III", "IV", "V"};
    return grade >= 1 && grade <= 5 ? QString::fromLatin1(numerals[grade - 1]) : QString();
}

AastInteractivePage::AastInteractivePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(calculators::makeHeaderLabel(
        QStringLiteral("<b>Травма печени, селезёнки, почки — шкала AAST (редакция 2018)</b><br>Отметьте найденные "
                       "на КТ признаки — степень определится по наиболее тяжёлому из них."),
        this));

    auto* form = new QFormLayout;
    organCombo = new QComboBox(this);
    // Filling an empty combo selects its first item. The index signal is connected further down,
    // so this does not yet reach calculate().
    organCombo->addItems({QStringLiteral("Печень"), QStringLiteral("Селезёнка"), QStringLiteral("Почка")});
    form->addRow(QStringLiteral("Орган:"), organCombo);
    layout->addLayout(form);

    organStack = new QStackedWidget(this);
    // Copying an initializer_list copies only a reference to its elements; the rows themselves
    // live in the namespace-scope tables, so the short-lived list built here is enough.
    for (const Table& table : {liverFindings, spleenFindings, kidneyFindings}) {
        auto* container = new QWidget;
        auto* containerLayout = new QVBoxLayout(container);
        containerLayout->setContentsMargins(0, 0, 0, 0);
        QList<QPair<QCheckBox*, int>> checks;
        QVBoxLayout* groupLayout = nullptr;
        int previousGrade = 0;
        for (const AastFinding& finding : table) {
            // Starts a box at the first row and at each change of grade: spleen grades 1, 1, 1, 2
            // put three checks under "Степень I" and open "Степень II" for the fourth.
            if (!groupLayout || finding.grade != previousGrade) {
                auto* group = new QGroupBox(QStringLiteral("Степень %1").arg(gradeRoman(finding.grade)), container);
                groupLayout = new QVBoxLayout(group);
                groupLayout->setSpacing(2);
                containerLayout->addWidget(group);
                previousGrade = finding.grade;
            }
            auto* check = new QCheckBox(radspage::wrapped(QString::fromUtf8(finding.text)));
            groupLayout->addWidget(check);
            connect(check, &QCheckBox::toggled, this, &AastInteractivePage::calculate);
            // The pointer is only borrowed: the group box becomes the parent of the check through
            // its layout and deletes it.
            checks.append({check, finding.grade});
        }
        containerLayout->addStretch();
        // Appended once per table, in step with organStack->addWidget() below, which makes the
        // position in this list the organ index used by calculate().
        findingChecks.append(checks);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // The scroll area takes ownership of the container. Its layout has to be installed before
        // this call, or the content would not show.
        scroll->setWidget(container);
        organStack->addWidget(scroll);
    }
    layout->addWidget(organStack, 2);

    multipleInjuryCheck = new QCheckBox(
        QStringLiteral("Множественные повреждения органа (для почки — двусторонние): +1 степень, но не выше III"), this);
    connect(multipleInjuryCheck, &QCheckBox::toggled, this, &AastInteractivePage::calculate);
    layout->addWidget(multipleInjuryCheck);

    connect(organCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        // The page is switched before the report is rebuilt, so the visible checks and the text
        // describe the same organ.
        organStack->setCurrentIndex(index);
        calculate();
    });

    resultPanel = new CalculatorResultPanel(this);
    layout->addWidget(resultPanel, 1);
    // Has to come last: calculate() uses the combo, the check lists, the multiple-injury box and
    // the panel. It puts the initial prompt in the panel.
    calculate();
}

void AastInteractivePage::calculate()
{
    const int organ = organCombo->currentIndex();
    // The index is -1 when a combo has no selection; the upper bound guards against an organ with
    // no check list.
    if (organ < 0 || organ >= findingChecks.size())
        return;
    QStringList lines;
    int worst = 0;
    for (const auto& [check, grade] : findingChecks.at(organ)) {
        if (!check->isChecked())
            continue;
        // Line breaks in the checkbox label become spaces so that each finding takes one line of
        // the report. Both values go into one arg() call, so a percent sign in the finding text is
        // not read as a placeholder.
        lines << QStringLiteral("  – %1 (ст. %2)").arg(QString(check->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                                       gradeRoman(grade));
        worst = qMax(worst, grade);
    }
    // Table grades start at 1, so 0 means nothing is ticked. The multiple-injury box alone
    // therefore yields the prompt and not a grade.
    if (worst == 0) {
        resultPanel->setResultText(QStringLiteral("Отметьте признаки повреждения — степень рассчитается автоматически."));
        return;
    }
    const int shown = multipleInjuryCheck->isChecked() && worst < 3 ? worst + 1 : worst;
    QString text = QStringLiteral("🩹 %1 — AAST 2018: степень %2\n").arg(organCombo->currentText(), gradeRoman(shown));
    if (shown != worst)
        text += QStringLiteral("• По наиболее тяжёлому признаку — %1, +1 за множественные повреждения\n")
                    .arg(gradeRoman(worst));
    text += QStringLiteral("• Признаки:\n%1\n").arg(lines.join(QLatin1Char('\n')));
    // The closing advice follows the raised grade, so a worst finding of II with multiple injuries
    // reads as moderate.
    if (shown >= 4)
        text += QStringLiteral("• 👉 Тяжёлое повреждение — тактика определяется гемодинамикой пациента; при сосудистом "
                               "повреждении — обсуждение эндоваскулярного гемостаза.\n");
    else if (shown == 3)
        text += QStringLiteral("• 👉 Повреждение средней тяжести.\n");
    else
        text += QStringLiteral("• 👉 Лёгкое повреждение.\n");
    text += QStringLiteral("\nℹ️ Шкала повреждений органов AAST, пересмотр 2018 года (J Trauma Acute Care Surg "
                           "2018;85:1119–1122). Сосудистые повреждения включены в шкалу начиная с этой редакции.");
    resultPanel->setResultText(text);
}
