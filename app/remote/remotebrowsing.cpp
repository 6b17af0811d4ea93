#include "remote/remotebrowsing.h"

#include "pacs/PacsUid.h"

namespace remotebrowsing {

QString displayDate(const QString& d)
{
    if (d.size() != 8)
        return d;
    return QStringLiteral("%1-%2-%3").arg(d.left(4), d.mid(4, 2), d.mid(6, 2));
}

QPair<QDate, QDate> periodBounds(int period, const QDate& today, const QDate& first, const QDate& second)
{
    switch (period) {
    case 1:
        return {today, today};
    case 2:
        return {today.addDays(-1), today.addDays(-1)};
    case 3:
        return {today.addDays(-10), today};
    case 4:
        return {today.addMonths(-1), today};
    case 5:
        return {first, first};
    case 6:
        return {first, second};
    default:
        return {};
    }
}

bool rowPasses(const Row& row, const QString& text, const QStringList& modalities, const QPair<QDate, QDate>& bounds)
{
    const QString t = text.trimmed();
    if (!t.isEmpty() && !row.patientName.contains(t, Qt::CaseInsensitive)
        && !row.patientId.contains(t, Qt::CaseInsensitive))
        return false;
    if (!modalities.isEmpty()) {
        bool any = false;
        for (const QString& m : modalities)
            any = any || row.modalities.contains(m, Qt::CaseInsensitive);
        if (!any)
            return false;
    }
    if (bounds.first.isValid() && bounds.second.isValid()) {
        const QDate d = QDate::fromString(row.shownDate, QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid() || d < bounds.first || d > bounds.second)
            return false;
    }
    return true;
}

bool isSafeStudyUid(const QString& uid)
{
    return pacsuid::isDicomUid(uid);
}

} // namespace remotebrowsing
