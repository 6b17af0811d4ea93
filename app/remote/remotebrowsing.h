#pragma once
// The remote browser's rules as pure functions: how a host's date is shown, which rows a filter
// keeps, and how a pasted connection code is read and checked.

#include <QDate>
#include <QPair>
#include <QString>
#include <QStringList>

namespace remotebrowsing {

// "20240131" as "2024-01-31"; any other value as it came.
QString displayDate(const QString& studyDate);

// Bounds of the archive tab's periods (0 any, 1 today, 2 yesterday, 3 last 10 days, 4 last month,
// 5 exact date, 6 range); invalid dates for "any".
QPair<QDate, QDate> periodBounds(int period, const QDate& today, const QDate& first, const QDate& second);

struct Row {
    QString patientName;
    QString patientId;
    QString shownDate; // as displayDate gives it
    QString modalities;
};

bool rowPasses(const Row& row, const QString& text, const QStringList& modalities, const QPair<QDate, QDate>& bounds);

// The PACS tab's period list, whose last two items stand the other way round (5 range, 6 exact
// date): dateFrom and dateTo as "yyyyMMdd", empty for "any date".
QPair<QString, QString> pacsDateRange(int period, const QDate& today, const QDate& from, const QDate& to);

// A typed patient name as the host's query gets it: a plain text is searched as a substring,
// a text with its own wildcards is sent as it is.
QString pacsNamePattern(const QString& typed);

// "%1 / %2" of a PACS result's series and instance counts, "?" for an unknown one.
QString pacsCountsText(const QString& series, const QString& instances);

// A study UID from a host that may name a folder: DICOM UID syntax, nothing else.
bool isSafeStudyUid(const QString& uid);

// The lines of a connection code as the hosting window copies them.
struct ConnectionCode {
    QString host;
    int port = 0;
    QString token;
    QString fingerprint;
    QString accessKey;
    QString hostId;
};
// Reads "Адрес: …", "Порт: …", "Токен: …", "Отпечаток сертификата: …", "Ключ доступа: …" and
// "ID узла: …" lines in any order, other lines ignored; false when there is no address line.
bool parseConnectionCode(const QString& text, ConnectionCode* code);

// Why an access key cannot be used (none: a code from before end-to-end keys; not 43 base64url
// characters: damaged), or empty when it can.
QString accessKeyProblem(const QString& accessKey);

} // namespace remotebrowsing
