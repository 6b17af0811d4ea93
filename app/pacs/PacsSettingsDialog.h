#pragma once

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class PacsEchoWorker;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class TlsServiceBox;
class QThread;

// The PACS node configuration: the local node and the list of remote nodes (DIMSE servers edited
// in the table, DICOMweb nodes in a dialog of their own), each verifiable on a worker thread while
// the dialog stays responsive. Passwords and tokens typed for DICOMweb nodes are stored in the
// private secrets file on Save, and the secrets of nodes no longer configured go with it.
class PacsSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit PacsSettingsDialog(QWidget* parent = nullptr);
    ~PacsSettingsDialog() override;

    pacs::Config collectFromUi() const;
    static pacs::ServerEntry entryFromRow(const QTableWidget* table, int row);

private slots:
    void onAddServerClicked();
    void onAddWebNodeClicked();
    void onEditClicked();
    void onRemoveServerClicked();
    void onSaveClicked();
    void onCheckSelectedClicked();
    void onCheckAllClicked();
    void onEchoResult(int row, bool ok, const QString& message, qint64 elapsedMs);
    void onEchoFinished();
    void onTlsClicked();

private:
    void setupUi();
    void loadIntoUi(const pacs::Config& config);
    void addServerRow(const pacs::ServerEntry& entry);
    // Shows a DICOMweb node in a row: a new one at the end (row -1) or over an existing row.
    void setWebRow(int row, const pacs::ServerEntry& node, const QString& typedSecret);
    // The node dialog, not waited for; row -1 adds a node.
    void openWebNodeDialog(int row);
    bool isWebRow(int row) const;
    // Typed passwords and tokens into the private file; the secrets of removed nodes out of it.
    bool storeSecrets(QString* error);
    void runEchoForRows(const QList<int>& rows);
    // The row's «Искать предыдущие исследования» box.
    void setPriorCell(int row, bool searched);
    int rowOfKey(int key) const;
    static void setTlsOfItem(QTableWidgetItem* hostItem, const pacs::TlsNode& tls);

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
    TlsServiceBox* m_listenerTlsBox = nullptr;
    QCheckBox* m_priorNameBox = nullptr;
    QSpinBox* m_priorMaxBox = nullptr;

    QThread* m_echoThread = nullptr;
    PacsEchoWorker* m_echoWorker = nullptr;
    // Identity of the row each position of the running check was started for: results follow
    // their server when rows are added or removed meanwhile.
    QList<int> m_echoRowKeys;
    int m_nextRowKey = 1;
    // Secret keys of the DICOMweb nodes as loaded: what Save may have to remove.
    QStringList m_loadedSecretIds;
};
