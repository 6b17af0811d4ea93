#pragma once

#include <QString>
#include <QStringList>

namespace db {

// What the archive made of the files offered to it, for the import's summary and for the clean-up
// of copies that no row refers to any longer.
struct ImportReport {
    int added = 0;         // instances new to the archive
    int alreadyStored = 0; // the same instance, byte for byte or from the same file
    int replaced = 0;      // a differing readable copy took the stored one's place
    QStringList refused;   // "file: reason", one per file the archive would not take
    // Files no row refers to after the commit: stored copies that were replaced and offered copies
    // that were not taken. Only the caller knows which of them are its own to delete.
    QStringList unusedFiles;

    int stored() const { return added + alreadyStored + replaced; }
    void merge(const ImportReport& other)
    {
        added += other.added;
        alreadyStored += other.alreadyStored;
        replaced += other.replaced;
        refused += other.refused;
        unusedFiles += other.unusedFiles;
    }
};

} // namespace db
