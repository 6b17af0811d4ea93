#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class CalculatorResultPanel;
class QCheckBox;
class QComboBox;
class QStackedWidget;

// One finding of an organ's injury table: its grade (1 to 5) and its text.
struct AastFinding {
    int grade = 0;
    const char* text = "";
};

// Grades a liver, spleen or kidney injury from the ticked CT findings: the most severe finding,
// raised by one for multiple injuries below grade III; the report text goes to the result panel.
class AastInteractivePage : public QWidget {
    Q_OBJECT

public:
    explicit AastInteractivePage(QWidget* parent);

    void calculate();

    static QString gradeRoman(int grade);

private:
    QComboBox* organCombo = nullptr;
    QStackedWidget* organStack = nullptr;
    QList<QList<QPair<QCheckBox*, int>>> findingChecks;
    QCheckBox* multipleInjuryCheck = nullptr;
    CalculatorResultPanel* resultPanel = nullptr;
};
