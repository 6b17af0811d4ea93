/*
 * Edits the local DICOM node, the list of PACS servers and the limits for prior studies, and
 * checks servers in the background. The table is the working copy: loading writes server entries
 * into its cells and item data, and saving or checking reads them back from there. Each row
 * carries a key that outlives changes of position, by which dialogs and check results find their
 * row again. Changes reach the stores only on Save: first the configuration, then passwords, then
 * the size limit. One check runs at a time on a thread of its own and reports back by signals.
 */
#include "PacsSettingsDialog.h"

#include "DicomWebNodeDialog.h"
#include "PacsEchoWorker.h"
#include "PriorFinderLimits.h"
#include "pacs/pacs.h"
#include "pacs/websecrets.h"
#include "services/jobs.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"
#include "pacs/TlsNodeDialog.h"
#include "pacs/TlsServiceBox.h"

#include <QCheckBox>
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

// Lets whole node settings be kept in a QVariant and so in the data of a table item.
Q_DECLARE_METATYPE(pacs::WebNode)
Q_DECLARE_METATYPE(pacs::TlsNode)

namespace {

// The order matches the header labels in setupUi, and onEditClicked counts on the text cells
// standing before MethodColumn.
enum Column { HostColumn, PortColumn, AeColumn, DescriptionColumn, MethodColumn, StatusColumn, PriorColumn, ColumnCount };
// On the status cell of every row: a number given once and kept while the row exists, unlike the
// row's position.
constexpr int kRowKeyRole = Qt::UserRole + 7;
// On the address cell of a DICOMweb row: the node's web settings, and a password or token typed
// since the dialog opened (not yet stored).
constexpr int kWebNodeRole = Qt::UserRole + 8;
constexpr int kTypedSecretRole = Qt::UserRole + 9;
// On the address cell of a DICOM row, for settings that have no column of their own.
constexpr int kTlsNodeRole = Qt::UserRole + 10;

QTableWidgetItem* fixedItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Said wherever a node is marked for priors: the mark sends patient data to the node.
const QString kPriorMarkWarning = QStringLiteral(
    "Отмеченному узлу при каждом открытии исследования отправляется идентификатор пациента (при "
    "сопоставлении по имени — также имя и дата рождения), а найденное на нём предыдущее исследование "
    "скачивается без вопроса. Отмечайте только узлы, которым доверяете данные пациентов.");

const QColor kGrey(153, 153, 153);
const QColor kGreen(60, 160, 60);
const QColor kRed(200, 60, 60);

// A row without this cell counts as searched; only an existing, unticked cell says no.
bool priorsSearched(const QTableWidget* table, int row)
{
    const QTableWidgetItem* item = table->item(row, PriorColumn);
    return !item || item->checkState() == Qt::Checked;
}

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
    windowsize::resizeWithinScreen(this, 1000, 480);
    // The widgets must exist before the stored configuration can be put into them.
    setupUi();
    loadIntoUi(pacs::loadConfig());
}

PacsSettingsDialog::~PacsSettingsDialog()
{
    // A running check ends on its own thread after the server in hand; its results have nowhere
    // to go now.
    if (m_echoWorker) {
        // Cuts only the connections to this dialog. The worker's finished signal still reaches its
        // thread's quit(), so the thread can end after the dialog is gone.
        disconnect(m_echoWorker, nullptr, this, nullptr);
        m_echoWorker->requestStop();
    }
}

void PacsSettingsDialog::setupUi()
{
    auto* outer = new QVBoxLayout(this);

    auto* localGroup = new QGroupBox(QStringLiteral("Локальный узел"), this);
    auto* form = new QFormLayout(localGroup);
    m_localPortBox = new QSpinBox(localGroup);
    m_localPortBox->setRange(1, 65535);
    m_localAeEdit = new QLineEdit(localGroup);
    m_moveDestinationEdit = new QLineEdit(localGroup);
    m_moveDestinationEdit->setPlaceholderText(QStringLiteral("пусто = тот же, что «Мой AE-заголовок»"));
    form->addRow(QStringLiteral("Принимающий порт:"), m_localPortBox);
    form->addRow(QStringLiteral("Мой AE-заголовок:"), m_localAeEdit);
    form->addRow(QStringLiteral("AE-заголовок назначения для C-MOVE:"), m_moveDestinationEdit);
    outer->addWidget(localGroup);
    m_listenerTlsBox = new TlsServiceBox(QStringLiteral("Приём по TLS (C-MOVE с узлов, работающих по TLS)"), this);
    outer->addWidget(m_listenerTlsBox);

    auto* serverGroup = new QGroupBox(QStringLiteral("Расположение PACS"), this);
    auto* serverLayout = new QVBoxLayout(serverGroup);
    m_serverTable = new QTableWidget(0, ColumnCount, serverGroup);
    m_serverTable->setHorizontalHeaderLabels({QStringLiteral("IP-адрес / URL"), QStringLiteral("Порт"),
                                             QStringLiteral("AE-заголовок"), QStringLiteral("Описание"),
                                             QStringLiteral("Способ скачивания"), QStringLiteral("Статус проверки"),
                                             QStringLiteral("Искать предыдущие\nисследования")});
    // Sets every column to stretch; the prior column is given its own mode afterwards, which has
    // to come second to hold.
    m_serverTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_serverTable->horizontalHeaderItem(PriorColumn)->setToolTip(kPriorMarkWarning);
    // Its header is the setting's whole name, on two lines: the column is as wide as they are.
    m_serverTable->horizontalHeader()->setSectionResizeMode(PriorColumn, QHeaderView::ResizeToContents);
    m_serverTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A single click only selects the row, which the buttons below work on.
    m_serverTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    serverLayout->addWidget(m_serverTable);

    auto* checkRow = new QHBoxLayout;
    m_checkSelectedButton = new QPushButton(QStringLiteral("Проверить выбранный (C-ECHO)"), serverGroup);
    m_checkSelectedButton->setToolTip(QStringLiteral(
        "Отправляет DICOM C-ECHO (Verification) выбранному серверу (DICOMweb-узлу — поисковый запрос QIDO-RS) и "
        "показывает результат/задержку ответа в столбце \"Статус\" — проверяется то, что СЕЙЧАС введено в строке, "
        "даже если изменения ещё не сохранены (пароль DICOMweb-узла — сохранённый)."));
    m_checkAllButton = new QPushButton(QStringLiteral("Проверить все серверы"), serverGroup);
    checkRow->addWidget(m_checkSelectedButton);
    checkRow->addWidget(m_checkAllButton);
    checkRow->addStretch();
    serverLayout->addLayout(checkRow);

    auto* addRow = new QHBoxLayout;
    m_newHostEdit = new QLineEdit(serverGroup);
    m_newHostEdit->setPlaceholderText(QStringLiteral("IP-адрес"));
    m_newPortBox = new QSpinBox(serverGroup);
    m_newPortBox->setRange(1, 65535);
    m_newPortBox->setValue(104);
    m_newAeEdit = new QLineEdit(serverGroup);
    m_newAeEdit->setPlaceholderText(QStringLiteral("AE-заголовок"));
    m_newDescriptionEdit = new QLineEdit(serverGroup);
    m_newDescriptionEdit->setPlaceholderText(QStringLiteral("Описание"));
    auto* addButton = new QPushButton(QStringLiteral("Добавить"), serverGroup);
    auto* removeButton = new QPushButton(QStringLiteral("Удалить выбранный"), serverGroup);
    addRow->addWidget(m_newHostEdit, 2);
    addRow->addWidget(m_newPortBox, 1);
    addRow->addWidget(m_newAeEdit, 2);
    addRow->addWidget(m_newDescriptionEdit, 2);
    addRow->addWidget(addButton, 0);
    addRow->addWidget(removeButton, 0);
    serverLayout->addLayout(addRow);
    auto* webRow = new QHBoxLayout;
    auto* addWebButton = new QPushButton(QStringLiteral("Добавить DICOMweb-узел…"), serverGroup);
    auto* editButton = new QPushButton(QStringLiteral("Изменить…"), serverGroup);
    auto* tlsButton = new QPushButton(QStringLiteral("TLS…"), serverGroup);
    webRow->addWidget(addWebButton);
    webRow->addWidget(editButton);
    webRow->addWidget(tlsButton);
    webRow->addStretch();
    serverLayout->addLayout(webRow);
    m_priorNameBox = new QCheckBox(QStringLiteral("Сопоставлять также по имени и дате рождения"), serverGroup);
    m_priorNameBox->setToolTip(QStringLiteral(
        "Предыдущее исследование с PACS берётся, только если совпадают не только ID пациента, но и имя с датой "
        "рождения. Исследования с другим ID пациента не берутся никогда."));
    auto* priorRow = new QHBoxLayout;
    priorRow->addWidget(m_priorNameBox);
    priorRow->addStretch();
    auto* maxLabel = new QLabel(QStringLiteral("Предыдущее исследование с узла — не больше:"), serverGroup);
    m_priorMaxBox = new QSpinBox(serverGroup);
    // The same bounds as the prior search itself uses, so the box cannot offer a limit outside
    // them.
    m_priorMaxBox->setRange(priorfetch::kMinMaxMegabytes, priorfetch::kMaxMaxMegabytes);
    m_priorMaxBox->setSuffix(QStringLiteral(" МБ"));
    // The shift by 20 turns bytes into megabytes for the text: 524288000 bytes would read as 500.
    m_priorMaxBox->setToolTip(QStringLiteral(
        "Загрузка предыдущего исследования прерывается, когда оно становится больше, или когда на диске остаётся "
        "меньше %1 МБ; загруженная часть удаляется.")
                                  .arg(db::freespace::kDownloadFloor >> 20));
    maxLabel->setBuddy(m_priorMaxBox);
    priorRow->addWidget(maxLabel);
    priorRow->addWidget(m_priorMaxBox);
    serverLayout->addLayout(priorRow);
    auto* priorWarning = new QLabel(kPriorMarkWarning, serverGroup);
    priorWarning->setObjectName(QStringLiteral("priorMarkWarning"));
    priorWarning->setWordWrap(true);
    priorWarning->setStyleSheet(QStringLiteral("color: #c8963c;"));
    serverLayout->addWidget(priorWarning);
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

    connect(m_checkSelectedButton, &QPushButton::clicked, this, &PacsSettingsDialog::onCheckSelectedClicked);
    connect(m_checkAllButton, &QPushButton::clicked, this, &PacsSettingsDialog::onCheckAllClicked);
    connect(addButton, &QPushButton::clicked, this, &PacsSettingsDialog::onAddServerClicked);
    connect(removeButton, &QPushButton::clicked, this, &PacsSettingsDialog::onRemoveServerClicked);
    connect(addWebButton, &QPushButton::clicked, this, &PacsSettingsDialog::onAddWebNodeClicked);
    connect(editButton, &QPushButton::clicked, this, &PacsSettingsDialog::onEditClicked);
    connect(tlsButton, &QPushButton::clicked, this, &PacsSettingsDialog::onTlsClicked);
    // A DICOMweb row has no cells of its own to edit but its description: it opens its dialog.
    connect(m_serverTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (isWebRow(row) && column != DescriptionColumn)
            openWebNodeDialog(row);
    });
    // Save does not accept the dialog directly: onSaveClicked does so once everything is stored.
    connect(buttons, &QDialogButtonBox::accepted, this, &PacsSettingsDialog::onSaveClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PacsSettingsDialog::loadIntoUi(const pacs::Config& config)
{
    m_localPortBox->setValue(config.localPort);
    m_localAeEdit->setText(config.localAeTitle);
    m_moveDestinationEdit->setText(config.moveDestinationAeTitle);
    m_listenerTlsBox->setService(config.listenerTls);
    m_priorNameBox->setChecked(config.priorsMatchNameAndBirthDate);
    // Kept apart from the configuration, so it is read here and written in onSaveClicked by calls
    // of its own.
    m_priorMaxBox->setValue(priorfetch::storedMaxMegabytes());
    // Drops the rows there are, so that loading replaces the list instead of adding to it.
    m_serverTable->setRowCount(0);
    m_loadedSecretIds.clear();
    for (const pacs::ServerEntry& s : config.servers) {
        addServerRow(s);
        // Remembers which passwords belong to the stored list; storeSecrets removes those that no
        // row uses any more.
        if (s.isDicomWeb() && !s.web.secretId.isEmpty())
            m_loadedSecretIds << s.web.secretId;
    }
}

void PacsSettingsDialog::addServerRow(const pacs::ServerEntry& entry)
{
    if (entry.isDicomWeb()) {
        // A negative row asks for a new one, and the empty text says that no password has been
        // typed.
        setWebRow(-1, entry, QString());
        return;
    }
    const int row = m_serverTable->rowCount();
    m_serverTable->insertRow(row);
    auto* hostItem = new QTableWidgetItem(entry.host);
    // Carried unseen in the address item, from which entryFromRow takes it back when saving or
    // checking.
    setTlsOfItem(hostItem, entry.tls);
    m_serverTable->setItem(row, HostColumn, hostItem);
    m_serverTable->setItem(row, PortColumn, new QTableWidgetItem(QString::number(entry.port)));
    m_serverTable->setItem(row, AeColumn, new QTableWidgetItem(entry.aeTitle));
    m_serverTable->setItem(row, DescriptionColumn, new QTableWidgetItem(entry.description));
    auto* method = new QComboBox(m_serverTable);
    method->addItems({QStringLiteral("C-MOVE"), QStringLiteral("C-GET")});
    // Mode 1 is C-GET; any other value shows as C-MOVE. The index is turned back into the mode in
    // entryFromRow, so the order of the two entries matters.
    method->setCurrentIndex(entry.retrieveMode == 1 ? 1 : 0);
    m_serverTable->setCellWidget(row, MethodColumn, method);
    auto* status = new QTableWidgetItem;
    status->setFlags(status->flags() & ~Qt::ItemIsEditable);
    // Keys are never reused while the dialog lives, so a late answer cannot land on another
    // server. None may be 0, which openWebNodeDialog takes to mean a new node.
    status->setData(kRowKeyRole, m_nextRowKey++);
    setStatus(status, QStringLiteral("— не проверялось —"), kGrey);
    m_serverTable->setItem(row, StatusColumn, status);
    setPriorCell(row, entry.searchPriors);
}

void PacsSettingsDialog::setPriorCell(int row, bool searched)
{
    auto* item = new QTableWidgetItem;
    // Can be ticked but not typed into; without the second part a double click would open a text
    // editor in the cell.
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    item->setCheckState(searched ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(kPriorMarkWarning);
    m_serverTable->setItem(row, PriorColumn, item);
}

// Adds a DICOMweb row when row is negative, otherwise rewrites an existing one. An existing row
// keeps its status item, and with it its key, as well as its prior mark as it is ticked now.
void PacsSettingsDialog::setWebRow(int row, const pacs::ServerEntry& node, const QString& typedSecret)
{
    QTableWidgetItem* status = nullptr;
    if (row < 0) {
        row = m_serverTable->rowCount();
        m_serverTable->insertRow(row);
        // Only for a new row: the tick in the table is the current one, and rewriting the address
        // must not set it back.
        setPriorCell(row, node.searchPriors);
        status = new QTableWidgetItem;
        status->setFlags(status->flags() & ~Qt::ItemIsEditable);
        status->setData(kRowKeyRole, m_nextRowKey++);
        m_serverTable->setItem(row, StatusColumn, status);
    } else {
        status = m_serverTable->item(row, StatusColumn);
    }
    // Shown in the place of host, port and AE title: the URL; nothing else of a web node is
    // edited in the table but its description.
    QTableWidgetItem* address = fixedItem(node.web.baseUrl);
    address->setToolTip(node.web.baseUrl);
    // The full settings travel with the cell, since the URL is all that is shown of them. Their
    // presence is also what makes this a web row for isWebRow and entryFromRow.
    address->setData(kWebNodeRole, QVariant::fromValue(node.web));
    // The item is new, so a password typed earlier is lost with the old item unless the caller
    // hands it in again.
    if (!typedSecret.isEmpty())
        address->setData(kTypedSecretRole, typedSecret);
    // The table takes ownership and deletes the item that stood here; pointers to the old address
    // cell are invalid from now on.
    m_serverTable->setItem(row, HostColumn, address);
    m_serverTable->setItem(row, PortColumn, fixedItem(QStringLiteral("—")));
    m_serverTable->setItem(row, AeColumn, fixedItem(QStringLiteral("—")));
    m_serverTable->setItem(row, DescriptionColumn, new QTableWidgetItem(node.description));
    m_serverTable->removeCellWidget(row, MethodColumn);
    m_serverTable->setItem(row, MethodColumn, fixedItem(QStringLiteral("DICOMweb")));
    if (status) {
        // The last result belonged to the settings before this change, so it is withdrawn.
        setStatus(status, QStringLiteral("— не проверялось —"), kGrey);
        status->setToolTip(QString());
    }
}

bool PacsSettingsDialog::isWebRow(int row) const
{
    const QTableWidgetItem* address = m_serverTable->item(row, HostColumn);
    // Decided by the item data, not by the text: a URL typed into the address cell of a DICOM row
    // does not turn it into a web node.
    return address && address->data(kWebNodeRole).isValid();
}

// Opens the node dialog for an existing row, or for a new node when row is negative. The result is
// applied later, in the handler of accepted.
void PacsSettingsDialog::openWebNodeDialog(int row)
{
    pacs::ServerEntry node;
    node.kind = pacs::ServerEntry::DicomWeb;
    bool secretStored = false;
    if (row >= 0) {
        node = entryFromRow(m_serverTable, row);
        const QTableWidgetItem* address = m_serverTable->item(row, HostColumn);
        // A typed password counts before the store is asked. The dialog is told only whether there
        // is one, not what it is.
        secretStored = !address->data(kTypedSecretRole).toString().isEmpty()
                       || !pacs::websecrets::read(node.web.secretId).isEmpty();
    }
    auto* dialog = new DicomWebNodeDialog(node, secretStored, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The row is found again by its key: rows may come and go while the dialog is open.
    const QTableWidgetItem* status = row >= 0 ? m_serverTable->item(row, StatusColumn) : nullptr;
    // 0 stands for a new node and makes the handler below append a row instead of looking for one.
    const int key = status ? status->data(kRowKeyRole).toInt() : 0;
    connect(dialog, &QDialog::accepted, this, [this, dialog, key] {
        const int target = key ? rowOfKey(key) : -1;
        // With a key but no row the server was deleted in the meantime; going on with -1 would
        // bring it back as a new one.
        if (key && target < 0)
            return; // its row was removed meanwhile
        QString secret = dialog->typedSecret();
        // An empty field on an existing node means that the password was not changed. One typed
        // earlier but not yet saved is carried over, because setWebRow replaces the item that
        // holds it; without authentication it is let go.
        if (secret.isEmpty() && target >= 0 && dialog->node().web.auth != pacs::WebNode::None)
            secret = m_serverTable->item(target, HostColumn)->data(kTypedSecretRole).toString();
        setWebRow(target, dialog->node(), secret);
    });
    // Returns at once, so everything that depends on the answer has to be in the handler above.
    dialog->open();
}

void PacsSettingsDialog::setTlsOfItem(QTableWidgetItem* hostItem, const pacs::TlsNode& tls)
{
    // Stored even when TLS is off, so the other settings are still there when it is switched on
    // again. Editing the address in its cell leaves this data in place.
    hostItem->setData(kTlsNodeRole, QVariant::fromValue(tls));
    hostItem->setToolTip(tls.enabled ? QStringLiteral("TLS: %1").arg(tls.trustedCertificate) : QString());
}

void PacsSettingsDialog::onTlsClicked()
{
    const int row = m_serverTable->currentRow();
    // A DICOMweb row has no TLS settings of this kind, so it is turned away like an empty
    // selection.
    if (row < 0 || isWebRow(row)) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Сначала выберите DICOM-сервер в списке."));
        return;
    }
    // Read from the cells, so the dialog opens with changes that are not saved yet.
    const pacs::ServerEntry entry = entryFromRow(m_serverTable, row);
    auto* dialog = new TlsNodeDialog(entry.displayName(), entry.tls, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // -1 matches no row, so without a key the result is simply not applied.
    const int key = m_serverTable->item(row, StatusColumn) ? m_serverTable->item(row, StatusColumn)->data(kRowKeyRole).toInt() : -1;
    connect(dialog, &QDialog::accepted, this, [this, dialog, key] {
        const int target = rowOfKey(key);
        if (target >= 0)
            setTlsOfItem(m_serverTable->item(target, HostColumn), dialog->tls());
    });
    dialog->open();
}

void PacsSettingsDialog::onAddWebNodeClicked()
{
    openWebNodeDialog(-1);
}

void PacsSettingsDialog::onEditClicked()
{
    const int row = m_serverTable->currentRow();
    if (row < 0) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Сначала выберите сервер в списке."));
        return;
    }
    if (isWebRow(row)) {
        openWebNodeDialog(row);
        return;
    }
    // A DIMSE server is edited in its cells.
    const int column = m_serverTable->currentColumn();
    // Method, status and prior mark have no text to edit; with one of them current, or none,
    // editing starts at the address.
    if (QTableWidgetItem* item = m_serverTable->item(row, column >= 0 && column < MethodColumn ? column : HostColumn))
        m_serverTable->editItem(item);
}

// Builds a server entry from what the row holds at this moment, saved or not. Saving, checking and
// the node dialogs all read rows through here, so a new setting of a server has to be read back in
// this place as well.
pacs::ServerEntry PacsSettingsDialog::entryFromRow(const QTableWidget* table, int row)
{
    pacs::ServerEntry e;
    const QTableWidgetItem* host = table->item(row, HostColumn);
    const QTableWidgetItem* port = table->item(row, PortColumn);
    const QTableWidgetItem* ae = table->item(row, AeColumn);
    const QTableWidgetItem* description = table->item(row, DescriptionColumn);
    // Web rows leave early: their port and AE title cells hold only a dash, which must not be read
    // as values.
    if (host && host->data(kWebNodeRole).isValid()) {
        e.kind = pacs::ServerEntry::DicomWeb;
        // A password typed but not saved is not part of the entry. It stays in the cell until
        // storeSecrets writes it, so a check does not see it.
        e.web = host->data(kWebNodeRole).value<pacs::WebNode>();
        e.description = description ? description->text() : QString();
        e.searchPriors = priorsSearched(table, row);
        return e;
    }
    e.host = host ? host->text().trimmed() : QString();
    // Text that is not a number gives 0, which the store refuses on Save; 104 applies only if the
    // cell itself is missing.
    e.port = port ? port->text().toInt() : 104;
    e.aeTitle = ae ? ae->text().trimmed() : QString();
    e.description = description ? description->text() : QString();
    const auto* method = qobject_cast<const QComboBox*>(table->cellWidget(row, MethodColumn));
    // Anything but the second entry, a missing box included, means C-MOVE.
    e.retrieveMode = method && method->currentIndex() == 1 ? 1 : 0;
    if (host && host->data(kTlsNodeRole).isValid())
        e.tls = host->data(kTlsNodeRole).value<pacs::TlsNode>();
    e.searchPriors = priorsSearched(table, row);
    return e;
}

pacs::Config PacsSettingsDialog::collectFromUi() const
{
    pacs::Config c;
    c.localPort = m_localPortBox->value();
    c.localAeTitle = m_localAeEdit->text().trimmed();
    c.moveDestinationAeTitle = m_moveDestinationEdit->text().trimmed();
    c.listenerTls = m_listenerTlsBox->service();
    c.priorsMatchNameAndBirthDate = m_priorNameBox->isChecked();
    for (int row = 0; row < m_serverTable->rowCount(); ++row) {
        const pacs::ServerEntry e = entryFromRow(m_serverTable, row);
        // Rows without an address are left out, so positions in c.servers can differ from table
        // rows: with the second of three rows blank, the third becomes index 1.
        if (e.isDicomWeb() ? !e.web.baseUrl.isEmpty() : !e.host.isEmpty())
            c.servers << e;
    }
    return c;
}

void PacsSettingsDialog::onAddServerClicked()
{
    pacs::ServerEntry e;
    e.host = m_newHostEdit->text().trimmed();
    // Without an address nothing is added, and the other fields keep what was typed.
    if (e.host.isEmpty())
        return;
    e.port = m_newPortBox->value();
    e.aeTitle = m_newAeEdit->text().trimmed();
    e.description = m_newDescriptionEdit->text().trimmed();
    // New servers start with C-MOVE; the method is changed in the row afterwards.
    e.retrieveMode = 0;
    addServerRow(e);
    m_newHostEdit->clear();
    m_newAeEdit->clear();
    m_newDescriptionEdit->clear();
    // Back to the port the box started with, ready for the next server.
    m_newPortBox->setValue(104);
}

void PacsSettingsDialog::onRemoveServerClicked()
{
    const int row = m_serverTable->currentRow();
    if (row >= 0)
        m_serverTable->removeRow(row);
}

void PacsSettingsDialog::onSaveClicked()
{
    // A port typed into a cell can be anything; the store refuses a record with a port outside
    // 1..65535, so say which and keep the dialog open rather than lose every change silently.
    QString error;
    const pacs::Config config = collectFromUi();
    // Each step runs only if the one before it succeeded. Passwords come last, because
    // storeSecrets also deletes some and must not do so for a configuration that was refused. If
    // it fails, the configuration is already stored and the dialog stays open for another Save.
    if (!m_listenerTlsBox->accept(&error) || !pacs::saveConfig(config, &error) || !storeSecrets(&error)) {
        plaintext::warning(this, windowTitle(), error);
        return;
    }
    priorfetch::storeMaxMegabytes(m_priorMaxBox->value());
    accept();
}

// Writes the passwords typed in this dialog, then removes stored ones that are no longer needed. A
// failed write returns before the removal, so nothing is deleted in that case.
bool PacsSettingsDialog::storeSecrets(QString* error)
{
    QStringList inUse;
    for (int row = 0; row < m_serverTable->rowCount(); ++row) {
        if (!isWebRow(row))
            continue;
        const pacs::ServerEntry node = entryFromRow(m_serverTable, row);
        // A node without authentication does not count as a user of its password, so the loop at
        // the end removes it.
        if (node.web.auth == pacs::WebNode::None || node.web.secretId.isEmpty())
            continue;
        // Noted before looking for a typed password: an unchanged one must survive too.
        inUse << node.web.secretId;
        QTableWidgetItem* address = m_serverTable->item(row, HostColumn);
        const QString typed = address->data(kTypedSecretRole).toString();
        // Nothing was typed since the last save, so the stored password stays as it is.
        if (typed.isEmpty())
            continue;
        QString why;
        if (!pacs::websecrets::write(node.web.secretId, typed, &why)) {
            *error = QStringLiteral("Узел %1: %2").arg(node.displayName(), why);
            return false;
        }
        address->setData(kTypedSecretRole, QVariant()); // stored: a second Save has nothing to write
    }
    // Removed nodes, and nodes that no longer authenticate, leave no password behind.
    for (const QString& id : std::as_const(m_loadedSecretIds)) {
        // With a and b loaded and the row of b deleted, only a is in use and b is removed.
        if (!inUse.contains(id))
            pacs::websecrets::remove(id);
    }
    // The next Save in this dialog compares with what is stored now.
    m_loadedSecretIds = inUse;
    return true;
}

void PacsSettingsDialog::onCheckSelectedClicked()
{
    const int row = m_serverTable->currentRow();
    if (row < 0) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Сначала выберите сервер в списке."));
        return;
    }
    runEchoForRows({row});
}

void PacsSettingsDialog::onCheckAllClicked()
{
    QList<int> rows;
    for (int row = 0; row < m_serverTable->rowCount(); ++row)
        rows << row;
    if (rows.isEmpty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Список серверов пуст."));
        return;
    }
    runEchoForRows(rows);
}

// Checks the given rows in a thread of their own, with the values now in the cells. Both buttons
// end up here.
void PacsSettingsDialog::runEchoForRows(const QList<int>& rows)
{
    // A second check would overwrite m_echoRowKeys while answers to the first still refer to them.
    if (m_echoThread)
        return;
    QList<pacs::ServerEntry> servers;
    m_echoRowKeys.clear();
    for (int row : rows) {
        servers << entryFromRow(m_serverTable, row);
        QTableWidgetItem* status = m_serverTable->item(row, StatusColumn);
        // Filled in step with servers: the worker reports a position in that list, and
        // onEchoResult uses the same position here to get the key.
        m_echoRowKeys << (status ? status->data(kRowKeyRole).toInt() : 0);
        if (status)
            setStatus(status, QStringLiteral("⏳ Проверка…"), kGrey);
    }
    // Taken from the fields as well, so an AE title just typed is already used in the check.
    const pacs::Config config = collectFromUi();
    m_checkSelectedButton->setEnabled(false);
    m_checkAllButton->setEnabled(false);

    m_echoWorker = new PacsEchoWorker(servers, config);
    // The lambda holds its own copy of the pointer, because the member is cleared when the check
    // ends.
    m_echoThread = jobs::makeThread(m_echoWorker, QStringLiteral("pacsEcho"), [worker = m_echoWorker] { worker->run(); });
    // Connected before the thread starts, so that no early result is missed.
    connect(m_echoWorker, &PacsEchoWorker::serverChecked, this, &PacsSettingsDialog::onEchoResult);
    connect(m_echoWorker, &PacsEchoWorker::finished, this, &PacsSettingsDialog::onEchoFinished);
    connect(m_echoWorker, &PacsEchoWorker::finished, m_echoThread, &QThread::quit);
    m_echoThread->start();
    jobs::deleteWhenFinished(m_echoThread, m_echoWorker);
}

int PacsSettingsDialog::rowOfKey(int key) const
{
    // Searched anew each time, because rows move up when one above them is removed.
    for (int row = 0; row < m_serverTable->rowCount(); ++row) {
        const QTableWidgetItem* status = m_serverTable->item(row, StatusColumn);
        if (status && status->data(kRowKeyRole).toInt() == key)
            return row;
    }
    return -1;
}

// Here row is a position in the checked list, not in the table. If table rows 2 and 4 were checked
// with keys 7 and 9, row 1 means key 9; had table row 0 been removed meanwhile, the result would
// go to table row 3.
void PacsSettingsDialog::onEchoResult(int row, bool ok, const QString& message, qint64 elapsedMs)
{
    if (row < 0 || row >= m_echoRowKeys.size())
        return;
    const int tableRow = rowOfKey(m_echoRowKeys.at(row));
    QTableWidgetItem* status = tableRow >= 0 ? m_serverTable->item(tableRow, StatusColumn) : nullptr;
    if (!status)
        return; // the server was removed during the check
    if (ok) {
        setStatus(status, QStringLiteral("✅ Отвечает (%1 мс)").arg(elapsedMs), kGreen);
        status->setToolTip(QString());
    } else {
        // The cell keeps the program's words; the toolkit's text is in the tool tip.
        const int toolkitText = message.indexOf(QStringLiteral(": "));
        // "No association: peer aborted" shows as "No association". A message without the
        // separator, or beginning with it, is shown whole.
        setStatus(status, QStringLiteral("❌ %1").arg(toolkitText > 0 ? message.left(toolkitText) : message), kRed);
        status->setToolTip(message);
    }
}

void PacsSettingsDialog::onEchoFinished()
{
    // A null thread lets the next check start, and a null worker keeps the destructor away from an
    // object that is about to be deleted.
    m_echoThread = nullptr;
    m_echoWorker = nullptr;
    m_checkSelectedButton->setEnabled(true);
    m_checkAllButton->setEnabled(true);
}
