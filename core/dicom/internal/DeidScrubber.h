#pragma once
// The patient's identifiers as found in one data set, and texts cleaned of them. A file that
// declares no character set (or one the toolkit could not convert) may hold its texts in any of
// the encodings Russian systems write: every identifier is looked for in each plausible decoding
// of a text (UTF-8, Windows-1251, KOI8-R, Latin-1), in Latin transliteration, and phone numbers
// by their digits whatever the punctuation; what matches is cut out of the bytes themselves, so
// the copy keeps the text's own encoding.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace dicom::deid::internal {

class Scrubber {
public:
    // legacy: the values' character set is unknown (no Specific Character Set, or one the toolkit
    // could not convert); otherwise they are UTF-8.
    explicit Scrubber(bool legacy) : legacy(legacy) {}

    void addName(const QByteArray& raw);    // a person's name: each part of it
    void addValues(const QByteArray& raw);  // IDs, numbers, addresses: each whole value
    void addPhones(const QByteArray& raw);  // telephone numbers: their digits, and as values
    void addDate(const QByteArray& raw);    // a date of birth, in the usual written forms
    void finish();

    // raw without the identifiers; changed tells whether anything was cut.
    QByteArray clean(const QByteArray& raw, bool* changed) const;

    // The readings of raw that are tried: text and, per character, the byte range it came from.
    struct Reading {
        QString text;
        QList<int> start; // byte offset of each character, plus the end
    };
    static QList<Reading> readings(const QByteArray& raw, bool legacy);
    // The Latin spellings of a Cyrillic word under the common transliteration systems.
    static QStringList transliterations(const QString& word);

private:
    void add(const QString& token, int minimum);
    QStringList decodings(const QByteArray& raw) const;

    bool legacy = false;
    QStringList tokens;
    QStringList phoneDigits; // the significant digits of each phone number
};

} // namespace dicom::deid::internal
