#include "render/SystemMemory.h"

#include "render/render.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <limits>

#include <new>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

namespace render {

namespace {

std::atomic<qint64> availableOverride{-1};

// First number of a small text file; -1 when missing or not a number ("max" included).
qint64 readNumber(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 v = f.readAll().trimmed().toLongLong(&ok);
    return ok && v >= 0 ? v : -1;
}

struct CgroupLimit {
    qint64 limit = -1; // smallest limit on the way to the root
    qint64 usage = -1; // usage of the group that set it
};

CgroupLimit cgroupLimitIn(const QByteArray& selfCgroup, const QString& cgroupRoot)
{
    CgroupLimit result;
    const QList<QByteArray> lines = selfCgroup.split('\n');
    for (const QByteArray& line : lines) {
        // cgroup v2: "0::/path"; v1: "N:memory:/path"
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const bool v2 = parts[0] == "0" && parts[1].isEmpty();
        const bool v1 = parts[1].split(',').contains("memory");
        if (!v2 && !v1)
            continue;
        QString group = QString::fromUtf8(parts.mid(2).join(':'));
        const QString root = v2 ? cgroupRoot : cgroupRoot + QStringLiteral("/memory");
        const QString limitFile = v2 ? QStringLiteral("memory.max") : QStringLiteral("memory.limit_in_bytes");
        const QString usageFile = v2 ? QStringLiteral("memory.current") : QStringLiteral("memory.usage_in_bytes");
        // Walk from the process's group up to the root; the tightest limit wins.
        for (int guard = 0; guard < 64; ++guard) {
            const QString dir = root + (group == QLatin1String("/") ? QString() : group);
            const qint64 limit = readNumber(dir + QLatin1Char('/') + limitFile);
            // v1 reports "no limit" as a huge number near 2^63.
            if (limit > 0 && limit < (qint64(1) << 60) && (result.limit < 0 || limit < result.limit)) {
                result.limit = limit;
                result.usage = readNumber(dir + QLatin1Char('/') + usageFile);
            }
            if (group.isEmpty() || group == QLatin1String("/"))
                break;
            const int slash = group.lastIndexOf(QLatin1Char('/'));
            group = slash <= 0 ? QStringLiteral("/") : group.left(slash);
        }
        if (result.limit > 0)
            break;
    }
    return result;
}

CgroupLimit cgroupLimit()
{
    QFile self(QStringLiteral("/proc/self/cgroup"));
    if (!self.open(QIODevice::ReadOnly))
        return CgroupLimit();
    return cgroupLimitIn(self.readAll(), QStringLiteral("/sys/fs/cgroup"));
}

qint64 memAvailable()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.size() >= 2 ? parts[1].toLongLong(&ok) : -1;
        return ok ? kib * 1024 : -1;
    }
    return -1;
}

} // namespace

qint64 SystemMemory::physicalBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    qint64 bytes = pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
    const CgroupLimit cg = cgroupLimit();
    if (cg.limit > 0 && (bytes == 0 || cg.limit < bytes))
        bytes = cg.limit;
    return bytes;
}

qint64 SystemMemory::cgroupLimitBytes(const QByteArray& selfCgroup, const QString& cgroupRoot)
{
    return cgroupLimitIn(selfCgroup, cgroupRoot).limit;
}

qint64 SystemMemory::availableBytes()
{
    const qint64 forced = availableOverride.load();
    if (forced >= 0)
        return forced;
    qint64 available = memAvailable();
    const CgroupLimit cg = cgroupLimit();
    if (cg.limit > 0 && cg.usage >= 0) {
        const qint64 room = std::max<qint64>(cg.limit - cg.usage, 0);
        available = available < 0 ? room : std::min(available, room);
    }
    return available;
}

bool SystemMemory::canAllocate(qint64 bytes)
{
    if (bytes < 0)
        return false;
    const qint64 available = availableBytes();
    if (available < 0)
        return true; // unknown: let the allocation itself decide
    return bytes <= available;
}

namespace {

// Zeroes a block by all cores, in pieces of a quarter huge page.
void clearInParallel(void* data, size_t bytes)
{
    const size_t chunk = size_t(512) << 10;
    if (bytes < 16 * chunk) {
        std::memset(data, 0, bytes);
        return;
    }
    char* base = static_cast<char*>(data);
    parallelRows(int((bytes + chunk - 1) / chunk), [&](int first, int last) {
        const size_t begin = size_t(first) * chunk;
        std::memset(base + begin, 0, std::min(bytes, size_t(last) * chunk) - begin);
    });
}

template <typename T, typename Allocator>
bool allocateZeroed(std::vector<T, Allocator>& values, qint64 count)
{
    values.clear();
    values.shrink_to_fit();
    if (count <= 0 || !SystemMemory::canAllocate(count * qint64(sizeof(T))))
        return false;
    try {
        values.reserve(size_t(count));
        // Advice and prefaulting only: no element exists before the resize below.
        SystemMemory::faultInPages(values.data(), size_t(count) * sizeof(T));
        if constexpr (std::is_same<Allocator, std::allocator<T>>::value) {
            values.resize(size_t(count), T(0));
        } else {
            values.resize(size_t(count)); // unwritten: cleared below by all cores
            clearInParallel(values.data(), size_t(count) * sizeof(T));
        }
    } catch (const std::bad_alloc&) {
        values.clear();
        values.shrink_to_fit();
        return false;
    }
    return true;
}

} // namespace

bool SystemMemory::allocateZeroedFloats(std::vector<float>& voxels, qint64 count)
{
    return allocateZeroed(voxels, count);
}

bool SystemMemory::allocateZeroedCodes(VoxelCodes& codes, qint64 count)
{
    return allocateZeroed(codes, count);
}

void SystemMemory::faultInPages(void* data, size_t bytes)
{
    const size_t hugePage = size_t(2) << 20;
    if (!data || bytes < 4 * hugePage)
        return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t alignedBegin = (begin + hugePage - 1) & ~uintptr_t(hugePage - 1);
    const uintptr_t alignedEnd = (begin + bytes) & ~uintptr_t(hugePage - 1);
    if (alignedEnd <= alignedBegin)
        return;
    madvise(reinterpret_cast<void*>(alignedBegin), alignedEnd - alignedBegin, MADV_HUGEPAGE);
    // The kernel's clearing of fresh pages is the slowest part of filling a large block (several
    // seconds per GiB on one core of a virtual machine), so the pages are faulted from several
    // threads. By touching each page, not by madvise(MADV_POPULATE_WRITE): that call holds the
    // process's memory-map lock while it clears, and every mmap of another thread (a new pool
    // thread's stack, a large picture the GUI thread paints) waited for it, for most of a second;
    // a page fault takes only the lock of its own mapping. Pages the kernel could not make huge are
    // faulted one by one. In eighths of a huge page, so that a block of a few huge pages still
    // spreads over the threads.
    const size_t page = 4096, block = hugePage / 8;
    parallelRows(int((alignedEnd - alignedBegin) / block), [&](int first, int last) {
        for (uintptr_t at = alignedBegin + size_t(first) * block; at < alignedBegin + size_t(last) * block;
             at += page)
            *reinterpret_cast<volatile unsigned char*>(at) = 0;
    });
}

void SystemMemory::setAvailableOverride(qint64 bytes)
{
    availableOverride.store(bytes < 0 ? -1 : bytes);
}

} // namespace render
