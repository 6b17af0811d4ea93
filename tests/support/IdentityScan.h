#pragma once
// A patient's identifiers in every form a de-identified copy could still carry them, and a scan of
// output bytes and names for any of them. The encodings come from iconv, not from the program.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace identityscan {

struct Identity {
    QString family = QStringLiteral("Захаров");
    QString given = QStringLiteral("Илья");
    QString patronymic = QStringLiteral("Петрович");
    QStringList latin{QStringLiteral("Zakharov"), QStringLiteral("Ilya"), QStringLiteral("Petrovich")};
    QString id = QStringLiteral("PIDX778812");
    QString accession = QStringLiteral("ACCQ55123");
    QString phone = QStringLiteral("+7 (912) 345-67-89");
    QString phoneDigits = QStringLiteral("9123456789");

    QString dicomName() const { return family + QLatin1Char('^') + given + QLatin1Char('^') + patronymic; }
};

struct Needle {
    QString label; // "Захаров in cp1251 (upper case)"
    QByteArray bytes;
    bool asciiCaseBlind = false;
};

// A study of three series whose identifiers sit in many places: file-level UTF-8 (declared), then
// two series without Specific Character Set whose texts are in Windows-1251 and KOI8-R, with other
// encodings mixed in; descriptions, comments, URL attributes, a phone written otherwise than its
// field, Latin spellings inside code meanings. The two legacy series share their description.
// Files per series; two 16 × 16 slices each.
QList<QStringList> writeExposedStudy(const QString& dir, const Identity& identity = {});

// text in charset ("UTF-8", "CP1251", "KOI8-R", "UTF-16BE") through iconv; empty on failure.
QByteArray encode(const QString& text, const char* charset);

// Every identifier as written, in upper and in lower case, in UTF-8, cp1251, KOI8-R and UTF-16BE;
// the Latin spellings case-blind; the phone as written and as bare digits.
QList<Needle> needles(const Identity& identity);

// The labels of the needles found in bytes.
QStringList findIn(const QByteArray& bytes, const QList<Needle>& needles);

// Every file and folder below root: "<relative path>: <label>" for each needle found in its name
// (UTF-8) or, for files, in its bytes. listed receives the number of files read.
QStringList scanTree(const QString& root, const QList<Needle>& needles, int* listed = nullptr);

} // namespace identityscan
