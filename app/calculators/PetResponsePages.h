#pragma once
// The PET response pages: the Deauville five-point scale of lymphoma and PERCIST 1.0.

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QCheckBox;
class QComboBox;

class DeauvilleScorePage : public QWidget {
    Q_OBJECT

public:
    explicit DeauvilleScorePage(QWidget* parent = nullptr);

public slots:
    void calculate();

private:
    LenientDoubleSpinBox* lesion = nullptr;
    LenientDoubleSpinBox* mediastinum = nullptr;
    LenientDoubleSpinBox* liver = nullptr;
    LenientDoubleSpinBox* markedFactor = nullptr;
    QCheckBox* noUptake = nullptr;
    QCheckBox* newLesions = nullptr;
    QCheckBox* unrelated = nullptr;
    QComboBox* timing = nullptr;
    QComboBox* change = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class PercistResponsePage : public QWidget {
    Q_OBJECT

public:
    explicit PercistResponsePage(QWidget* parent = nullptr);

public slots:
    void calculate();

private:
    LenientDoubleSpinBox* baseline = nullptr;
    LenientDoubleSpinBox* followUp = nullptr;
    QComboBox* reference = nullptr;
    LenientDoubleSpinBox* referenceMean = nullptr;
    LenientDoubleSpinBox* referenceSd = nullptr;
    LenientDoubleSpinBox* followUpLiver = nullptr;
    LenientDoubleSpinBox* tlgBefore = nullptr;
    LenientDoubleSpinBox* tlgAfter = nullptr;
    QCheckBox* resolved = nullptr;
    QCheckBox* othersGrew = nullptr;
    QCheckBox* progression = nullptr;
    QCheckBox* newLesions = nullptr;
    CalculatorResultPanel* result = nullptr;
};
