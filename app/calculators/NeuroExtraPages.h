#pragma once
// Further neuroradiology calculator pages: normal pressure hydrocephalus signs, intracranial
// artery stenosis by the WASID method and the ICH score.

#include <QList>
#include <QWidget>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QCheckBox;
class QComboBox;

class NphPage : public QWidget {
    Q_OBJECT
public:
    explicit NphPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* evans = nullptr;
    LenientDoubleSpinBox* callosalAngle = nullptr;
    QList<QCheckBox*> signs;
    CalculatorResultPanel* result = nullptr;
};

class WasidPage : public QWidget {
    Q_OBJECT
public:
    explicit WasidPage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    QComboBox* artery = nullptr;
    QComboBox* normalSegment = nullptr;
    LenientDoubleSpinBox* stenosisDiameter = nullptr;
    LenientDoubleSpinBox* normalDiameter = nullptr;
    QCheckBox* occlusion = nullptr;
    CalculatorResultPanel* result = nullptr;
};

class IchScorePage : public QWidget {
    Q_OBJECT
public:
    explicit IchScorePage(QWidget* parent = nullptr);
public slots:
    void calculate();
    // Fills the volume field, e.g. from the ABC/2 page.
    void setVolumeMl(double volumeMl);
private:
    LenientDoubleSpinBox* gcs = nullptr;
    LenientDoubleSpinBox* volume = nullptr;
    LenientDoubleSpinBox* age = nullptr;
    QCheckBox* intraventricular = nullptr;
    QCheckBox* infratentorial = nullptr;
    CalculatorResultPanel* result = nullptr;
};
