#include "LenientDoubleSpinBox.h"

LenientDoubleSpinBox::LenientDoubleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
}

void LenientDoubleSpinBox::normalizeDecimalSeparator(QString& text) const
{
    const QString point = locale().decimalPoint();
    const QChar d = point.isEmpty() ? QLatin1Char('.') : point.at(0);
    if (d == QLatin1Char(','))
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    else
        text.replace(QLatin1Char(','), d);
}

QValidator::State LenientDoubleSpinBox::validate(QString& input, int& pos) const
{
    normalizeDecimalSeparator(input);
    return QDoubleSpinBox::validate(input, pos);
}

void LenientDoubleSpinBox::fixup(QString& input) const
{
    normalizeDecimalSeparator(input);
    QDoubleSpinBox::fixup(input);
}

double LenientDoubleSpinBox::valueFromText(const QString& text) const
{
    QString copy = text;
    normalizeDecimalSeparator(copy);
    return QDoubleSpinBox::valueFromText(copy);
}
