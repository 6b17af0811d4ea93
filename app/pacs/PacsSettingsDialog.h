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

    QSpinBox* m_localPortBox = nullptr;
    QLineEdit* m_localAeEdit = nullptr;
    QLineEdit* m_moveDestinationEdit = nullptr;
    QTableWidget* m_serverTable = nullptr;
    QLineEdit* m_newHostEdit = nullptr;
    QSpinBox* m_newPortBox = nullptr;
    QLineEdit* m_newAeEdit = nullptr;
    QLineEdit* m_newDescriptionEdit = nullptr;
    QPushButton* m_checkSelectedButton = nullptr;
    QPushButton* m_checkAllButton = nullptr;

    QThread* m_echoThread = nullptr;
    PacsEchoWorker* m_echoWorker = nullptr;
    // Identity of the row each position of the running check was started for: results follow
    // their server when rows are added or removed meanwhile.
    QList<int> m_echoRowKeys;
    int m_nextRowKey = 1;
};
