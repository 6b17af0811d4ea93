#pragma once
// The rule for a file whose SOP instance the archive already holds: a copy that cannot be read
// never displaces a readable one, an identical copy changes nothing, and of two differing readable
// copies the newest to arrive wins.

#include "dicom/DicomFileSummary.h"

#include <QString>

namespace db::copies {

enum class Verdict {
    Add,     // nothing stored yet
    Refresh, // the stored row's own file again: its rows are rewritten from it
    Keep,    // an identical copy elsewhere: the stored row stays as it is
    Replace, // the offered copy takes the stored one's place
    Refuse,  // the offered copy is not taken
};

struct Decision {
    Verdict verdict = Verdict::Add;
    QString reason; // for Refuse
};

// storedPath: the file of the archive's row for the same SOP instance, empty when there is none.
Decision decide(const dicom::DicomFileSummary& offered, const QString& storedPath);

// True when both files exist and hold the same data set byte for byte; their file meta groups
// (written by whichever program stored each copy) may differ.
bool sameContent(const QString& a, const QString& b);

} // namespace db::copies
