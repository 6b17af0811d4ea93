// The archive's study search: the statement narrows the rows in SQL, with every value bound, and
// the rows it finds are then checked exactly.
#include "db/Database.h"
#include "db/StudyColumns.h"

#include <algorithm>

#include <QPair>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

namespace db {

namespace {

bool hasWildcard(const QString& text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

// A LIKE pattern (escape character '\') that every value matching the DICOM pattern matches.
// LIKE ignores case for ASCII letters only, so any other letter becomes "_": the rows found are
// then checked exactly.
QString likePattern(const QString& dicomPattern)
{
    QString like;
    like.reserve(dicomPattern.size() + 8);
    for (const QChar c : dicomPattern) {
        if (c == QLatin1Char('*'))
            like += QLatin1Char('%');
        else if (c == QLatin1Char('?'))
            like += QLatin1Char('_');
        else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            like += QLatin1Char('\\') + QString(c);
        else if (c.isLowSurrogate())
            continue; // a pair is one character to LIKE, already stood for by its high half
        else if (c.unicode() >= 0x80)
            like += QLatin1Char('_');
        else
            like += c;
    }
    return like;
}

// The literal start of a DICOM pattern up to its first wildcard or non-ASCII character: every
// matching value starts with it, ignoring the case of ASCII letters (as NOCASE compares).
QString asciiPrefix(const QString& dicomPattern)
{
    QString prefix;
    for (const QChar c : dicomPattern) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c.unicode() >= 0x80)
            break;
        prefix += c;
    }
    return prefix;
}

// The exact match: the whole value against the DICOM pattern, ignoring case.
bool wildcardMatches(QStringView value, QStringView pattern)
{
    qsizetype v = 0, p = 0, starP = -1, starV = 0;
    while (v < value.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starV = v;
        } else if (p < pattern.size()
                   && (pattern[p] == QLatin1Char('?')
                       || pattern[p].toCaseFolded() == value[v].toCaseFolded())) {
            ++p;
            ++v;
        } else if (starP >= 0) {
            p = starP + 1;
            v = ++starV;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

bool textMatches(const QString& value, const QString& query)
{
    if (query.isEmpty() || query == QLatin1String("*"))
        return true;
    if (!hasWildcard(query))
        return value.compare(query, Qt::CaseInsensitive) == 0;
    return wildcardMatches(value, query);
}

bool dateMatches(const QString& date, const QString& query)
{
    if (query.isEmpty())
        return true;
    const int dash = query.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return date == query;
    const QString low = query.left(dash);
    const QString high = query.mid(dash + 1);
    return !date.isEmpty() && (low.isEmpty() || date >= low) && (high.isEmpty() || date <= high);
}

bool modalitiesMatch(const QString& own, const QStringList& wanted)
{
    if (wanted.isEmpty())
        return true;
    const QStringList mine = own.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& w : wanted) {
        if (mine.contains(w.trimmed(), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QList<StudyRow> Database::findStudies(const StudyQuery& query) const
{
    // A long list of study UIDs is asked for in chunks: one statement with tens of thousands of
    // bound values costs far more than linear time to prepare, and passes SQLite's limit on them.
    constexpr int kUidsPerStatement = 500;
    QStringList wanted;
    for (const QString& uid : query.studyInstanceUids) {
        if (!uid.isEmpty())
            wanted << uid;
    }
    if (wanted.size() > kUidsPerStatement) {
        wanted.removeDuplicates();
        QList<StudyRow> rows;
        for (int from = 0; from < wanted.size(); from += kUidsPerStatement) {
            StudyQuery chunk = query;
            chunk.studyInstanceUids = wanted.mid(from, kUidsPerStatement);
            rows += findStudies(chunk);
        }
        std::stable_sort(rows.begin(), rows.end(), [](const StudyRow& a, const StudyRow& b) {
            return a.studyDate != b.studyDate ? a.studyDate < b.studyDate : a.studyTime < b.studyTime;
        });
        return rows;
    }

    // The statement is put together from fixed fragments only; every value from the query is a
    // bound parameter.
    QStringList where;
    QList<QPair<QString, QVariant>> binds;
    auto bind = [&binds](const QString& value) {
        const QString name = QStringLiteral(":v%1").arg(binds.size());
        binds.append({name, value});
        return name;
    };
    auto text = [&](const char* column, const QString& value) {
        if (value.isEmpty() || value == QLatin1String("*"))
            return;
        where << QStringLiteral("%1 LIKE %2 ESCAPE '\\'").arg(QLatin1String(column), bind(likePattern(value)));
    };
    text("COALESCE(p.patient_name, '')", query.patientName);
    // "SMITH*" also as a range of the name index, so that the search walks the few patients whose
    // names start so instead of every study. The upper end is the prefix followed by the last
    // code point, which sorts after anything a name holds.
    if (const QString prefix = asciiPrefix(query.patientName); !prefix.isEmpty()) {
        const QString low = bind(prefix);
        const QString high = bind(prefix + QString::fromUcs4(U"\U0010FFFF"));
        where << QStringLiteral("p.patient_name >= %1 COLLATE NOCASE AND p.patient_name < %2 COLLATE NOCASE")
                     .arg(low, high);
    }
    text("COALESCE(st.patient_id, '')", query.patientId);
    text("COALESCE(st.accession_number, '')", query.accessionNumber);
    text("COALESCE(st.study_description, '')", query.studyDescription);
    if (!query.studyDate.isEmpty()) {
        const int dash = query.studyDate.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            where << QStringLiteral("st.study_date = %1").arg(bind(query.studyDate));
        } else {
            where << QStringLiteral("st.study_date != ''");
            const QString low = query.studyDate.left(dash);
            const QString high = query.studyDate.mid(dash + 1);
            if (!low.isEmpty())
                where << QStringLiteral("st.study_date >= %1").arg(bind(low));
            if (!high.isEmpty())
                where << QStringLiteral("st.study_date <= %1").arg(bind(high));
        }
    }
    QStringList uids;
    for (const QString& uid : query.studyInstanceUids) {
        if (!uid.isEmpty())
            uids << bind(uid);
    }
    if (!uids.isEmpty())
        where << QStringLiteral("st.study_instance_uid IN (%1)").arg(uids.join(QLatin1Char(',')));
    QStringList modalities;
    for (const QString& modality : query.modalities) {
        if (!modality.trimmed().isEmpty())
            modalities << bind(modality.trimmed().toUpper());
    }
    if (!modalities.isEmpty())
        where << QStringLiteral("EXISTS (SELECT 1 FROM series sm WHERE sm.study_instance_uid = st.study_instance_uid "
                                "AND UPPER(sm.modality) IN (%1))")
                     .arg(modalities.join(QLatin1Char(',')));

    QSqlQuery q(database);
    q.setForwardOnly(true);
    const QString sql = QLatin1String(kStudyColumns)
                        + (where.isEmpty() ? QString() : QStringLiteral("WHERE ") + where.join(QStringLiteral(" AND ")))
                        // "+" keeps a narrow search on a scan of the studies with its few matches
                        // sorted, rather than a walk of the date index looking every study up.
                        + QStringLiteral(" ORDER BY +st.study_date ASC, st.study_time ASC;");
    if (!q.prepare(sql))
        return {};
    for (const auto& [name, value] : std::as_const(binds))
        q.bindValue(name, value);
    if (!q.exec())
        return {};
    QList<StudyRow> rows = readStudies(q);
    const QSet<QString> uidSet(query.studyInstanceUids.cbegin(), query.studyInstanceUids.cend());
    // The exact check of what the statement may have let through (case of non-ASCII letters,
    // patients without an ID, modalities that differ only in case).
    QList<StudyRow> matching;
    matching.reserve(rows.size());
    for (StudyRow& r : rows) {
        if (textMatches(r.patientName, query.patientName) && textMatches(r.patientId, query.patientId)
            && textMatches(r.accessionNumber, query.accessionNumber)
            && textMatches(r.studyDescription, query.studyDescription) && dateMatches(r.studyDate, query.studyDate)
            && (uidSet.isEmpty() || uidSet.contains(r.studyInstanceUid))
            && modalitiesMatch(r.modalities, query.modalities))
            matching.append(std::move(r));
    }
    return matching;
}

} // namespace db
