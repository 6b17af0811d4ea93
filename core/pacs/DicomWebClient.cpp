#include "pacs/DicomWebClient.h"

#include "pacs/internal/QidoJson.h"
#include "pacs/internal/WebClientKnobs.h"
#include "pacs/internal/WebSteps.h"
#include "pacs/internal/WebTransport.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace pacs {

using namespace internal;

namespace {

constexpr const char* kStudyFields = "00080020,00080030,00080050,00080061,00081030,00100010,00100020,00100030,"
                                     "0020000D,00201206,00201208";
constexpr const char* kSeriesFields = "0020000E,00200011,00080060,0008103E,00201209,00180015";

using QueryItems = QList<QPair<QString, QString>>;

QByteArray encodeQuery(const QueryItems& items)
{
    QByteArray query;
    for (const auto& item : items) {
        if (!query.isEmpty())
            query += '&';
        // Wildcards and value separators go as they are: some servers match the query's bytes
        // without decoding escapes. What would change the query's meaning ("&", "=", "+", "%",
        // blanks) and non-ASCII letters are escaped.
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second, "*?,:/@!$'();");
    }
    return query;
}

// One QIDO-RS search, asked for page by page (limit/offset) until a page comes back short and the
// server does not say that more remain. Each page is parsed as it comes; what goes past maxResults
// is refused rather than kept.
template <typename Record, typename Parse, typename Uid>
bool searchPaged(WebTransport& transport, const ServerEntry& server, const QString& relative, const QueryItems& query,
                 int maxResults, const QString& tooMany, QList<Record>* out, QString* error, Parse parse, Uid uidOf,
                 int* lastStatus = nullptr)
{
    const WebClientKnobs knobs = webClientKnobs();
    const int pageSize = std::max(1, knobs.qidoPageSize);
    QSet<QString> seen;
    for (int offset = 0;;) {
        QueryItems items = query;
        items << qMakePair(QStringLiteral("limit"), QString::number(pageSize));
        if (offset > 0)
            items << qMakePair(QStringLiteral("offset"), QString::number(offset));
        WebExchange page;
        page.url = transport.url(server.web.qidoPath, relative, encodeQuery(items));
        page.headers << qMakePair(QByteArray("Accept"), QByteArray("application/dicom+json"));
        page.maxCollectedBytes = knobs.qido.maxBytes;
        const bool answered = transport.run(page);
        if (lastStatus)
            *lastStatus = page.status;
        if (!answered) {
            setWebError(error, page.error);
            return false;
        }
        if (page.status == 204)
            return true;
        QList<Record> records;
        QString why;
        if (!parse(page.collected, &records, &why, knobs.qido)) {
            setWebError(error, why);
            return false;
        }
        int fresh = 0;
        for (const Record& r : std::as_const(records)) {
            const QString uid = uidOf(r);
            if (uid.isEmpty() || seen.contains(uid))
                continue;
            if (out->size() >= maxResults) {
                setWebError(error, tooMany.arg(maxResults));
                out->clear();
                return false;
            }
            seen.insert(uid);
            out->append(r);
            ++fresh;
        }
        // A server that ignores offset would send its first page forever.
        const bool more = records.size() >= pageSize || page.warning.contains("299");
        if (!more || records.isEmpty() || fresh == 0)
            return true;
        offset += int(records.size());
    }
}

// DICOM wildcard matching of a person name, "*" any run and "?" one character, letter case aside
// (as archives match names).
bool nameMatches(const QString& pattern, const QString& name)
{
    QString rx;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            rx += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            rx += QLatin1Char('.');
        else
            rx += QRegularExpression::escape(QString(c));
    }
    const QRegularExpression re(QRegularExpression::anchoredPattern(rx),
                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re.match(name).hasMatch();
}

QString dateRange(const StudyFilter& filter)
{
    if (filter.dateFrom.isEmpty() && filter.dateTo.isEmpty())
        return {};
    if (filter.dateFrom == filter.dateTo)
        return filter.dateFrom;
    return filter.dateFrom + QLatin1Char('-') + filter.dateTo;
}

} // namespace

QString internal::webFailure(WebOperation operation, const ServerEntry& server, const QString& why)
{
    QString name;
    switch (operation) {
    case WebOperation::Echo: name = QStringLiteral("Ошибка проверки связи по DICOMweb"); break;
    case WebOperation::Qido: name = QStringLiteral("Ошибка QIDO-RS"); break;
    case WebOperation::Wado: name = QStringLiteral("Ошибка WADO-RS"); break;
    case WebOperation::Stow: name = QStringLiteral("Ошибка STOW-RS"); break;
    }
    return QStringLiteral("%1 (узел %2): %3").arg(name, server.displayName(), why);
}

bool DicomWebClient::echo(const ServerEntry& server, QString* error)
{
    const WebOperation op = WebOperation::Echo;
    WebTransport transport(server);
    QString why;
    if (!transport.checkBaseUrl(&why)) {
        setWebError(error, webFailure(op, server, why));
        return false;
    }
    WebExchange one;
    one.url = transport.url(server.web.qidoPath, QStringLiteral("/studies"),
                            encodeQuery({{QStringLiteral("limit"), QStringLiteral("1")}}));
    one.headers << qMakePair(QByteArray("Accept"), QByteArray("application/dicom+json"));
    one.maxCollectedBytes = webClientKnobs().qido.maxBytes;
    if (!transport.run(one)) {
        setWebError(error, webFailure(op, server, one.error));
        return false;
    }
    if (one.status != 200 && one.status != 204) {
        setWebError(error, webFailure(op, server, QStringLiteral("HTTP %1 %2").arg(one.status).arg(QString::fromLatin1(one.reason))));
        return false;
    }
    return true;
}

QList<StudyResult> DicomWebClient::findStudies(const ServerEntry& server, const StudyFilter& filter, QString* error,
                                               std::atomic_bool* cancelFlag)
{
    const WebOperation op = WebOperation::Qido;
    WebTransport transport(server, cancelFlag);
    QString why;
    if (!transport.checkBaseUrl(&why)) {
        setWebError(error, webFailure(op, server, why));
        return {};
    }
    // The keys a C-FIND of ours sends, with the same meaning: an empty or "*" name matches any.
    QueryItems query;
    // A "^" must travel escaped in a URL, and some archives compare the query's bytes without
    // decoding escapes, so that a name with one never matches. It goes as "?" instead, and the
    // name as typed is matched here on what comes back.
    const bool nameHasCaret = filter.patientName.contains(QLatin1Char('^'));
    if (!filter.patientName.isEmpty() && filter.patientName != QLatin1String("*")) {
        QString sent = filter.patientName;
        sent.replace(QLatin1Char('^'), QLatin1Char('?'));
        query << qMakePair(QStringLiteral("PatientName"), sent);
    }
    if (!filter.patientId.isEmpty())
        query << qMakePair(QStringLiteral("PatientID"), filter.patientId);
    if (!filter.patientBirthDate.isEmpty())
        query << qMakePair(QStringLiteral("PatientBirthDate"), filter.patientBirthDate);
    // Several modalities, a backslash list as for a C-FIND, are a comma list in a QIDO-RS query.
    const QStringList modalities = filter.modalities.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QStringList trimmed;
    for (const QString& m : modalities)
        trimmed << m.trimmed();
    if (!trimmed.isEmpty())
        query << qMakePair(QStringLiteral("ModalitiesInStudy"), trimmed.join(QLatin1Char(',')));
    const QString dates = dateRange(filter);
    if (!dates.isEmpty())
        query << qMakePair(QStringLiteral("StudyDate"), dates);
    query << qMakePair(QStringLiteral("includefield"), QString::fromLatin1(kStudyFields));

    QList<StudyResult> results;
    if (!searchPaged(transport, server, QStringLiteral("/studies"), query, webClientKnobs().maxStudies,
                     QStringLiteral("найдено больше %1 исследований — уточните условия поиска"), &results, &why,
                     parseQidoStudies, [](const StudyResult& s) { return s.studyInstanceUid; })) {
        setWebError(error, transport.cancelled() ? QString::fromUtf8(kSearchCancelled) : webFailure(op, server, why));
        return {};
    }
    if (nameHasCaret) {
        results.erase(std::remove_if(results.begin(), results.end(),
                                     [&](const StudyResult& s) { return !nameMatches(filter.patientName, s.patientName); }),
                      results.end());
    }
    return results;
}

QList<SeriesResult> DicomWebClient::findSeries(const ServerEntry& server, const QString& studyInstanceUid, QString* error)
{
    const WebOperation op = WebOperation::Qido;
    WebTransport transport(server);
    QString why;
    if (!transport.checkBaseUrl(&why)) {
        setWebError(error, webFailure(op, server, why));
        return {};
    }
    QList<SeriesResult> results;
    if (!searchSeries(transport, server, studyInstanceUid, &results, &why)) {
        setWebError(error, webFailure(op, server, why));
        return {};
    }
    return results;
}

bool internal::searchSeries(WebTransport& transport, const ServerEntry& server, const QString& studyInstanceUid,
                            QList<SeriesResult>* out, QString* error, int* lastStatus)
{
    out->clear();
    const QueryItems query{{QStringLiteral("includefield"), QString::fromLatin1(kSeriesFields)}};
    if (!searchPaged(transport, server, QStringLiteral("/studies/%1/series").arg(studyInstanceUid), query,
                     webClientKnobs().maxSeries, QStringLiteral("в исследовании больше %1 серий"), out, error,
                     parseQidoSeries, [](const SeriesResult& s) { return s.seriesInstanceUid; }, lastStatus))
        return false;
    std::sort(out->begin(), out->end(), [](const SeriesResult& a, const SeriesResult& b) {
        return a.seriesNumber.trimmed().toInt() < b.seriesNumber.trimmed().toInt();
    });
    return true;
}

} // namespace pacs
