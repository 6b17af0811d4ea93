#include "LenientDoubleSpinBox.h"

LenientDoubleSpinBox::LenientDoubleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
}

void LenientDoubleSpinBox::normalizeDecimalSeparator(QString& text) const
{
    const QString point = locale().decimalPoint();
    const QChar d = point.isEmpty() ? QLatin1Char('.') : point.at(0);
    const QChar other = d == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    // Only the number: a suffix such as " мл/мин/1.73м²" keeps its own point, or it no longer
    // matches and every typed value is refused.
    int begin = 0;
    int end = int(text.size());
    if (!prefix().isEmpty() && text.startsWith(prefix()))
        begin = int(prefix().size());
    if (!suffix().isEmpty() && text.endsWith(suffix()) && end - int(suffix().size()) >= begin)
        end -= int(suffix().size());
    for (int i = begin; i < end; ++i)
        if (text.at(i) == other)
            text[i] = d;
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

QString LenientDoubleSpinBox::textFromValue(double value) const
{
    QString text = QDoubleSpinBox::textFromValue(value);
    const QString point = locale().decimalPoint();
    if (trailingZeros || point.isEmpty() || !text.contains(point))
        return text;
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(point))
        text.chop(point.size());
    return text;
}
