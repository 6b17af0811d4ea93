// What starts from a result row of the PACS dialog: downloads, series choice, study actions.
#include "PacsDownloadDialog.h"
#include "PacsSearchResultsModel.h"
#include "PacsSeriesPicker.h"
#include "pacsnodes.h"

#include "db/Database.h"
#include "pacs/PacsClient.h"
#include "pacs/pacs.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace {

// The default branch serves DownloadOnly and would also catch a mode added later, which would then
// be announced as a plain download.
QString modeStatusLabel(PacsDownloadDialog::DownloadMode mode)
{
    switch (mode) {
    case PacsDownloadDialog::DownloadAndOpen:
        return QStringLiteral("Скачивание с открытием");
    case PacsDownloadDialog::OpenWithoutSaving:
        return QStringLiteral("Открытие без сохранения");
    default:
        return QStringLiteral("Скачивание");
    }
}

// Carries the result of the series query from the pool thread to the GUI thread by value. The
// error text is filled in by findSeries through the pointer passed to it.
struct SeriesAnswer {
    QList<pacs::SeriesResult> series;
    QString error;
};

} // namespace

// Works on the current table row, so callers that mean a certain row select it first. An empty
// seriesUids asks for the whole study. The call returns once the coordinator has been started; the
// outcome arrives in the onCoordinator slots.
void PacsDownloadDialog::startDownload(DownloadMode mode, const QStringList& seriesUids)
{
    const int row = currentRow();
    if (row < 0) {
        QMessageBox::information(this, QStringLiteral("Загрузка"),
                                 QStringLiteral("Сначала выберите строку в результатах поиска."));
        return;
    }
    // A row can outlive its server in the configuration, so the index is checked against the
    // present list before it is used.
    const auto [serverIndex, studyUid] = rowTarget(row);
    if (serverIndex < 0 || serverIndex >= m_servers.size()) {
        m_statusLabel->setText(QStringLiteral("Сервер этой строки больше не настроен — повторите поиск."));
        return;
    }
    const pacs::ServerEntry server = m_servers.at(serverIndex);
    const pacs::Config config = pacs::loadConfig();
    // Open without saving receives into a private temporary folder that the coordinator makes.
    const QString folder = mode == OpenWithoutSaving ? QString() : pacs::PacsOpenCoordinator::downloadFolderFor(studyUid);
    // The coordinator slots read these two members to decide on notices and follow-up actions, so
    // they are set before the transfer starts.
    m_currentMode = mode;
    m_currentStudyUid = studyUid;
    // With three series chosen the status gains ", серий: 3"; for a whole study nothing is added.
    const QString seriesPart =
        seriesUids.isEmpty() ? QString() : QStringLiteral(", серий: %1").arg(seriesUids.size());
    setBusy(true, QStringLiteral("%1 (%2%3)…")
                      .arg(modeStatusLabel(mode), pacsnodes::retrieveName(server), seriesPart));
    m_busyIndicator->show();
    // The mode is cast by value, so DownloadMode and the coordinator's Mode must keep the same
    // numbers for the same meaning.
    m_coordinator->start(server, config, studyUid, folder, static_cast<pacs::PacsOpenCoordinator::Mode>(mode),
                        seriesUids);
}

// Runs for each report of the coordinator with the running total, not with the number of new
// files.
void PacsDownloadDialog::onCoordinatorFileReceived(int totalReceivedSoFar)
{
    m_statusLabel->setText(QStringLiteral("Принято файлов: %1…").arg(totalReceivedSoFar));
    // Files come in bursts: the study browser refreshes once per burst, not once per file.
    if (m_currentMode != OpenWithoutSaving && !m_importNoticePending) {
        // The flag and the zero timer join reports: three files reported before control returns to
        // the event loop lead to one studiesImported.
        m_importNoticePending = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the signal, so that a file reported while the receivers run can
            // schedule the next refresh.
            m_importNoticePending = false;
            emit studiesImported();
        });
    }
}

// Ends the busy state, then takes one of three ways: report the error, run the action that waited
// for this study, or, after a plain download, offer to go to the archive.
void PacsDownloadDialog::onCoordinatorFinished(bool ok, const QString& errorMessage, int receivedFileCount)
{
    m_busyIndicator->hide();
    if (!ok) {
        setBusy(false, QStringLiteral("Готово"));
        // The waiting action is dropped on failure; otherwise the next successful download would
        // run it on a different study.
        m_pendingAction = nullptr;
        plaintext::notify(QMessageBox::Warning, this, QStringLiteral("Скачивание"), errorMessage);
        return;
    }
    setBusy(false, m_currentMode == OpenWithoutSaving
                       ? QStringLiteral("Готово: открыто файлов — %1 (без сохранения в архив)").arg(receivedFileCount)
                       : QStringLiteral("Готово: скачано и импортировано файлов — %1").arg(receivedFileCount));
    if (m_currentMode != OpenWithoutSaving)
        emit studiesImported();

    if (m_pendingAction) {
        // The action is moved out and the member emptied before the call. An action that leads
        // back to withLocalStudy may set a new pending one, and clearing the member afterwards
        // would lose it.
        const auto action = std::move(m_pendingAction);
        m_pendingAction = nullptr;
        action(m_currentStudyUid);
        return;
    }
    // Only a plain download gets the message box; the other modes end with the status text.
    if (m_currentMode != DownloadOnly)
        return;
    // Opened, not waited for: this runs in the download's completion.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Скачивание"),
                                QStringLiteral("Исследование скачано в локальный архив (файлов: %1).").arg(receivedFileCount),
                                QMessageBox::NoButton, this);
    // open() returns at once and nobody keeps the pointer, so the box has to delete itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* go = box->addButton(QStringLiteral("Перейти в локальный архив"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Остаться в PACS"), QMessageBox::RejectRole);
    box->setDefaultButton(go);
    // The study UID is copied into the handler, so the box keeps to the study it reports even if
    // m_currentStudyUid changes later.
    connect(box, &QMessageBox::buttonClicked, this, [this, go, uid = m_currentStudyUid](QAbstractButton* clicked) {
        if (clicked != go || !m_browser.switchToArchiveAndSelect)
            return;
        // The hook is copied and the timer is bound to the parent window, or to the application
        // without one. The switch therefore runs after the click has been handled and does not
        // depend on this dialog still existing.
        const auto switchTo = m_browser.switchToArchiveAndSelect;
        QTimer::singleShot(0, parentWidget() ? static_cast<QObject*>(parentWidget()) : qApp,
                           [switchTo, uid] { switchTo(uid); });
    });
    box->open();
}

// Files received before the stop may already be in the archive, so the study browser is told to
// refresh unless the mode was OpenWithoutSaving. The waiting action is dropped, since the study
// may be incomplete.
void PacsDownloadDialog::onCoordinatorCancelled(int receivedFileCount)
{
    m_busyIndicator->hide();
    m_pendingAction = nullptr;
    setBusy(false, QStringLiteral("Окно просмотра закрыто — скачивание остановлено (принято файлов: %1)")
                       .arg(receivedFileCount));
    if (m_currentMode != OpenWithoutSaving)
        emit studiesImported();
}

void PacsDownloadDialog::onResultDoubleClicked(int row)
{
    // startDownload reads the current row, so the clicked row is made current first.
    m_resultsTable->selectRow(row);
    // Only the stored value "downloadAndOpen" saves the study; any other text, like the default
    // "open", leads to opening without saving.
    const QString action = db::SettingsStore::current().value(QStringLiteral("pacs/doubleClickAction"), QStringLiteral("open")).toString();
    startDownload(action == QLatin1String("downloadAndOpen") ? DownloadAndOpen : OpenWithoutSaving);
}

void PacsDownloadDialog::showResultsContextMenu(const QPoint& position)
{
    // The position is in viewport coordinates, which is why the menu is also placed through the
    // viewport further down. Below the last row rowAt gives -1 and no menu appears.
    const int row = m_resultsTable->rowAt(position.y());
    if (row < 0)
        return;
    m_resultsTable->selectRow(row);
    if (!m_browser.present())
        return;
    QMenu menu(this);
    QAction* series = menu.addAction(QStringLiteral("Выбрать серии…"));
    menu.addSeparator();
    QAction* external = menu.addAction(QStringLiteral("Экспортировать во внешний архив…"));
    QAction* portable = menu.addAction(QStringLiteral("Экспортировать для флеш-накопителя…"));
    QAction* disc = menu.addAction(QStringLiteral("Записать на CD/DVD…"));
    QAction* send = menu.addAction(QStringLiteral("Отправить на PACS-сервер…"));
    QAction* mail = menu.addAction(QStringLiteral("Отправить по email…"));
    // An action the study browser does not offer is shown disabled, as in its own menu, rather
    // than downloading a study for nothing.
    external->setEnabled(bool(m_browser.exportStudiesToExternalArchive));
    portable->setEnabled(bool(m_browser.exportPortableViewer));
    disc->setEnabled(bool(m_browser.burnStudyToDisc));
    send->setEnabled(bool(m_browser.sendStudyToPacs));
    mail->setEnabled(bool(m_browser.sendStudyByEmail));
    // Blocks until the menu closes and returns null when it is dismissed without a choice.
    QAction* chosen = menu.exec(m_resultsTable->viewport()->mapToGlobal(position));
    if (!chosen)
        return;
    if (chosen == series) {
        chooseSeries();
        return;
    }
    // The action may run only after a download has finished, so it works with a copy of the hooks
    // rather than with m_browser, which can be replaced by then.
    const BrowserHooks b = m_browser;
    std::function<void(const QString&)> action;
    if (chosen == external && b.exportStudiesToExternalArchive)
        action = [b](const QString& uid) { b.exportStudiesToExternalArchive({uid}); };
    else if (chosen == portable)
        action = b.exportPortableViewer;
    else if (chosen == disc)
        action = b.burnStudyToDisc;
    else if (chosen == send)
        action = b.sendStudyToPacs;
    else if (chosen == mail)
        action = b.sendStudyByEmail;
    // The export hook takes a list and is wrapped in a lambda, which would never count as empty,
    // hence the separate test of that hook above. The other hooks are assigned directly, so a
    // missing one is caught here.
    if (action)
        withLocalStudy(row, action);
}

// Runs the action at once if the study is in the local archive. Otherwise it parks the action in
// m_pendingAction and downloads the study; onCoordinatorFinished then runs it.
void PacsDownloadDialog::withLocalStudy(int row, std::function<void(const QString&)> action)
{
    if (row < 0 || row >= m_results->rowCount())
        return;
    const auto [serverIndex, studyUid] = rowTarget(row);
    // Asked before the server is checked, so a study already stored locally can be used even when
    // its server has left the configuration.
    if (m_archive->studyExists(studyUid)) {
        action(studyUid);
        return;
    }
    if (serverIndex < 0 || serverIndex >= m_servers.size())
        return;
    m_resultsTable->selectRow(row);
    // Set only after the server index has been checked, so that startDownload does not turn back
    // on that account and leave the action waiting.
    m_pendingAction = std::move(action);
    startDownload(DownloadOnly);
}

// Asks the server for the series of the current study on a pool thread and passes the answer to
// onSeriesListed on the GUI thread.
void PacsDownloadDialog::chooseSeries()
{
    const int row = currentRow();
    if (row < 0) {
        QMessageBox::information(this, QStringLiteral("Серии"),
                                 QStringLiteral("Сначала выберите исследование в результатах поиска."));
        return;
    }
    const auto [serverIndex, studyUid] = rowTarget(row);
    if (serverIndex < 0 || serverIndex >= m_servers.size())
        return;
    const pacs::ServerEntry server = m_servers.at(serverIndex);
    setBusy(true, QStringLiteral("Запрос списка серий (%1)…")
                      .arg(server.isDicomWeb() ? QStringLiteral("QIDO-RS") : QStringLiteral("C-FIND")));
    m_busyIndicator->show();
    const pacs::Config config = pacs::loadConfig();
    // Read now, because the row may stand elsewhere by the time the answer comes.
    const QString title = m_results->text(row, PacsSearchResultsModel::PatientColumn);

    // The series query runs on a pool thread; the window stays live meanwhile.
    auto* watcher = new QFutureWatcher<SeriesAnswer>(this);
    // The watcher is a child of the dialog, so if the dialog goes first, this handler does not
    // run. It is connected before setFuture so that a quick answer is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, title, studyUid = studyUid] {
        watcher->deleteLater();
        const SeriesAnswer answer = watcher->result();
        // Rows may have been re-sorted meanwhile: find the study's row again.
        int row = -1;
        // If the study has left the table, row stays -1: the picker still opens, but accepting it
        // starts no download.
        for (int r = 0; r < m_results->rowCount() && row < 0; ++r) {
            if (rowTarget(r).second == studyUid)
                row = r;
        }
        onSeriesListed(answer.series, answer.error, title, row);
    });
    // The task captures copies and not the dialog, so it may go on running after the window is
    // gone.
    watcher->setFuture(jobs::future([server, config, studyUid = studyUid] {
        SeriesAnswer a;
        a.series = pacs::PacsClient::findSeries(server, config, studyUid, &a.error);
        return a;
    }));
}

void PacsDownloadDialog::onSeriesListed(const QList<pacs::SeriesResult>& series, const QString& error,
                                        const QString& title, int row)
{
    // The busy state ends before anything else is shown, whether the query brought series or not.
    m_busyIndicator->hide();
    setBusy(false, QStringLiteral("Серий в исследовании: %1").arg(series.size()));
    // Opened, not waited for: this runs in the series query's completion.
    if (series.isEmpty()) {
        // The error text is shown only when the list is empty; an empty list without an error gets
        // a message of its own.
        plaintext::notify(QMessageBox::Warning, this, QStringLiteral("Серии"),
                          error.isEmpty() ? QStringLiteral("Сервер не вернул ни одной серии.") : error);
        return;
    }
    auto* picker = new PacsSeriesPicker(series, title, this);
    connect(picker, &QDialog::finished, this, [this, picker, row](int result) {
        // This runs inside the picker's own signal, so deletion is deferred; the picker can still
        // be read below.
        picker->deleteLater();
        if (result != QDialog::Accepted || picker->choice() == PacsSeriesPicker::None)
            return;
        const QStringList ticked = picker->tickedSeries();
        if (ticked.isEmpty()) {
            plaintext::notify(QMessageBox::Information, this, QStringLiteral("Серии"),
                              QStringLiteral("Не отмечено ни одной серии."));
            return;
        }
        if (row < 0)
            return;
        m_resultsTable->selectRow(row);
        // When all series are ticked an empty list is passed, which means the whole study. The
        // picker's choices other than None must have the same numbers as DownloadMode.
        startDownload(static_cast<DownloadMode>(picker->choice()), picker->allTicked() ? QStringList() : ticked);
    });
    picker->open();
}
