#include "render/VoxelMask.h"

#include <algorithm>

namespace render {

namespace {

// Bits [lo, hi) of a word set, 0 <= lo < hi <= 64.
inline std::uint64_t span(unsigned lo, unsigned hi)
{
    const std::uint64_t upTo = hi == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << hi) - 1;
    return upTo & ~((std::uint64_t(1) << lo) - 1);
}

// Eight bytes to eight bits, byte k to bit k.
inline std::uint64_t packEight(const std::uint8_t* b)
{
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits |= std::uint64_t(b[k] != 0) << k;
    return bits;
}

} // namespace

size_t VoxelMask::countSet() const
{
    size_t n = 0;
    for (const std::uint64_t word : m_words)
        n += size_t(__builtin_popcountll(word));
    return n;
}

bool VoxelMask::allSet(size_t first, size_t count) const
{
    size_t i = first;
    const size_t end = first + count;
    while (i < end) {
        const unsigned lo = unsigned(i & 63);
        const unsigned hi = unsigned(std::min<size_t>(64, lo + (end - i)));
        const std::uint64_t want = span(lo, hi);
        if ((m_words[i >> 6] & want) != want)
            return false;
        i += hi - lo;
    }
    return true;
}

void VoxelMask::unpack(size_t first, size_t count, std::uint8_t* out, std::uint8_t on) const
{
    size_t i = first;
    const size_t end = first + count;
    while (i < end) {
        const unsigned lo = unsigned(i & 63);
        const unsigned n = unsigned(std::min<size_t>(64 - lo, end - i));
        // An atomic read: another thread may be setting other bits of a word shared between rows.
        const std::uint64_t word = __atomic_load_n(&m_words[i >> 6], __ATOMIC_RELAXED) >> lo;
        for (unsigned k = 0; k < n; ++k)
            out[k] = ((word >> k) & 1u) ? on : 0;
        out += n;
        i += n;
    }
}

void VoxelMask::setFrom(size_t first, size_t count, const std::uint8_t* bytes)
{
    size_t i = first;
    const size_t end = first + count;
    while (i < end) {
        const unsigned lo = unsigned(i & 63);
        const unsigned n = unsigned(std::min<size_t>(64 - lo, end - i));
        std::uint64_t bits = 0;
        unsigned k = 0;
        for (; k + 8 <= n; k += 8)
            bits |= packEight(bytes + k) << k;
        for (; k < n; ++k)
            bits |= std::uint64_t(bytes[k] != 0) << k;
        bits <<= lo;
        std::uint64_t* word = &m_words[i >> 6];
        if (n == 64)
            *word |= bits; // the whole word is this range's own
        else if (bits)
            __atomic_fetch_or(word, bits, __ATOMIC_RELAXED); // shared with a neighbouring range
        bytes += n;
        i += n;
    }
}

} // namespace render
