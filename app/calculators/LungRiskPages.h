/*
 * Declares four pages of one shape: the constructor creates the inputs and the result panel, and
 * the calculate() slot reads the inputs and rewrites the panel's text. The pages share no state,
 * and none stores a computed value in a member. The classes declare no destructor, as the widgets
 * are freed through Qt's parent tree.
 */
#pragma once
// Further chest calculator pages: the Brock nodule model, pneumothorax size, the Qanadli
// obstruction index and the Haller index of pectus excavatum.

#include <QList>
#include <QWidget>

// The members are only pointers, so these names are enough here and the full headers are included
// in the .cpp.
class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QCheckBox;
class QComboBox;
class QSpinBox;

class BrockPage : public QWidget {
    Q_OBJECT
public:
    explicit BrockPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QSpinBox* age = nullptr;
    QComboBox* sex = nullptr;
    QCheckBox* familyHistory = nullptr;
    QCheckBox* emphysema = nullptr;
    LenientDoubleSpinBox* size = nullptr;
    // Read through the current item's data, unlike sex, which is read by index.
    QComboBox* type = nullptr;
    QCheckBox* upperLobe = nullptr;
    QSpinBox* count = nullptr;
    QCheckBox* spiculation = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class PneumothoraxPage : public QWidget {
    Q_OBJECT
public:
    explicit PneumothoraxPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* hemithorax = nullptr;
    LenientDoubleSpinBox* collapsedLung = nullptr;
    LenientDoubleSpinBox* collinsA = nullptr;
    LenientDoubleSpinBox* collinsB = nullptr;
    LenientDoubleSpinBox* collinsC = nullptr;
    LenientDoubleSpinBox* btsDistance = nullptr;
    LenientDoubleSpinBox* accpDistance = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class QanadliPage : public QWidget {
    Q_OBJECT
public:
    explicit QanadliPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QList<QComboBox*> segments; // right S1..S10, then left S1..S10
    CalculatorResultPanel* result = nullptr;
};

class HallerIndexPage : public QWidget {
    Q_OBJECT
public:
    explicit HallerIndexPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* transverse = nullptr;
    LenientDoubleSpinBox* minAp = nullptr;
    // Optional: zero leaves only the correction index without a value.
    LenientDoubleSpinBox* maxAp = nullptr;
    CalculatorResultPanel* result = nullptr;
};
