#include "render/VolumeCache.h"
#include "dicom/MachineMemory.h"

#include "render/FusionRenderer.h"
#include "render/MprVolumeBuilder.h"
#include "render/OwnerStack.h"
#include "render/SystemMemory.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <type_traits>

#include <sys/stat.h>

namespace render {

namespace {

constexpr qint64 kIdleLimitMs = 20 * 60 * 1000;

} // namespace

struct VolumeCacheStore::Data {
    std::mutex mutex;
    std::list<VolumeCache::Entry> entries; // most recently used first
    qint64 totalBytes = 0;
    std::atomic<qint64> budgetOverride{0};
    std::atomic<qint64> clockOverride{-1};
};

namespace {

using Store = VolumeCacheStore::Data;

std::shared_ptr<Store> currentStore()
{
    return OwnerStack<Store>::current();
}

template <typename T>
void addRaw(QCryptographicHash& hash, const T& value)
{
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&value), sizeof(T)));
}

// Size, modification and change times (nanoseconds), device and inode of a file: enough to
// notice a rewritten file without reading it, also one replaced within the same millisecond or
// given back its old modification time (the change time cannot be set). One stat call per file;
// QFileInfo with its local-time conversion costs three times as much. A missing file stamps as
// size -1.
void addFileStamp(QCryptographicHash& hash, const QString& path)
{
    struct stat st {};
    qint64 stamp[5] = {-1, 0, 0, 0, 0};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        stamp[0] = qint64(st.st_size);
        stamp[1] = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
        stamp[2] = qint64(st.st_ctim.tv_sec) * 1000000000 + qint64(st.st_ctim.tv_nsec);
        stamp[3] = qint64(st.st_ino);
        stamp[4] = qint64(st.st_dev);
    }
    addRaw(hash, stamp);
}

// Every file of the series is stamped: a tag edit rewrites any one slice, not only the ends, and
// a volume built before it must not be served after it. Frames of one file share one stamp.
class FileStamps {
public:
    void add(QCryptographicHash& hash, const QString& path)
    {
        if (path == last)
            return;
        last = path;
        addFileStamp(hash, path);
    }

private:
    QString last;
};

void addText(QCryptographicHash& hash, const QString& text)
{
    hash.addData(text.toUtf8());
}

// The deleter of what readers are given: it keeps the stored volume alive for them, and when the
// last of them lets go, the store sees whether the volume may leave.
template <typename T>
struct Lease {
    std::shared_ptr<const T> owner;
    std::shared_ptr<Store> store;
    void operator()(const T*);
};

} // namespace

// Reaches the cache's private trim for the lease of a store.
struct VolumeCacheLeaseEnd {
    static void release(Store& store) { VolumeCache::releaseUnused(store); }
};

template <typename T>
void Lease<T>::operator()(const T*)
{
    owner.reset(); // frees the volume when the store let go of it meanwhile
    // Let go of the store too: the deleter lives on as long as the store's entry watches it, and
    // the store would then keep itself alive.
    const std::shared_ptr<Store> from = std::move(store);
    VolumeCacheLeaseEnd::release(*from);
}

VolumeCacheStore::VolumeCacheStore() : m_data(std::make_shared<Data>())
{
    OwnerStack<Data>::push(m_data);
}

VolumeCacheStore::~VolumeCacheStore()
{
    OwnerStack<Data>::remove(m_data);
}

qint64 VolumeCache::budgetForMemory(qint64 physicalBytes)
{
    const qint64 total = physicalBytes > 0 ? physicalBytes : qint64(8) << 30;
    return std::clamp(total / 5, qint64(1) << 29, qint64(3) << 30);
}

qint64 VolumeCache::memoryBudget()
{
    static const qint64 computed = budgetForMemory(dicom::MachineMemory::physicalBytes());
    return computed;
}

qint64 VolumeCache::budget(const Store& store)
{
    const qint64 forced = store.budgetOverride.load();
    return forced > 0 ? forced : memoryBudget();
}

qint64 VolumeCache::nowMs(const Store& store)
{
    const qint64 forced = store.clockOverride.load();
    if (forced >= 0)
        return forced;
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void VolumeCache::setBudgetForTesting(qint64 bytes)
{
    currentStore()->budgetOverride.store(std::max<qint64>(bytes, 0));
}

void VolumeCache::setClockForTesting(qint64 ms)
{
    currentStore()->clockOverride.store(ms < 0 ? -1 : ms);
}

void VolumeCache::clearForTesting()
{
    const std::shared_ptr<Store> held = currentStore();
    Store& s = *held;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.clear();
    s.totalBytes = 0;
}

int VolumeCache::entryCountForTesting()
{
    const std::shared_ptr<Store> held = currentStore();
    std::lock_guard<std::mutex> lock(held->mutex);
    return int(held->entries.size());
}

qint64 VolumeCache::storedBytesForTesting()
{
    const std::shared_ptr<Store> held = currentStore();
    std::lock_guard<std::mutex> lock(held->mutex);
    return held->totalBytes;
}

void VolumeCache::releaseUnused()
{
    releaseUnused(*currentStore());
}

void VolumeCache::releaseUnused(Store& store)
{
    std::list<Entry> dropped; // freed after the lock, see evict
    std::lock_guard<std::mutex> lock(store.mutex);
    evict(store, budget(store), &dropped);
}

std::shared_ptr<const void> VolumeCache::handOut(const std::shared_ptr<Store>& store, Entry& entry)
{
    if (std::shared_ptr<const void> held = entry.handedOut.lock())
        return held;
    std::shared_ptr<const void> lease = std::visit(
        [&store](const auto& owner) -> std::shared_ptr<const void> {
            using T = std::remove_const_t<typename std::decay_t<decltype(owner)>::element_type>;
            return std::shared_ptr<const T>(owner.get(), Lease<T>{owner, store});
        },
        entry.volume);
    entry.handedOut = lease;
    return lease;
}

QByteArray VolumeCache::fusionKey(const QList<db::InstanceRow>& series)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView("fusion", 6));
    FileStamps stamps;
    for (const db::InstanceRow& row : series) {
        addText(hash, row.filePath);
        addRaw(hash, qint32(row.frameIndex));
        stamps.add(hash, row.filePath);
    }
    return hash.result();
}

QByteArray VolumeCache::mprKey(const QList<MprSliceInput>& slices, SourceOrientation orientation)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArrayView("mpr", 3));
    addRaw(hash, qint32(orientation));
    FileStamps stamps;
    for (const MprSliceInput& s : slices) {
        addText(hash, s.filePath);
        addRaw(hash, qint32(s.frameIndex));
        addRaw(hash, s.instanceNumber);
        addRaw(hash, s.sliceLocation);
        addRaw(hash, s.pixelSpacingX);
        addRaw(hash, s.pixelSpacingY);
        addRaw(hash, s.sliceThickness);
        const char hasOrientation = s.orientation ? 1 : 0;
        addRaw(hash, hasOrientation);
        if (s.orientation)
            for (double d : *s.orientation)
                addRaw(hash, d);
        const char hasPosition = s.position ? 1 : 0;
        addRaw(hash, hasPosition);
        if (s.position)
            for (double d : *s.position)
                addRaw(hash, d);
        stamps.add(hash, s.filePath);
    }
    return hash.result();
}

void VolumeCache::evict(Store& s, qint64 limit, std::list<Entry>* dropped)
{
    // Caller holds the mutex. Freeing half a gigabyte takes tens of milliseconds: it happens in
    // the caller after the mutex is released, not while every other reader waits. A volume a
    // reader holds stays: dropping it would free nothing and build it twice for the next window.
    const qint64 now = nowMs(s);
    bool anyUnheld = false;
    for (auto it = s.entries.begin(); it != s.entries.end();) {
        const auto next = std::next(it);
        if (it->handedOut.expired()) {
            if (now - it->lastAccessMs > kIdleLimitMs) {
                s.totalBytes -= it->bytes;
                dropped->splice(dropped->end(), s.entries, it);
            } else {
                anyUnheld = true;
            }
        }
        it = next;
    }
    if (!anyUnheld)
        return;
    const qint64 available = dicom::MachineMemory::availableBytes();
    const bool shortOfMemory = available >= 0 && available < limit;
    // Least recently used first.
    for (auto it = s.entries.end(); it != s.entries.begin() && (shortOfMemory || s.totalBytes > limit);) {
        const auto current = std::prev(it);
        if (current->handedOut.expired()) {
            s.totalBytes -= current->bytes;
            dropped->splice(dropped->end(), s.entries, current);
        } else {
            it = current;
        }
    }
}

namespace {
template <typename T>
bool lookup(const std::shared_ptr<Store>& store, const QByteArray& key, std::shared_ptr<const T>* volume,
            QString* message, qint64 limit, qint64 now, void (*evict)(Store&, qint64, std::list<VolumeCache::Entry>*),
            std::shared_ptr<const void> (*handOut)(const std::shared_ptr<Store>&, VolumeCache::Entry&))
{
    std::list<VolumeCache::Entry> dropped; // freed after the lock, see evict
    std::shared_ptr<const void> found;     // given to the caller after the lock, see Lease
    {
        Store& s = *store;
        std::lock_guard<std::mutex> lock(s.mutex);
        evict(s, limit, &dropped);
        using Shared = std::shared_ptr<const T>;
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
            if (it->key != key || !std::holds_alternative<Shared>(it->volume))
                continue;
            found = handOut(store, *it);
            if (message)
                *message = it->message;
            it->lastAccessMs = now;
            s.entries.splice(s.entries.begin(), s.entries, it);
            break;
        }
    }
    if (volume && found)
        *volume = std::static_pointer_cast<const T>(found);
    return bool(found);
}
} // namespace

bool VolumeCache::lookupFusionVolume(const QByteArray& key, std::shared_ptr<const FusionVolume>* volume,
                                     QString* message)
{
    const std::shared_ptr<Store> store = currentStore();
    return lookup<FusionVolume>(store, key, volume, message, budget(*store), nowMs(*store), &VolumeCache::evict,
                                &VolumeCache::handOut);
}

bool VolumeCache::lookupMprVolume(const QByteArray& key, std::shared_ptr<const MprVolume>* volume, QString* message)
{
    const std::shared_ptr<Store> store = currentStore();
    return lookup<MprVolume>(store, key, volume, message, budget(*store), nowMs(*store), &VolumeCache::evict,
                             &VolumeCache::handOut);
}

std::shared_ptr<const void> VolumeCache::insert(Entry entry)
{
    const std::shared_ptr<Store> store = currentStore();
    Store& s = *store;
    const qint64 limit = budget(s);
    // Any size is stored, even one above the whole budget: while a window holds it, it costs the
    // store nothing of its own and another window of the series shares it; it leaves when the
    // last holder lets go and the store is over its budget.
    if (entry.bytes <= 0)
        return nullptr;
    std::list<Entry> dropped; // freed after the lock, see evict
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.entries.begin(); it != s.entries.end();) {
        const auto next = std::next(it);
        if (it->key == entry.key) {
            s.totalBytes -= it->bytes;
            dropped.splice(dropped.end(), s.entries, it);
        }
        it = next;
    }
    entry.lastAccessMs = nowMs(s);
    s.totalBytes += entry.bytes;
    s.entries.push_front(std::move(entry));
    // Held from the start, so that making room does not take the volume just built.
    std::shared_ptr<const void> lease = handOut(store, s.entries.front());
    evict(s, limit, &dropped);
    return lease;
}

std::shared_ptr<const FusionVolume> VolumeCache::insertFusionVolume(const QByteArray& key,
                                                                   const std::shared_ptr<const FusionVolume>& volume,
                                                                   qint64 bytes, const QString& message)
{
    Entry e;
    e.key = key;
    e.volume = volume; // shared, not copied: the store costs no memory of its own
    e.message = message;
    e.bytes = bytes;
    return std::static_pointer_cast<const FusionVolume>(insert(std::move(e)));
}

std::shared_ptr<const FusionVolume> VolumeCache::getOrBuildSharedFusionVolume(const QList<db::InstanceRow>& series,
                                                                             QString* error)
{
    const QByteArray key = fusionKey(series);
    std::shared_ptr<const FusionVolume> result;
    QString message;
    if (lookupFusionVolume(key, &result, &message) && result) {
        if (error)
            *error = message;
        return result;
    }
    QString text;
    result = std::make_shared<FusionVolume>(FusionRenderer::buildVolume(series, &text));
    if (error)
        *error = text;
    if (result->isValid()) {
        if (auto stored = insertFusionVolume(key, result, qint64(result->voxels.size()) * qint64(sizeof(float)), text))
            return stored; // what the store sees its readers hold
    }
    return result;
}

namespace {
// The caller's own copy of a shared volume. One nobody else holds (a fresh build the store did not
// keep) is moved out instead: the shared calls create their volumes non-const, so this is sound.
template <typename T>
T ownCopy(std::shared_ptr<const T> shared)
{
    if (shared.use_count() == 1 && !std::get_deleter<Lease<T>>(shared))
        return std::move(const_cast<T&>(*shared));
    return *shared;
}
} // namespace

FusionVolume VolumeCache::getOrBuildFusionVolume(const QList<db::InstanceRow>& series, QString* error)
{
    return ownCopy(getOrBuildSharedFusionVolume(series, error));
}

std::shared_ptr<const MprVolume> VolumeCache::getOrBuildSharedMprVolume(const QList<MprSliceInput>& slices,
                                                                       QString* error, SourceOrientation orientation)
{
    return sharedMprVolume(slices, error, orientation, false);
}

std::shared_ptr<const MprVolume> VolumeCache::sharedMprVolume(const QList<MprSliceInput>& slices, QString* error,
                                                             SourceOrientation orientation, bool forCopy)
{
    const QByteArray key = mprKey(slices, orientation);
    std::shared_ptr<const MprVolume> result;
    QString message;
    if (lookupMprVolume(key, &result, &message) && result) {
        if (error)
            *error = message;
        return result;
    }
    QString text;
    result = std::make_shared<MprVolume>(MprVolumeBuilder::build(slices, &text, orientation));
    if (error)
        *error = text;
    // A caller that takes a copy holds nothing of the store's: a volume above the whole budget
    // would leave again the moment the copy is made, and is handed over whole instead.
    const bool keep = !forCopy || result->voxelBytes() <= budget(*currentStore());
    if (result->isValid() && keep) {
        Entry e;
        e.key = key;
        e.volume = result;
        e.message = text;
        e.bytes = result->voxelBytes();
        if (std::shared_ptr<const void> stored = insert(std::move(e)))
            return std::static_pointer_cast<const MprVolume>(stored); // what the store sees its readers hold
    }
    return result;
}

MprVolume VolumeCache::getOrBuildMprVolume(const QList<MprSliceInput>& slices, QString* error,
                                           SourceOrientation orientation)
{
    return ownCopy(sharedMprVolume(slices, error, orientation, true));
}

} // namespace render
