/*
 * Declares two QWidget forms whose constructors build the inputs and whose calculate() slots read
 * them, run the computation and write the text to the result panel. The slots use the pointers
 * unchecked, so they rely on the constructor having assigned every field.
 */
#pragma once
// Vascular calculator pages: carotid Doppler velocity criteria and the aortic size and height
// indexes.

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QComboBox;

class CarotidDopplerPage : public QWidget {
    Q_OBJECT
public:
    explicit CarotidDopplerPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* icaPsv = nullptr;
    LenientDoubleSpinBox* icaEdv = nullptr;
    LenientDoubleSpinBox* ccaPsv = nullptr;
    QComboBox* plaque = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class AorticIndexPage : public QWidget {
    Q_OBJECT
public:
    explicit AorticIndexPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* diameter = nullptr;
    LenientDoubleSpinBox* height = nullptr;
    LenientDoubleSpinBox* weight = nullptr;
    CalculatorResultPanel* result = nullptr;
};
