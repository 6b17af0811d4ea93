#include "PacsDownloadDialog.h"
#include "dicom/PatientName.h"

#include "pacs/pacs.h"
#include "widgets/ModalityFilterButton.h"
#include "widgets/tablecolumns.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include "db/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

QList<PacsDownloadDialog::CachedResultRow> PacsDownloadDialog::s_lastResults;

namespace {

constexpr int kStudyUidRole = Qt::UserRole;
constexpr int kServerIndexRole = Qt::UserRole + 1;
constexpr int kColumnCount = 9;

// A count column: numeric (so that it sorts as numbers) unless the server left it out.
QTableWidgetItem* countItem(const QString& text)
{
    auto* item = new QTableWidgetItem;
    if (text.trimmed().isEmpty())
        item->setText(QStringLiteral("?"));
    else
        item->setData(Qt::DisplayRole, text.trimmed().toInt());
    return item;
}

} // namespace

PacsDownloadDialog::PacsDownloadDialog(db::Database* archive, QWidget* parent)
    : QDialog(parent)
    , archive_(archive)
{
    setWindowTitle(QStringLiteral("Поиск и загрузка исследований с PACS"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    windowsize::resizeWithinScreen(this, 860, 580);
    setupUi();
    populateServerCombo();
    loadLastSearchSettings();
    loadColumnWidths();

    coordinator_ = new pacs::PacsOpenCoordinator(archive_, this);
    connect(coordinator_, &pacs::PacsOpenCoordinator::fileReceived, this,
            &PacsDownloadDialog::onCoordinatorFileReceived);
    connect(coordinator_, &pacs::PacsOpenCoordinator::finished, this, &PacsDownloadDialog::onCoordinatorFinished);
    connect(coordinator_, &pacs::PacsOpenCoordinator::cancelled, this, &PacsDownloadDialog::onCoordinatorCancelled);

    if (!s_lastResults.isEmpty()) {
        populateResultsTable(s_lastResults);
        setBusy(false, QStringLiteral("Показаны результаты предыдущего поиска — %1").arg(s_lastResults.size()));
    }
}

PacsDownloadDialog::~PacsDownloadDialog()
{
    saveColumnWidths();
    pendingAction_ = nullptr;
}

void PacsDownloadDialog::setBrowserHooks(BrowserHooks hooks)
{
    browser_ = std::move(hooks);
    if (browser_.populateTopToolbar && !toolbar_) {
        toolbar_ = new QToolBar(this);
        browser_.populateTopToolbar(toolbar_);
        outerLayout_->insertWidget(0, toolbar_);
    }
}

void PacsDownloadDialog::setupUi()
{
    outerLayout_ = new QVBoxLayout(this);
    outerLayout_->setContentsMargins(0, 0, 0, 0);
    outerLayout_->setSpacing(0);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(8, 6, 8, 6);
    inner->setSpacing(4);
    outerLayout_->addLayout(inner, 1);

    auto* form = new QFormLayout;
    form->setVerticalSpacing(3);
    form->setContentsMargins(0, 0, 0, 0);

    auto* serversRow = new QHBoxLayout;
    auto* serverColumn = new QVBoxLayout;
    serverList_ = new QListWidget(this);
    serverList_->setSelectionMode(QAbstractItemView::NoSelection);
    serverList_->setMaximumHeight(104);
    serverList_->setMaximumWidth(260);
    serverList_->setStyleSheet(QStringLiteral(
        "QListWidget::indicator { width: 18px; height: 18px; }QListWidget::indicator:unchecked { border: 2px solid "
        "#999; background: #2a2a2a; border-radius: 3px; }QListWidget::indicator:checked { border: 2px solid #33aaff; "
        "background: #33aaff; border-radius: 3px; }QListWidget::item { padding: 3px; }"));
    selectAllServers_ = new QCheckBox(QStringLiteral("Выбрать все серверы"), this);
    serverColumn->addWidget(serverList_);
    serverColumn->addWidget(selectAllServers_);
    serversRow->addLayout(serverColumn);
    modalityButton_ = new ModalityFilterButton(this);
    serversRow->addWidget(modalityButton_, 0, Qt::AlignTop);
    auto* periodColumn = new QVBoxLayout;
    periodBox_ = new QComboBox(this);
    periodBox_->addItems({QStringLiteral("Любая дата"), QStringLiteral("Сегодня"), QStringLiteral("Вчера"),
                          QStringLiteral("Последние 10 дней"), QStringLiteral("Последний месяц"),
                          QStringLiteral("Диапазон дат…"), QStringLiteral("Точная дата")});
    fromEdit_ = new QDateEdit(QDate::currentDate(), this);
    toEdit_ = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* e : {fromEdit_, toEdit_}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        e->setEnabled(false);
    }
    periodColumn->addWidget(periodBox_);
    periodColumn->addWidget(fromEdit_);
    periodColumn->addWidget(toEdit_);
    periodColumn->addStretch();
    serversRow->addLayout(periodColumn, 1);
    form->addRow(QStringLiteral("Серверы:"), serversRow);

    auto* patientRow = new QHBoxLayout;
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setPlaceholderText(QStringLiteral("Фамилия Имя (можно с * — например Иванов*)"));
    idEdit_ = new QLineEdit(this);
    idEdit_->setPlaceholderText(QStringLiteral("ID пациента"));
    patientRow->addWidget(nameEdit_, 2);
    patientRow->addWidget(idEdit_, 1);
    form->addRow(QStringLiteral("Пациент:"), patientRow);
    inner->addLayout(form);

    findButton_ = new QPushButton(QStringLiteral("Найти (C-FIND)"), this);
    inner->addWidget(findButton_);

    resultsTable_ = new QTableWidget(0, kColumnCount, this);
    resultsTable_->setHorizontalHeaderLabels({QStringLiteral("Пациент"), QStringLiteral("ID"),
                                              QStringLiteral("Дата и время"), QStringLiteral("Описание"),
                                              QStringLiteral("Модальности"), QStringLiteral("Серий"),
                                              QStringLiteral("Снимков"), QStringLiteral("Accession"),
                                              QStringLiteral("Сервер")});
    resultsTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    resultsTable_->horizontalHeader()->setSortIndicatorShown(true);
    resultsTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    resultsTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    resultsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultsTable_->setSortingEnabled(true);
    resultsTable_->setContextMenuPolicy(Qt::CustomContextMenu);
    // One line per study, so that a long list can be read down a column.
    resultsTable_->setWordWrap(false);
    resultsTable_->verticalHeader()->hide();
    resultsTable_->horizontalHeader()->setStretchLastSection(true);
    tablecolumns::installColumnVisibilityMenu(resultsTable_, QStringLiteral("pacsDownloadDialog/resultsColumnVisibility"));
    inner->addWidget(resultsTable_, 1);

    auto* buttonRow = new QHBoxLayout;
    chooseSeriesButton_ = new QPushButton(QStringLiteral("Выбрать серии…"), this);
    chooseSeriesButton_->setToolTip(
        QStringLiteral("Показать серии исследования на PACS и скачать или открыть только отмеченные"));
    downloadButton_ = new QPushButton(QStringLiteral("Скачать"), this);
    downloadButton_->setToolTip(QStringLiteral("Сохранить в локальный архив, без автооткрытия окна просмотра"));
    downloadAndOpenButton_ = new QPushButton(QStringLiteral("Скачать и открыть"), this);
    openButton_ = new QPushButton(QStringLiteral("Открыть"), this);
    openButton_->setToolTip(QStringLiteral("Только посмотреть — БЕЗ сохранения в локальный архив. Файлы во временной "
                                           "папке, запись и файлы удаляются сами при закрытии окна просмотра."));
    buttonRow->addWidget(chooseSeriesButton_);
    buttonRow->addStretch();
    buttonRow->addWidget(downloadButton_);
    buttonRow->addWidget(downloadAndOpenButton_);
    buttonRow->addWidget(openButton_);
    inner->addLayout(buttonRow);

    auto* statusRow = new QHBoxLayout;
    statusLabel_ = new QLabel(QStringLiteral("Готово"), this);
    statusLabel_->setTextFormat(Qt::PlainText); // peers' error comments
    statusLabel_->setStyleSheet(QStringLiteral("color: #999;"));
    busyIndicator_ = new QProgressBar(this);
    busyIndicator_->setRange(0, 0);
    busyIndicator_->setFixedWidth(160);
    busyIndicator_->hide();
    statusRow->addWidget(statusLabel_, 1);
    statusRow->addWidget(busyIndicator_);
    inner->addLayout(statusRow);

    connect(periodBox_, qOverload<int>(&QComboBox::currentIndexChanged), this, &PacsDownloadDialog::onPeriodChanged);
    connect(selectAllServers_, &QCheckBox::toggled, this, [this](bool on) {
        for (int i = 0; i < serverList_->count(); ++i)
            serverList_->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    });
    connect(findButton_, &QPushButton::clicked, this, &PacsDownloadDialog::onFindClicked);
    connect(downloadButton_, &QPushButton::clicked, this, [this] { startDownload(DownloadOnly); });
    connect(downloadAndOpenButton_, &QPushButton::clicked, this, [this] { startDownload(DownloadAndOpen); });
    connect(openButton_, &QPushButton::clicked, this, [this] { startDownload(OpenWithoutSaving); });
    connect(chooseSeriesButton_, &QPushButton::clicked, this, &PacsDownloadDialog::chooseSeries);
    connect(resultsTable_, &QTableWidget::cellDoubleClicked, this, &PacsDownloadDialog::onResultDoubleClicked);
    connect(resultsTable_, &QWidget::customContextMenuRequested, this, &PacsDownloadDialog::showResultsContextMenu);
}

void PacsDownloadDialog::populateServerCombo()
{
    servers_ = pacs::loadConfig().servers;
    serverList_->clear();
    for (const pacs::ServerEntry& s : servers_) {
        auto* item = new QListWidgetItem(pacssearch::serverCheckLabel(s), serverList_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    if (servers_.size() == 1)
        serverList_->item(0)->setCheckState(Qt::Checked);
    if (servers_.isEmpty()) {
        statusLabel_->setText(
            QStringLiteral("Список серверов пуст — сначала добавьте сервер в «PACS… → Конфигурация»."));
        for (QPushButton* b : {findButton_, downloadButton_, downloadAndOpenButton_, openButton_, chooseSeriesButton_})
            b->setEnabled(false);
    }
}

void PacsDownloadDialog::loadLastSearchSettings()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog"));
    const QVariantList ticked = s->value(QStringLiteral("checkedServerIndices")).toList();
    for (const QVariant& v : ticked) {
        bool ok = false;
        const int i = v.toInt(&ok);
        if (ok && i >= 0 && i < serverList_->count())
            serverList_->item(i)->setCheckState(Qt::Checked);
    }
    if (s->contains(QStringLiteral("checkedModalities")))
        modalityButton_->setSelectedModalities(s->value(QStringLiteral("checkedModalities")).toStringList());
    if (s->contains(QStringLiteral("periodIndex")))
        periodBox_->setCurrentIndex(qBound(0, s->value(QStringLiteral("periodIndex")).toInt(), 6));
    if (s->contains(QStringLiteral("dateFrom")))
        fromEdit_->setDate(s->value(QStringLiteral("dateFrom")).toDate());
    if (s->contains(QStringLiteral("dateTo")))
        toEdit_->setDate(s->value(QStringLiteral("dateTo")).toDate());
    s->endGroup();
    onPeriodChanged(periodBox_->currentIndex());
}

void PacsDownloadDialog::saveLastSearchSettings()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog"));
    QVariantList ticked;
    for (int i = 0; i < serverList_->count(); ++i) {
        if (serverList_->item(i)->checkState() == Qt::Checked)
            ticked << i;
    }
    s->setValue(QStringLiteral("checkedServerIndices"), ticked);
    s->setValue(QStringLiteral("checkedModalities"), modalityButton_->selectedModalities());
    s->setValue(QStringLiteral("periodIndex"), periodBox_->currentIndex());
    s->setValue(QStringLiteral("dateFrom"), fromEdit_->date());
    s->setValue(QStringLiteral("dateTo"), toEdit_->date());
    s->endGroup();
}

void PacsDownloadDialog::loadColumnWidths()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog/columnWidths"));
    for (int c = 0; c < kColumnCount; ++c) {
        const QString key = QString::number(c);
        if (s->contains(key) && s->value(key).toInt() > 0) {
            resultsTable_->setColumnWidth(c, s->value(key).toInt());
            widthsStored_ = true;
        }
    }
}

void PacsDownloadDialog::saveColumnWidths()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacsDialog/columnWidths"));
    for (int c = 0; c < kColumnCount; ++c)
        s->setValue(QString::number(c), resultsTable_->columnWidth(c));
}

void PacsDownloadDialog::onPeriodChanged(int index)
{
    fromEdit_->setEnabled(index == 5 || index == 6);
    toEdit_->setEnabled(index == 5);
}

QPair<QString, QString> PacsDownloadDialog::computeDateRange() const
{
    return pacssearch::dateRange(periodBox_->currentIndex(), fromEdit_->date(), toEdit_->date(), QDate::currentDate());
}

void PacsDownloadDialog::onFindClicked()
{
    saveLastSearchSettings();
    QList<pacs::ServerEntry> ticked;
    for (int i = 0; i < serverList_->count() && i < servers_.size(); ++i) {
        if (serverList_->item(i)->checkState() == Qt::Checked)
            ticked << servers_.at(i);
    }
    if (ticked.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Поиск"), QStringLiteral("Отметьте хотя бы один сервер."));
        return;
    }
    const pacs::Config config = pacs::loadConfig();
    const pacs::StudyFilter filter = pacssearch::studyFilter(nameEdit_->text(), idEdit_->text(), computeDateRange(),
                                                             modalityButton_->selectedModalities());
    setBusy(true, QStringLiteral("Выполняется C-FIND по %1 серверам…").arg(ticked.size()));
    busyIndicator_->show();

    // The queries run on a pool thread, one server after another; the window stays live.
    auto* watcher = new QFutureWatcher<pacssearch::SearchOutcome>(this);
    const int count = ticked.size();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, count] {
        watcher->deleteLater();
        onSearchDone(watcher->result(), count);
    });
    watcher->setFuture(jobs::future([ticked, config, filter] { return pacssearch::searchServers(ticked, config, filter); }));
}

void PacsDownloadDialog::onSearchDone(const pacssearch::SearchOutcome& outcome, int serverCount)
{
    busyIndicator_->hide();
    QList<CachedResultRow> rows;
    rows.reserve(outcome.rows.size());
    for (const pacssearch::ResultRow& r : outcome.rows)
        rows.append({r.study, r.server});
    setBusy(false, rows.isEmpty() ? QStringLiteral("Ничего не найдено.")
                                  : QStringLiteral("Найдено исследований: %1 (по %2 серверам)")
                                        .arg(rows.size())
                                        .arg(serverCount));
    s_lastResults = rows;
    populateResultsTable(rows);
    if (rows.isEmpty() && !outcome.errors.isEmpty())
        plaintext::notify(QMessageBox::Warning, this, QStringLiteral("C-FIND"), outcome.errors.join(QLatin1Char('\n')));
}

void PacsDownloadDialog::populateResultsTable(const QList<CachedResultRow>& rows)
{
    resultsTable_->setSortingEnabled(false);
    resultsTable_->clearContents();
    resultsTable_->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const pacs::StudyResult& s = rows.at(i).study;
        const int serverIndex = pacssearch::indexOfNode(servers_, rows.at(i).server);
        auto* first = new QTableWidgetItem(dicom::formatPatientName(s.patientName));
        first->setData(kStudyUidRole, s.studyInstanceUid);
        first->setData(kServerIndexRole, serverIndex);
        resultsTable_->setItem(i, 0, first);
        resultsTable_->setItem(i, 1, new QTableWidgetItem(s.patientId));
        resultsTable_->setItem(i, 2, new QTableWidgetItem(formatStudyDateTime(s.studyDate, s.studyTime)));
        resultsTable_->setItem(i, 3, new QTableWidgetItem(s.studyDescription));
        resultsTable_->setItem(i, 4, new QTableWidgetItem(s.modalitiesInStudy));
        resultsTable_->setItem(i, 5, countItem(s.numberOfSeries));
        resultsTable_->setItem(i, 6, countItem(s.numberOfInstances));
        resultsTable_->setItem(i, 7, new QTableWidgetItem(s.accessionNumber));
        resultsTable_->setItem(i, 8, new QTableWidgetItem(serverIndex >= 0
                                                              ? pacssearch::serverShortName(servers_.at(serverIndex))
                                                              : QStringLiteral("?")));
    }
    resultsTable_->setSortingEnabled(true);
    resultsTable_->sortByColumn(2, Qt::DescendingOrder);
    // Until the user has set widths of their own, every text fits its column.
    if (!widthsStored_ && !rows.isEmpty())
        resultsTable_->resizeColumnsToContents();
}

void PacsDownloadDialog::setBusy(bool busy, const QString& statusText)
{
    const bool haveServers = !servers_.isEmpty();
    for (QWidget* w : std::initializer_list<QWidget*>{findButton_, downloadButton_, downloadAndOpenButton_,
                                                       openButton_, chooseSeriesButton_})
        w->setEnabled(!busy && haveServers);
    serverList_->setEnabled(!busy);
    resultsTable_->setEnabled(!busy);
    statusLabel_->setText(statusText);
}

QPair<int, QString> PacsDownloadDialog::rowTarget(int row) const
{
    const QTableWidgetItem* first = resultsTable_->item(row, 0);
    if (!first)
        return {-1, QString()};
    return {first->data(kServerIndexRole).toInt(), first->data(kStudyUidRole).toString()};
}

void PacsDownloadDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
