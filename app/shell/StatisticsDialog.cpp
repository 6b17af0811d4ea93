/*
 * Shows the archive's counts as a summary line, a bar chart and a table by modality, and saves
 * them as CSV. The counts are read once in the constructor, and the chart, the table and the
 * export all draw on that one copy, so they agree with each other even if the archive changes
 * while the dialog is open. Disk usage alone is measured on a background thread and fills in its
 * label when ready.
 */
#include "shell/StatisticsDialog.h"

#include "db/Database.h"
#include "shell/BarChartWidget.h"
#include "shell/archivestats.h"
#include "widgets/windowsize.h"
#include "services/jobs.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

StatisticsDialog::StatisticsDialog(db::Database* database, QWidget* parent)
    : QDialog(parent)
    , archive(database)
{
    // Without an archive stats keeps its default value and the dialog still opens.
    if (archive)
        stats = archive->statistics();
    setWindowTitle(QStringLiteral("Статистика архива"));
    windowsize::resizeWithinScreen(this, 820, 640);

    auto* layout = new QVBoxLayout(this);
    summaryLabel = new QLabel(QStringLiteral("<b>Пациентов:</b> %1 &nbsp;&nbsp; <b>Исследований:</b> %2 &nbsp;&nbsp; "
                                             "<b>Серий:</b> %3 &nbsp;&nbsp; <b>Снимков:</b> %4")
                                  .arg(stats.patientCount)
                                  .arg(stats.studyCount)
                                  .arg(stats.seriesCount)
                                  .arg(stats.instanceCount),
                              this);
    layout->addWidget(summaryLabel);
    diskLabel = new QLabel(QStringLiteral("Место на диске: считается…"), this);
    layout->addWidget(diskLabel);

    auto* periodRow = new QHBoxLayout;
    periodRow->addWidget(new QLabel(QStringLiteral("Исследований по дате:"), this));
    periodCombo = new QComboBox(this);
    // The position of each entry is cast to archivestats::Period in rebuildChart, so the order
    // here must follow that enum.
    periodCombo->addItems({QStringLiteral("последние 30 дней"), QStringLiteral("последние 12 месяцев"),
                           QStringLiteral("все годы")});
    // Set before the signal is connected further down: rebuildChart uses chart, which does not
    // exist yet at this point.
    periodCombo->setCurrentIndex(1);
    periodRow->addWidget(periodCombo);
    periodRow->addStretch();
    layout->addLayout(periodRow);

    chart = new BarChartWidget(this);
    chart->setMinimumHeight(220);
    layout->addWidget(chart, 1);

    modalityTable = new QTableWidget(0, 3, this);
    modalityTable->setHorizontalHeaderLabels(
        {QStringLiteral("Модальность"), QStringLiteral("Исследований"), QStringLiteral("Снимков")});
    modalityTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    modalityTable->verticalHeader()->hide();
    modalityTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    modalityTable->setMaximumHeight(200);
    // The rows follow the study counts, and the image count is looked up by modality name. A
    // modality with 3 studies and no entry among the image counts shows 3 and 0; one that has only
    // an image count gets no row.
    for (const auto& entry : stats.studiesByModality) {
        int images = 0;
        for (const auto& instances : stats.instancesByModality) {
            if (instances.first == entry.first) {
                images = instances.second;
                break;
            }
        }
        const int row = modalityTable->rowCount();
        modalityTable->insertRow(row);
        modalityTable->setItem(row, 0, new QTableWidgetItem(entry.first));
        modalityTable->setItem(row, 1, new QTableWidgetItem(QString::number(entry.second)));
        modalityTable->setItem(row, 2, new QTableWidgetItem(QString::number(images)));
    }
    layout->addWidget(modalityTable);

    auto* note = new QLabel(
        QStringLiteral("Исследование с несколькими модальностями (например, КТ + SR) учитывается в каждой из них."), this);
    note->setStyleSheet(QStringLiteral("color:#999; font-size:11px;"));
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    auto* exportButton = new QPushButton(QStringLiteral("Экспорт в CSV…"), this);
    auto* closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(exportButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(periodCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &StatisticsDialog::rebuildChart);
    connect(exportButton, &QPushButton::clicked, this, &StatisticsDialog::exportCsv);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // The preselected period sent no signal to this dialog, so the first chart is drawn by hand.
    rebuildChart();
    startDiskUsageScan();
}

void StatisticsDialog::rebuildChart()
{
    // Today's date is taken anew on each call, while the counts stay those read at opening.
    chart->setBars(archivestats::chartBars(stats, archivestats::Period(periodCombo->currentIndex()), QDate::currentDate()));
}

void StatisticsDialog::exportCsv()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт статистики"),
                                                      QStringLiteral("statistics.csv"), QStringLiteral("CSV (*.csv)"));
    // An empty path means the chooser was cancelled, which is no error.
    if (path.isEmpty())
        return;
    QFile file(path);
    const QByteArray bytes = archivestats::csvBytes(stats);
    // The conditions run in order and stop at the first failure. QFile buffers its writes, so a
    // full disk may show only at the flush; without that check the export could fail silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Не удалось записать файл."), QMessageBox::Ok);
    }
}

void StatisticsDialog::startDiskUsageScan()
{
    // The archive is queried here, on the calling thread, and the background job gets only copies
    // of the paths and the folder. It touches neither the database nor the dialog, so closing the
    // dialog early leaves it nothing dangling. Without an archive the path list is empty and the
    // measurement still runs.
    const QStringList paths = archive ? archive->allInstanceFilePaths() : QStringList();
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // As a child of the dialog the watcher goes with it, and a result that arrives later is
    // dropped.
    auto* watcher = new QFutureWatcher<archivestats::DiskUsage>(this);
    // Connected before setFuture, so that a job that ends at once is not missed. The watcher is
    // removed with deleteLater because this runs inside its own signal.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        diskLabel->setText(archivestats::diskUsageText(watcher->result()));
        watcher->deleteLater();
    });
    watcher->setFuture(jobs::future([paths, dataFolder] { return archivestats::measureDiskUsage(paths, dataFolder); }));
}
