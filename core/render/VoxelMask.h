#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace render {

// One bit per voxel of a grid, x fastest, then y, then z (the voxel's index in its volume). A
// mask of a 2,000-slice CT takes 65 MB where a byte per voxel would take 524 MB beside the
// volume itself.
class VoxelMask
{
public:
    VoxelMask() = default;
    explicit VoxelMask(size_t count) : m_count(count), m_words((count + 63) / 64, 0) {}

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    bool test(size_t i) const { return (m_words[i >> 6] >> (i & 63)) & 1u; }
    void set(size_t i) { m_words[i >> 6] |= std::uint64_t(1) << (i & 63); }
    const std::uint64_t* words() const { return m_words.data(); }
    size_t wordCount() const { return m_words.size(); }
    size_t bytes() const { return m_words.size() * sizeof(std::uint64_t); }

    size_t countSet() const;
    bool operator==(const VoxelMask& other) const { return m_count == other.m_count && m_words == other.m_words; }

    // Whether every voxel of [first, first + count) is set (true for an empty range).
    bool allSet(size_t first, size_t count) const;
    // The voxels of [first, first + count) as bytes: `on` where set, 0 elsewhere.
    void unpack(size_t first, size_t count, std::uint8_t* out, std::uint8_t on = 1) const;
    // Sets the voxels of [first, first + count) whose byte is non-zero; never clears one. Threads
    // may do this at once on ranges that do not overlap, even where the ranges share a word.
    void setFrom(size_t first, size_t count, const std::uint8_t* bytes);

private:
    size_t m_count = 0;
    std::vector<std::uint64_t> m_words;
};

// The mask's bit of voxel i, given its words (the ray caster's form, without the bounds).
inline bool maskBit(const std::uint64_t* words, size_t i)
{
    return (words[i >> 6] >> (i & 63)) & 1u;
}

} // namespace render
