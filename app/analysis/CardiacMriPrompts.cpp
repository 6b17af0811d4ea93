// The cardiac MRI window's two dialogs: the patient's height, weight and sex, and the optional
// echo-style measurements the report reads at each recalculation.
#include "analysis/CardiacMriWindow.h"

#include "viewport/LenientDoubleSpinBox.h"
#include "widgets/windowsize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

void CardiacMriWindow::promptPatientParams()
{
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Кардио-МРТ — параметры пациента"));
    auto* form = new QFormLayout(dialog);
    auto* note = new QLabel(heightFromDicom && weightFromDicom && sexFromDicom
                                ? QStringLiteral("Рост/вес/пол взяты из DICOM — проверьте и подтвердите (OK).")
                                : QStringLiteral("Часть данных не найдена в DICOM (отмечено ниже) — введите вручную."),
                            dialog);
    note->setWordWrap(true);
    form->addRow(note);
    const auto rowLabel = [](const QString& what, bool fromDicom) {
        return fromDicom ? QStringLiteral("%1 (из DICOM):").arg(what) : QStringLiteral("%1 (в DICOM НЕ найден):").arg(what);
    };
    auto* height = new LenientDoubleSpinBox(dialog);
    height->setRange(50, 250);
    height->setValue(heightCm);
    height->setSuffix(QStringLiteral(" см"));
    form->addRow(rowLabel(QStringLiteral("Рост"), heightFromDicom), height);
    auto* weight = new LenientDoubleSpinBox(dialog);
    weight->setRange(1, 300);
    weight->setValue(weightKg);
    weight->setSuffix(QStringLiteral(" кг"));
    form->addRow(rowLabel(QStringLiteral("Вес"), weightFromDicom), weight);
    auto* sex = new QComboBox(dialog);
    sex->addItems({QStringLiteral("М"), QStringLiteral("Ж")});
    sex->setCurrentIndex(isFemale ? 1 : 0);
    form->addRow(rowLabel(QStringLiteral("Пол"), sexFromDicom), sex);
    auto* geometry = new QLabel(QStringLiteral("Толщина среза (%1 мм) и зазор между срезами (%2%) определены автоматически "
                                               "по геометрии DICOM (SliceThickness/SliceLocation) и не редактируются.")
                                    .arg(QString::number(sliceThicknessMm, 'f', 1), QString::number(gapPercent, 'f', 0)),
                                dialog);
    geometry->setWordWrap(true);
    geometry->setStyleSheet(QStringLiteral("color:#888;"));
    form->addRow(geometry);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    form->addRow(buttons);
    connect(dialog, &QDialog::accepted, this, [this, height, weight, sex] {
        heightCm = height->value();
        weightKg = weight->value();
        isFemale = sex->currentIndex() == 1;
    });
    // Window-modal without a local event loop: the answer arrives through accepted().
    dialog->open();
}

void CardiacMriWindow::promptAdditionalMeasurements()
{
    if (!extraDialog) {
        extraDialog = new QDialog(this);
        extraDialog->setWindowTitle(QStringLiteral("Кардио-МРТ — дополнительные измерения"));
        windowsize::resizeWithinScreen(extraDialog, 480, 620);
        auto* layout = new QVBoxLayout(extraDialog);
        auto* scroll = new QScrollArea(extraDialog);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget(scroll);
        auto* form = new QFormLayout(content);
        scroll->setWidget(content);
        layout->addWidget(scroll, 1);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* done = new QPushButton(QStringLiteral("Готово"), extraDialog);
        connect(done, &QPushButton::clicked, extraDialog, &QDialog::hide);
        row->addWidget(done);
        layout->addLayout(row);

        const auto header = [form, content](const QString& text, const QString& style = QString()) {
            auto* label = new QLabel(text, content);
            label->setWordWrap(true);
            if (!style.isEmpty())
                label->setStyleSheet(style);
            form->addRow(label);
        };
        const auto millimetres = [form, content](const QString& label) {
            auto* box = new LenientDoubleSpinBox(content);
            box->setRange(0, 100);
            box->setSuffix(QStringLiteral(" мм"));
            form->addRow(label, box);
            return box;
        };
        const auto check = [form, content](const QString& text) {
            auto* box = new QCheckBox(text, content);
            form->addRow(box);
            return box;
        };
        header(QStringLiteral("Все поля ниже НЕОБЯЗАТЕЛЬНЫ — незаполненный раздел просто не появится в отчёте. Значения "
                              "читаются заново при каждом «Пересчитать»."),
               QStringLiteral("color:#888;"));
        header(QStringLiteral("<b>Линейные размеры ЛЖ (M-режим, Cube/Devereux)</b>"));
        const char* linear[] = {"КДР ЛЖ (EDD):",       "КСР ЛЖ (ESD):", "МЖП диаст. (IVSd):", "МЖП сист. (IVSs):",
                                "Задняя стенка диаст. (LVPWd):", "Задняя стенка сист. (LVPWs):"};
        for (size_t i = 0; i < linearInputs.size(); ++i)
            linearInputs[i] = millimetres(QString::fromUtf8(linear[i]));
        header(QStringLiteral("<b>Предсердия</b>"));
        const char* atria[] = {"Объём ЛП макс. (LAV):", "Объём ПП макс. (RAV):"};
        for (size_t i = 0; i < atrialInputs.size(); ++i) {
            auto* box = new LenientDoubleSpinBox(content);
            box->setRange(0, 500);
            box->setSuffix(QStringLiteral(" мл"));
            form->addRow(QString::fromUtf8(atria[i]), box);
            atrialInputs[i] = box;
        }
        header(QStringLiteral("<b>Правый желудочек — геометрия</b> (справочно: значения показываются в отчёте БЕЗ оценки "
                              "нормы/патологии — авторитетных порогов для МРТ, в отличие от ЭхоКГ, в исходных материалах "
                              "фичи нет)."));
        const char* rv[] = {"RVD1 (базальный):", "RVD2 (средний):", "RVOT проксимальный:", "RVOT дистальный:",
                            "Толщина стенки ПЖ (RVWT):"};
        for (size_t i = 0; i < rvInputs.size(); ++i)
            rvInputs[i] = millimetres(QString::fromUtf8(rv[i]));
        header(QStringLiteral("<b>Перикардиальный выпот</b>"));
        effusion = check(QStringLiteral("Выпот визуализируется"));
        effusionLocation = new QComboBox(content);
        effusionLocation->addItems({QStringLiteral("Задний (за ЛЖ)"), QStringLiteral("Передний (за ПЖ)"),
                                    QStringLiteral("Латеральный"), QStringLiteral("Циркулярный"),
                                    QStringLiteral("Осумкованный"), QStringLiteral("Верхушечный")});
        form->addRow(QStringLiteral("Локализация:"), effusionLocation);
        effusionSeparation = millimetres(QStringLiteral("Макс. сепарация листков:"));
        tamponade = check(QStringLiteral("Признаки тампонады"));
        header(QStringLiteral("<b>Внутриполостной тромб</b>"));
        const char* thrombi[] = {"Полость ЛЖ", "ЛП / ушко ЛП", "ПП", "Полость ПЖ"};
        for (size_t i = 0; i < thrombus.size(); ++i)
            thrombus[i] = check(QString::fromUtf8(thrombi[i]));
    }
    extraDialog->show();
    extraDialog->raise();
    extraDialog->activateWindow();
}

radiocalc::CardiacExtraMeasures CardiacMriWindow::readExtraMeasures() const
{
    radiocalc::CardiacExtraMeasures x;
    if (!extraDialog)
        return x;
    x.eddMm = linearInputs[0]->value();
    x.esdMm = linearInputs[1]->value();
    x.ivsdMm = linearInputs[2]->value();
    x.ivssMm = linearInputs[3]->value();
    x.lvpwdMm = linearInputs[4]->value();
    x.lvpwsMm = linearInputs[5]->value();
    x.lavMl = atrialInputs[0]->value();
    x.ravMl = atrialInputs[1]->value();
    x.rvd1Mm = rvInputs[0]->value();
    x.rvd2Mm = rvInputs[1]->value();
    x.rvotProximalMm = rvInputs[2]->value();
    x.rvotDistalMm = rvInputs[3]->value();
    x.rvwtMm = rvInputs[4]->value();
    x.effusion = effusion->isChecked();
    x.effusionLocation = effusionLocation->currentText();
    x.effusionSeparationMm = effusionSeparation->value();
    x.tamponade = tamponade->isChecked();
    for (size_t i = 0; i < thrombus.size(); ++i)
        x.thrombus[i] = thrombus[i]->isChecked();
    return x;
}
