#pragma once
// The chest calculator pages: CT lung involvement, pleural effusion, lung coefficient,
// cardiothoracic index, incidental nodules (Fleischner 2017), RV/LV ratio and the Wells score.

#include <QList>
#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QCheckBox;
class QComboBox;
class QRadioButton;
class QStackedWidget;

class CtLungInvolvementPage : public QWidget {
    Q_OBJECT
public:
    explicit CtLungInvolvementPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QList<QComboBox*> lobeCombos;
    CalculatorResultPanel* result = nullptr;
};

class HydrothoraxPage : public QWidget {
    Q_OBJECT
public:
    explicit HydrothoraxPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* thickness = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class LungCoefficientPage : public QWidget {
    Q_OBJECT
public:
    explicit LungCoefficientPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* effusion = nullptr;
    QRadioButton* directMode = nullptr;
    QRadioButton* ellipsoidMode = nullptr;
    QStackedWidget* modeStack = nullptr;
    LenientDoubleSpinBox* hemithorax = nullptr;
    LenientDoubleSpinBox* length = nullptr;
    LenientDoubleSpinBox* width = nullptr;
    LenientDoubleSpinBox* height = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class CardiothoracicIndexPage : public QWidget {
    Q_OBJECT
public:
    explicit CardiothoracicIndexPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* heartWidth = nullptr;
    LenientDoubleSpinBox* chestWidth = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class FleischnerNodulePage : public QWidget {
    Q_OBJECT
public:
    explicit FleischnerNodulePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QComboBox* type = nullptr;
    QComboBox* count = nullptr;
    LenientDoubleSpinBox* diameter = nullptr;
    QComboBox* risk = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class RvLvRatioPage : public QWidget {
    Q_OBJECT
public:
    explicit RvLvRatioPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* rightVentricle = nullptr;
    LenientDoubleSpinBox* leftVentricle = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class WellsPePage : public QWidget {
    Q_OBJECT
public:
    explicit WellsPePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QList<QCheckBox*> criteria;
    CalculatorResultPanel* result = nullptr;
};
