#include "render/SystemMemory.h"

#include "render/render.h"
#include "dicom/MachineMemory.h"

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
    if (count <= 0 || !dicom::MachineMemory::canAllocate(count * qint64(sizeof(T))))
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


} // namespace render
