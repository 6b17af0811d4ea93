#pragma once
// The lumen search's large work arrays (a byte or more per voxel or grid cell) are fresh memory
// every trace. The kernel's clearing of fresh pages is slow on one core of a virtual machine, so
// their pages are faulted in by the pool threads first, as huge pages where the kernel gives them.

#include "render/SystemMemory.h"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace analysis {

// out becomes n copies of value with its pages faulted in beforehand; false (out empty) when there
// is no memory for it.
template <typename T>
bool fillFaultedIn(std::vector<T>& out, size_t n, const T& value)
{
    out.clear();
    out.shrink_to_fit();
    try {
        out.reserve(n);
        render::SystemMemory::faultInPages(out.data(), n * sizeof(T));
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

} // namespace analysis
