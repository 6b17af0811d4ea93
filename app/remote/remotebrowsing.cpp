#include "remote/remotebrowsing.h"

#include "remote/tunnelcrypto.h"

#include "pacs/PacsUid.h"

#include <QStringList>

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

QPair<QString, QString> pacsDateRange(int period, const QDate& today, const QDate& from, const QDate& to)
{
    // The same periods as the archive tab, with range and exact date swapped back.
    const int archivePeriod = period == 5 ? 6 : period == 6 ? 5 : period;
    const QPair<QDate, QDate> b = periodBounds(archivePeriod, today, from, to);
    const QString f = QStringLiteral("yyyyMMdd");
    return {b.first.isValid() ? b.first.toString(f) : QString(), b.second.isValid() ? b.second.toString(f) : QString()};
}

QString pacsNamePattern(const QString& typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')))
        return name;
    return QStringLiteral("*%1*").arg(name);
}

QString pacsCountsText(const QString& series, const QString& instances)
{
    return QStringLiteral("%1 / %2").arg(series.isEmpty() ? QStringLiteral("?") : series,
                                          instances.isEmpty() ? QStringLiteral("?") : instances);
}

bool isSafeStudyUid(const QString& uid)
{
    return pacsuid::isDicomUid(uid);
}

bool parseConnectionCode(const QString& text, ConnectionCode* code)
{
    ConnectionCode out;
    bool hasHost = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (name == QStringLiteral("Адрес")) {
            out.host = value;
            hasHost = !value.isEmpty();
        } else if (name == QStringLiteral("Порт")) {
            out.port = value.toInt();
        } else if (name == QStringLiteral("Токен")) {
            out.token = value;
        } else if (name == QStringLiteral("Отпечаток сертификата")) {
            out.fingerprint = value;
        } else if (name == QStringLiteral("Ключ доступа")) {
            out.accessKey = value;
        } else if (name == QStringLiteral("ID узла")) {
            out.hostId = value;
        }
    }
    if (!hasHost)
        return false;
    *code = out;
    return true;
}

QString accessKeyProblem(const QString& accessKey)
{
    if (accessKey.trimmed().isEmpty())
        return QStringLiteral("Код подключения устарел: в нём нет ключа доступа для сквозного шифрования. Попросите "
                              "владельца узла скопировать новый код подключения в окне «Удалённый доступ» и введите "
                              "его целиком, вместе со строкой «Ключ доступа».");
    if (tunnelcrypto::accessKeyBytes(accessKey.trimmed()).isEmpty())
        return QStringLiteral("Ключ доступа в коде подключения повреждён: это должны быть ровно 43 символа — латинские "
                              "буквы, цифры, «-» и «_». Скопируйте код подключения ещё раз, целиком.");
    return {};
}

} // namespace remotebrowsing
