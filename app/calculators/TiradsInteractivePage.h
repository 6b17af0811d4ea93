#pragma once

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QButtonGroup;
class QCheckBox;

// ACR TI-RADS level of a thyroid nodule from its chosen ultrasound features, with the FNA or
// follow-up advice for its greatest size; the result follows every change.
class TiradsInteractivePage : public QWidget {
    Q_OBJECT

public:
    explicit TiradsInteractivePage(QWidget* parent);

    void calculate();

private:
    QButtonGroup* compositionGroup = nullptr;
    QButtonGroup* echogenicityGroup = nullptr;
    QButtonGroup* shapeGroup = nullptr;
    QButtonGroup* marginGroup = nullptr;
    QCheckBox* cometTailCheck = nullptr;
    QCheckBox* macroCheck = nullptr;
    QCheckBox* rimCheck = nullptr;
    QCheckBox* punctateCheck = nullptr;
    LenientDoubleSpinBox* sizeBox = nullptr;
    CalculatorResultPanel* resultPanel = nullptr;
};
