/*
 * Selects the UIDs of studies to remove and deletes nothing itself. chooseFromArchive reads the
 * rows, weighs the files if the size rule is on, and hands both to chooseStudies, which applies
 * the age rule and then the size rule. An empty list can mean nothing to remove, a failed open or
 * a raised stop flag.
 */
#include "AutoCleanup.h"

#include "db/Database.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>

namespace autocleanup {

QStringList chooseStudies(const QList<db::StudyRow>& rows, const db::cleanup::Settings& policy, const QDate& today,
                          const std::function<qint64(const QString&)>& sizeOf)
{
    QStringList chosen;
    if (policy.byAgeEnabled) {
        // A study exactly maxAgeDays old stays: with 30 days and today 31 January the cut-off is 1
        // January, and just earlier dates go. A date that does not parse keeps its study.
        const QDate cutOff = today.addDays(-qint64(policy.maxAgeDays));
        for (const db::StudyRow& row : rows) {
            if (row.isProtected)
                continue;
            const QDate d = QDate::fromString(row.studyDate, QStringLiteral("yyyyMMdd"));
            if (d.isValid() && d < cutOff)
                chosen << row.studyInstanceUid;
        }
    }
    if (policy.bySizeEnabled) {
        qint64 total = 0;
        for (const db::StudyRow& row : rows)
            total += sizeOf(row.studyInstanceUid);
        const int byAge = int(chosen.size());
        for (const db::StudyRow& row : rows) {
            // A total equal to the limit is within it. With the age rule off, a limit of 100 and
            // sizes 60, 50 and 40, the total of 150 drops to 90 after the first study and the loop
            // ends.
            if (total <= policy.maxSizeBytes)
                break;
            if (row.isProtected || chosen.mid(0, byAge).contains(row.studyInstanceUid))
                continue;
            chosen << row.studyInstanceUid;
            total -= sizeOf(row.studyInstanceUid);
        }
    }
    return chosen;
}

qint64 filesSize(const QStringList& paths)
{
    qint64 total = 0;
    QSet<QString> seen;
    for (const QString& p : paths) {
        // Paths are compared as text, so a repeated path is weighed once.
        if (seen.contains(p))
            continue;
        seen.insert(p);
        const QFileInfo info(p);
        if (info.isFile())
            total += info.size();
    }
    return total;
}

namespace {

// stat() itself: QFileInfo costs several times more, and the size rule may weigh a million files.
qint64 sizeOnDisk(const QString& path)
{
    struct stat info;
    // stat() follows symbolic links; a directory or a path that cannot be read weighs 0.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return qint64(info.st_size);
}

} // namespace

QStringList chooseFromArchive(const QString& archivePath, const db::cleanup::Settings& policy, const QDate& today,
                              QString* error, const std::atomic_bool* stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    // With both rules off the archive is not even opened.
    if (!policy.byAgeEnabled && !policy.bySizeEnabled)
        return {};
    db::Database archive;
    if (!archive.open(archivePath)) {
        if (error)
            *error = archive.lastError();
        return {};
    }
    const QList<db::StudyRow> rows = archive.allStudies();
    if (stopped())
        return {};
    QHash<QString, qint64> sizes;
    if (policy.bySizeEnabled) {
        // Each study's distinct files once, from one pass over the archive.
        const QHash<QString, QStringList> paths = archive.instanceFilePathsByStudy();
        sizes.reserve(paths.size());
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            if (stopped())
                return {};
            qint64 total = 0;
            for (const QString& p : it.value())
                total += sizeOnDisk(p);
            sizes.insert(it.key(), total);
        }
    }
    if (stopped())
        return {};
    // A study without listed files has no entry in the hash, and value() then gives 0.
    return chooseStudies(rows, policy, today, [&sizes](const QString& uid) { return sizes.value(uid); });
}

} // namespace autocleanup
