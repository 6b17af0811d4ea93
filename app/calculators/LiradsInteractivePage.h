#pragma once

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QCheckBox;

// LI-RADS v2018 CT/MRI category of a liver observation from the ticked findings: the categories
// that precede the diagnostic table, then the table by APHE, size and additional major features;
// the result follows every change.
class LiradsInteractivePage : public QWidget {
    Q_OBJECT

public:
    explicit LiradsInteractivePage(QWidget* parent);

    void calculate();

private:
    QCheckBox* notCategorizableCheck = nullptr;
    QCheckBox* tumorInVeinCheck = nullptr;
    QCheckBox* definitelyBenignCheck = nullptr;
    QCheckBox* probablyBenignCheck = nullptr;
    QCheckBox* lrmCheck = nullptr;
    QCheckBox* apheCheck = nullptr;
    LenientDoubleSpinBox* sizeBox = nullptr;
    QCheckBox* washoutCheck = nullptr;
    QCheckBox* capsuleCheck = nullptr;
    QCheckBox* growthCheck = nullptr;
    CalculatorResultPanel* resultPanel = nullptr;
};
