#pragma once
// The contrast, CT dose and densitometry calculator pages. The dose page alone reads the archive
// and DICOM files: it searches the open study for the total DLP or estimates it from CTDIvol.

#include <QFutureWatcher>
#include <QString>
#include <QWidget>

#include "calculators/DoseStudySearch.h"

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace db {
class Database;
}

class ContrastDosePage : public QWidget {
    Q_OBJECT
public:
    explicit ContrastDosePage(QWidget* parent = nullptr);
public slots:
    void calculate();
    // Fills the eGFR field from the creatinine block: CKD-EPI 2021 for adults, bedside Schwartz
    // for children.
    void calculateEgfr();
private:
    void updateEgfrInputs();
    void forgetComputedEgfr();

    LenientDoubleSpinBox* weight = nullptr;
    LenientDoubleSpinBox* egfr = nullptr;
    LenientDoubleSpinBox* creatinine = nullptr;
    QComboBox* creatinineUnit = nullptr;
    LenientDoubleSpinBox* age = nullptr;
    QComboBox* sex = nullptr;
    LenientDoubleSpinBox* height = nullptr;
    QLabel* egfrStatus = nullptr;
    CalculatorResultPanel* result = nullptr;
    // How the eGFR field was last filled from creatinine, and with what value; the line goes into
    // the result only while the field still holds that value.
    QString egfrSource;
    double filledEgfr = -1.0;
};

class CtDoseFromDlpPage : public QWidget {
    Q_OBJECT
public:
    // Both may be absent: the page is then a plain calculator without the search row.
    CtDoseFromDlpPage(db::Database* db, const QString& studyUid, QWidget* parent = nullptr);

    void selectPhantomAndRegion(int phantom, int region);
    QString effectiveDoseLine(double dlp) const;

public slots:
    void calculate();
    void findTotalDlpInStudy();
    void populateRegions();

private:
    void applySearch(const dosesearch::StudyInput& input, const dosesearch::FileReads& reads);
    void applyEstimate(const dosesearch::StudyInput& input, const dosesearch::FileReads& reads);
    void setStatus(const QString& styleSheet, const QString& text);

    db::Database* database = nullptr;
    QString studyUid;
    LenientDoubleSpinBox* dlp = nullptr;
    QComboBox* phantom = nullptr;
    QComboBox* region = nullptr;
    QComboBox* ageGroup = nullptr;
    QLabel* status = nullptr;
    QPushButton* searchButton = nullptr;
    CalculatorResultPanel* result = nullptr;
    QFutureWatcher<dosesearch::FileReads>* searchWatcher = nullptr;
    dosesearch::StudyInput searchInput;
    bool refocusSearch = false;
};

class DexaScorePage : public QWidget {
    Q_OBJECT
public:
    explicit DexaScorePage(QWidget* parent = nullptr);
public slots:
    void calculate();
private:
    LenientDoubleSpinBox* tScore = nullptr;
    LenientDoubleSpinBox* zScore = nullptr;
    QComboBox* site = nullptr;
    CalculatorResultPanel* result = nullptr;
};
