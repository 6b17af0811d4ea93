#pragma once

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QCheckBox;
class QComboBox;
class QSpinBox;

// Bosniak 2019 class of a cystic renal mass at CT or MRI from its wall, septa, nodules and
// content; the result follows every change.
class BosniakInteractivePage : public QWidget {
    Q_OBJECT

public:
    explicit BosniakInteractivePage(QWidget* parent);

    void calculate();

private:
    void fillContent();

    QComboBox* modalityCombo = nullptr;
    QComboBox* contentCombo = nullptr;
    LenientDoubleSpinBox* thicknessBox = nullptr;
    QSpinBox* septaBox = nullptr;
    QCheckBox* calcificationCheck = nullptr;
    QComboBox* protrusionCombo = nullptr;
    LenientDoubleSpinBox* protrusionBox = nullptr;
    QCheckBox* solidCheck = nullptr;
    CalculatorResultPanel* resultPanel = nullptr;
};
