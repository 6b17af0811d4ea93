/*
 * Turns the choices of a search form into a study filter and runs it over the configured PACS
 * nodes. The period and the typed texts first become DICOM query values, then searchServers asks
 * each node in turn and gathers studies and error texts side by side. Every study travels with a
 * copy of its server entry, and sameNode later matches that copy against the list as it stands by
 * then. Nothing here keeps state between calls.
 */
#include "PacsSearch.h"
#include "dicom/DateTimeText.h"

#include "pacs/PacsClient.h"
#include "pacsnodes.h"

QString formatStudyDateTime(const QString& date, const QString& time)
{
    QString text = dicom::dateText(date, QStringLiteral("yyyy-MM-dd"));
    // Needs at least six characters, as in "143005"; a shorter time such as "1430" leaves the date
    // alone.
    if (time.trimmed().size() > 5)
        text += QLatin1Char(' ') + dicom::timeText(time, QStringLiteral("HH:mm:ss"));
    return text;
}

namespace pacssearch {

QPair<QString, QString> dateRange(int period, const QDate& fromEdit, const QDate& toEdit, const QDate& today)
{
    const auto f = [](const QDate& d) { return d.toString(QStringLiteral("yyyyMMdd")); };
    switch (period) {
    case 1:
        return {f(today), f(today)};
    case 2:
        return {f(today.addDays(-1)), f(today.addDays(-1))};
    // Both ends count, so this spans eleven dates: on 5 March 2024 it runs from 20240224 to
    // 20240305.
    case 3:
        return {f(today.addDays(-10)), f(today)};
    case 4:
        // QDate clamps to the last day of a shorter month: 31 March 2024 gives 20240229.
        return {f(today.addMonths(-1)), f(today)};
    case 5:
        return {f(fromEdit), f(toEdit)};
    case 6:
        return {f(fromEdit), f(fromEdit)};
    default:
        return {};
    }
}

pacs::StudyFilter studyFilter(const QString& name, const QString& patientId, const QPair<QString, QString>& dates,
                              const QStringList& modalities)
{
    pacs::StudyFilter filter;
    filter.patientName = name.trimmed();
    // A blank name stays empty instead of becoming "**"; "ivan" becomes "*ivan*".
    if (!filter.patientName.isEmpty() && !filter.patientName.contains(QLatin1Char('*'))
        && !filter.patientName.contains(QLatin1Char('?')))
        filter.patientName = QStringLiteral("*%1*").arg(filter.patientName);
    filter.patientId = patientId.trimmed();
    filter.dateFrom = dates.first;
    filter.dateTo = dates.second;
    // The backslash is DICOM's separator between values: CT and MR go out as "CT\MR".
    filter.modalities = modalities.join(QLatin1Char('\\'));
    return filter;
}

QString serverCheckLabel(const pacs::ServerEntry& server)
{
    const QString method = pacsnodes::methodName(server);
    if (!server.description.isEmpty())
        return QStringLiteral("%1 — %2").arg(server.description, method);
    return QStringLiteral("%1 — %2").arg(server.addressText(), method);
}

QString serverShortName(const pacs::ServerEntry& server)
{
    if (!server.description.isEmpty())
        return server.description;
    return server.isDicomWeb() ? server.web.baseUrl : server.host;
}

bool sameNode(const pacs::ServerEntry& a, const pacs::ServerEntry& b)
{
    // Only identity counts: entries that differ in description or retrieve method are still the
    // same node.
    if (a.isDicomWeb() != b.isDicomWeb())
        return false;
    // A web node has no host, port or AE title: its address and the account it uses name it.
    if (a.isDicomWeb())
        return a.web.baseUrl == b.web.baseUrl && a.web.user == b.web.user;
    return a.port == b.port && a.host.compare(b.host, Qt::CaseInsensitive) == 0
        && a.aeTitle.compare(b.aeTitle, Qt::CaseInsensitive) == 0;
}

int indexOfNode(const QList<pacs::ServerEntry>& servers, const pacs::ServerEntry& node)
{
    for (int i = 0; i < servers.size(); ++i) {
        if (sameNode(servers.at(i), node))
            return i;
    }
    return -1;
}

SearchOutcome searchServers(const QList<pacs::ServerEntry>& servers, const pacs::Config& config,
                            const pacs::StudyFilter& filter, std::atomic_bool* cancel)
{
    SearchOutcome out;
    for (const pacs::ServerEntry& server : servers) {
        if (cancel && cancel->load())
            break;
        QString error;
        const QList<pacs::StudyResult> found = pacs::PacsClient::findStudies(server, config, filter, &error, cancel);
        // Studies are kept even when the same call also reports an error, so one server can add to
        // both lists.
        for (const pacs::StudyResult& s : found)
            out.rows.append({s, server});
        if (!error.isEmpty())
            out.errors << QStringLiteral("%1: %2").arg(serverShortName(server), error);
    }
    return out;
}

} // namespace pacssearch
