#pragma once

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QButtonGroup;
class QCheckBox;

// PI-RADS v2.1 assessment category of a prostate lesion from its zone and the chosen DWI, T2W and
// DCE findings; the result follows every change.
class PiradsInteractivePage : public QWidget {
    Q_OBJECT

public:
    explicit PiradsInteractivePage(QWidget* parent);

    void calculate();

private:
    QButtonGroup* zoneGroup = nullptr;
    QButtonGroup* dwiGroup = nullptr;
    QButtonGroup* t2Group = nullptr;
    QButtonGroup* dceGroup = nullptr;
    LenientDoubleSpinBox* sizeBox = nullptr;
    QCheckBox* extraprostaticCheck = nullptr;
    CalculatorResultPanel* resultPanel = nullptr;
};
