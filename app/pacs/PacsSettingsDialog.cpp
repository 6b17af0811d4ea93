#include "PacsSettingsDialog.h"

#include "PacsEchoWorker.h"
#include "pacs/pacs.h"
#include "services/jobs.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

enum Column { HostColumn, PortColumn, AeColumn, DescriptionColumn, MethodColumn, StatusColumn, ColumnCount };
constexpr int kRowKeyRole = Qt::UserRole + 7;

const QColor kGrey(153, 153, 153);
const QColor kGreen(60, 160, 60);
const QColor kRed(200, 60, 60);

void setStatus(QTableWidgetItem* item, const QString& text, const QColor& colour)
{
    item->setText(text);
    item->setForeground(colour);
}

} // namespace

PacsSettingsDialog::PacsSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Конфигурация PACS"));
    windowsize::resizeWithinScreen(this, 820, 460);
    setupUi();
    loadIntoUi(pacs::loadConfig());
}

PacsSettingsDialog::~PacsSettingsDialog()
{
    // A running check ends on its own thread after the server in hand; its results have nowhere
    // to go now.
    if (echoWorker_) {
        disconnect(echoWorker_, nullptr, this, nullptr);
        echoWorker_->requestStop();
    }
}

void PacsSettingsDialog::setupUi()
{
    auto* outer = new QVBoxLayout(this);

    auto* localGroup = new QGroupBox(QStringLiteral("Локальный узел"), this);
    auto* form = new QFormLayout(localGroup);
    localPortBox_ = new QSpinBox(localGroup);
    localPortBox_->setRange(1, 65535);
    localAeEdit_ = new QLineEdit(localGroup);
    moveDestinationEdit_ = new QLineEdit(localGroup);
    moveDestinationEdit_->setPlaceholderText(QStringLiteral("пусто = тот же, что «Мой AE-заголовок»"));
    form->addRow(QStringLiteral("Принимающий порт:"), localPortBox_);
    form->addRow(QStringLiteral("Мой AE-заголовок:"), localAeEdit_);
    form->addRow(QStringLiteral("AE-заголовок назначения для C-MOVE:"), moveDestinationEdit_);
    outer->addWidget(localGroup);

    auto* serverGroup = new QGroupBox(QStringLiteral("Расположение PACS"), this);
    auto* serverLayout = new QVBoxLayout(serverGroup);
    serverTable_ = new QTableWidget(0, ColumnCount, serverGroup);
    serverTable_->setHorizontalHeaderLabels({QStringLiteral("IP-адрес"), QStringLiteral("Порт"),
                                             QStringLiteral("AE-заголовок"), QStringLiteral("Описание"),
                                             QStringLiteral("Способ скачивания"), QStringLiteral("Статус (C-ECHO)")});
    serverTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    serverTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    serverTable_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    serverLayout->addWidget(serverTable_);

    auto* checkRow = new QHBoxLayout;
    checkSelectedButton_ = new QPushButton(QStringLiteral("Проверить выбранный (C-ECHO)"), serverGroup);
    checkSelectedButton_->setToolTip(QStringLiteral(
        "Отправляет DICOM C-ECHO (Verification) выбранному серверу и показывает результат/задержку ответа в столбце "
        "\"Статус\" — проверяется то, что СЕЙЧАС введено в строке, даже если изменения ещё не сохранены."));
    checkAllButton_ = new QPushButton(QStringLiteral("Проверить все серверы"), serverGroup);
    checkRow->addWidget(checkSelectedButton_);
    checkRow->addWidget(checkAllButton_);
    checkRow->addStretch();
    serverLayout->addLayout(checkRow);

    auto* addRow = new QHBoxLayout;
    newHostEdit_ = new QLineEdit(serverGroup);
    newHostEdit_->setPlaceholderText(QStringLiteral("IP-адрес"));
    newPortBox_ = new QSpinBox(serverGroup);
    newPortBox_->setRange(1, 65535);
    newPortBox_->setValue(104);
    newAeEdit_ = new QLineEdit(serverGroup);
    newAeEdit_->setPlaceholderText(QStringLiteral("AE-заголовок"));
    newDescriptionEdit_ = new QLineEdit(serverGroup);
    newDescriptionEdit_->setPlaceholderText(QStringLiteral("Описание"));
    auto* addButton = new QPushButton(QStringLiteral("Добавить"), serverGroup);
    auto* removeButton = new QPushButton(QStringLiteral("Удалить выбранный"), serverGroup);
    addRow->addWidget(newHostEdit_, 2);
    addRow->addWidget(newPortBox_, 1);
    addRow->addWidget(newAeEdit_, 2);
    addRow->addWidget(newDescriptionEdit_, 2);
    addRow->addWidget(addButton, 0);
    addRow->addWidget(removeButton, 0);
    serverLayout->addLayout(addRow);
    outer->addWidget(serverGroup, 1);

    auto* hint = new QLabel(QStringLiteral(
        "C-GET не требует встречного соединения от сервера (обычно чинит проблему с firewall/NAT при C-MOVE), но "
        "поддерживается не всеми PACS. Поиск и скачивание — в отдельном окне «Загрузить с PACS…»."),
                            this);
    hint->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
    hint->setWordWrap(true);
    outer->addWidget(hint);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);

    connect(checkSelectedButton_, &QPushButton::clicked, this, &PacsSettingsDialog::onCheckSelectedClicked);
    connect(checkAllButton_, &QPushButton::clicked, this, &PacsSettingsDialog::onCheckAllClicked);
    connect(addButton, &QPushButton::clicked, this, &PacsSettingsDialog::onAddServerClicked);
    connect(removeButton, &QPushButton::clicked, this, &PacsSettingsDialog::onRemoveServerClicked);
    connect(buttons, &QDialogButtonBox::accepted, this, &PacsSettingsDialog::onSaveClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PacsSettingsDialog::loadIntoUi(const pacs::Config& config)
{
    localPortBox_->setValue(config.localPort);
    localAeEdit_->setText(config.localAeTitle);
    moveDestinationEdit_->setText(config.moveDestinationAeTitle);
    serverTable_->setRowCount(0);
    for (const pacs::ServerEntry& s : config.servers)
        addServerRow(s);
}

void PacsSettingsDialog::addServerRow(const pacs::ServerEntry& entry)
{
    const int row = serverTable_->rowCount();
    serverTable_->insertRow(row);
    serverTable_->setItem(row, HostColumn, new QTableWidgetItem(entry.host));
    serverTable_->setItem(row, PortColumn, new QTableWidgetItem(QString::number(entry.port)));
    serverTable_->setItem(row, AeColumn, new QTableWidgetItem(entry.aeTitle));
    serverTable_->setItem(row, DescriptionColumn, new QTableWidgetItem(entry.description));
    auto* method = new QComboBox(serverTable_);
    method->addItems({QStringLiteral("C-MOVE"), QStringLiteral("C-GET")});
    method->setCurrentIndex(entry.retrieveMode == 1 ? 1 : 0);
    serverTable_->setCellWidget(row, MethodColumn, method);
    auto* status = new QTableWidgetItem;
    status->setFlags(status->flags() & ~Qt::ItemIsEditable);
    status->setData(kRowKeyRole, nextRowKey_++);
    setStatus(status, QStringLiteral("— не проверялось —"), kGrey);
    serverTable_->setItem(row, StatusColumn, status);
}

pacs::ServerEntry PacsSettingsDialog::entryFromRow(const QTableWidget* table, int row)
{
    pacs::ServerEntry e;
    const QTableWidgetItem* host = table->item(row, HostColumn);
    const QTableWidgetItem* port = table->item(row, PortColumn);
    const QTableWidgetItem* ae = table->item(row, AeColumn);
    const QTableWidgetItem* description = table->item(row, DescriptionColumn);
    e.host = host ? host->text().trimmed() : QString();
    e.port = port ? port->text().toInt() : 104;
    e.aeTitle = ae ? ae->text().trimmed() : QString();
    e.description = description ? description->text() : QString();
    const auto* method = qobject_cast<const QComboBox*>(table->cellWidget(row, MethodColumn));
    e.retrieveMode = method && method->currentIndex() == 1 ? 1 : 0;
    return e;
}

pacs::Config PacsSettingsDialog::collectFromUi() const
{
    pacs::Config c;
    c.localPort = localPortBox_->value();
    c.localAeTitle = localAeEdit_->text().trimmed();
    c.moveDestinationAeTitle = moveDestinationEdit_->text().trimmed();
    for (int row = 0; row < serverTable_->rowCount(); ++row) {
        const pacs::ServerEntry e = entryFromRow(serverTable_, row);
        if (!e.host.isEmpty())
            c.servers << e;
    }
    return c;
}

void PacsSettingsDialog::onAddServerClicked()
{
    pacs::ServerEntry e;
    e.host = newHostEdit_->text().trimmed();
    if (e.host.isEmpty())
        return;
    e.port = newPortBox_->value();
    e.aeTitle = newAeEdit_->text().trimmed();
    e.description = newDescriptionEdit_->text().trimmed();
    e.retrieveMode = 0;
    addServerRow(e);
    newHostEdit_->clear();
    newAeEdit_->clear();
    newDescriptionEdit_->clear();
    newPortBox_->setValue(104);
}

void PacsSettingsDialog::onRemoveServerClicked()
{
    const int row = serverTable_->currentRow();
    if (row >= 0)
        serverTable_->removeRow(row);
}

void PacsSettingsDialog::onSaveClicked()
{
    // A port typed into a cell can be anything; the store refuses a record with a port outside
    // 1..65535, so say which and keep the dialog open rather than lose every change silently.
    QString error;
    if (!pacs::saveConfig(collectFromUi(), &error)) {
        plaintext::warning(this, windowTitle(), error);
        return;
    }
    accept();
}

void PacsSettingsDialog::onCheckSelectedClicked()
{
    const int row = serverTable_->currentRow();
    if (row < 0) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Сначала выберите сервер в списке."));
        return;
    }
    runEchoForRows({row});
}

void PacsSettingsDialog::onCheckAllClicked()
{
    QList<int> rows;
    for (int row = 0; row < serverTable_->rowCount(); ++row)
        rows << row;
    if (rows.isEmpty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Список серверов пуст."));
        return;
    }
    runEchoForRows(rows);
}

void PacsSettingsDialog::runEchoForRows(const QList<int>& rows)
{
    if (echoThread_)
        return;
    QList<pacs::ServerEntry> servers;
    echoRowKeys_.clear();
    for (int row : rows) {
        servers << entryFromRow(serverTable_, row);
        QTableWidgetItem* status = serverTable_->item(row, StatusColumn);
        echoRowKeys_ << (status ? status->data(kRowKeyRole).toInt() : 0);
        if (status)
            setStatus(status, QStringLiteral("⏳ Проверка…"), kGrey);
    }
    const pacs::Config config = collectFromUi();
    checkSelectedButton_->setEnabled(false);
    checkAllButton_->setEnabled(false);

    echoWorker_ = new PacsEchoWorker(servers, config);
    echoThread_ = jobs::makeThread(echoWorker_, QStringLiteral("pacsEcho"), [worker = echoWorker_] { worker->run(); });
    connect(echoWorker_, &PacsEchoWorker::serverChecked, this, &PacsSettingsDialog::onEchoResult);
    connect(echoWorker_, &PacsEchoWorker::finished, this, &PacsSettingsDialog::onEchoFinished);
    connect(echoWorker_, &PacsEchoWorker::finished, echoThread_, &QThread::quit);
    echoThread_->start();
    jobs::deleteWhenFinished(echoThread_, echoWorker_);
}

int PacsSettingsDialog::rowOfKey(int key) const
{
    for (int row = 0; row < serverTable_->rowCount(); ++row) {
        const QTableWidgetItem* status = serverTable_->item(row, StatusColumn);
        if (status && status->data(kRowKeyRole).toInt() == key)
            return row;
    }
    return -1;
}

void PacsSettingsDialog::onEchoResult(int row, bool ok, const QString& message, qint64 elapsedMs)
{
    if (row < 0 || row >= echoRowKeys_.size())
        return;
    const int tableRow = rowOfKey(echoRowKeys_.at(row));
    QTableWidgetItem* status = tableRow >= 0 ? serverTable_->item(tableRow, StatusColumn) : nullptr;
    if (!status)
        return; // the server was removed during the check
    if (ok) {
        setStatus(status, QStringLiteral("✅ Отвечает (%1 мс)").arg(elapsedMs), kGreen);
        status->setToolTip(QString());
    } else {
        // The cell keeps the program's words; the toolkit's text is in the tool tip.
        const int toolkitText = message.indexOf(QStringLiteral(": "));
        setStatus(status, QStringLiteral("❌ %1").arg(toolkitText > 0 ? message.left(toolkitText) : message), kRed);
        status->setToolTip(message);
    }
}

void PacsSettingsDialog::onEchoFinished()
{
    echoThread_ = nullptr;
    echoWorker_ = nullptr;
    checkSelectedButton_->setEnabled(true);
    checkAllButton_->setEnabled(true);
}
