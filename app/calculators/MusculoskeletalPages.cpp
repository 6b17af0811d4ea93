/*
 * Builds two pages that each divide one length by another and show the figure with its
 * interpretation. The constructors set up two spin boxes and the result panel; calculate() reads
 * the boxes, gets the ratio or percentage and passes it to a radiocalc function for the wording.
 * The panel must exist before calculate() runs.
 */
#include "calculators/MusculoskeletalPages.h"

#include "calc/RadioCalcCommon.h"
#include "calc/RadioCalcDose.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

using calculators::fixed;
using calculators::makeHeaderLabel;
using calculators::makeSpinBox;

InsallSalvatiPage::InsallSalvatiPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeHeaderLabel(
        QStringLiteral("<b>Индекс Insall-Salvati (высота стояния надколенника)</b><br>Отношение длины сухожилия надколенника "
                       "к длине самого надколенника — по боковой рентгенограмме или сагиттальной МРТ коленного сустава в "
                       "разгибании."),
        this));
    auto* form = new QFormLayout;
    // Both ranges start at 1 mm, which keeps zero out of the division.
    tendon = makeSpinBox(1, 150, 45, " мм");
    patella = makeSpinBox(1, 100, 40, " мм");
    form->addRow(QStringLiteral("Длина сухожилия надколенника:"), tendon);
    form->addRow(QStringLiteral("Длина надколенника:"), patella);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void InsallSalvatiPage::calculate()
{
    // The tendon is the numerator, so the order of arguments matters: the starting values give 45
    // / 40 = 1.125. The interpretation receives this unrounded ratio, so 1.204 is judged as such
    // although the panel shows 1.20.
    const double ratio = radiocalc::calculateRatio(tendon->value(), patella->value());
    result->setResultText(QStringLiteral("🦵 Индекс Insall-Salvati:\n• Длина сухожилия: %1 мм\n• Длина надколенника: %2 мм\n"
                                         "• 👉 ИС = %3\n• %4\n\nℹ️ Норма 0.8–1.2; Radiology 1971;101:101–104")
                              .arg(fixed(tendon->value(), 1), fixed(patella->value(), 1), fixed(ratio, 2),
                                   radiocalc::interpretInsallSalvati(ratio)));
}

MeyerdingPage::MeyerdingPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeHeaderLabel(
        QStringLiteral("<b>Шкала Meyerding (спондилолистез)</b><br>Степень смещения тела позвонка относительно "
                       "нижележащего, по боковой рентгенограмме/сагиттальной МРТ. % смещения = расстояние смещения / "
                       "переднезадний размер верхней замыкательной пластинки нижележащего позвонка × 100."),
        this));
    auto* form = new QFormLayout;
    depth = makeSpinBox(1, 100, 35, " мм");
    displacement = makeSpinBox(0, 100, 5, " мм");
    form->addRow(QStringLiteral("Переднезадний размер нижележащего позвонка:"), depth);
    form->addRow(QStringLiteral("Расстояние смещения:"), displacement);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void MeyerdingPage::calculate()
{
    // The check keeps a zero depth from dividing and yields 0% instead. The starting values give 5
    // / 35 · 100 = 14.3%.
    const double percent = depth->value() > 0 ? displacement->value() / depth->value() * 100.0 : 0.0;
    // The percent sign before «смещения» has no digit after it, so arg() leaves it in the text.
    result->setResultText(QStringLiteral("🦴 Шкала Meyerding:\n• Размер позвонка: %1 мм\n• Смещение: %2 мм\n"
                                         "• 👉 % смещения = %3%\n• %4")
                              .arg(fixed(depth->value(), 1), fixed(displacement->value(), 1), fixed(percent, 1),
                                   radiocalc::interpretMeyerding(percent)));
}
