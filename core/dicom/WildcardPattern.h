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
    bool matches(const QString& foldedValue) const { return specificity(foldedValue) >= 0; }
    // How much the best matching alternative pins down: its count of literal characters (0 for
    // "*"); -1 when no alternative matches. Lets a narrower rule win over a broader one.
    int specificity(const QString& foldedValue) const;

    bool operator==(const WildcardPattern& other) const { return texts == other.texts; }

private:
    struct Alternative {
        QString folded;
        bool literal = true; // no "*" or "?": plain comparison
        int literalCount = 0;
    };
    QStringList texts;
    std::vector<Alternative> compiled; // most specific first, so the first match is the best one
};

} // namespace dicom::hanging
