#pragma once

#include <QtGlobal>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace render {

// An allocator whose resize(n) leaves new numbers unwritten. A volume's codes are cleared once, by
// all cores (SystemMemory::allocateZeroedCodes); value-initialising them on one thread as well
// cost a third of a volume build.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using VoxelCodes = std::vector<qint16, UnclearedAllocator<qint16>>;

} // namespace render
