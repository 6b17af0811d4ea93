#pragma once
// The aorta diameter map: twelve levels from the root to the bifurcation, each taken from the
// curved reformat's cross-section at its reference line ("Взять") or typed in, graded against the
// normal limits of the chosen sex and summed up. Hidden, not deleted, when closed: the owner
// window keeps one and its measurements with it.

#include "calc/RadioCalcAorta.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class LenientDoubleSpinBox;
class QComboBox;
class QLabel;
class QTableWidget;

class AortaMapDialog : public QDialog {
    Q_OBJECT
public:
    struct Sample {
        double positionMm = 0.0;
        bool valid = false; // a lumen was found; nothing else is read otherwise
        double areaMm2 = 0.0;
        double equivalentDiameterMm = 0.0;
        double maxDiameterMm = 0.0;
        double minDiameterMm = 0.0;
        bool touchesEdge = false; // the lumen reaches the edge of the cross-section: maybe too small
    };
    using Provider = std::function<Sample(QString* error)>;

    struct LevelRow {
        int segment = 0;
        LenientDoubleSpinBox* diameterSpin = nullptr;
        QLabel* positionLabel = nullptr;
        QLabel* normLabel = nullptr;
        QLabel* verdictLabel = nullptr;
    };

    AortaMapDialog(Provider provider, const QString& title, QWidget* parent);

    void measureLevel(int row);
    void clearLevel(int row);
    void clearAllLevels();
    void refreshLevel(int row);
    QString summaryText() const;
    static QString verdictColor(const QString& verdict);
    void copyText();
    void exportPng();

    const QList<LevelRow>& levelRows() const { return rows; }
    QComboBox* sexBox() const { return sexCombo; }
    QComboBox* modeBox() const { return modeCombo; }
    QLabel* summary() const { return summaryLabel; }

private:
    bool female() const;

    Provider provider;
    QString title;
    QComboBox* sexCombo = nullptr;
    QComboBox* modeCombo = nullptr;
    QTableWidget* levelTable = nullptr;
    QLabel* summaryLabel = nullptr;
    QList<LevelRow> rows;
};
