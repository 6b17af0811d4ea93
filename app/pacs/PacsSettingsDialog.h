#pragma once

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QDialog>
#include <QList>

class PacsEchoWorker;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QThread;

// The PACS node configuration: the local node and the list of remote servers, each verifiable
// with C-ECHO on a worker thread while the dialog stays responsive.
class PacsSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit PacsSettingsDialog(QWidget* parent = nullptr);
    ~PacsSettingsDialog() override;

    pacs::Config collectFromUi() const;
    static pacs::ServerEntry entryFromRow(const QTableWidget* table, int row);

private slots:
    void onAddServerClicked();
    void onRemoveServerClicked();
    void onSaveClicked();
    void onCheckSelectedClicked();
    void onCheckAllClicked();
    void onEchoResult(int row, bool ok, const QString& message, qint64 elapsedMs);
    void onEchoFinished();

private:
    void setupUi();
    void loadIntoUi(const pacs::Config& config);
    void addServerRow(const pacs::ServerEntry& entry);
    void runEchoForRows(const QList<int>& rows);
    int rowOfKey(int key) const;

    QSpinBox* localPortBox_ = nullptr;
    QLineEdit* localAeEdit_ = nullptr;
    QLineEdit* moveDestinationEdit_ = nullptr;
    QTableWidget* serverTable_ = nullptr;
    QLineEdit* newHostEdit_ = nullptr;
    QSpinBox* newPortBox_ = nullptr;
    QLineEdit* newAeEdit_ = nullptr;
    QLineEdit* newDescriptionEdit_ = nullptr;
    QPushButton* checkSelectedButton_ = nullptr;
    QPushButton* checkAllButton_ = nullptr;

    QThread* echoThread_ = nullptr;
    PacsEchoWorker* echoWorker_ = nullptr;
    // Identity of the row each position of the running check was started for: results follow
    // their server when rows are added or removed meanwhile.
    QList<int> echoRowKeys_;
    int nextRowKey_ = 1;
};
