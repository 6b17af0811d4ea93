/*
 * Turns ticked findings and one size into a LI-RADS category and shows it with its advice. The
 * constructor builds two groups, the findings that come before the main table and the table's own
 * features, then runs calculate() once to fill the panel. calculate() copies the widgets into a
 * LiradsInput, lets assessLirads choose the category and only words the answer. The widgets are
 * the page's only state, so each run starts afresh and keeps nothing from the one before.
 */
#include "calculators/LiradsInteractivePage.h"

#include "calc/RadsAssessment.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/RadsPageKit.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QGroupBox>
#include <QVBoxLayout>

#include <cmath>

using namespace radiocalc;

namespace {

// The box goes to the end of findings, so the order of calls is the order on screen. The returned
// layout is already installed on the new box, and rows added to it land inside that box.
QVBoxLayout* addGroup(QVBoxLayout* findings, QWidget* page, const QString& title)
{
    auto* group = new QGroupBox(title, page);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(2);
    findings->addWidget(group);
    return layout;
}

} // namespace

LiradsInteractivePage::LiradsInteractivePage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* findings = radspage::beginFindings(
        this, QStringLiteral("<b>LI-RADS v2018 CT/МРТ — по выбранным признакам</b><br>Только для пациентов "
                             "группы высокого риска ГЦК. Категории первой группы применяются до основной сетки, "
                             "в порядке алгоритма."));
    QVBoxLayout* before = addGroup(findings, this, QStringLiteral("До основной сетки"));
    notCategorizableCheck = radspage::addTick(
        before, this, QStringLiteral("Оценка невозможна: качество исследования или отсутствие фаз (LR-NC)"));
    tumorInVeinCheck = radspage::addTick(
        before, this, QStringLiteral("Мягкотканый компонент с усилением в просвете вены (LR-TIV)"));
    definitelyBenignCheck = radspage::addTick(before, this, QStringLiteral("Определённо доброкачественное (LR-1)"));
    probablyBenignCheck = radspage::addTick(before, this, QStringLiteral("Вероятно доброкачественное (LR-2)"));
    lrmCheck = radspage::addTick(before, this,
                                 QStringLiteral("Признаки LR-M: ободковое APHE, мишеневидный вид на ДВИ или в "
                                                "переходную фазу и др."));

    QVBoxLayout* table = addGroup(findings, this, QStringLiteral("Основная сетка"));
    apheCheck = radspage::addTick(table, this, QStringLiteral("Неободковое артериальное гиперусиление (APHE)"));
    sizeBox = radspage::makeSizeBox(200.0, " мм");
    radspage::addSizeRow(table, QStringLiteral("Размер наблюдения:"), sizeBox);
    // calculate() dereferences all the ticks and resultPanel, and some of them are still null
    // here. Nothing between this connect and the end of the constructor may change the size, or
    // the slot would run on a half-built page.
    connect(sizeBox, &LenientDoubleSpinBox::valueChanged, this, &LiradsInteractivePage::calculate);
    washoutCheck = radspage::addTick(table, this, QStringLiteral("Непериферическое «вымывание»"));
    capsuleCheck = radspage::addTick(table, this, QStringLiteral("«Капсула» с усилением"));
    growthCheck = radspage::addTick(table, this, QStringLiteral("Пороговый рост (≥ 50% за ≤ 6 мес.)"));

    resultPanel = radspage::endFindings(this, findings);
    // Must stay last, because it writes to resultPanel.
    calculate();
}

void LiradsInteractivePage::calculate()
{
    // Contradictory ticks are passed on as they are; which one wins is settled in assessLirads,
    // not by the order of these assignments.
    LiradsInput in;
    in.notCategorizable = notCategorizableCheck->isChecked();
    in.tumorInVein = tumorInVeinCheck->isChecked();
    in.definitelyBenign = definitelyBenignCheck->isChecked();
    in.probablyBenign = probablyBenignCheck->isChecked();
    in.lrmFeatures = lrmCheck->isChecked();
    in.nonrimAphe = apheCheck->isChecked();
    in.sizeMm = radspage::sizeValue(sizeBox);
    in.nonperipheralWashout = washoutCheck->isChecked();
    in.enhancingCapsule = capsuleCheck->isChecked();
    in.thresholdGrowth = growthCheck->isChecked();
    const LiradsResult r = assessLirads(in);

    const QString none = noVerdictText();
    QString text;
    QStringList notes;
    // An empty category means no verdict, so the text asks for input instead. The single arg()
    // fills both %1 markers.
    if (r.category.isEmpty()) {
        text = QStringLiteral("🩺 LI-RADS v2018: %1\n• Укажите размер наблюдения и отметьте признаки.\n• 👉 %1")
                   .arg(none);
    } else {
        text = QStringLiteral("🩺 LI-RADS v2018: %1 — %2\n").arg(r.category, r.meaning);
        // Only these three categories list the size and features behind them; LR-TIV, say, gets
        // just its heading and recommendation. The comparison needs the exact spelling that
        // assessLirads returns.
        const bool byTable = r.category == QLatin1String("LR-3") || r.category == QLatin1String("LR-4") ||
                             r.category == QLatin1String("LR-5");
        if (byTable) {
            QStringList features;
            if (in.nonperipheralWashout)
                features << QStringLiteral("вымывание");
            if (in.enhancingCapsule)
                features << QStringLiteral("капсула");
            if (in.thresholdGrowth)
                features << QStringLiteral("пороговый рост");
            // For 22 mm with APHE, washout and capsule ticked, the values filled in are 22.0,
            // «есть» and «вымывание, капсула».
            text += QStringLiteral("• Размер: %1 мм; неободковое APHE: %2\n• Дополнительные основные признаки: %3\n")
                        .arg(calculators::fixed(in.sizeMm, 1),
                             in.nonrimAphe ? QStringLiteral("есть") : QStringLiteral("нет"),
                             features.isEmpty() ? QStringLiteral("нет") : features.join(QStringLiteral(", ")));
            notes << QStringLiteral("ℹ️ Вспомогательные признаки (повышение не выше LR-4 или понижение на одну "
                                    "категорию) здесь не учитываются.");
        }
        text += QStringLiteral("• 👉 %1").arg(r.recommendation);
    }
    notes << QStringLiteral("ℹ️ После локорегионарного лечения применяется алгоритм LI-RADS Treatment Response — "
                            "здесь не оценивается.")
          << QStringLiteral("ℹ️ ACR CT/MRI LI-RADS v2018.");
    text += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
    resultPanel->setResultText(text);
}
