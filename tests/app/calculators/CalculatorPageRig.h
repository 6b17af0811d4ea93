#pragma once
// Drives a calculator page as a user does: set inputs, press "Рассчитать", read the panel.

#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace calctest {

inline QPushButton* buttonByText(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

inline QList<LenientDoubleSpinBox*> spins(QWidget* page) { return page->findChildren<LenientDoubleSpinBox*>(); }
inline QList<QComboBox*> combos(QWidget* page) { return page->findChildren<QComboBox*>(); }

inline QString panelText(QWidget* page)
{
    auto* panel = page->findChild<CalculatorResultPanel*>();
    return panel ? panel->resultText() : QStringLiteral("<no panel>");
}

// Presses "Рассчитать" with the mouse and returns the result text.
inline QString calculate(QWidget* page)
{
    QPushButton* button = buttonByText(page, QStringLiteral("Рассчитать"));
    if (!button)
        return QStringLiteral("<no button>");
    QTest::mouseClick(button, Qt::LeftButton);
    return panelText(page);
}

// The result text carries no locale artefacts and no non-numbers.
inline bool cleanNumbers(const QString& text)
{
    static const QRegularExpression decimalComma(QStringLiteral("\\d,\\d"));
    return !text.contains(QLatin1String("nan")) && !text.contains(QLatin1String("inf")) &&
           !text.contains(decimalComma);
}

// Every page case runs under the C locale and the Russian one: global data rows, applied per case.
inline void addLocaleRows()
{
    QTest::addColumn<bool>("russian");
    QTest::newRow("C locale") << false;
    QTest::newRow("Russian locale") << true;
}
inline void applyLocaleRow()
{
    QFETCH_GLOBAL(bool, russian);
    QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c());
}

} // namespace calctest
