// The study actions menu, deletion and protection of studies, and the clean-up at start.
#include "MainWindow.h"
#include "pacs/PacsStudySender.h"

#include "AutoCleanup.h"
#include "ManagedStorage.h"
#include "StudyDeletion.h"
#include "StudyTable.h"

#include "db/Database.h"
#include "db/Settings.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QLabel>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QPointer>
#include <QApplication>

namespace {
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return plaintext::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}
} // namespace

QStringList MainWindow::managedRoots() const
{
    return managedstorage::roots(dataFolder());
}

bool MainWindow::isManagedPath(const QString& path)
{
    // Resolved on every test rather than once: a root made after the first test (the first archive
    // import, the first PACS download) must resolve through links like the others.
    return managedstorage::isUnder(path, managedstorage::roots(dataFolder()));
}

void MainWindow::showStudyContextMenu(const QPoint& position)
{
    const QModelIndex clicked = m_studyTable->indexAt(position);
    if (!clicked.isValid())
        return;
    if (!m_studyTable->selectionModel()->isSelected(clicked)) {
        m_studyTable->clearSelection();
        m_studyTable->selectRow(clicked.row());
    }
    bool anyProtected = false;
    const QStringList uids = studytable::selectedStudyUids(m_studyTable, &anyProtected);
    if (uids.isEmpty())
        return;
    const bool single = uids.size() == 1;
    const QString suffix = single ? QString() : QStringLiteral(" (%1 шт.)").arg(uids.size());

    QMenu menu(this);
    menu.setToolTipsVisible(true);
    connect(menu.addAction(QStringLiteral("Экспортировать во внешний архив (без просмотрщика)%1…").arg(suffix)),
            &QAction::triggered, this, [this, uids] { exportStudiesToExternalArchive(uids); });
    if (single) {
        const QString uid = uids.first();
        connect(menu.addAction(QStringLiteral("Экспортировать для флеш-накопителя (со встроенным просмотрщиком)…")),
                &QAction::triggered, this, [this, uid] { exportPortableViewer(uid); });
        connect(menu.addAction(QStringLiteral("Записать на CD/DVD (со встроенным просмотрщиком)…")), &QAction::triggered,
                this, [this, uid] { burnStudyToDisc(uid); });
        connect(menu.addAction(QStringLiteral("Отправить на PACS-сервер…")), &QAction::triggered, this,
                [this, uid] { PacsStudySender::sendStudyToPacs(this, m_db, uid, QCursor::pos()); });
        connect(menu.addAction(QStringLiteral("Отправить по email…")), &QAction::triggered, this,
                [this, uid] { sendStudyByEmail(uid); });
        menu.addSeparator();
        QAction* protect = menu.addAction(anyProtected ? QStringLiteral("Снять защиту от удаления")
                                                       : QStringLiteral("Защитить от удаления"));
        connect(protect, &QAction::triggered, this, [this, uid, anyProtected] { toggleStudyProtection(uid, anyProtected); });
    }
    menu.addSeparator();
    QAction* recordOnly = menu.addAction(QStringLiteral("Удалить только запись из списка%1").arg(suffix));
    QAction* complete = menu.addAction(QStringLiteral("Удалить полностью (запись + файлы)%1").arg(suffix));
    connect(recordOnly, &QAction::triggered, this, [this, uids] { deleteStudiesRecordOnly(uids); });
    connect(complete, &QAction::triggered, this, [this, uids] { deleteStudiesCompletely(uids); });
    if (anyProtected) {
        for (QAction* a : {recordOnly, complete}) {
            a->setEnabled(false);
            a->setToolTip(QStringLiteral("В выделении есть защищённые от удаления исследования"));
        }
    }
    menu.exec(m_studyTable->viewport()->mapToGlobal(position));
}

void MainWindow::deleteStudiesRecordOnly(const QStringList& studyUids)
{
    const int n = int(studyUids.size());
    const QString text = n == 1
        ? QStringLiteral("Удалить исследование из списка?\n\nФайлы на диске останутся нетронутыми — удаляется только "
                         "запись в локальной базе.")
        : QStringLiteral("Удалить %1 исследований из списка?\n\nФайлы на диске останутся нетронутыми — удаляются "
                         "только записи в локальной базе.").arg(n);
    if (!askYesNo(this, QStringLiteral("Удалить запись"), text))
        return;
    QStringList deleted;
    for (const QString& uid : studyUids) {
        if (deleteStudyRecordOnly(uid))
            deleted << uid;
    }
    removeStudiesFromList(deleted);
}

void MainWindow::deleteStudiesCompletely(const QStringList& studyUids)
{
    const int n = int(studyUids.size());
    const QString text = n == 1
        ? QStringLiteral("Удалить исследование полностью (запись + файлы в управляемом хранилище)?")
        : QStringLiteral("Удалить полностью %1 исследований (запись + файлы в управляемом хранилище)?").arg(n);
    if (!askYesNo(this, QStringLiteral("Удалить полностью"), text))
        return;
    // Each study leaves the list as its rows are committed.
    startCompleteDeletion(studyUids);
}

void MainWindow::removeStudiesFromList(const QStringList& studyUids)
{
    m_studyModel->removeStudies(studyUids);
    // A read on its way may have been made before these deletions were committed.
    if (m_listLoading)
        m_removedWhileLoading += studyUids;
}

void MainWindow::forgetCurrentStudyIf(const QString& studyUid)
{
    if (studyUid != m_currentStudyUid)
        return;
    m_currentStudyUid.clear();
    m_seriesTable->setRowCount(0);
}

bool MainWindow::deleteStudyRecordOnly(const QString& studyUid)
{
    if (m_db->deleteStudy(studyUid)) {
        forgetCurrentStudyIf(studyUid);
        return true;
    }
    plaintext::warning(this, QStringLiteral("Ошибка"),
                       QStringLiteral("Не удалось удалить исследование:\n%1").arg(m_db->lastError()), QMessageBox::Ok);
    return false;
}

bool MainWindow::deleteStudyCompletely(const QString& studyUid)
{
    return startCompleteDeletion({studyUid});
}

bool MainWindow::startCompleteDeletion(const QStringList& studyUids)
{
    // A study already on its way out is not asked for twice: the second request would only find
    // it gone and warn.
    QList<QStringList> transactions;
    for (const QString& uid : studyUids) {
        if (m_deleting.contains(uid))
            continue;
        m_deleting.insert(uid);
        transactions << QStringList{uid}; // one study each: a failure keeps only that one
    }
    if (transactions.isEmpty())
        return false;
    QPointer<MainWindow> self(this);
    const QString path = m_databasePath;
    const QStringList roots = managedRoots();
    jobs::detach([self, path, transactions, roots] {
        studydeletion::run(path, transactions, false, roots, [self](const studydeletion::Outcome& outcome) {
            QMetaObject::invokeMethod(
                qApp,
                [self, outcome] {
                    if (self)
                        self->applyCompleteDeletion(outcome);
                    else if (outcome.failed) // the window is gone: the log is all that is left
                        qWarning("deleting a study failed: %s", qPrintable(outcome.error));
                },
                Qt::QueuedConnection);
        });
    });
    return true;
}

void MainWindow::applyCompleteDeletion(const studydeletion::Outcome& outcome)
{
    for (const QString& uid : outcome.requested)
        m_deleting.remove(uid);
    if (!outcome.deleted.isEmpty()) {
        for (const QString& uid : outcome.deleted)
            forgetCurrentStudyIf(uid);
        removeStudiesFromList(outcome.deleted);
        return;
    }
    // The rows go before the files, so no file has been removed when the record stays. Without a
    // nested event loop: further outcomes may arrive while it shows.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ошибка"),
                                QStringLiteral("Файлы удалены (%1), но не удалось удалить запись в базе:\n%2")
                                    .arg(0)
                                    .arg(outcome.error),
                                QMessageBox::Ok, this);
    plaintext::makePlain(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::toggleStudyProtection(const QString& studyUid, bool currentlyProtected)
{
    if (m_db->setStudyProtected(studyUid, !currentlyProtected)) {
        refreshStudyList();
        return;
    }
    plaintext::warning(this, QStringLiteral("Ошибка"),
                       QStringLiteral("Не удалось изменить защиту:\n%1").arg(m_db->lastError()), QMessageBox::Ok);
}

void MainWindow::performAutoCleanup()
{
    const app::Settings policy = app::load();
    if ((!policy.byAgeEnabled && !policy.bySizeEnabled) || m_autoCleanupRunning)
        return;
    m_autoCleanupRunning = true;
    if (m_listLoading) {
        m_autoCleanupAfterList = true; // the list's read first: the two would compete for the disk
        return;
    }
    startAutoCleanup();
}

void MainWindow::startAutoCleanup()
{
    // The choice weighs every study (and, by size, every file): it is made on a pool thread with a
    // connection of its own and applied here in one step. A quit before then loses nothing.
    const app::Settings policy = app::load();
    QPointer<MainWindow> self(this);
    const QString path = m_databasePath;
    const QDate today = QDate::currentDate();
    std::shared_ptr<std::atomic_bool> stop = m_autoCleanupStop;
    const QStringList roots = managedRoots();
    jobs::detach([self, path, policy, today, stop, roots] {
        QString error;
        const QStringList chosen = autocleanup::chooseFromArchive(path, policy, today, &error, stop.get());
        const auto hand = [self, chosen, error](const studydeletion::Outcome& outcome) {
            QMetaObject::invokeMethod(
                qApp,
                [self, chosen, error, outcome] {
                    if (self)
                        self->applyAutoCleanup(chosen, error, outcome);
                },
                Qt::QueuedConnection);
        };
        // The chosen studies go on this thread too, all in one transaction; a study protected
        // since the choice was made stays.
        if (chosen.isEmpty() || stop->load())
            hand(studydeletion::Outcome());
        else
            studydeletion::run(path, {chosen}, true, roots, hand);
    });
}

void MainWindow::applyAutoCleanup(const QStringList& chosen, const QString& error,
                                  const studydeletion::Outcome& outcome)
{
    m_autoCleanupRunning = false;
    if (!error.isEmpty())
        qWarning("automatic clean-up skipped: %s", qPrintable(error));
    if (chosen.isEmpty()) {
        emit autoCleanupFinished(0);
        return;
    }
    if (outcome.failed) {
        qWarning("automatic clean-up failed: %s", qPrintable(outcome.error));
        emit autoCleanupFinished(0);
        return;
    }
    for (const QString& uid : outcome.deleted)
        forgetCurrentStudyIf(uid);
    removeStudiesFromList(outcome.deleted);
    // Counted as chosen: a study that stays is counted all the same, as the policy chose it.
    m_statusLabel->setText(QStringLiteral("Автоочистка при запуске: удалено исследований — %1").arg(chosen.size()));
    emit autoCleanupFinished(int(chosen.size()));
}
