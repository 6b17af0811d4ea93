#include "calculators/PetResponsePages.h"

#include "calc/PetResponse.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QVBoxLayout>

using calculators::makeSpinBox;

namespace {

// SUV and SUL are read to two decimals.
LenientDoubleSpinBox* suvBox(double maximum, double value)
{
    LenientDoubleSpinBox* box = makeSpinBox(0, maximum, 0, "");
    box->setDecimals(2);
    box->setSingleStep(0.1);
    box->setValue(value);
    return box;
}

QComboBox* comboOf(QWidget* page, const QStringList& items)
{
    auto* combo = new QComboBox(page);
    combo->addItems(items);
    return combo;
}

} // namespace

DeauvilleScorePage::DeauvilleScorePage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = calculators::startPage(
        this, QStringLiteral("<b>Шкала Deauville (5 баллов, Лугано 2014)</b><br>Накопление ФДГ в наиболее активном "
                             "очаге лимфомы по сравнению со средостением (пул крови) и печенью, по SUVmax."));
    auto* form = new QFormLayout;
    lesion = suvBox(100, 3.0);
    mediastinum = suvBox(20, 1.8);
    liver = suvBox(20, 2.4);
    markedFactor = makeSpinBox(2.0, 3.0, 2.0, " × печень");
    form->addRow(QStringLiteral("SUVmax очага:"), lesion);
    form->addRow(QStringLiteral("SUVmax средостения (пул крови):"), mediastinum);
    form->addRow(QStringLiteral("SUVmax печени:"), liver);
    form->addRow(QStringLiteral("«Значительно выше печени» — от:"), markedFactor);
    timing = comboOf(this, {QStringLiteral("Стадирование"), QStringLiteral("Промежуточная ПЭТ"),
                            QStringLiteral("Окончание лечения")});
    timing->setCurrentIndex(1);
    form->addRow(QStringLiteral("Этап:"), timing);
    change = comboOf(this, {QStringLiteral("Не сравнивалось"), QStringLiteral("Снизилось"),
                            QStringLiteral("Без существенной динамики"), QStringLiteral("Повысилось")});
    form->addRow(QStringLiteral("Накопление по сравнению с исходным:"), change);
    layout->addLayout(form);
    noUptake = new QCheckBox(QStringLiteral("Накопление не выше фона"), this);
    newLesions = new QCheckBox(QStringLiteral("Новые очаги лимфомы"), this);
    unrelated = new QCheckBox(QStringLiteral("Новые очаги, вероятно не связанные с лимфомой (X)"), this);
    layout->addWidget(noUptake);
    layout->addWidget(newLesions);
    layout->addWidget(unrelated);
    result = calculators::finishPage(this, layout);
}

void DeauvilleScorePage::calculate()
{
    radiocalc::DeauvilleInput in;
    in.lesionSuv = lesion->value();
    in.mediastinumSuv = mediastinum->value();
    in.liverSuv = liver->value();
    in.markedFactor = markedFactor->value();
    in.noUptakeAboveBackground = noUptake->isChecked();
    in.newLymphomaLesions = newLesions->isChecked();
    in.newUnrelatedUptake = unrelated->isChecked();
    in.timing = radiocalc::DeauvilleTiming(timing->currentIndex());
    in.change = radiocalc::UptakeChange(change->currentIndex());
    result->setResultText(radiocalc::deauvilleScore(in).text);
}

PercistResponsePage::PercistResponsePage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = calculators::startPage(
        this, QStringLiteral("<b>PERCIST 1.0 (метаболический ответ солидных опухолей)</b><br>SULpeak (SUV на безжировую "
                             "массу тела, сфера 1 см³) наиболее активного очага до и после лечения — не обязательно "
                             "одного и того же. Эталон — печень (сфера 3 см в правой доле) или, при изменённой печени, "
                             "пул крови нисходящей аорты."));
    auto* form = new QFormLayout;
    baseline = suvBox(100, 6.0);
    followUp = suvBox(100, 3.0);
    reference = comboOf(this, {QStringLiteral("Печень"), QStringLiteral("Пул крови (нисходящая аорта)")});
    referenceMean = suvBox(20, 2.0);
    referenceSd = suvBox(10, 0.3);
    followUpLiver = suvBox(20, 0.0);
    tlgBefore = makeSpinBox(0, 100000, 0, "");
    tlgAfter = makeSpinBox(0, 100000, 0, "");
    form->addRow(QStringLiteral("SULpeak до лечения:"), baseline);
    form->addRow(QStringLiteral("SULpeak после лечения:"), followUp);
    form->addRow(QStringLiteral("Эталон:"), reference);
    form->addRow(QStringLiteral("Средний SUL эталона (исходно):"), referenceMean);
    form->addRow(QStringLiteral("SD эталона (исходно):"), referenceSd);
    form->addRow(QStringLiteral("Средний SUL печени после лечения (0 — не измерен):"), followUpLiver);
    form->addRow(QStringLiteral("TLG до лечения (0 — не измерена):"), tlgBefore);
    form->addRow(QStringLiteral("TLG после лечения:"), tlgAfter);
    layout->addLayout(form);
    resolved = new QCheckBox(QStringLiteral("Все очаги исчезли до уровня пула крови"), this);
    othersGrew = new QCheckBox(QStringLiteral("Другие очаги выросли более чем на 30 % (SUL или размер)"), this);
    progression = new QCheckBox(QStringLiteral("Однозначное прогрессирование нецелевых очагов"), this);
    newLesions = new QCheckBox(QStringLiteral("Новые очаги, типичные для опухоли"), this);
    for (QCheckBox* box : {resolved, othersGrew, progression, newLesions})
        layout->addWidget(box);
    result = calculators::finishPage(this, layout);
}

void PercistResponsePage::calculate()
{
    radiocalc::PercistInput in;
    in.baselineSulPeak = baseline->value();
    in.followUpSulPeak = followUp->value();
    in.reference = reference->currentIndex() == 1 ? radiocalc::PercistReference::BloodPool
                                                  : radiocalc::PercistReference::Liver;
    in.referenceMean = referenceMean->value();
    in.referenceSd = referenceSd->value();
    in.followUpLiverMean = followUpLiver->value();
    in.baselineTlg = tlgBefore->value();
    in.followUpTlg = tlgAfter->value();
    in.allLesionsResolved = resolved->isChecked();
    in.otherLesionsIncreased = othersGrew->isChecked();
    in.unequivocalProgression = progression->isChecked();
    in.newLesions = newLesions->isChecked();
    result->setResultText(radiocalc::percistResponse(in).text);
}
