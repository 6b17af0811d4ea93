#include "pacs/internal/QidoJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace pacs::internal {

namespace {

// The deepest nesting of arrays and objects outside strings, counted without building anything;
// stops counting as soon as limit is passed.
int nestingDepth(const QByteArray& json, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth; // a stray closer is the parser's to refuse
        }
    }
    return deepest;
}

QString valueText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (v.isObject()) // a person name: its alphabetic group, as a C-FIND answer carries it
        return v.toObject().value(QLatin1String("Alphabetic")).toString();
    return {};
}

// No value a list shows is longer (a 64-character LO with its fellows, a person name's groups);
// a longer one is cut so that a hostile answer cannot make each kept record large.
constexpr qsizetype kMaxElementChars = 1024;

// The element's values joined by a backslash; empty when the element or its values are absent.
QString element(const QJsonObject& dataSet, const char* tag)
{
    const QJsonArray values = dataSet.value(QLatin1String(tag)).toObject().value(QLatin1String("Value")).toArray();
    QStringList texts;
    texts.reserve(values.size());
    qsizetype length = 0;
    for (const QJsonValue& v : values) {
        texts << valueText(v);
        length += texts.constLast().size() + 1;
        if (length > kMaxElementChars)
            break;
    }
    return texts.join(QLatin1Char('\\')).left(kMaxElementChars);
}

bool readDataSets(const QByteArray& json, const QidoLimits& limits, QList<QJsonObject>* out, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (json.size() > limits.maxBytes)
        return fail(QStringLiteral("ответ QIDO-RS больше предела в %1 МБ").arg(limits.maxBytes >> 20));
    if (json.trimmed().isEmpty())
        return true;
    // The JSON reader has a nesting limit of its own, but the answer is refused here first, with
    // a limit that suits data sets and a text of ours.
    if (nestingDepth(json, limits.maxDepth) > limits.maxDepth)
        return fail(QStringLiteral("ответ QIDO-RS вложен глубже %1 уровней").arg(limits.maxDepth));
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parsed);
    if (parsed.error != QJsonParseError::NoError)
        return fail(QStringLiteral("ответ QIDO-RS не JSON (ошибка в байте %1)").arg(parsed.offset));
    if (!doc.isArray())
        return fail(QStringLiteral("ответ QIDO-RS не массив результатов"));
    const QJsonArray array = doc.array();
    if (array.size() > limits.maxResults)
        return fail(QStringLiteral("в ответе QIDO-RS больше %1 результатов").arg(limits.maxResults));
    out->reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            return fail(QStringLiteral("результат %1 ответа QIDO-RS не объект").arg(i + 1));
        out->append(array.at(i).toObject());
    }
    return true;
}

template <typename Record, typename Fill>
bool parse(const QByteArray& json, QList<Record>* out, QString* error, const QidoLimits& limits, Fill fill)
{
    out->clear();
    QList<QJsonObject> dataSets;
    if (!readDataSets(json, limits, &dataSets, error))
        return false;
    out->reserve(dataSets.size());
    for (const QJsonObject& ds : std::as_const(dataSets))
        out->append(fill(ds));
    return true;
}

} // namespace

bool JsonEndScanner::feed(const char* data, qint64 size)
{
    for (qint64 i = 0; i < size && !m_closed; ++i) {
        const char c = data[i];
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
        } else if (c == '"') {
            m_inString = true;
        } else if (c == '[' || c == '{') {
            ++m_depth;
        } else if (c == ']' || c == '}') {
            // A stray closer ends it too: the parser refuses the text.
            m_closed = --m_depth <= 0;
        }
    }
    return m_closed;
}

bool parseQidoStudies(const QByteArray& json, QList<StudyResult>* out, QString* error, const QidoLimits& limits)
{
    return parse(json, out, error, limits, [](const QJsonObject& ds) {
        StudyResult r;
        r.patientName = element(ds, "00100010");
        r.patientId = element(ds, "00100020");
        r.patientBirthDate = element(ds, "00100030");
        r.studyDate = element(ds, "00080020");
        r.studyTime = element(ds, "00080030");
        r.studyDescription = element(ds, "00081030");
        r.modalitiesInStudy = element(ds, "00080061");
        r.studyInstanceUid = element(ds, "0020000D");
        r.accessionNumber = element(ds, "00080050");
        r.numberOfSeries = element(ds, "00201206");
        r.numberOfInstances = element(ds, "00201208");
        return r;
    });
}

bool parseQidoSeries(const QByteArray& json, QList<SeriesResult>* out, QString* error, const QidoLimits& limits)
{
    return parse(json, out, error, limits, [](const QJsonObject& ds) {
        SeriesResult r;
        r.seriesInstanceUid = element(ds, "0020000E");
        r.seriesNumber = element(ds, "00200011");
        r.modality = element(ds, "00080060");
        r.seriesDescription = element(ds, "0008103E");
        r.numberOfInstances = element(ds, "00201209");
        r.bodyPartExamined = element(ds, "00180015");
        return r;
    });
}

bool parseQidoInstances(const QByteArray& json, QList<InstanceListing>* out, QString* error, const QidoLimits& limits)
{
    return parse(json, out, error, limits, [](const QJsonObject& ds) {
        InstanceListing r;
        r.seriesUid = element(ds, "0020000E");
        r.sopInstanceUid = element(ds, "00080018");
        r.sopClassUid = element(ds, "00080016");
        const QString syntaxes = element(ds, "00083002");
        if (!syntaxes.isEmpty())
            r.syntaxes = syntaxes.split(QLatin1Char('\\'));
        return r;
    });
}

} // namespace pacs::internal
