#pragma once
// What every calculator page is built from: the numeric input, the header and the "Рассчитать"
// button. One shared set, so that every page looks and behaves alike.

#include <QString>

class LenientDoubleSpinBox;
class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace calculators {

// A spin box with range minimum..maximum, one decimal, step 0.1, then the value (so a default
// outside the range is clamped), then the UTF-8 suffix (empty: none). No parent: the form layout
// takes it.
LenientDoubleSpinBox* makeSpinBox(double minimum, double maximum, double value, const char* suffix);

// "Рассчитать", owned by the page and already added to the layout; the caller connects clicked().
QPushButton* addCalculateButton(QBoxLayout* layout, QWidget* page);

// The word-wrapped header label; the text is "<b>title</b><br>explanation".
QLabel* makeHeaderLabel(const QString& text, QWidget* page);

// The page's vertical layout with the header label on top.
QVBoxLayout* startPage(QWidget* page, const QString& header);

// A number with fixed decimals and a point whatever the user's locale.
QString fixed(double value, int decimals);

} // namespace calculators

#include "calculators/CalculatorResultPanel.h"

#include <QObject>
#include <QPushButton>
#include <QVBoxLayout>

namespace calculators {

// The foot every page shares: "Рассчитать" wired to the page's calculate(), then the result panel
// taking the remaining height.
template <class Page>
CalculatorResultPanel* finishPage(Page* page, QVBoxLayout* layout)
{
    QPushButton* button = addCalculateButton(layout, page);
    QObject::connect(button, &QPushButton::clicked, page, &Page::calculate);
    auto* panel = new CalculatorResultPanel(page);
    layout->addWidget(panel, 1);
    return panel;
}

} // namespace calculators
