#include "calculators/ChestPages.h"

#include "calc/RadioCalcChest.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using calculators::fixed;
using calculators::makeSpinBox;
using calculators::startPage;

namespace {

// Percentages of the lung-involvement page: at most four significant digits, no trailing zeros.
QString shortPercent(double value) { return QString::number(value, 'g', 4); }

} // namespace

// ---------------------------------------------------------------------------------------------

CtLungInvolvementPage::CtLungInvolvementPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Степень поражения лёгких при КТ</b><br>Взвешенная оценка по 5 "
                                                  "долям (баллы 0–5 по каждой, с учётом относительного объёма доли) — "
                                                  "используется при COVID-19, пневмониях, ИЛФ."));
    static const QStringList kScoreItems = {QStringLiteral("0 — Не поражена"), QStringLiteral("1 — <5%"),
                                            QStringLiteral("2 — 5–25%"),       QStringLiteral("3 — 25–50%"),
                                            QStringLiteral("4 — 50–75%"),      QStringLiteral("5 — >75%")};
    auto* form = new QFormLayout;
    for (const QString& lobe : radiocalc::kLobeNames) {
        auto* combo = new QComboBox(this);
        combo->addItems(kScoreItems);
        lobeCombos << combo;
        form->addRow(lobe + QLatin1Char(':'), combo);
    }
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void CtLungInvolvementPage::calculate()
{
    QList<int> scores;
    QString lines;
    for (int i = 0; i < lobeCombos.size(); ++i) {
        const int score = lobeCombos.at(i)->currentIndex();
        scores << score;
        lines += QStringLiteral("• %1: %2 б. (%3%)\n")
                     .arg(radiocalc::kLobeNames.at(i), QString::number(score),
                          shortPercent(radiocalc::lobeScoreToPercent(score)));
    }
    const radiocalc::ScoreResult total = radiocalc::calculateCtLungInvolvement(scores);
    result->setResultText(QStringLiteral("🫁 КТ-поражение лёгких:\n%1━━━━━━━━━━━━━━━━━━\n• 👉 Общее поражение: %2%\n"
                                         "• %3\n\nℹ️ Взвешенная оценка по относительному объёму долей\n"
                                         "ℹ️ Используется при COVID-19, пневмониях, ИЛФ")
                              .arg(lines, shortPercent(total.value), total.text));
}

// ---------------------------------------------------------------------------------------------

HydrothoraxPage::HydrothoraxPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Объём гидроторакса (Хазлингер)</b><br>Оценка объёма жидкости в "
                                                  "плевральной полости по толщине слоя на КТ."));
    auto* form = new QFormLayout;
    thickness = makeSpinBox(0.1, 200, 20, " мм");
    form->addRow(QStringLiteral("Толщина жидкости в плевральной полости:"), thickness);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void HydrothoraxPage::calculate()
{
    const double volume = radiocalc::calculateHydrothorax(thickness->value());
    const QString grade = volume < 500    ? QStringLiteral("Небольшой (<500 мл)")
                          : volume < 1000 ? QStringLiteral("Умеренный (500–1000 мл)")
                                          : QStringLiteral("Большой (>1000 мл)");
    result->setResultText(QStringLiteral("💧 Гидроторакс (Хазлингер):\n• Толщина: %1 мм\n• 👉 Объём: %2 мл\n• %3")
                              .arg(fixed(thickness->value(), 1), fixed(volume, 1), grade));
}

// ---------------------------------------------------------------------------------------------

LungCoefficientPage::LungCoefficientPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Лёгочный коэффициент (ЛК)</b><br>Формула: ЛК = V выпота / V "
                                                  "гемиторакса × 100% — оценка степени компрессии лёгкого."));
    auto* effusionForm = new QFormLayout;
    effusion = makeSpinBox(1, 5000, 300, " мл");
    effusionForm->addRow(QStringLiteral("Объём плеврального выпота:"), effusion);
    layout->addLayout(effusionForm);

    layout->addWidget(new QLabel(QStringLiteral("Как задать объём гемиторакса?"), this));
    directMode = new QRadioButton(QStringLiteral("Ввести напрямую (мл)"), this);
    ellipsoidMode = new QRadioButton(QStringLiteral("Рассчитать по размерам (эллипсоид)"), this);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(directMode);
    group->addButton(ellipsoidMode);
    directMode->setChecked(true);
    layout->addWidget(directMode);
    layout->addWidget(ellipsoidMode);

    modeStack = new QStackedWidget(this);
    auto* direct = new QWidget(modeStack);
    auto* directForm = new QFormLayout(direct);
    hemithorax = makeSpinBox(1, 10000, 2000, " мл");
    directForm->addRow(QStringLiteral("Объём гемиторакса:"), hemithorax);
    modeStack->addWidget(direct);

    auto* ellipsoid = new QWidget(modeStack);
    auto* ellipsoidForm = new QFormLayout(ellipsoid);
    auto* hint = new QLabel(QStringLiteral("V = 0.523 × L × W × H"), ellipsoid);
    hint->setStyleSheet(QStringLiteral("color: #888;"));
    ellipsoidForm->addRow(hint);
    length = makeSpinBox(1, 500, 200, " мм");
    width = makeSpinBox(1, 500, 150, " мм");
    height = makeSpinBox(1, 500, 180, " мм");
    ellipsoidForm->addRow(QStringLiteral("L (длина):"), length);
    ellipsoidForm->addRow(QStringLiteral("W (ширина):"), width);
    ellipsoidForm->addRow(QStringLiteral("H (высота):"), height);
    modeStack->addWidget(ellipsoid);
    layout->addWidget(modeStack);

    // Only the button that becomes checked switches; the other page keeps its values.
    connect(directMode, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            modeStack->setCurrentIndex(0);
    });
    connect(ellipsoidMode, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            modeStack->setCurrentIndex(1);
    });
    result = calculators::finishPage(this, layout);
}

void LungCoefficientPage::calculate()
{
    const double effusionMl = effusion->value();
    const double hemithoraxMl = directMode->isChecked()
                                    ? hemithorax->value()
                                    : 0.523 * (length->value() / 10) * (width->value() / 10) * (height->value() / 10);
    if (effusionMl > hemithoraxMl) {
        result->setResultText(QStringLiteral("⚠️ Объём выпота (%1 мл) не может превышать объём гемиторакса (%2 мл). "
                                             "Проверьте введённые значения.")
                                  .arg(fixed(effusionMl, 1), fixed(hemithoraxMl, 1)));
        return;
    }
    const double lk = radiocalc::calculateLungCoefficient(effusionMl, hemithoraxMl);
    result->setResultText(QStringLiteral("💨 Лёгочный коэффициент:\n• Объём выпота: %1 мл\n• Объём гемиторакса: %2 мл\n"
                                         "• 👉 ЛК = %3%\n• %4")
                              .arg(fixed(effusionMl, 1), fixed(hemithoraxMl, 1), fixed(lk, 1),
                                   radiocalc::interpretLungCoefficient(lk)));
}

// ---------------------------------------------------------------------------------------------

CardiothoracicIndexPage::CardiothoracicIndexPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>Кардиоторакальный индекс (КТИ)</b><br>Отношение максимального поперечника сердца к "
                             "максимальному поперечнику грудной клетки на прямой рентгенограмме ОГК. Порог 0.5 — для "
                             "ЗАДНЕ-ПЕРЕДНЕЙ (PA) вертикальной проекции; на AP/портативных снимках сердце кажется "
                             "крупнее из-за проекционного увеличения — интерпретировать с осторожностью."));
    auto* form = new QFormLayout;
    heartWidth = makeSpinBox(1, 400, 130, " мм");
    chestWidth = makeSpinBox(1, 500, 280, " мм");
    form->addRow(QStringLiteral("Макс. поперечник сердца:"), heartWidth);
    form->addRow(QStringLiteral("Макс. внутренний поперечник грудной клетки:"), chestWidth);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void CardiothoracicIndexPage::calculate()
{
    const double index = radiocalc::calculateRatio(heartWidth->value(), chestWidth->value());
    result->setResultText(QStringLiteral("❤️ Кардиоторакальный индекс:\n• Поперечник сердца: %1 мм\n"
                                         "• Поперечник грудной клетки: %2 мм\n• 👉 КТИ = %3\n• %4\n\n"
                                         "ℹ️ КТИ = ширина сердца / ширина грудной клетки, порог для PA-проекции "
                                         "взрослого — 0.5")
                              .arg(fixed(heartWidth->value(), 1), fixed(chestWidth->value(), 1), fixed(index, 2),
                                   radiocalc::interpretCardiothoracicIndex(index)));
}

// ---------------------------------------------------------------------------------------------

FleischnerNodulePage::FleischnerNodulePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>Fleischner Society 2017 — случайно выявленные узлы лёгких</b><br>Только для СЛУЧАЙНЫХ "
                             "находок у взрослых ≥35 лет — НЕ применять при скрининге рака лёгкого (там — Lung-RADS), "
                             "известной активной опухоли или иммуносупрессии, где действуют более агрессивные "
                             "протоколы наблюдения."));
    auto* form = new QFormLayout;
    type = new QComboBox(this);
    type->addItem(QStringLiteral("Солидный"), 0);
    type->addItem(QStringLiteral("Частично-солидный"), 1);
    type->addItem(QStringLiteral("\"Матовое стекло\""), 2);
    count = new QComboBox(this);
    count->addItem(QStringLiteral("Единичный"), false);
    count->addItem(QStringLiteral("Множественные"), true);
    diameter = makeSpinBox(1, 100, 5, " мм");
    risk = new QComboBox(this);
    risk->addItem(QStringLiteral("Низкий (мало/нет факторов риска рака лёгкого)"), false);
    risk->addItem(QStringLiteral("Высокий (курение, семейный анамнез, спикулы и т.п.)"), true);
    form->addRow(QStringLiteral("Тип узла:"), type);
    form->addRow(QStringLiteral("Количество:"), count);
    form->addRow(QStringLiteral("Диаметр (наибольший/наиболее подозрительный узел):"), diameter);
    form->addRow(QStringLiteral("Риск рака лёгкого:"), risk);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void FleischnerNodulePage::calculate()
{
    const QString advice = radiocalc::interpretFleischner(type->currentData().toInt(), diameter->value(),
                                                          count->currentData().toBool(), risk->currentData().toBool());
    result->setResultText(QStringLiteral("🫁 Fleischner 2017:\n• Тип: %1\n• Количество: %2\n• Диаметр: %3 мм\n"
                                         "• Риск рака лёгкого: %4\n• 👉 %5\n\n"
                                         "ℹ️ Рекомендации Fleischner Society 2017 (Radiology, 2017;284:228–243)")
                              .arg(type->currentText(), count->currentText(), fixed(diameter->value(), 1),
                                   risk->currentText(), advice));
}

// ---------------------------------------------------------------------------------------------

RvLvRatioPage::RvLvRatioPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>RV/LV ratio — тяжесть ТЭЛА на КТ-ангиопульмонографии</b><br>Отношение максимального "
                             "поперечного диаметра правого желудочка к левому (эндокард-эндокард), на аксиальном срезе "
                             "на уровне их наибольшего поперечника (обычно 4-камерная плоскость)."));
    auto* form = new QFormLayout;
    rightVentricle = makeSpinBox(1, 100, 40, " мм");
    leftVentricle = makeSpinBox(1, 100, 40, " мм");
    form->addRow(QStringLiteral("Диаметр правого желудочка (ПЖ):"), rightVentricle);
    form->addRow(QStringLiteral("Диаметр левого желудочка (ЛЖ):"), leftVentricle);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void RvLvRatioPage::calculate()
{
    const double ratio = radiocalc::calculateRatio(rightVentricle->value(), leftVentricle->value());
    result->setResultText(QStringLiteral("🫀 RV/LV ratio:\n• ПЖ: %1 мм\n• ЛЖ: %2 мм\n• 👉 RV/LV = %3\n• %4\n\n"
                                         "ℹ️ Порог 1.0 — по данным PIOPED II и последующих исследований")
                              .arg(fixed(rightVentricle->value(), 1), fixed(leftVentricle->value(), 1),
                                   fixed(ratio, 2), radiocalc::interpretRvLvRatio(ratio)));
}

// ---------------------------------------------------------------------------------------------

WellsPePage::WellsPePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>Wells score — претестовая вероятность ТЭЛА</b><br>Клинико-анамнестическая шкала, "
                             "используется ДО визуализации, чтобы решить, нужна ли КТ-ангиопульмонография / определить "
                             "D-димер порог."));
    auto* form = new QFormLayout;
    for (const char* text : {"Клинические признаки ТГВ (отёк, болезненность вен) — 3 балла",
                             "ТЭЛА — наиболее вероятный или равновероятный диагноз — 3 балла",
                             "ЧСС > 100/мин — 1.5 балла",
                             "Иммобилизация ≥3 сут. или операция за последние 4 нед. — 1.5 балла",
                             "ТГВ/ТЭЛА в анамнезе — 1.5 балла", "Кровохарканье — 1 балл",
                             "Активное онкологическое заболевание — 1 балл"}) {
        auto* box = new QCheckBox(QString::fromUtf8(text), this);
        criteria << box;
        form->addRow(box);
    }
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void WellsPePage::calculate()
{
    const auto on = [this](int i) { return criteria.at(i)->isChecked(); };
    const radiocalc::ScoreResult wells = radiocalc::calculateWellsPe(on(0), on(1), on(2), on(3), on(4), on(5), on(6));
    result->setResultText(QStringLiteral("🎯 Wells score:\n• 👉 Сумма баллов: %1\n• %2\n\n"
                                         "ℹ️ Двухуровневая (Christopher study): ≤4 маловероятна / >4 вероятна\n"
                                         "ℹ️ Трёхуровневая (оригинал Wells): <2 низкая / 2–6 умеренная / >6 высокая")
                              .arg(fixed(wells.value, 1), wells.text));
}
