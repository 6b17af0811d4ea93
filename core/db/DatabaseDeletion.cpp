// Deleting studies: every row of a study (and its patient once no study is left) goes in one
// transaction, so a failure or a quit half-way leaves the study whole rather than half listed.
#include "db/Database.h"
#include "db/FailureText.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace db {

namespace {

enum class Removal { Removed, Missing, Protected, Failed };

bool exec(QSqlQuery& q, QString* error)
{
    if (q.exec())
        return true;
    *error = failureText(q.lastError());
    return false;
}

// The rows of one study, inside the caller's transaction. files gains the study's distinct files.
Removal removeStudyRows(const QSqlDatabase& database, const QString& studyUid, bool keepProtected,
                        QStringList* files, QString* error)
{
    QSqlQuery q(database);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT patient_id, is_protected FROM studies WHERE study_instance_uid = :uid;"));
    q.bindValue(QStringLiteral(":uid"), studyUid);
    if (!exec(q, error))
        return Removal::Failed;
    if (!q.next())
        return Removal::Missing;
    const QString pid = q.value(0).toString();
    const bool isProtected = q.value(1).toInt() != 0;
    q.finish();
    if (keepProtected && isProtected)
        return Removal::Protected;

    if (files) {
        QSqlQuery f(database);
        f.setForwardOnly(true);
        f.prepare(QStringLiteral("SELECT DISTINCT i.file_path FROM series se JOIN instances i ON "
                                 "i.series_instance_uid = se.series_instance_uid WHERE se.study_instance_uid = :uid;"));
        f.bindValue(QStringLiteral(":uid"), studyUid);
        if (!exec(f, error))
            return Removal::Failed;
        while (f.next())
            files->append(f.value(0).toString());
    }

    const char* const deletes[] = {
        "DELETE FROM instances WHERE series_instance_uid IN "
        "(SELECT series_instance_uid FROM series WHERE study_instance_uid = :uid);",
        "DELETE FROM series WHERE study_instance_uid = :uid;",
        "DELETE FROM studies WHERE study_instance_uid = :uid;",
    };
    for (const char* sql : deletes) {
        QSqlQuery d(database);
        d.prepare(QLatin1String(sql));
        d.bindValue(QStringLiteral(":uid"), studyUid);
        if (!exec(d, error))
            return Removal::Failed;
    }

    QSqlQuery c(database);
    c.prepare(QStringLiteral("SELECT 1 FROM studies WHERE patient_id = :pid LIMIT 1;"));
    c.bindValue(QStringLiteral(":pid"), pid);
    if (c.exec() && !c.next()) {
        c.finish();
        QSqlQuery d(database);
        d.prepare(QStringLiteral("DELETE FROM patients WHERE patient_id = :pid;"));
        d.bindValue(QStringLiteral(":pid"), pid);
        d.exec(); // an orphan patient row left behind is harmless
    }
    return Removal::Removed;
}

} // namespace

bool Database::beginOwnWrite(bool* own)
{
    // Inside a caller's transaction BEGIN fails and the rows join that one instead. A lock held
    // by another writer past the wait (or an unwritable file) fails the deletion: nothing is
    // deleted outside a transaction.
    lastCode = 0;
    *own = beginWrite();
    if (*own || !archiveFailed()) {
        lastErrorText.clear();
        return true;
    }
    return false;
}

bool Database::deleteStudy(const QString& studyUid)
{
    bool own = false;
    if (!beginOwnWrite(&own))
        return false;
    const Removal r = removeStudyRows(database, studyUid, false, nullptr, &lastErrorText);
    if (r != Removal::Removed) {
        if (own)
            database.rollback();
        return false;
    }
    if (own && !database.commit()) {
        lastErrorText = failureText(database.lastError());
        database.rollback();
        return false;
    }
    return true;
}

bool Database::deleteStudies(const QStringList& studyUids, QStringList* files, bool keepProtected,
                             QStringList* deleted)
{
    bool own = false;
    if (!beginOwnWrite(&own))
        return false;
    QStringList found;
    QStringList removed;
    QSet<QString> seen;
    for (const QString& uid : studyUids) {
        if (seen.contains(uid))
            continue;
        seen.insert(uid);
        const Removal r = removeStudyRows(database, uid, keepProtected, files ? &found : nullptr, &lastErrorText);
        if (r == Removal::Failed) {
            if (own)
                database.rollback();
            return false;
        }
        if (r == Removal::Removed)
            removed << uid;
    }
    if (own && !database.commit()) {
        lastErrorText = failureText(database.lastError());
        database.rollback();
        return false;
    }
    if (files) {
        found.removeDuplicates();
        *files += found;
    }
    if (deleted)
        *deleted = removed;
    return true;
}

} // namespace db
