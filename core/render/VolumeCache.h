#pragma once

#include "db/InstanceRow.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

namespace render {

// The process-wide store of recently built volumes, keyed by a digest of the series' files. The
// only way the system builds fusion and MPR volumes from a series; every caller gets its own copy.
class VolumeCache {
public:
    struct Entry {
        QByteArray key;
        std::variant<MprVolume, FusionVolume> volume;
        QString message;
        qint64 bytes = 0;
        qint64 lastAccessMs = 0;
    };

    static FusionVolume getOrBuildFusionVolume(const QList<db::InstanceRow>& series, QString* error);
    static MprVolume getOrBuildMprVolume(const QList<MprSliceInput>& slices, QString* error,
                                         SourceOrientation orientation = SourceOrientation::Axial);

    // SHA-1 over the file list and the size, times and inode of every file in it.
    static QByteArray fusionKey(const QList<db::InstanceRow>& series);
    static QByteArray mprKey(const QList<MprSliceInput>& slices, SourceOrientation orientation);

    // A fifth of physical memory, 512 MiB ... 3 GiB; computed once.
    static qint64 memoryBudget();
    // The rule behind it, for a given memory size (0 = unknown, taken as 8 GiB).
    static qint64 budgetForMemory(qint64 physicalBytes);

    // For tests: pin the budget (0 = computed), pin the clock in ms (negative = real clock),
    // and empty the store.
    static void setBudgetForTesting(qint64 bytes);
    static void setClockForTesting(qint64 ms);
    static void clearForTesting();
    static int entryCountForTesting();

private:
    static bool lookupFusionVolume(const QByteArray& key, FusionVolume* volume, QString* message);
    static bool lookupMprVolume(const QByteArray& key, MprVolume* volume, QString* message);
    static void insertFusionVolume(const QByteArray& key, const FusionVolume& volume, qint64 bytes,
                                   const QString& message);
    static void insert(Entry entry);
    static void evict(qint64 budget);
    static qint64 budget();
    static qint64 nowMs();
};

} // namespace render
