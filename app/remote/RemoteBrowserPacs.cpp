// The remote browser's PACS tab: the host searches its own PACS nodes and retrieves a study into
// its own archive, from where the "Локальный архив" tab downloads it. Each call runs on the
// client's thread; the window only shows its progress.
#include "remote/RemoteBrowserDialog.h"

#include "remote/RemoteAccessClient.h"
#include "remote/RemoteClientThread.h"
#include "remote/remotebrowsing.h"

#include "widgets/ModalityFilterButton.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace {
// The limits here are in milliseconds and are handed to the client's calls: 15 s for the server
// list and for connecting, 30 s for a search.
constexpr int kServersMs = 15000;
constexpr int kFindMs = 30000;
constexpr int kRetrieveWatchdogMs = 60000;
constexpr int kConnectMs = 15000;
// A retrieve reports two different things through one channel of two integers; the kind tells a
// queue position from a count of received files.
constexpr int kQueued = 1;
constexpr int kReceived = 2;
const QString kRetrieving = QStringLiteral("Удалённый компьютер получает исследование с PACS…");
} // namespace

// Only builds and wires the widgets. The server list is filled later by loadPacsServers, and the
// retrieve button stays disabled until a search has found something.
QWidget* RemoteBrowserDialog::buildPacsTab()
{
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 6, 0, 0);
    v->setSpacing(4);

    auto* search = new QHBoxLayout;
    search->setSpacing(4);
    pacsServerCombo = new QComboBox(page);
    pacsServerCombo->setMinimumWidth(140);
    pacsServerCombo->setToolTip(QStringLiteral(
        "Поиск идёт по PACS-серверам УДАЛЁННОГО компьютера — он сам выполняет запрос своими настройками PACS. Список "
        "появится сразу после подключения."));
    pacsNameEdit = new QLineEdit(page);
    pacsNameEdit->setPlaceholderText(QStringLiteral("ФИО пациента…"));
    pacsIdEdit = new QLineEdit(page);
    pacsIdEdit->setPlaceholderText(QStringLiteral("ID пациента"));
    pacsIdEdit->setMaximumWidth(120);
    pacsFindButton = new QPushButton(QStringLiteral("Найти"), page);
    search->addWidget(pacsServerCombo);
    search->addWidget(pacsNameEdit, 1);
    search->addWidget(pacsIdEdit);
    search->addWidget(pacsFindButton);
    v->addLayout(search);

    auto* filters = new QHBoxLayout;
    filters->setSpacing(4);
    pacsModalityButton = new ModalityFilterButton(page);
    pacsModalityButton->setMaximumWidth(140);
    pacsPeriodCombo = new QComboBox(page);
    // The order is part of the logic: onPacsPeriodChanged tests positions 5 (range) and 6 (exact
    // date), and computePacsDateRange passes the raw index on. An item inserted in the middle
    // would shift them all.
    pacsPeriodCombo->addItems({QStringLiteral("Любая дата"), QStringLiteral("Сегодня"), QStringLiteral("Вчера"),
                               QStringLiteral("Последние 10 дней"), QStringLiteral("Последний месяц"),
                               QStringLiteral("Диапазон дат"), QStringLiteral("Точная дата")});
    pacsPeriodCombo->setMaximumWidth(140);
    pacsDateFrom = new QDateEdit(QDate::currentDate(), page);
    pacsDateTo = new QDateEdit(QDate::currentDate(), page);
    for (QDateEdit* d : {pacsDateFrom, pacsDateTo}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setMaximumWidth(100);
        // The combo starts at index 0, which needs no dates, and its signal is connected only
        // further down, so nothing else would hide them at the start.
        d->hide();
    }
    pacsStatusLabel = new QLabel(QStringLiteral("Сначала подключитесь к удалённому компьютеру."), page);
    pacsStatusLabel->setTextFormat(Qt::PlainText); // the host's error texts
    pacsStatusLabel->setStyleSheet(QStringLiteral("color: #999;"));
    filters->addWidget(pacsModalityButton);
    filters->addWidget(pacsPeriodCombo);
    filters->addWidget(pacsDateFrom);
    filters->addWidget(pacsDateTo);
    filters->addWidget(pacsStatusLabel, 1);
    v->addLayout(filters);

    pacsTable = new QTableWidget(0, 6, page);
    pacsTable->setHorizontalHeaderLabels({QStringLiteral("Пациент"), QStringLiteral("ID"), QStringLiteral("Дата"),
                                          QStringLiteral("Описание"), QStringLiteral("Модальности"),
                                          QStringLiteral("Серий/Снимков")});
    pacsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    pacsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click on a cell starts a retrieve, so it must not open an editor.
    pacsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pacsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    v->addWidget(pacsTable, 1);

    pacsRetrieveButton = new QPushButton(QStringLiteral("Скачать в архив удалённого компьютера"), page);
    pacsRetrieveButton->setEnabled(false);
    pacsRetrieveButton->setToolTip(QStringLiteral(
        "Получает исследование с PACS В ЛОКАЛЬНЫЙ АРХИВ удалённого компьютера (как обычный C-MOVE/C-GET retrieve). Это "
        "НЕ скачивает его к вам и не открывает — после получения переключитесь на вкладку \"Локальный архив\" и "
        "скачайте/откройте оттуда."));
    v->addWidget(pacsRetrieveButton);

    connect(pacsFindButton, &QPushButton::clicked, this, &RemoteBrowserDialog::onPacsFindClicked);
    connect(pacsRetrieveButton, &QPushButton::clicked, this, &RemoteBrowserDialog::onPacsDownloadClicked);
    // The slot takes no arguments, so Qt drops the row and column and the slot reads the current
    // row itself. This route does not pass through the button, so its disabled state is no guard
    // here.
    connect(pacsTable, &QTableWidget::cellDoubleClicked, this, &RemoteBrowserDialog::onPacsDownloadClicked);
    connect(pacsPeriodCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &RemoteBrowserDialog::onPacsPeriodChanged);
    return page;
}

// Index 5 shows both dates, 6 only the first, which then serves as the exact date; any other index
// hides both.
void RemoteBrowserDialog::onPacsPeriodChanged(int index)
{
    pacsDateFrom->setVisible(index == 5 || index == 6);
    pacsDateTo->setVisible(index == 5);
}

QPair<QString, QString> RemoteBrowserDialog::computePacsDateRange() const
{
    // Today is read on each call, not when the tab is built, so a window left open past midnight
    // passes the new day.
    return remotebrowsing::pacsDateRange(pacsPeriodCombo->currentIndex(), QDate::currentDate(), pacsDateFrom->date(),
                                         pacsDateTo->date());
}

// Needs link to be set. The first function runs on the client's thread and fills the result; the
// second runs afterwards on the GUI thread and is the one that touches widgets.
void RemoteBrowserDialog::loadPacsServers()
{
    // Emptied before the request so that servers of an earlier host cannot be chosen meanwhile; a
    // search started now finds no current item and stops with a message.
    pacsServerCombo->clear();
    struct Result {
        bool ok = false;
        QList<RemoteAccessClient::PacsServerInfo> servers;
        QString error;
    };
    // Shared by both functions, so it lives as long as either still needs it, even if the window
    // closes during the call.
    auto result = std::make_shared<Result>();
    link->run(
        [result](RemoteAccessClient* c) { result->ok = c->listPacsServers(&result->servers, &result->error, kServersMs); },
        [this, result] {
            // Cleared again because two requests may overlap; without this the second reply would
            // append its servers to those of the first.
            pacsServerCombo->clear();
            if (!result->ok) {
                pacsStatusLabel->setText(QStringLiteral("Не удалось получить список PACS-серверов: %1").arg(result->error));
                pacsFindButton->setEnabled(false);
                return;
            }
            // The host's own index travels as item data and is what the searches send back, so the
            // position in the combo does not matter.
            for (const RemoteAccessClient::PacsServerInfo& s : std::as_const(result->servers))
                pacsServerCombo->addItem(s.name, s.index);
            const bool any = !result->servers.isEmpty();
            pacsStatusLabel->setText(any ? QStringLiteral("Выберите сервер и нажмите \"Найти\".")
                                         : QStringLiteral("У удалённого компьютера не настроено ни одного PACS-сервера."));
            pacsFindButton->setEnabled(any);
        });
}

void RemoteBrowserDialog::onPacsFindClicked()
{
    if (pacsServerCombo->currentIndex() < 0) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Нет доступных PACS-серверов."), QMessageBox::Ok);
        return;
    }
    // All input is read here on the GUI thread and copied into the request, because widgets must
    // not be touched from the client's thread.
    const Fields f = fields();
    const int serverIndex = pacsServerCombo->currentData().toInt();
    const QString name = remotebrowsing::pacsNamePattern(pacsNameEdit->text());
    const QPair<QString, QString> dates = computePacsDateRange();
    // The backslash is the DICOM separator for several values: CT and MR become CT\MR, and no
    // selection gives an empty string.
    const QString modality = pacsModalityButton->selectedModalities().join(QLatin1Char('\\'));
    const QString patientId = pacsIdEdit->text().trimmed();
    // Stays disabled until the reply, so that a second click cannot queue another search behind
    // this one.
    pacsFindButton->setEnabled(false);
    pacsStatusLabel->setText(QStringLiteral("Выполняется C-FIND на удалённом компьютере…"));
    struct Result {
        bool connected = true;
        bool ok = false;
        QList<RemoteAccessClient::PacsStudyInfo> studies;
        QString error;
    };
    auto result = std::make_shared<Result>();
    link->run(
        [=](RemoteAccessClient* c) {
            // A dropped connection is made again with the current fields before the search. The
            // connected flag lets the reply tell a failed connection from a failed search, which
            // leave different status texts.
            if (!c->isConnected()
                && !c->connectToHost(f.host, f.port, f.token, f.accessKey, f.fingerprint, &result->error, kConnectMs,
                                    f.id)) {
                result->connected = false;
                return;
            }
            result->ok = c->pacsFind(serverIndex, name, patientId, modality, dates.first, dates.second,
                                     &result->studies, &result->error, kFindMs);
        },
        [this, result] {
            // Done before the failure checks, so the user can search again whatever the outcome.
            pacsFindButton->setEnabled(true);
            if (!result->connected) {
                pacsStatusLabel->setText(QStringLiteral("Выберите сервер и нажмите \"Найти\"."));
                warn(result->error);
                return;
            }
            if (!result->ok) {
                pacsStatusLabel->setText(QStringLiteral("Ошибка поиска"));
                warn(result->error);
                return;
            }
            // With sorting on, setting a cell in the sorted column can move the row at once, and
            // the remaining cells would land in another study's row. It is turned on again when
            // the table is full.
            pacsTable->setSortingEnabled(false);
            pacsTable->setRowCount(int(result->studies.size()));
            for (int r = 0; r < result->studies.size(); ++r) {
                const RemoteAccessClient::PacsStudyInfo& s = result->studies.at(r);
                const QStringList cells{s.patientName,
                                        s.patientId,
                                        remotebrowsing::displayDate(s.studyDate),
                                        s.studyDescription,
                                        s.modalities,
                                        remotebrowsing::pacsCountsText(s.numberOfSeries, s.numberOfInstances)};
                for (int c = 0; c < cells.size(); ++c)
                    pacsTable->setItem(r, c, new QTableWidgetItem(cells.at(c)));
                // The UID sits on the item of column 0 and moves with it when the user sorts, so
                // onPacsDownloadClicked still reads the UID of the row it was clicked on.
                pacsTable->item(r, 0)->setData(Qt::UserRole, s.uid);
            }
            pacsTable->setSortingEnabled(true);
            pacsStatusLabel->setText(result->studies.isEmpty()
                                         ? QStringLiteral("Ничего не найдено.")
                                         : QStringLiteral("Найдено исследований: %1").arg(result->studies.size()));
            // An empty result disables the button again; a failed search returns earlier and
            // leaves both the old rows and the button as they were.
            pacsRetrieveButton->setEnabled(!result->studies.isEmpty());
        });
}

void RemoteBrowserDialog::onPacsDownloadClicked()
{
    const int row = pacsTable->currentRow();
    // currentRow is -1 when nothing is selected, for example before the first search; a null item
    // then leads to the message below.
    const QTableWidgetItem* item = row >= 0 ? pacsTable->item(row, 0) : nullptr;
    if (!item) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Сначала выберите исследование в результатах поиска."),
                                 QMessageBox::Ok);
        return;
    }
    // A flag is used rather than disabling the button, because a double click in the table reaches
    // this slot even when the button is disabled. The reply clears it before looking at the
    // outcome, so a failure does not block the next try.
    if (pacsRetrieveButton->property("busy").toBool())
        return; // one retrieve at a time from this window
    const QString uid = item->data(Qt::UserRole).toString();
    const int serverIndex = pacsServerCombo->currentData().toInt();
    const Fields f = fields();
    // A range of 0 to 0 shows a moving bar without a percentage; the progress reports carry only
    // the number of files received, with no total.
    auto* progress = new QProgressDialog(kRetrieving, QString(), 0, 0, this);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setCancelButton(nullptr);
    progress->show();
    pacsRetrieveButton->setProperty("busy", true);
    // The dialog is a child of the window and can be deleted while the call still runs; the
    // guarded pointer then becomes null instead of dangling.
    QPointer<QProgressDialog> shown(progress);
    struct Result {
        bool connected = true;
        bool ok = false;
        QString error;
    };
    auto result = std::make_shared<Result>();
    // Three functions this time: the work on the client's thread, the progress reports that change
    // the label, and the final reply.
    link->run(
        [=](RemoteAccessClient* c, const RemoteClientThread::Reporter& report) {
            if (!c->isConnected()
                && !c->connectToHost(f.host, f.port, f.token, f.accessKey, f.fingerprint, &result->error, kConnectMs,
                                    f.id)) {
                result->connected = false;
                return;
            }
            // Each callback only forwards its number with a kind. A queue position of 2 is shown
            // as place 2 in the queue, a received count of 5 as five files received.
            result->ok = c->pacsRetrieve(
                serverIndex, uid, [report](int received) { report(kReceived, received); }, &result->error,
                kRetrieveWatchdogMs, [report](int position) { report(kQueued, position); });
        },
        [shown](int kind, int value) {
            if (!shown)
                return;
            shown->setLabelText(
                kind == kQueued
                    ? QStringLiteral("Удалённый компьютер сейчас занят другим PACS-запросом — в очереди (место %1)…")
                          .arg(value)
                    : QStringLiteral("Удалённый компьютер получает исследование с PACS… (получено файлов: %1)")
                          .arg(value));
        },
        [this, shown, result] {
            // Removed before any message, so that the window-modal progress does not stay up
            // behind it. Deleting is harmless if the dialog is already gone.
            delete shown.data();
            pacsRetrieveButton->setProperty("busy", false);
            if (!result->connected) {
                warn(result->error);
                return;
            }
            if (!result->ok) {
                warn(QStringLiteral("Не удалось получить исследование с PACS удалённого компьютера:\n%1").arg(result->error));
                return;
            }
            // The host's archive has just gained a study, so its list is requested again. This and
            // the tab switch come before the message box, which blocks until it is dismissed.
            refreshRemoteStudies();
            // Relies on the local archive tab being the first one; a change in the tab order has
            // to be followed here.
            tabs->setCurrentIndex(0);
            QMessageBox::information(this, windowTitle(),
                                     QStringLiteral("Исследование получено и сохранено в локальном архиве удалённого "
                                                    "компьютера.\n\nТеперь можно скачать и открыть его на вкладке "
                                                    "\"Локальный архив\"."),
                                     QMessageBox::Ok);
        });
}
