// The study actions menu, deletion and protection of studies, and the clean-up at start.
#include "MainWindow.h"
#include "pacs/PacsStudySender.h"

#include "AutoCleanup.h"
#include "ManagedStorage.h"
#include "StudyTable.h"

#include "db/Database.h"
#include "db/Settings.h"

#include <QLabel>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QPointer>
#include <QThreadPool>
#include <QApplication>

namespace {
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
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
    QStringList deleted;
    for (const QString& uid : studyUids) {
        if (deleteStudyCompletely(uid))
            deleted << uid;
    }
    removeStudiesFromList(deleted);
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
    QMessageBox::warning(this, QStringLiteral("Ошибка"),
                         QStringLiteral("Не удалось удалить исследование:\n%1").arg(m_db->lastError()), QMessageBox::Ok);
    return false;
}

bool MainWindow::deleteStudyCompletely(const QString& studyUid)
{
    // The record goes first, in one transaction; its files are removed after it, off this thread.
    // A failure or a quit between the two leaves files without a record, never a record without
    // its files.
    QStringList files;
    QStringList deleted;
    if (m_db->deleteStudies({studyUid}, &files, false, &deleted) && !deleted.isEmpty()) {
        forgetCurrentStudyIf(studyUid);
        removeManagedFilesInBackground(files);
        return true;
    }
    QMessageBox::warning(this, QStringLiteral("Ошибка"),
                         QStringLiteral("Файлы удалены (%1), но не удалось удалить запись в базе:\n%2")
                             .arg(0)
                             .arg(m_db->lastError()),
                         QMessageBox::Ok);
    return false;
}

void MainWindow::removeManagedFilesInBackground(const QStringList& files)
{
    if (files.isEmpty())
        return;
    const QStringList roots = managedRoots();
    QThreadPool::globalInstance()->start([files, roots] { managedstorage::removeManagedFiles(files, roots); });
}

void MainWindow::toggleStudyProtection(const QString& studyUid, bool currentlyProtected)
{
    if (m_db->setStudyProtected(studyUid, !currentlyProtected)) {
        refreshStudyList();
        return;
    }
    QMessageBox::warning(this, QStringLiteral("Ошибка"),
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
    QThreadPool::globalInstance()->start([self, path, policy, today, stop] {
        QString error;
        const QStringList chosen = autocleanup::chooseFromArchive(path, policy, today, &error, stop.get());
        QMetaObject::invokeMethod(
            qApp,
            [self, chosen, error] {
                if (self)
                    self->applyAutoCleanup(chosen, error);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::applyAutoCleanup(const QStringList& chosen, const QString& error)
{
    m_autoCleanupRunning = false;
    if (!error.isEmpty())
        qWarning("automatic clean-up skipped: %s", qPrintable(error));
    if (chosen.isEmpty()) {
        emit autoCleanupFinished(0);
        return;
    }
    // A study protected since the choice was made stays.
    QStringList files;
    QStringList deleted;
    if (!m_db->deleteStudies(chosen, &files, true, &deleted)) {
        qWarning("automatic clean-up failed: %s", qPrintable(m_db->lastError()));
        emit autoCleanupFinished(0);
        return;
    }
    for (const QString& uid : std::as_const(deleted))
        forgetCurrentStudyIf(uid);
    removeManagedFilesInBackground(files);
    removeStudiesFromList(deleted);
    // Counted as chosen: a study that stays is counted all the same, as the policy chose it.
    m_statusLabel->setText(QStringLiteral("Автоочистка при запуске: удалено исследований — %1").arg(chosen.size()));
    emit autoCleanupFinished(int(chosen.size()));
}
