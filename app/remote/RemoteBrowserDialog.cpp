#include "remote/RemoteBrowserDialog.h"

#include "remote/RemoteAccessClient.h"
#include "remote/RemoteClientThread.h"
#include "remote/RemoteParallelDownloadWorker.h"
#include "remote/RemoteStudyFilterModel.h"
#include "remote/RemoteStudyTableModel.h"
#include "remote/remotebrowsing.h"
#include "remote/remotesecrets.h"

#include "db/Database.h"
#include "dicom/privatefiles.h"
#include "pacs/PacsUid.h"
#include "widgets/StudyListView.h"
#include "widgets/ModalityFilterButton.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {
const QString kGroup = QStringLiteral("remoteBrowserConnection");
const QString kTokenName = QStringLiteral("remote-browser-token");
const QString kAccessKeyName = QStringLiteral("remote-browser-access-key");
constexpr int kConnectMs = 15000;
constexpr int kRequestMs = 15000;

bool connectWith(RemoteAccessClient* c, const QString& host, int port, const QString& token, const QString& key,
                 const QString& fp, const QString& id, QString* error)
{
    return c->connectToHost(host, port, token, key, fp, error, kConnectMs, id);
}
} // namespace

RemoteBrowserDialog::RemoteBrowserDialog(db::Database* archive, QWidget* parent)
    : QDialog(parent)
    , archive(archive)
{
    setWindowTitle(QStringLiteral("Подключиться к удалённому компьютеру"));
    setupUi();
    loadConnectionSettings();
    setParamsExpanded(hostEdit->text().trimmed().isEmpty());
    link = new RemoteClientThread(this);
    connect(link, &RemoteClientThread::disconnectedUnexpectedly, this, &RemoteBrowserDialog::onConnectionLost);
    windowsize::resizeWithinScreen(this, 900, 720);
}

RemoteBrowserDialog::~RemoteBrowserDialog()
{
    stopWorkers();
    delete download;
}

QString RemoteBrowserDialog::downloadsRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("remote_downloads"));
}

void RemoteBrowserDialog::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);

    auto* serverRow = new QHBoxLayout;
    savedCombo = new QComboBox(this);
    saveServerButton = new QPushButton(QStringLiteral("Сохранить…"), this);
    deleteServerButton = new QPushButton(QStringLiteral("Удалить"), this);
    deleteServerButton->setEnabled(false);
    serverRow->addWidget(new QLabel(QStringLiteral("Сервер:"), this));
    serverRow->addWidget(savedCombo, 1);
    serverRow->addWidget(saveServerButton);
    serverRow->addWidget(deleteServerButton);
    connect(savedCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &RemoteBrowserDialog::onSavedServerChanged);
    connect(saveServerButton, &QPushButton::clicked, this, &RemoteBrowserDialog::onSaveServerClicked);
    connect(deleteServerButton, &QPushButton::clicked, this, &RemoteBrowserDialog::onDeleteServerClicked);
    paramsToggle = new QToolButton(this);
    paramsToggle->setCheckable(true);
    paramsToggle->setToolTip(QStringLiteral("Показать/скрыть адрес, порт, токен, ключ доступа и отпечаток "
                                            "сертификата — обычно нужны только один раз, при первом вводе кода "
                                            "подключения."));
    serverRow->addWidget(paramsToggle);
    layout->addLayout(serverRow);
    connect(paramsToggle, &QToolButton::toggled, this, &RemoteBrowserDialog::setParamsExpanded);

    paramsPanel = new QWidget(this);
    auto* grid = new QGridLayout(paramsPanel);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    hostEdit = new QLineEdit(paramsPanel);
    hostEdit->setPlaceholderText(QStringLiteral("адрес VPS, например 203.0.113.10"));
    portSpin = new QSpinBox(paramsPanel);
    portSpin->setRange(1, 65535);
    portSpin->setValue(8443);
    portSpin->setMaximumWidth(80);
    tokenEdit = new QLineEdit(paramsPanel);
    tokenEdit->setEchoMode(QLineEdit::Password);
    accessKeyEdit = new QLineEdit(paramsPanel);
    accessKeyEdit->setEchoMode(QLineEdit::Password);
    accessKeyEdit->setPlaceholderText(QStringLiteral("43 символа из кода подключения"));
    accessKeyEdit->setToolTip(QStringLiteral(
        "Ключ сквозного шифрования из строки «Ключ доступа» кода подключения. Его знают только удалённый компьютер и "
        "те, кому передан код, — сервер-посредник (VPS) его не получает."));
    fingerprintEdit = new QLineEdit(paramsPanel);
    fingerprintEdit->setPlaceholderText(QStringLiteral("AA:BB:CC:..."));
    nodeIdEdit = new QLineEdit(paramsPanel);
    nodeIdEdit->setPlaceholderText(QStringLiteral("оставьте пустым, если не указан в коде подключения"));
    nodeIdEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_-]*")), nodeIdEdit));
    grid->addWidget(new QLabel(QStringLiteral("Адрес:"), paramsPanel), 0, 0);
    grid->addWidget(hostEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Порт:"), paramsPanel), 0, 2);
    grid->addWidget(portSpin, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Токен:"), paramsPanel), 1, 0);
    grid->addWidget(tokenEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Ключ доступа:"), paramsPanel), 1, 2);
    grid->addWidget(accessKeyEdit, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Отпечаток:"), paramsPanel), 2, 0);
    grid->addWidget(fingerprintEdit, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("ID узла:"), paramsPanel), 2, 2);
    grid->addWidget(nodeIdEdit, 2, 3);
    layout->addWidget(paramsPanel);

    auto* connectRow = new QHBoxLayout;
    connectButton = new QPushButton(QStringLiteral("Подключиться"), this);
    statusLabel = new QLabel(QStringLiteral("Не подключено"), this);
    statusLabel->setTextFormat(Qt::PlainText); // the host's error texts
    statusLabel->setStyleSheet(QStringLiteral("color: #999;"));
    pasteButton = new QPushButton(QStringLiteral("Вставить код подключения"), this);
    pasteButton->setToolTip(QStringLiteral("Заполнит поля из кода подключения, скопированного в буфер обмена "
                                           "кнопкой «Скопировать код подключения» на удалённом компьютере."));
    connectRow->addWidget(connectButton);
    connectRow->addWidget(pasteButton);
    connectRow->addWidget(statusLabel, 1);
    layout->addLayout(connectRow);
    connect(connectButton, &QPushButton::clicked, this, &RemoteBrowserDialog::onConnectClicked);
    connect(pasteButton, &QPushButton::clicked, this, &RemoteBrowserDialog::onPasteCodeClicked);

    tabs = new QTabWidget(this);
    tabs->addTab(buildLocalArchiveTab(), QStringLiteral("Локальный архив"));
    tabs->addTab(buildPacsTab(), QStringLiteral("PACS"));
    layout->addWidget(tabs, 1);
}

QWidget* RemoteBrowserDialog::buildLocalArchiveTab()
{
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 6, 0, 0);
    auto* filters = new QHBoxLayout;
    filters->setSpacing(4);
    filterEdit = new QLineEdit(page);
    filterEdit->setPlaceholderText(QStringLiteral("ФИО/ID…"));
    modalityButton = new ModalityFilterButton(page);
    modalityButton->setMaximumWidth(140);
    periodCombo = new QComboBox(page);
    periodCombo->addItems({QStringLiteral("Любая дата"), QStringLiteral("Сегодня"), QStringLiteral("Вчера"),
                           QStringLiteral("Последние 10 дней"), QStringLiteral("Последний месяц"),
                           QStringLiteral("Точная дата"), QStringLiteral("Диапазон дат")});
    periodCombo->setMaximumWidth(140);
    dateFrom = new QDateEdit(QDate::currentDate(), page);
    dateTo = new QDateEdit(QDate::currentDate(), page);
    for (QDateEdit* d : {dateFrom, dateTo}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setMaximumWidth(100);
        d->hide();
        connect(d, &QDateEdit::dateChanged, this, &RemoteBrowserDialog::applyLocalFilter);
    }
    filters->addWidget(filterEdit, 1);
    filters->addWidget(modalityButton);
    filters->addWidget(periodCombo);
    filters->addWidget(dateFrom);
    filters->addWidget(dateTo);
    v->addLayout(filters);
    connect(filterEdit, &QLineEdit::textChanged, this, &RemoteBrowserDialog::applyLocalFilter);
    connect(modalityButton, &ModalityFilterButton::selectionChanged, this, &RemoteBrowserDialog::applyLocalFilter);
    connect(periodCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        dateFrom->setVisible(index == 5 || index == 6);
        dateTo->setVisible(index == 6);
        applyLocalFilter();
    });

    studyModel = new RemoteStudyTableModel(page);
    studyFilter = new RemoteStudyFilterModel(studyModel, page);
    // A view of a model: it takes the table widgets' look from the theme itself.
    studyTable = new StudyListView(page);
    studyTable->setModel(studyFilter);
    studyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    studyTable->setSelectionMode(QAbstractItemView::SingleSelection);
    studyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    studyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Sorting by the header's click, but not on every new list: a host's list arrives newest
    // first, which the indicator shows without sorting 50,000 rows again on the GUI thread.
    studyTable->horizontalHeader()->setSectionsClickable(true);
    studyTable->horizontalHeader()->setSortIndicatorShown(true);
    studyTable->horizontalHeader()->setSortIndicator(RemoteStudyTableModel::DateColumn, Qt::DescendingOrder);
    connect(studyTable->horizontalHeader(), &QHeaderView::sortIndicatorChanged, studyFilter,
            [this](int column, Qt::SortOrder order) { studyFilter->sort(column, order); });
    v->addWidget(studyTable, 1);
    connect(studyTable, &QAbstractItemView::doubleClicked, this, &RemoteBrowserDialog::onDownloadAndOpenClicked);

    downloadButton = new QPushButton(QStringLiteral("Скачать и открыть"), page);
    downloadButton->setEnabled(false);
    v->addWidget(downloadButton);
    connect(downloadButton, &QPushButton::clicked, this, &RemoteBrowserDialog::onDownloadAndOpenClicked);
    return page;
}

void RemoteBrowserDialog::loadConnectionSettings()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(kGroup);
    hostEdit->setText(s->value(QStringLiteral("host")).toString());
    portSpin->setValue(s->value(QStringLiteral("port"), 8443).toInt());
    fingerprintEdit->setText(s->value(QStringLiteral("certFingerprint")).toString());
    nodeIdEdit->setText(s->value(QStringLiteral("hostId")).toString());
    // A token left in the plain settings by an older version moves to the private store.
    const QString plain = s->value(QStringLiteral("token")).toString();
    if (!plain.isEmpty() && remotesecrets::write(kTokenName, plain))
        s->remove(QStringLiteral("token"));
    const QString stored = remotesecrets::read(kTokenName);
    tokenEdit->setText(stored.isEmpty() ? plain : stored);
    accessKeyEdit->setText(remotesecrets::read(kAccessKeyName));
    populateSavedServerCombo(QString());
}

void RemoteBrowserDialog::saveConnectionSettings()
{
    const Fields f = fields();
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(kGroup);
    s->setValue(QStringLiteral("host"), f.host);
    s->setValue(QStringLiteral("port"), f.port);
    s->setValue(QStringLiteral("certFingerprint"), f.fingerprint);
    s->setValue(QStringLiteral("hostId"), nodeIdEdit->text().trimmed());
    s->remove(QStringLiteral("token"));
    if (!remotesecrets::write(kTokenName, f.token))
        qWarning("RemoteBrowserDialog: the token could not be stored privately; it is not saved");
    if (!remotesecrets::write(kAccessKeyName, f.accessKey))
        qWarning("RemoteBrowserDialog: the access key could not be stored privately; it is not saved");
}

void RemoteBrowserDialog::setParamsExpanded(bool expanded)
{
    paramsPanel->setVisible(expanded);
    const QSignalBlocker block(paramsToggle);
    paramsToggle->setChecked(expanded);
    paramsToggle->setText(expanded ? QStringLiteral("\u25B2 Параметры") : QStringLiteral("\u25BE Параметры"));
}

QString RemoteBrowserDialog::connectionId() const
{
    const QString id = nodeIdEdit->text().trimmed();
    return id.isEmpty() ? QStringLiteral("primary") : id;
}

RemoteBrowserDialog::Fields RemoteBrowserDialog::fields() const
{
    return {hostEdit->text().trimmed(), portSpin->value(), tokenEdit->text().trimmed(),
            accessKeyEdit->text().trimmed(), fingerprintEdit->text().trimmed(), connectionId()};
}

void RemoteBrowserDialog::warn(const QString& text)
{
    plaintext::warning(this, windowTitle(), text, QMessageBox::Ok);
}

void RemoteBrowserDialog::onConnectClicked()
{
    const Fields f = fields();
    if (f.host.isEmpty() || f.token.isEmpty() || f.fingerprint.isEmpty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Заполните все поля кода подключения."),
                                 QMessageBox::Ok);
        return;
    }
    // Refused here, before the relay is asked: without the key nothing could be opened anyway.
    const QString keyProblem = remotebrowsing::accessKeyProblem(f.accessKey);
    if (!keyProblem.isEmpty()) {
        statusLabel->setText(QStringLiteral("Не удалось подключиться"));
        warn(keyProblem);
        return;
    }
    connectButton->setEnabled(false);
    statusLabel->setText(QStringLiteral("Подключение…"));
    auto result = std::make_shared<QPair<bool, QString>>();
    link->run([f, result](RemoteAccessClient* c) {
        result->first = connectWith(c, f.host, f.port, f.token, f.accessKey, f.fingerprint, f.id, &result->second);
    },
              [this, result] {
                  connectButton->setEnabled(true);
                  if (!result->first) {
                      statusLabel->setText(QStringLiteral("Не удалось подключиться"));
                      warn(result->second);
                      return;
                  }
                  saveConnectionSettings();
                  refreshRemoteStudies();
                  loadPacsServers();
              });
}

void RemoteBrowserDialog::onPasteCodeClicked()
{
    remotebrowsing::ConnectionCode code;
    if (!remotebrowsing::parseConnectionCode(QApplication::clipboard()->text(), &code)) {
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("В буфере обмена нет кода подключения. На удалённом компьютере нажмите "
                                                "«Скопировать код подключения» в окне «Удалённый доступ» и передайте "
                                                "код сюда."),
                                 QMessageBox::Ok);
        return;
    }
    hostEdit->setText(code.host);
    if (code.port > 0)
        portSpin->setValue(code.port);
    tokenEdit->setText(code.token);
    accessKeyEdit->setText(code.accessKey);
    fingerprintEdit->setText(code.fingerprint);
    nodeIdEdit->setText(code.hostId);
    setParamsExpanded(true);
    const QString keyProblem = remotebrowsing::accessKeyProblem(code.accessKey);
    if (!keyProblem.isEmpty())
        warn(keyProblem);
}

void RemoteBrowserDialog::refreshRemoteStudies()
{
    statusLabel->setText(QStringLiteral("Получение списка исследований…"));
    struct Result {
        bool ok = false;
        QList<RemoteAccessClient::StudyInfo> studies;
        QString error;
    };
    auto result = std::make_shared<Result>();
    link->run(
        [result](RemoteAccessClient* c) {
            result->ok = c->listStudies(&result->studies, &result->error, kRequestMs);
            if (result->ok)
                RemoteStudyTableModel::sortNewestFirst(&result->studies);
        },
        [this, result] {
            if (!result->ok) {
                statusLabel->setText(QStringLiteral("Ошибка получения списка"));
                warn(result->error);
                return;
            }
            // Already newest first: the proxy keeps the list's order until the user sorts.
            {
                const QSignalBlocker quiet(studyTable->horizontalHeader());
                studyTable->horizontalHeader()->setSortIndicator(RemoteStudyTableModel::DateColumn,
                                                                 Qt::DescendingOrder);
            }
            studyModel->clear();
            studyFilter->sort(-1);
            const int count = int(result->studies.size());
            studyModel->setStudies(std::move(result->studies));
            statusLabel->setText(QStringLiteral("Подключено: найдено исследований — %1").arg(count));
            downloadButton->setEnabled(count > 0);
        });
}

void RemoteBrowserDialog::applyLocalFilter()
{
    const auto bounds =
        remotebrowsing::periodBounds(periodCombo->currentIndex(), QDate::currentDate(), dateFrom->date(), dateTo->date());
    studyFilter->setFilter(filterEdit->text(), modalityButton->selectedModalities(), bounds);
}

void RemoteBrowserDialog::onConnectionLost(const QString& reason)
{
    statusLabel->setText(QStringLiteral("Соединение прервано: %1").arg(reason));
    downloadButton->setEnabled(false);
    studyModel->clear();
}

void RemoteBrowserDialog::onDownloadAndOpenClicked()
{
    const QModelIndex current = studyTable->currentIndex();
    if (!current.isValid()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Сначала выберите исследование в списке."),
                                 QMessageBox::Ok);
        return;
    }
    downloadAndOpenStudy(current.data(RemoteStudyTableModel::UidRole).toString());
}

void RemoteBrowserDialog::downloadAndOpenStudy(const QString& studyUid)
{
    if (download)
        return; // one study at a time
    // The UID names a folder and travels in requests: a host's value is checked first.
    if (!remotebrowsing::isSafeStudyUid(studyUid)) {
        warn(pacsuid::badUidText(studyUid));
        return;
    }
    const Fields f = fields();
    struct Result {
        bool ok = false;
        int count = 0;
        QString error;
    };
    auto result = std::make_shared<Result>();
    downloadButton->setEnabled(false);
    link->run(
        [f, studyUid, result](RemoteAccessClient* c) {
            if (!c->isConnected()
                && !connectWith(c, f.host, f.port, f.token, f.accessKey, f.fingerprint, f.id, &result->error))
                return;
            result->ok = c->getFileList(studyUid, &result->count, &result->error, kRequestMs);
        },
        [this, studyUid, result] {
            downloadButton->setEnabled(studyModel->rowCount() > 0);
            if (!result->ok) {
                warn(result->error);
                return;
            }
            if (result->count <= 0) {
                warn(QStringLiteral("В этом исследовании нет файлов."));
                return;
            }
            const QString folder = QDir(downloadsRoot()).filePath(studyUid);
            if (!dicom::privatefiles::makePrivateFolder(downloadsRoot()) || !dicom::privatefiles::makePrivateFolder(folder)) {
                warn(QStringLiteral("не удалось создать папку %1").arg(folder));
                return;
            }
            startWorkers(studyUid, folder, result->count);
        });
}
