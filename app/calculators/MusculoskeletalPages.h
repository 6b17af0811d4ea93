/*
 * Declares two separate pages, each with two lengths as input and one panel as output; the
 * constructor sets all the pointers, and the calculate() slot can be called again after any change
 * because it rereads both boxes.
 */
#pragma once
// The musculoskeletal calculator pages: patellar height (Insall–Salvati) and spondylolisthesis
// (Meyerding).

#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;

class InsallSalvatiPage : public QWidget {
    Q_OBJECT
public:
    explicit InsallSalvatiPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* tendon = nullptr;
    LenientDoubleSpinBox* patella = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class MeyerdingPage : public QWidget {
    Q_OBJECT
public:
    explicit MeyerdingPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* depth = nullptr;
    LenientDoubleSpinBox* displacement = nullptr;
    CalculatorResultPanel* result = nullptr;
};
