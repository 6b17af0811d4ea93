#pragma once
// The heart calculator pages: LV ejection fraction by the area-length method from the apical views,
// and body surface area by Mosteller beside DuBois.

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QComboBox;

class LvAreaLengthPage : public QWidget {
    Q_OBJECT
public:
    explicit LvAreaLengthPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    struct Phase {
        LenientDoubleSpinBox* area4 = nullptr;
        LenientDoubleSpinBox* length4 = nullptr;
        LenientDoubleSpinBox* area2 = nullptr;
        LenientDoubleSpinBox* length2 = nullptr;
    };
    Phase diastole;
    Phase systole;
    QComboBox* sex = nullptr; // the normal range of the EF is the patient's sex's
    CalculatorResultPanel* result = nullptr;
};

class BodySurfaceAreaPage : public QWidget {
    Q_OBJECT
public:
    explicit BodySurfaceAreaPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* height = nullptr;
    LenientDoubleSpinBox* weight = nullptr;
    CalculatorResultPanel* result = nullptr;
};
