#pragma once
// The lumen search's large work arrays (a byte or more per voxel or grid cell) are fresh memory
// every trace. The kernel's clearing of fresh pages is slow on one core of a virtual machine, so
// their pages are faulted in by the pool threads first, as huge pages where the kernel gives them.

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace render {

// Touches every 4 KiB page of the whole 2 MiB pages inside [data, data + bytes) from the pool
// threads after asking for huge pages. Small blocks are left alone. The bytes written are
// scratch: call it only on storage no object lives in yet.
void faultInPages(void* data, size_t bytes);

// out becomes n copies of value with its pages faulted in beforehand; false (out empty) when there
// is no memory for it.
template <typename T>
bool fillFaultedIn(std::vector<T>& out, size_t n, const T& value)
{
    out.clear();
    out.shrink_to_fit();
    try {
        out.reserve(n);
        faultInPages(out.data(), n * sizeof(T));
        out.resize(n, value);
    } catch (const std::bad_alloc&) {
        out = std::vector<T>();
        return false;
    } catch (const std::length_error&) {
        out = std::vector<T>();
        return false;
    }
    return true;
}

} // namespace render
