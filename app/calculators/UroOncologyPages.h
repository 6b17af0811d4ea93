/*
 * Declares one QWidget form per calculator, all built on the same pattern: the input widgets are
 * private pointers, a public calculate() slot starts the computation, and a CalculatorResultPanel
 * pointer stands for the output. Measured quantities use spin boxes and graded findings use combo
 * boxes. OradsMriPage departs from the pattern: its slot receives a score and a description, and a
 * private decide() stands beside it.
 */
#pragma once
// The uro-oncological and gynaecological calculator pages: urinary stone, prostate volume with PSA
// density, the RENAL and PADUA nephrometry scores, O-RADS MRI and ovarian volume.

#include <QWidget>

// Forward declarations are enough because the classes below hold only pointers to these types;
// code that calls through the pointers has to include the full headers.
class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QComboBox;

class KidneyStonePage : public QWidget {
    Q_OBJECT
public:
    explicit KidneyStonePage(QWidget* parent = nullptr);
public slots:
    // Without parameters a signal of whatever signature can be connected here, so the inputs have
    // to come from the member widgets.
    void calculate();
private:
    // The null initialisers give each pointer a defined value until it is assigned; it must be set
    // before a slot dereferences it.
    LenientDoubleSpinBox* length = nullptr;
    LenientDoubleSpinBox* width = nullptr;
    LenientDoubleSpinBox* height = nullptr;
    LenientDoubleSpinBox* density = nullptr;
    LenientDoubleSpinBox* skinDistance = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class ProstateVolumePage : public QWidget {
    Q_OBJECT
public:
    explicit ProstateVolumePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* transverse = nullptr;
    LenientDoubleSpinBox* depth = nullptr;
    LenientDoubleSpinBox* craniocaudal = nullptr;
    LenientDoubleSpinBox* psa = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class RenalScorePage : public QWidget {
    Q_OBJECT
public:
    explicit RenalScorePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QComboBox* radius = nullptr;
    QComboBox* exophytic = nullptr;
    QComboBox* nearness = nullptr;
    QComboBox* anterior = nullptr;
    QComboBox* location = nullptr;
    CalculatorResultPanel* result = nullptr;
};

// Six items, 6 to 14 points: longitudinal (polar) location, renal rim, exophytic part, renal sinus,
// collecting system, diameter.
class PaduaScorePage : public QWidget {
    Q_OBJECT
public:
    explicit PaduaScorePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QComboBox* polar = nullptr;
    QComboBox* rim = nullptr;
    QComboBox* exophytic = nullptr;
    QComboBox* sinus = nullptr;
    QComboBox* collectingSystem = nullptr;
    QComboBox* diameter = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class OradsMriPage : public QWidget {
    Q_OBJECT
public:
    explicit OradsMriPage(QWidget* parent = nullptr);
public slots:
    // Takes its verdict as arguments, so a signal that carries no score and text, such as a
    // button's clicked(), cannot be connected directly and needs a lambda in between.
    void calculate(int score, const QString& description);
private:
    void decide();

    QComboBox* finding = nullptr;
    QComboBox* solidTissue = nullptr;
    // Held as a plain QWidget, so only general operations such as showing, hiding or enabling are
    // available through it.
    QWidget* solidStep = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class OvarianVolumePage : public QWidget {
    Q_OBJECT
public:
    explicit OvarianVolumePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* length = nullptr;
    LenientDoubleSpinBox* width = nullptr;
    LenientDoubleSpinBox* thickness = nullptr;
    CalculatorResultPanel* result = nullptr;
};

// Declared this late because only the class below uses it; it must stay ahead of that class.
class QCheckBox;

class MayoAdpkdPage : public QWidget {
    Q_OBJECT
public:
    explicit MayoAdpkdPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    // Right and left have separate sets of the same three measurements, so a change to one set
    // usually needs its twin changed too.
    LenientDoubleSpinBox* rightLength = nullptr;
    LenientDoubleSpinBox* rightWidth = nullptr;
    LenientDoubleSpinBox* rightDepth = nullptr;
    LenientDoubleSpinBox* leftLength = nullptr;
    LenientDoubleSpinBox* leftWidth = nullptr;
    LenientDoubleSpinBox* leftDepth = nullptr;
    LenientDoubleSpinBox* height = nullptr;
    LenientDoubleSpinBox* age = nullptr;
    LenientDoubleSpinBox* cystVolume = nullptr;
    QCheckBox* atypical = nullptr;
    CalculatorResultPanel* result = nullptr;
};
