#include "calculators/NeuroradiologyPages.h"

#include "calc/RadioCalcNeuro.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/ClickableZoomLabel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using calculators::fixed;
using calculators::makeSpinBox;
using calculators::startPage;

namespace {

QComboBox* pointsCombo(QWidget* page, std::initializer_list<std::pair<const char*, int>> items)
{
    auto* combo = new QComboBox(page);
    for (const auto& [text, points] : items)
        combo->addItem(QString::fromUtf8(text), points);
    return combo;
}

} // namespace

// ---------------------------------------------------------------------------------------------

EvansIndexPage::EvansIndexPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Индекс Эванса</b><br>EI = A / B — соотношение ширины передних рогов "
                                                  "боковых желудочков к максимальной внутренней ширине черепа."));
    auto* form = new QFormLayout;
    hornsWidth = makeSpinBox(0.1, 200, 30, " мм");
    skullWidth = makeSpinBox(0.1, 300, 130, " мм");
    form->addRow(QStringLiteral("A — ширина передних рогов:"), hornsWidth);
    form->addRow(QStringLiteral("B — ширина черепа:"), skullWidth);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void EvansIndexPage::calculate()
{
    const double a = hornsWidth->value(), b = skullWidth->value();
    const double ei = a / b; // B is at least 0.1
    // Horns wider than the skull are a typing slip: no index, no verdict.
    const QString index = radiocalc::isWithin(ei, 0.0, 1.0) ? fixed(ei, 2) : radiocalc::noVerdictText();
    result->setResultText(QStringLiteral("🧠 Индекс Эванса:\n• A (передние рога): %1 мм\n• B (ширина черепа): %2 мм\n"
                                         "• 👉 EI = %3\n• %4")
                              .arg(fixed(a, 1), fixed(b, 1), index, radiocalc::evansIndexInterpretation(ei)));
}

// ---------------------------------------------------------------------------------------------

NascetEcstPage::NascetEcstPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Стеноз БЦА (NASCET/ECST)</b><br>a — просвет на уровне бляшки · "
                                                  "b — истинный диаметр артерии (с бляшкой) · c — нормальный просвет "
                                                  "проксимальнее/дистальнее бляшки"));
    auto* frame = new QWidget(this);
    frame->setStyleSheet(QStringLiteral("background-color: white; border-radius: 8px;"));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(10, 10, 10, 10);
    auto* diagram = new ClickableZoomLabel(QStringLiteral(":/calc_diagrams/carotid_stenosis.png"), 200, 252, frame);
    diagram->setAlignment(Qt::AlignCenter);
    frameLayout->addWidget(diagram);
    layout->addWidget(frame, 0, Qt::AlignHCenter);

    auto* form = new QFormLayout;
    residualLumen = makeSpinBox(0, 50, 2, " мм");
    arteryDiameter = makeSpinBox(0.1, 50, 7, " мм");
    normalLumen = makeSpinBox(0.1, 50, 6, " мм");
    form->addRow(QStringLiteral("a — просвет на уровне бляшки:"), residualLumen);
    form->addRow(QStringLiteral("b — истинный диаметр артерии:"), arteryDiameter);
    form->addRow(QStringLiteral("c — нормальный просвет:"), normalLumen);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void NascetEcstPage::calculate()
{
    const double a = residualLumen->value(), b = arteryDiameter->value(), c = normalLumen->value();
    const double rawNascet = (1.0 - a / c) * 100.0, rawEcst = (1.0 - a / b) * 100.0;
    const QString text =
        QStringLiteral("🫀 Стеноз БЦА:\n• a: %1 мм  b: %2 мм  c: %3 мм\n").arg(fixed(a, 1), fixed(b, 1), fixed(c, 1));
    // A residual lumen wider than its reference gives a negative figure: not a stenosis at all, so
    // no grade and no surgical indications beside it.
    if (rawNascet < 0 || rawEcst < 0) {
        result->setResultText(text + QStringLiteral("• NASCET: —\n• ECST: —\n\n⚠️ Просвет на уровне бляшки шире "
                                                    "референсного — это не стеноз, проверьте измерения"));
        return;
    }
    // Graded as printed, one decimal. ECST is graded by its NASCET equivalent (Rothwell, Stroke
    // 1994), so that equivalent is printed beside the ECST figure: the grade belongs to it.
    const double nascet = radiocalc::roundHalfAwayFromZero(rawNascet, 1);
    const double ecst = radiocalc::roundHalfAwayFromZero(rawEcst, 1);
    // ACAS 1995 and ACST-1 2004 took asymptomatic stenoses of 60 % and more (NASCET method), which
    // is ECST ≈ 76 % by the same equivalence; ESVS 2023 advises surgery for them only where
    // features of a raised stroke risk are present.
    result->setResultText(text + QStringLiteral("• NASCET: %1% → %2\n• ECST: %3% (≈ NASCET %4%) → %5\n\n"
                                                "⚕️ ЭКЭ показана:\n"
                                                "• Симптомные: ≥50% (NASCET) / ≥70% (ECST)\n"
                                                "• Асимптомные: ≥60% (NASCET) / ≥76% (ECST) — при признаках "
                                                "повышенного риска инсульта (ACAS, ACST-1; ESVS 2023)\n"
                                                "• Окклюзия (100%) — ЭКЭ не показана")
                                     .arg(fixed(nascet, 1), radiocalc::interpretNascet(nascet), fixed(ecst, 1),
                                          fixed(radiocalc::ecstToNascetEquivalent(ecst), 1),
                                          radiocalc::interpretEcst(ecst)));
}

// ---------------------------------------------------------------------------------------------

IchVolumePage::IchVolumePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Объём внутримозговой гематомы (ABC/2)</b><br>A — наибольший "
                                                  "диаметр на аксиальном срезе · B — перпендикулярный диаметр на том "
                                                  "же срезе · C — высота гематомы (число срезов × толщина среза)"));
    auto* form = new QFormLayout;
    a = makeSpinBox(1, 200, 30, " мм");
    b = makeSpinBox(1, 200, 25, " мм");
    c = makeSpinBox(1, 200, 40, " мм");
    form->addRow(QStringLiteral("A:"), a);
    form->addRow(QStringLiteral("B:"), b);
    form->addRow(QStringLiteral("C (срезов × толщина):"), c);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void IchVolumePage::calculate()
{
    const double raw = radiocalc::calculateHematomaVolumeAbc2(a->value() / 10, b->value() / 10, c->value() / 10);
    const bool valid = raw >= 0;
    // Printed, graded and handed on in one decimal, so all three agree.
    const double volume = valid ? radiocalc::roundHalfAwayFromZero(raw, 1) : raw;
    result->setResultText(QStringLiteral("🧠 Объём внутримозговой гематомы:\n• A: %1 мм  B: %2 мм  C: %3 мм\n"
                                         "• 👉 Объём = %4 мл\n• %5\n\n"
                                         "ℹ️ Формула ABC/2 (Stroke, 1996;27:1304–1305)\n"
                                         "ℹ️ Точность ±10% по сравнению с планиметрией")
                              .arg(fixed(a->value(), 1), fixed(b->value(), 1), fixed(c->value(), 1),
                                   valid ? fixed(volume, 1) : radiocalc::noVerdictText(),
                                   radiocalc::interpretIchVolume(volume)));
    if (valid)
        emit volumeCalculated(volume);
}

// ---------------------------------------------------------------------------------------------

SdhVolumePage::SdhVolumePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>Объём субдуральной гематомы</b><br>Модифицированная ABC/2 для серповидной формы."));
    auto* form = new QFormLayout;
    a = makeSpinBox(1, 200, 15, " мм");
    b = makeSpinBox(1, 300, 120, " мм");
    c = makeSpinBox(1, 200, 40, " мм");
    form->addRow(QStringLiteral("A — наибольшая толщина:"), a);
    form->addRow(QStringLiteral("B — длина вдоль черепа:"), b);
    form->addRow(QStringLiteral("C — высота (число срезов × толщина среза):"), c);
    shift = makeSpinBox(0, 50, 0, " мм");
    form->addRow(QStringLiteral("Срединное смещение:"), shift);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void SdhVolumePage::calculate()
{
    const double raw = radiocalc::calculateSdhVolume(a->value() / 10, b->value() / 10, c->value() / 10);
    const double volume = raw >= 0 ? radiocalc::roundHalfAwayFromZero(raw, 1) : raw; // graded as printed
    // Bullock 2006 (Brain Trauma Foundation): the surgical criterion is thickness or shift, not volume.
    result->setResultText(QStringLiteral("🧠 Объём субдуральной гематомы:\n• A (толщина): %1 мм\n• B (длина): %2 мм\n"
                                         "• C (высота): %3 мм\n• 👉 Объём = %4 мл\n• %5\n"
                                         "• Срединное смещение: %6 мм\n• 👉 %7\n\n"
                                         "ℹ️ Показания к хирургии острой СДГ (Brain Trauma Foundation, Neurosurgery "
                                         "2006;58:S16–S24):\nтолщина >10 мм или смещение >5 мм")
                              .arg(fixed(a->value(), 1), fixed(b->value(), 1), fixed(c->value(), 1),
                                   volume >= 0 ? fixed(volume, 1) : radiocalc::noVerdictText(),
                                   radiocalc::interpretSdhVolume(volume), fixed(shift->value(), 1),
                                   radiocalc::interpretAcuteSdhSurgery(a->value(), shift->value())));
}

// ---------------------------------------------------------------------------------------------

MidlineShiftPage::MidlineShiftPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>Срединное смещение</b><br>Измеряется на аксиальном срезе КТ/МРТ на уровне прозрачной "
                             "перегородки (septum pellucidum) — смещение = |фактическое расстояние − ожидаемое "
                             "расстояние (половина поперечного размера черепа)|."));
    auto* form = new QFormLayout;
    actual = makeSpinBox(0, 150, 65, " мм");
    expected = makeSpinBox(0, 150, 65, " мм");
    form->addRow(QStringLiteral("Фактическое расстояние (falx → septum pellucidum):"), actual);
    form->addRow(QStringLiteral("Ожидаемое расстояние (½ поперечного размера черепа):"), expected);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void MidlineShiftPage::calculate()
{
    const double shift = radiocalc::calculateMidlineShift(actual->value(), expected->value());
    result->setResultText(QStringLiteral("📏 Срединное смещение:\n• Фактическое расстояние: %1 мм\n"
                                         "• Ожидаемое расстояние: %2 мм\n• 👉 Смещение = %3 мм\n• %4\n\n"
                                         "ℹ️ Смещение >5 мм — показание к нейрохирургической консультации\n"
                                         "ℹ️ Смещение >10 мм — риск транстенториального вклинения")
                              .arg(fixed(actual->value(), 1), fixed(expected->value(), 1),
                                   shift >= 0 ? fixed(shift, 1) : radiocalc::noVerdictText(),
                                   radiocalc::interpretMidlineShift(shift)));
}

// ---------------------------------------------------------------------------------------------

AspectsPage::AspectsPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Шкала ASPECTS (бассейн СМА)</b><br>Отметьте поражённые зоны — "
                                                  "счёт считается автоматически (10 минус число отмеченных)."));
    auto* diagram = new ClickableZoomLabel(QStringLiteral(":/calc_diagrams/aspects.png"), 420, 588, this);
    diagram->setAlignment(Qt::AlignCenter);
    layout->addWidget(diagram);

    static const char* const kRegions[][2] = {
        {"C", "Хвостатое ядро"},
        {"L", "Чечевицеобразное ядро"},
        {"I", "Островковая кора"},
        {"IC", "Внутренняя капсула"},
        {"M1", "Передняя кора СМА"},
        {"M2", "Средняя кора СМА"},
        {"M3", "Задняя кора СМА"},
        {"M4", "Передняя кора СМА (кортикальная)"},
        {"M5", "Средняя кора СМА (кортикальная)"},
        {"M6", "Задняя кора СМА (кортикальная)"},
    };
    auto* grid = new QGridLayout;
    for (int i = 0; i < 10; ++i) {
        const QString code = QString::fromUtf8(kRegions[i][0]);
        auto* button = new QPushButton(QStringLiteral("%1 — %2").arg(code, QString::fromUtf8(kRegions[i][1])), this);
        button->setCheckable(true);
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; }"
                                             "QPushButton:checked { background-color: #b0413e; color: white; }"));
        connect(button, &QPushButton::clicked, this, [this, code, button] { toggleRegion(code, button); });
        grid->addWidget(button, i / 2, i % 2);
    }
    layout->addLayout(grid);

    scoreLabel = new QLabel(QStringLiteral("Текущий счёт: 10/10"), this);
    QFont font = scoreLabel->font();
    font.setWeight(QFont::Bold);
    font.setPointSize(font.pointSize() + 2);
    scoreLabel->setFont(font);
    layout->addWidget(scoreLabel);
    result = calculators::finishPage(this, layout);
}

void AspectsPage::toggleRegion(const QString& code, QPushButton*)
{
    if (!affectedRegions.remove(code))
        affectedRegions.insert(code);
    scoreLabel->setText(QStringLiteral("Текущий счёт: %1/10").arg(10 - affectedRegions.size()));
}

void AspectsPage::calculate()
{
    const int score = 10 - int(affectedRegions.size());
    QStringList codes;
    for (const QString& code : std::as_const(affectedRegions))
        codes << code;
    const QString regions = codes.isEmpty() ? QStringLiteral("нет") : codes.join(QStringLiteral(", "));
    result->setResultText(QStringLiteral("🧠 ASPECTS:\n• Поражённые зоны: %1\n• 👉 Счёт: %2/10\n• %3\n• 💡 %4\n\n"
                                         "ℹ️ ASPECTS ≥6 — критерий отбора для тромбэкстракции (ESO/ESMINT)\n"
                                         "ℹ️ Alberta Stroke Program Early CT Score")
                              .arg(regions, QString::number(score), radiocalc::aspectsInterpretation(score),
                                   radiocalc::aspectsTactics(score)));
}

// ---------------------------------------------------------------------------------------------

PhasesPage::PhasesPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>PHASES score</b><br>5-летний риск разрыва бессимптомной случайно "
                                                  "выявленной мешотчатой аневризмы.<br>P — популяция · H — гипертензия · "
                                                  "A — возраст · S — размер · E — ранее САК · S — локализация"));
    auto* form = new QFormLayout;
    const auto add = [&](const char* label, QComboBox* combo) {
        criteria << combo;
        form->addRow(QString::fromUtf8(label), combo);
    };
    add("Популяция:", pointsCombo(this, {{"Северная Америка / Европа (не Финляндия)", 0}, {"Япония", 3},
                                         {"Финляндия", 5}}));
    add("Гипертензия:", pointsCombo(this, {{"Нет артериальной гипертензии", 0},
                                           {"Есть АГ (АД >140/90 или гипотензивные)", 1}}));
    add("Возраст:", pointsCombo(this, {{"Моложе 70 лет", 0}, {"70 лет и старше", 1}}));
    add("Размер аневризмы:", pointsCombo(this, {{"Менее 7 мм", 0}, {"7.0–9.9 мм", 3}, {"10.0–19.9 мм", 6},
                                                {"20 мм и более (гигантская)", 10}}));
    add("Ранее перенесённое САК:", pointsCombo(this, {{"Нет", 0}, {"Да, было САК из другой аневризмы", 1}}));
    add("Локализация:", pointsCombo(this, {{"ВСА (внутренняя сонная артерия)", 0}, {"СМА (средняя мозговая артерия)", 2},
                                           {"ПМА / ЗСА / задняя циркуляция", 4}}));
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void PhasesPage::calculate()
{
    int score = 0;
    for (QComboBox* combo : std::as_const(criteria))
        score += combo->currentData().toInt();
    result->setResultText(QStringLiteral("🧠 PHASES score — риск разрыва аневризмы:\n━━━━━━━━━━━━━━━━━━\n"
                                         "• 👉 Сумма баллов: %1\n• 5-летний риск разрыва: %2\n• %3\n\n"
                                         "📊 Шкала риска по баллам:\n  0–2 → 0.4%\n  3 → 0.7%\n  4 → 0.9%\n  5 → 1.3%\n"
                                         "  6 → 1.7%\n  7 → 2.4%\n  8 → 3.2%\n  9 → 4.3%\n  10 → 5.3%\n  11 → 7.2%\n"
                                         "  ≥12 → 17.8%\n\n"
                                         "ℹ️ Шкала применяется только для бессимптомных случайно выявленных мешотчатых "
                                         "аневризм\n"
                                         "ℹ️ Не учитывает: курение, пол, морфологию аневризмы, семейный анамнез\n"
                                         "ℹ️ Lancet Neurology, 2014;13:59–66")
                              .arg(QString::number(score), radiocalc::phasesRisk(score),
                                   radiocalc::phasesInterpret(score)));
}

// ---------------------------------------------------------------------------------------------

OnsdPage::OnsdPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>ONSD — диаметр оболочки зрительного нерва</b><br>Косвенный неинвазивный маркер "
                             "повышенного внутричерепного давления. Измеряется на 3 мм кзади от заднего полюса "
                             "глазного яблока, перпендикулярно ходу нерва (УЗИ/КТ/МРТ орбит)."));
    auto* form = new QFormLayout;
    diameter = makeSpinBox(1, 15, 4.5, " мм");
    form->addRow(QStringLiteral("Диаметр оболочки зрительного нерва:"), diameter);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void OnsdPage::calculate()
{
    result->setResultText(QStringLiteral("👁️ ONSD:\n• Диаметр: %1 мм\n• %2\n\n"
                                         "ℹ️ Порог варьирует по модальности/методике (в литературе указывается "
                                         "диапазон ~5.0–6.0 мм) — ориентировочный обобщённый порог 5.0 мм, не "
                                         "жёсткий диагностический критерий")
                              .arg(fixed(diameter->value(), 1), radiocalc::interpretOnsd(diameter->value())));
}
