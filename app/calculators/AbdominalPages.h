/*
 * Declares seven separate widget pages of one common form: input fields, a calculate() slot that
 * reads them, and a panel that receives the text. The pages have no accessors, so input values and
 * results stay inside each page. The input and panel pointers are set in the constructor, and
 * calculate() uses them without a null check, so it may run only after construction has filled
 * them.
 */
#pragma once
// The abdominal calculator pages: liver volume, spleen, adrenal washout, abdominal aortic
// aneurysm, Child-Pugh, CT steatosis and the MRI liver fat fraction.

#include <QList>
#include <QWidget>

class CalculatorResultPanel;
// Forward declarations suffice as the header holds only pointers to these classes.
class LenientDoubleSpinBox;
class QComboBox;

class LiverVolumePage : public QWidget {
    Q_OBJECT
public:
    explicit LiverVolumePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* length = nullptr;
    LenientDoubleSpinBox* depth = nullptr;
    LenientDoubleSpinBox* transverse = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class SpleenPage : public QWidget {
    Q_OBJECT
public:
    explicit SpleenPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    // The three sizes are held in millimetres and converted to centimetres only inside
    // calculate().
    LenientDoubleSpinBox* length = nullptr;
    LenientDoubleSpinBox* depth = nullptr;
    LenientDoubleSpinBox* height = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class AdrenalWashoutPage : public QWidget {
    Q_OBJECT
public:
    explicit AdrenalWashoutPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* native = nullptr;
    LenientDoubleSpinBox* venous = nullptr;
    LenientDoubleSpinBox* delayed = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class AaaPage : public QWidget {
    Q_OBJECT
public:
    explicit AaaPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* diameter = nullptr;
    // The item data is a bool: false for male, true for female.
    QComboBox* sex = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class ChildPughPage : public QWidget {
    Q_OBJECT
public:
    explicit ChildPughPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    // The item data of these five combos is the number of points, 1 to 3.
    QComboBox* bilirubin = nullptr;
    QComboBox* albumin = nullptr;
    QComboBox* inr = nullptr;
    QComboBox* ascites = nullptr;
    QComboBox* encephalopathy = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class LiverSteatosisPage : public QWidget {
    Q_OBJECT
public:
    explicit LiverSteatosisPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* liver = nullptr;
    LenientDoubleSpinBox* spleen = nullptr;
    QComboBox* phase = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class LiverFatFractionPage : public QWidget {
    Q_OBJECT
public:
    explicit LiverFatFractionPage(QWidget* parent = nullptr);
public slots:
    void calculate();
    // Switches the enabled fields to suit the method; the report is left to calculate().
    void updateInputs();
private:
    QComboBox* method = nullptr;
    LenientDoubleSpinBox* inPhase = nullptr;
    LenientDoubleSpinBox* opposedPhase = nullptr;
    LenientDoubleSpinBox* pdff = nullptr;
    CalculatorResultPanel* result = nullptr;
};
