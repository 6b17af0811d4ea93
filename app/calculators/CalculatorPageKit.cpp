#include "calculators/CalculatorPageKit.h"

#include "viewport/LenientDoubleSpinBox.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace calculators {

LenientDoubleSpinBox* makeSpinBox(double minimum, double maximum, double value, const char* suffix)
{
    auto* box = new LenientDoubleSpinBox;
    box->setRange(minimum, maximum);
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setValue(value);
    if (suffix && *suffix)
        box->setSuffix(QString::fromUtf8(suffix));
    return box;
}

QPushButton* addCalculateButton(QBoxLayout* layout, QWidget* page)
{
    auto* button = new QPushButton(QStringLiteral("Рассчитать"), page);
    layout->addWidget(button);
    return button;
}

QLabel* makeHeaderLabel(const QString& text, QWidget* page)
{
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    return label;
}

QVBoxLayout* startPage(QWidget* page, const QString& header)
{
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(makeHeaderLabel(header, page));
    return layout;
}

QString fixed(double value, int decimals)
{
    // QString::number ignores the default locale: always a point, never a group separator.
    return QString::number(value, 'f', decimals);
}

} // namespace calculators
