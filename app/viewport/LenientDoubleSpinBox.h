#pragma once

#include <QDoubleSpinBox>

// A double spin box that takes a comma or a point as the decimal separator whatever the locale.
class LenientDoubleSpinBox : public QDoubleSpinBox {
public:
    explicit LenientDoubleSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;

    // Whole values shown without their zero decimals ("80", "88.4"): for fields whose values are
    // mostly whole but may carry a fraction.
    void setTrailingZerosShown(bool shown) { trailingZeros = shown; }

    // Turns the separator the locale does not use into the one it does.
    void normalizeDecimalSeparator(QString& text) const;

private:
    bool trailingZeros = true;
};
