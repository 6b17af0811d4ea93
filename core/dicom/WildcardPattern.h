#pragma once
// A case-insensitive wildcard pattern with several alternatives ("*CHEST*", "THORAX", "CT?"):
// "*" stands for any run of characters, "?" for one. Hanging protocols test hundreds of these
// against each study, so the alternatives are case-folded and sorted once, when the pattern is
// made, and a value is folded once by the caller (fold()) before it meets many patterns.

#include <QString>
#include <QStringList>

#include <vector>

namespace dicom::hanging {

class WildcardPattern {
public:
    WildcardPattern() = default;
    // Blank alternatives are dropped; a pattern without alternatives is "not set" and matches anything.
    explicit WildcardPattern(const QStringList& alternatives);

    bool isSet() const { return !compiled.empty(); }
    // The alternatives as given (trimmed), for writing back.
    const QStringList& alternatives() const { return texts; }

    // The form matches() expects of a value: trimmed and case-folded.
    static QString fold(const QString& value);
    // True when the folded value matches any alternative (always when not set).
    bool matches(const QString& foldedValue) const { return weight(foldedValue) >= 0; }
    // How much the best matching alternative pins down: its count of literal characters (0 for
    // "*"); -1 when no alternative matches. Lets a narrower rule win over a broader one.
    int weight(const QString& foldedValue) const;
    // The best weight over several folded values (0 when not set, -1 when none matches).
    int weight(const QStringList& foldedValues) const;

    bool operator==(const WildcardPattern& other) const { return texts == other.texts; }

private:
    // Most rules are a word, "WORD*", "*WORD" or "*WORD*": those are plain string tests.
    enum class Kind { Equal, Prefix, Suffix, Contains, General };
    struct Alternative {
        QString folded;
        Kind kind = Kind::Equal;
        QString word; // folded without its outer stars, for all kinds but General
        int literalCount = 0;
    };
    static bool matchOne(const Alternative& a, const QString& foldedValue);
    QStringList texts;
    std::vector<Alternative> compiled; // narrowest first, so the first match is the best one
};

} // namespace dicom::hanging
