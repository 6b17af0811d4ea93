#pragma once

#include "db/InstanceRow.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <list>
#include <memory>
#include <variant>

namespace render {

// The volumes the cache keeps, with its test switches, belong to an owner: the application's
// context that main makes, or one a test makes. VolumeCache works on the newest owner alive, else
// on a store of the process's own. A volume handed out stays valid after its owner ends.
class VolumeCacheStore {
public:
    VolumeCacheStore();
    ~VolumeCacheStore();
    VolumeCacheStore(const VolumeCacheStore&) = delete;
    VolumeCacheStore& operator=(const VolumeCacheStore&) = delete;

    struct Data; // defined with the cache

private:
    std::shared_ptr<Data> m_data;
};

// The store of recently built volumes, keyed by a digest of the series' files. The
// only way the system builds fusion and MPR volumes from a series. The store and its readers share
// one immutable volume (a series can take half a gigabyte); callers that change voxels
// take the by-value calls and get a copy of their own.
//
// The store knows which of its volumes a reader (a window) still holds. Over its budget it lets
// go of the least recently used volumes nobody holds; one that a window holds costs no memory of
// the store's own and stays, so that another window of the series shares it. When the last
// holder lets go, the store is trimmed at once: an unheld volume leaves when the store is above
// its budget or the machine is short of memory (less available than the budget).
class VolumeCache {
public:
    struct Entry {
        QByteArray key;
        std::variant<std::shared_ptr<const MprVolume>, std::shared_ptr<const FusionVolume>> volume;
        QString message;
        qint64 bytes = 0;
        qint64 lastAccessMs = 0;
        // What readers were given: expired when no reader holds the volume any more.
        std::weak_ptr<const void> handedOut;
    };

    static FusionVolume getOrBuildFusionVolume(const QList<db::InstanceRow>& series, QString* error);
    static MprVolume getOrBuildMprVolume(const QList<MprSliceInput>& slices, QString* error,
                                         SourceOrientation orientation = SourceOrientation::Axial);

    // The same without a copy: the stored volume itself, read-only, never null (an empty volume
    // on failure). It stays valid for its holders after the store lets go of it.
    static std::shared_ptr<const FusionVolume> getOrBuildSharedFusionVolume(const QList<db::InstanceRow>& series,
                                                                            QString* error);
    static std::shared_ptr<const MprVolume> getOrBuildSharedMprVolume(
        const QList<MprSliceInput>& slices, QString* error, SourceOrientation orientation = SourceOrientation::Axial);

    // SHA-1 over the file list and the size, times and inode of every file in it.
    static QByteArray fusionKey(const QList<db::InstanceRow>& series);
    static QByteArray mprKey(const QList<MprSliceInput>& slices, SourceOrientation orientation);

    // A fifth of physical memory, 512 MiB ... 3 GiB; computed once.
    static qint64 memoryBudget();
    // The rule behind it, for a given memory size (0 = unknown, taken as 8 GiB).
    static qint64 budgetForMemory(qint64 physicalBytes);

    // For tests, on the current store: pin the budget (0 = computed), pin the clock in ms
    // (negative = real clock), and empty the store.
    static void setBudgetForTesting(qint64 bytes);
    static void setClockForTesting(qint64 ms);
    static void clearForTesting();
    static int entryCountForTesting();
    // Bytes of the volumes the store keeps (held by readers or not).
    static qint64 storedBytesForTesting();

    // Lets go of the unheld volumes the budget or the machine's memory no longer allow. Runs by
    // itself when the last reader of a stored volume lets go of it.
    static void releaseUnused();

private:
    using Store = VolumeCacheStore::Data;
    friend struct VolumeCacheLeaseEnd;

    static bool lookupFusionVolume(const QByteArray& key, std::shared_ptr<const FusionVolume>* volume,
                                   QString* message);
    static bool lookupMprVolume(const QByteArray& key, std::shared_ptr<const MprVolume>* volume, QString* message);
    static std::shared_ptr<const FusionVolume> insertFusionVolume(const QByteArray& key,
                                                                  const std::shared_ptr<const FusionVolume>& volume,
                                                                  qint64 bytes, const QString& message);
    // Stores the volume and returns what its reader holds (null when it was not stored).
    static std::shared_ptr<const void> insert(Entry entry);
    // Moves what leaves the store into dropped, so that the caller frees it after the mutex.
    static void evict(Store& store, qint64 budget, std::list<Entry>* dropped);
    // The shared volume of a stored entry, handed out so that its store sees when the last reader
    // lets go of it. Under the mutex.
    static std::shared_ptr<const void> handOut(const std::shared_ptr<Store>& store, Entry& entry);
    static void releaseUnused(Store& store);
    // forCopy: the caller takes a copy of its own and holds nothing.
    static std::shared_ptr<const MprVolume> sharedMprVolume(const QList<MprSliceInput>& slices, QString* error,
                                                            SourceOrientation orientation, bool forCopy);
    static qint64 budget(const Store& store);
    static qint64 nowMs(const Store& store);
};

} // namespace render
