#include "pacs/DicomWebClient.h"

#include "pacs/internal/QidoJson.h"
#include "pacs/internal/WebClientKnobs.h"
#include "pacs/internal/WebSteps.h"
#include "pacs/internal/WebTransport.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <limits>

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

// Bytes a kept record holds: its texts and the record itself.
qint64 recordBytes(const StudyResult& r)
{
    const qint64 chars = r.patientName.size() + r.patientId.size() + r.studyDate.size() + r.studyTime.size()
                       + r.studyDescription.size() + r.modalitiesInStudy.size() + r.studyInstanceUid.size()
                       + r.accessionNumber.size() + r.numberOfSeries.size() + r.numberOfInstances.size()
                       + r.patientBirthDate.size();
    return qint64(sizeof(StudyResult)) + chars * qint64(sizeof(QChar));
}

qint64 recordBytes(const SeriesResult& r)
{
    const qint64 chars = r.seriesInstanceUid.size() + r.seriesNumber.size() + r.modality.size()
                       + r.seriesDescription.size() + r.numberOfInstances.size() + r.bodyPartExamined.size();
    return qint64(sizeof(SeriesResult)) + chars * qint64(sizeof(QChar));
}

// How a paged search ended: every page read; cut short by one of its limits, with what was found
// kept and the reason in *error; or failed, with nothing kept.
enum class Paged { Complete, Cut, Failed };


// One QIDO-RS search, asked for page by page (limit/offset) until a page comes back short and the
// server does not say that more remain. Each page is parsed as it comes and only its records are
// kept. A search is bounded in the bytes it keeps, the requests it makes and its time, so that a
// server that never stops answering (or answers a byte at a time) cannot hold the caller; what
// goes past maxResults is refused rather than kept.
// tooMuch says why a search was cut: %1 the limit, %2 how many records were kept.
template <typename Record, typename Parse, typename Uid>
Paged searchPaged(WebTransport& transport, const ServerEntry& server, const QString& relative, const QueryItems& query,
                  int maxResults, const QString& tooMany, const QString& tooMuch, QList<Record>* out, QString* error,
                  Parse parse, Uid uidOf, int* lastStatus = nullptr)
{
    const WebClientKnobs knobs = webClientKnobs();
    const int pageSize = std::max(1, knobs.qidoPageSize);
    const QString late = QStringLiteral("поиск не закончился за %1 с").arg(knobs.searchSeconds);
    transport.setDeadline(qint64(knobs.searchSeconds) * 1000, late);
    struct DeadlineScope {
        WebTransport& t;
        ~DeadlineScope() { t.clearDeadline(); }
    } deadlineScope{transport};
    qint64 kept = 0;
    QSet<QString> seen;
    for (int offset = 0, pages = 0;; ++pages) {
        if (pages >= knobs.maxSearchPages) {
            setWebError(error, tooMuch.arg(QStringLiteral("больше %1 запросов к серверу").arg(knobs.maxSearchPages)).arg(out->size()));
            return Paged::Cut;
        }
        QueryItems items = query;
        items << qMakePair(QStringLiteral("limit"), QString::number(pageSize));
        if (offset > 0)
            items << qMakePair(QStringLiteral("offset"), QString::number(offset));
        WebExchange page;
        page.url = transport.url(server.web.qidoPath, relative, encodeQuery(items));
        page.headers << qMakePair(QByteArray("Accept"), QByteArray("application/dicom+json"));
        page.maxCollectedBytes = knobs.qido.maxBytes;
        page.bodyComplete = [scanner = JsonEndScanner()](const char* data, qint64 size) mutable {
            return scanner.feed(data, size);
        };
        const bool answered = transport.run(page);
        if (lastStatus)
            *lastStatus = page.status;
        if (!answered) {
            if (transport.deadlinePassed() && !transport.cancelled()) {
                setWebError(error, tooMuch.arg(late).arg(out->size()));
                return Paged::Cut;
            }
            setWebError(error, page.error);
            return Paged::Failed;
        }
        if (page.status == 204)
            return Paged::Complete;
        QList<Record> records;
        QString why;
        const bool parsed = parse(page.collected, &records, &why, knobs.qido);
        page.collected = QByteArray(); // only the records stay
        if (!parsed) {
            setWebError(error, why);
            return Paged::Failed;
        }
        int fresh = 0;
        for (const Record& r : std::as_const(records)) {
            const QString uid = uidOf(r);
            if (uid.isEmpty() || seen.contains(uid))
                continue;
            if (out->size() >= maxResults) {
                setWebError(error, tooMany.arg(maxResults));
                out->clear();
                return Paged::Failed;
            }
            const qint64 bytes = recordBytes(r);
            if (kept + bytes > knobs.maxSearchBytes) {
                setWebError(error, tooMuch.arg(QStringLiteral("больше %1 МБ ответов")
                                                    .arg(double(knobs.maxSearchBytes) / (1 << 20), 0, 'g', 3))
                                       .arg(out->size()));
                return Paged::Cut;
            }
            kept += bytes;
            seen.insert(uid);
            out->append(r);
            ++fresh;
        }
        // A server that ignores offset would send its first page forever.
        const bool more = records.size() >= pageSize || page.warning.contains("299");
        if (!more || records.isEmpty() || fresh == 0)
            return Paged::Complete;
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

bool hasNonAscii(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80; });
}

// A "^" must travel escaped in a URL, and some archives compare the query's bytes without
// decoding escapes, so that a name with one never matches. It goes as "?" instead, and the name
// as typed is matched here on what comes back.
QString sentName(const QString& name)
{
    QString sent = name;
    sent.replace(QLatin1Char('^'), QLatin1Char('?'));
    return sent;
}

// The name as an archive that does not decode escapes can match it: every run of letters beyond
// ASCII, and every "^", becomes one "*".
QString widenedName(const QString& name)
{
    QString sent;
    for (const QChar c : name) {
        if (c.unicode() < 0x80 && c != QLatin1Char('^'))
            sent += c;
        else if (!sent.endsWith(QLatin1Char('*')))
            sent += QLatin1Char('*');
    }
    sent.replace(QRegularExpression(QStringLiteral("\\*+")), QStringLiteral("*"));
    return sent;
}

QList<StudyResult> filterByName(const QString& pattern, QList<StudyResult> results)
{
    results.erase(std::remove_if(results.begin(), results.end(),
                                 [&](const StudyResult& s) { return !nameMatches(pattern, s.patientName); }),
                  results.end());
    return results;
}

// Nodes found to need names widened, for the rest of the session.
QMutex literalNodesMutex;
QSet<QString> literalNodes;

QString nodeKey(const ServerEntry& server)
{
    return server.web.baseUrl.trimmed() + QLatin1Char('\n') + server.web.user;
}

bool isLiteralNode(const ServerEntry& server)
{
    const QMutexLocker lock(&literalNodesMutex);
    return literalNodes.contains(nodeKey(server));
}

void rememberLiteralNode(const ServerEntry& server)
{
    const QMutexLocker lock(&literalNodesMutex);
    literalNodes.insert(nodeKey(server));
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
    one.bodyComplete = [scanner = JsonEndScanner()](const char* data, qint64 size) mutable {
        return scanner.feed(data, size);
    };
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
    QueryItems common;
    if (!filter.patientId.isEmpty())
        common << qMakePair(QStringLiteral("PatientID"), filter.patientId);
    if (!filter.patientBirthDate.isEmpty())
        common << qMakePair(QStringLiteral("PatientBirthDate"), filter.patientBirthDate);
    // Several modalities, a backslash list as for a C-FIND, are a comma list in a QIDO-RS query.
    const QStringList modalities = filter.modalities.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QStringList trimmed;
    for (const QString& m : modalities)
        trimmed << m.trimmed();
    if (!trimmed.isEmpty())
        common << qMakePair(QStringLiteral("ModalitiesInStudy"), trimmed.join(QLatin1Char(',')));
    const QString dates = dateRange(filter);
    if (!dates.isEmpty())
        common << qMakePair(QStringLiteral("StudyDate"), dates);
    common << qMakePair(QStringLiteral("includefield"), QString::fromLatin1(kStudyFields));

    const bool anyName = filter.patientName.isEmpty() || filter.patientName == QLatin1String("*");
    const bool nonAscii = !anyName && hasNonAscii(filter.patientName);
    bool widened = nonAscii && isLiteralNode(server);
    QList<StudyResult> results;
    int lastStatus = 0;
    const int maxStudies = webClientKnobs().maxStudies;
    const QString tooMany = QStringLiteral("найдено больше %1 исследований — уточните условия поиска");
    auto search = [&](bool widen) {
        QueryItems query;
        const QString sent = widen ? widenedName(filter.patientName) : sentName(filter.patientName);
        if (!anyName && sent != QLatin1String("*"))
            query << qMakePair(QStringLiteral("PatientName"), sent);
        query << common;
        results.clear();
        why.clear();
        // A widened name's answers are matched here first: the count that matters is after that.
        return searchPaged(transport, server, QStringLiteral("/studies"), query,
                           widen ? std::numeric_limits<int>::max() : maxStudies, tooMany,
                           QStringLiteral("найдено слишком много — уточните условия поиска (%1; просмотрено %2 исследований)"),
                           &results, &why,
                           parseQidoStudies, [](const StudyResult& s) { return s.studyInstanceUid; }, &lastStatus);
    };
    Paged paged = search(widened);
    // A server that compares the query's bytes without decoding escapes finds no name with letters
    // beyond ASCII (and may refuse them unescaped): it is asked again with those letters widened
    // to wildcards, and the name is matched here. A node where that found what the escaped name
    // did not is asked so from then on.
    if (nonAscii && !widened && !transport.cancelled()
        && ((paged == Paged::Complete && results.isEmpty()) || (paged == Paged::Failed && lastStatus == 400))) {
        widened = true;
        paged = search(true);
        if (paged != Paged::Failed && !filterByName(filter.patientName, results).isEmpty())
            rememberLiteralNode(server);
    }
    if (paged == Paged::Failed) {
        setWebError(error, transport.cancelled() ? QString::fromUtf8(kSearchCancelled) : webFailure(op, server, why));
        return {};
    }
    if (paged == Paged::Cut)
        setWebError(error, webFailure(op, server, why));
    if (widened || filter.patientName.contains(QLatin1Char('^')))
        results = filterByName(filter.patientName, results);
    if (results.size() > maxStudies) {
        setWebError(error, webFailure(op, server, tooMany.arg(maxStudies)));
        return {};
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
                            QList<SeriesResult>* out, QString* error, int* lastStatus, bool* cut)
{
    out->clear();
    const QueryItems query{{QStringLiteral("includefield"), QString::fromLatin1(kSeriesFields)}};
    // A list cut short would retrieve part of the study: any limit fails it.
    const Paged paged = searchPaged(transport, server, QStringLiteral("/studies/%1/series").arg(studyInstanceUid), query,
                    webClientKnobs().maxSeries, QStringLiteral("в исследовании больше %1 серий"),
                    QStringLiteral("сервер перечисляет серии без конца (%1; получено %2)"), out, error,
                    parseQidoSeries, [](const SeriesResult& s) { return s.seriesInstanceUid; }, lastStatus);
    if (cut)
        *cut = paged == Paged::Cut;
    if (paged != Paged::Complete) {
        out->clear();
        return false;
    }
    std::sort(out->begin(), out->end(), [](const SeriesResult& a, const SeriesResult& b) {
        return a.seriesNumber.trimmed().toInt() < b.seriesNumber.trimmed().toInt();
    });
    return true;
}

} // namespace pacs
