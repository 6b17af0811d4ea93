#include "AutoCleanup.h"

#include <QFileInfo>
#include <QSet>

namespace autocleanup {

QStringList chooseStudies(const QList<db::StudyRow>& rows, const app::Settings& policy, const QDate& today,
                          const std::function<qint64(const QString&)>& sizeOf)
{
    QStringList chosen;
    if (policy.byAgeEnabled) {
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
        if (seen.contains(p))
            continue;
        seen.insert(p);
        const QFileInfo info(p);
        if (info.isFile())
            total += info.size();
    }
    return total;
}

} // namespace autocleanup
