/*
 * Turns the table's selection into study UIDs and passes them to a signal, to the PACS sender or
 * to one of two deletion paths. The record-only path runs at once on the window's own connection.
 * The complete path splits the UIDs into one-study transactions, hands them to a detached job and
 * takes each outcome back through the GUI event loop. A UID sits in m_deleting from before that
 * job starts until its outcome is applied, which blocks a second request in between.
 */
#include "StudyActions.h"

#include "ManagedStorage.h"
#include "StudyDeletion.h"
#include "StudyListPresenter.h"
#include "StudyTable.h"
#include "pacs/PacsStudySender.h"

#include "db/Database.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTableView>

namespace {
// No is the default button and anything but Yes counts as a refusal, so a stray Enter deletes
// nothing.
bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return plaintext::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}
} // namespace

// The window becomes the parent and destroys this object; the archive and the list are only
// borrowed and must outlive its use of them.
StudyActions::StudyActions(db::Database* archive, const QString& databasePath, StudyListPresenter* list,
                           QWidget* window)
    : QObject(window)
    , m_db(archive)
    , m_databasePath(databasePath)
    , m_list(list)
    , m_window(window)
{
}

void StudyActions::showContextMenu(const QPoint& position)
{
    QTableView* table = m_list->table();
    const QModelIndex clicked = table->indexAt(position);
    if (!clicked.isValid())
        return;
    // A right click outside the selection moves the selection to that row, while a click inside it
    // keeps every selected study as the menu's target.
    if (!table->selectionModel()->isSelected(clicked)) {
        table->clearSelection();
        table->selectRow(clicked.row());
    }
    bool anyProtected = false;
    const QStringList uids = studytable::selectedStudyUids(table, &anyProtected);
    if (uids.isEmpty())
        return;
    const bool single = uids.size() == 1;
    // Three studies give " (3 шт.)" after the action's name, a single one gives nothing.
    const QString suffix = single ? QString() : QStringLiteral(" (%1 шт.)").arg(uids.size());

    QMenu menu(m_window);
    menu.setToolTipsVisible(true);
    // The lambdas copy the UIDs: a refresh may replace the rows while the menu is open, and the
    // action must still hit the studies it was opened for.
    connect(menu.addAction(QStringLiteral("Экспортировать во внешний архив (без просмотрщика)%1…").arg(suffix)),
            &QAction::triggered, this, [this, uids] { emit exportToExternalArchiveRequested(uids); });
    if (single) {
        const QString uid = uids.first();
        connect(menu.addAction(QStringLiteral("Экспортировать для флеш-накопителя (со встроенным просмотрщиком)…")),
                &QAction::triggered, this, [this, uid] { emit exportPortableRequested(uid); });
        connect(menu.addAction(QStringLiteral("Записать на CD/DVD (со встроенным просмотрщиком)…")), &QAction::triggered,
                this, [this, uid] { emit burnToDiscRequested(uid); });
        connect(menu.addAction(QStringLiteral("Отправить на PACS-сервер…")), &QAction::triggered, this,
                [this, uid] { PacsStudySender::sendStudyToPacs(m_window, m_db, uid, QCursor::pos()); });
        connect(menu.addAction(QStringLiteral("Отправить по email…")), &QAction::triggered, this,
                [this, uid] { emit sendByEmailRequested(uid); });
        menu.addSeparator();
        // With one study selected, anyProtected is that study's own state, so the label and the
        // value passed to the toggle agree.
        QAction* protect = menu.addAction(anyProtected ? QStringLiteral("Снять защиту от удаления")
                                                       : QStringLiteral("Защитить от удаления"));
        connect(protect, &QAction::triggered, this, [this, uid, anyProtected] { toggleStudyProtection(uid, anyProtected); });
    }
    menu.addSeparator();
    QAction* recordOnly = menu.addAction(QStringLiteral("Удалить только запись из списка%1").arg(suffix));
    QAction* complete = menu.addAction(QStringLiteral("Удалить полностью (запись + файлы)%1").arg(suffix));
    connect(recordOnly, &QAction::triggered, this, [this, uids] { deleteStudiesRecordOnly(uids); });
    connect(complete, &QAction::triggered, this, [this, uids] { deleteStudiesCompletely(uids); });
    // One protected study among five disables both deletions for all five, rather than silently
    // skipping it.
    if (anyProtected) {
        for (QAction* a : {recordOnly, complete}) {
            a->setEnabled(false);
            a->setToolTip(QStringLiteral("В выделении есть защищённые от удаления исследования"));
        }
    }
    // The position is in viewport coordinates, without the header, so the viewport maps it. The
    // menu lives on the stack and needs the blocking exec.
    menu.exec(table->viewport()->mapToGlobal(position));
}

void StudyActions::deleteStudiesRecordOnly(const QStringList& studyUids)
{
    const int n = int(studyUids.size());
    const QString text = n == 1
        ? QStringLiteral("Удалить исследование из списка?\n\nФайлы на диске останутся нетронутыми — удаляется только "
                         "запись в локальной базе.")
        : QStringLiteral("Удалить %1 исследований из списка?\n\nФайлы на диске останутся нетронутыми — удаляются "
                         "только записи в локальной базе.").arg(n);
    if (!askYesNo(m_window, QStringLiteral("Удалить запись"), text))
        return;
    // A failure shows its warning and the loop goes on: if the second of three fails, the first
    // and third still leave the list, in one model update.
    QStringList deleted;
    for (const QString& uid : studyUids) {
        if (deleteStudyRecordOnly(uid))
            deleted << uid;
    }
    m_list->removeStudies(deleted);
}

void StudyActions::deleteStudiesCompletely(const QStringList& studyUids)
{
    const int n = int(studyUids.size());
    const QString text = n == 1
        ? QStringLiteral("Удалить исследование полностью (запись + файлы в управляемом хранилище)?")
        : QStringLiteral("Удалить полностью %1 исследований (запись + файлы в управляемом хранилище)?").arg(n);
    if (!askYesNo(m_window, QStringLiteral("Удалить полностью"), text))
        return;
    // Each study leaves the list as its rows are committed.
    startCompleteDeletion(studyUids);
}

bool StudyActions::deleteStudyRecordOnly(const QString& studyUid)
{
    // The series table must be emptied as well when it shows the study just deleted.
    if (m_db->deleteStudy(studyUid)) {
        m_list->forgetCurrentStudyIf(studyUid);
        return true;
    }
    plaintext::warning(m_window, QStringLiteral("Ошибка"),
                       QStringLiteral("Не удалось удалить исследование:\n%1").arg(m_db->lastError()), QMessageBox::Ok);
    return false;
}

bool StudyActions::deleteStudyCompletely(const QString& studyUid)
{
    return startCompleteDeletion({studyUid});
}

bool StudyActions::startCompleteDeletion(const QStringList& studyUids)
{
    // A study already on its way out is not asked for twice: the second request would only find
    // it gone and warn.
    QList<QStringList> transactions;
    // Inserting while looping also drops duplicates: {A, A, B} with B already being deleted yields
    // the single transaction {A}.
    for (const QString& uid : studyUids) {
        if (m_deleting.contains(uid))
            continue;
        m_deleting.insert(uid);
        transactions << QStringList{uid}; // one study each: a failure keeps only that one
    }
    if (transactions.isEmpty())
        return false;
    // The job can outlive this object, so it gets a guarded pointer and its own copies of the path
    // and the roots.
    QPointer<StudyActions> self(this);
    const QString path = m_databasePath;
    const QStringList roots =
        managedstorage::roots(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // The false is keepProtected: the run does not skip protected studies, so the menu's disabled
    // entries are what holds them back here.
    jobs::detach([self, path, transactions, roots] {
        studydeletion::run(path, transactions, false, roots, [self](const studydeletion::Outcome& outcome) {
            // The context is qApp, not this object, so the call still arrives after the window is
            // gone. The pointer is tested on the GUI thread, where the object is destroyed, so it
            // cannot vanish between test and use.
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

void StudyActions::applyCompleteDeletion(const studydeletion::Outcome& outcome)
{
    // Released on success and failure alike, so a study that failed can be requested again.
    for (const QString& uid : outcome.requested)
        m_deleting.remove(uid);
    if (!outcome.deleted.isEmpty()) {
        for (const QString& uid : outcome.deleted)
            m_list->forgetCurrentStudyIf(uid);
        m_list->removeStudies(outcome.deleted);
        return;
    }
    // The rows go before the files, so no file has been removed when the record stays. Without a
    // nested event loop: further outcomes may arrive while it shows.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ошибка"),
                                QStringLiteral("Файлы удалены (%1), но не удалось удалить запись в базе:\n%2")
                                    .arg(0)
                                    .arg(outcome.error),
                                QMessageBox::Ok, m_window);
    plaintext::makePlain(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void StudyActions::toggleStudyProtection(const QString& studyUid, bool currentlyProtected)
{
    // The lock mark and the protected flag are built into the list's records, so the archive is
    // read again to show the change.
    if (m_db->setStudyProtected(studyUid, !currentlyProtected)) {
        m_list->refresh();
        return;
    }
    plaintext::warning(m_window, QStringLiteral("Ошибка"),
                       QStringLiteral("Не удалось изменить защиту:\n%1").arg(m_db->lastError()), QMessageBox::Ok);
}
