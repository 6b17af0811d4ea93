#pragma once

#include "db/ArchiveStatistics.h"

#include <QDialog>

class BarChartWidget;
class QComboBox;
class QLabel;
class QTableWidget;

namespace db {
class Database;
}

// What the local archive holds: counts, studies per modality, studies over a period, disk space;
// exported as "statistics.csv". One snapshot taken when the window is built.
class StatisticsDialog : public QDialog {
    Q_OBJECT
public:
    StatisticsDialog(db::Database* archive, QWidget* parent = nullptr);

    void rebuildChart();
    void exportCsv();
    void startDiskUsageScan();

private:
    db::Database* archive;
    db::ArchiveStatistics stats;
    QLabel* summaryLabel = nullptr;
    QLabel* diskLabel = nullptr;
    QComboBox* periodCombo = nullptr;
    BarChartWidget* chart = nullptr;
    QTableWidget* modalityTable = nullptr;
};
