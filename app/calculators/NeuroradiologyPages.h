#pragma once
// The neuroradiology calculator pages: Evans index, carotid stenosis, haematoma volumes, midline
// shift, ASPECTS, PHASES and the optic nerve sheath.

#include <QSet>
#include <QString>
#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QComboBox;
class QLabel;
class QPushButton;

class EvansIndexPage : public QWidget {
    Q_OBJECT
public:
    explicit EvansIndexPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* hornsWidth = nullptr;
    LenientDoubleSpinBox* skullWidth = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class NascetEcstPage : public QWidget {
    Q_OBJECT
public:
    explicit NascetEcstPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* residualLumen = nullptr;
    LenientDoubleSpinBox* arteryDiameter = nullptr;
    LenientDoubleSpinBox* normalLumen = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class IchVolumePage : public QWidget {
    Q_OBJECT
public:
    explicit IchVolumePage(QWidget* parent = nullptr);
signals:
    // A volume just calculated, in ml: the ICH score page can take it.
    void volumeCalculated(double volumeMl);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* a = nullptr;
    LenientDoubleSpinBox* b = nullptr;
    LenientDoubleSpinBox* c = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class SdhVolumePage : public QWidget {
    Q_OBJECT
public:
    explicit SdhVolumePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* a = nullptr;
    LenientDoubleSpinBox* b = nullptr;
    LenientDoubleSpinBox* c = nullptr;
    LenientDoubleSpinBox* shift = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class MidlineShiftPage : public QWidget {
    Q_OBJECT
public:
    explicit MidlineShiftPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* actual = nullptr;
    LenientDoubleSpinBox* expected = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class AspectsPage : public QWidget {
    Q_OBJECT
public:
    explicit AspectsPage(QWidget* parent = nullptr);
public slots:
    void calculate();
    void toggleRegion(const QString& code, QPushButton* button);
private:
    QSet<QString> affectedRegions;
    QLabel* scoreLabel = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class PhasesPage : public QWidget {
    Q_OBJECT
public:
    explicit PhasesPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QList<QComboBox*> criteria;
    CalculatorResultPanel* result = nullptr;
};

class OnsdPage : public QWidget {
    Q_OBJECT
public:
    explicit OnsdPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* diameter = nullptr;
    CalculatorResultPanel* result = nullptr;
};
