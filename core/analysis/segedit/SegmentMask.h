#pragma once
// A segment being edited: one byte per voxel (0 outside, 1 inside) on the grid of the image volume
// it was drawn on, and that grid's patient geometry. The editing tools, the undo stack and the
// surface builder all work on it; the saved segmentation's plane masks are made from it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace render {
struct MprVolume;
}
namespace dicom::seg {
struct Segmentation;
}

namespace analysis::segedit {

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a);

// Voxels [x0, x1) x [y0, y1) x [z0, z1).
struct VoxelBox {
    int x0 = 0, y0 = 0, z0 = 0;
    int x1 = 0, y1 = 0, z1 = 0;

    bool isEmpty() const { return x1 <= x0 || y1 <= y0 || z1 <= z0; }
    size_t voxelCount() const
    {
        return isEmpty() ? 0 : size_t(x1 - x0) * size_t(y1 - y0) * size_t(z1 - z0);
    }
    VoxelBox united(const VoxelBox& other) const;
    VoxelBox intersected(const VoxelBox& other) const;
    // Grown by the given number of voxels along each axis (not clamped).
    VoxelBox padded(int px, int py, int pz) const { return {x0 - px, y0 - py, z0 - pz, x1 + px, y1 + py, z1 + pz}; }
    bool operator==(const VoxelBox& o) const
    {
        return x0 == o.x0 && y0 == o.y0 && z0 == o.z0 && x1 == o.x1 && y1 == o.y1 && z1 == o.z1;
    }
};

// Voxel (x, y, z) has its centre at origin + x * rowStep + y * colStep + z * sliceStep (patient
// mm). The steps need not be orthogonal (a tilted gantry's slices).
struct SegmentGrid {
    int width = 0;
    int height = 0;
    int depth = 0;
    Vec3 origin{0.0, 0.0, 0.0};
    Vec3 rowStep{1.0, 0.0, 0.0};
    Vec3 colStep{0.0, 1.0, 0.0};
    Vec3 sliceStep{0.0, 0.0, 1.0};

    // The grid of a volume; one without patient geometry gets axis-aligned steps of its spacing.
    static SegmentGrid of(const render::MprVolume& volume);
    // An axis-aligned grid at the origin.
    static SegmentGrid axisAligned(int width, int height, int depth, double sx, double sy, double sz);

    bool isValid() const { return width > 0 && height > 0 && depth > 0; }
    size_t voxelCount() const { return size_t(width) * size_t(height) * size_t(depth); }
    size_t index(int x, int y, int z) const { return size_t(x) + size_t(width) * (size_t(y) + size_t(height) * size_t(z)); }
    bool contains(int x, int y, int z) const { return x >= 0 && y >= 0 && z >= 0 && x < width && y < height && z < depth; }
    VoxelBox whole() const { return {0, 0, 0, width, height, depth}; }
    VoxelBox clamp(const VoxelBox& box) const { return box.intersected(whole()); }
    // mm between neighbours along x, y and z.
    Vec3 spacing() const { return {length(rowStep), length(colStep), length(sliceStep)}; }
    double voxelVolumeMm3() const;
    Vec3 toPatient(double x, double y, double z) const
    {
        return origin + x * rowStep + y * colStep + z * sliceStep;
    }
    // Continuous voxel coordinates of a patient point (the origin's voxel for a degenerate grid).
    Vec3 toVoxel(const Vec3& point) const;
    // The smallest box of voxels holding every voxel whose centre lies within the patient-space
    // box spanned by the points (clamped to the grid).
    VoxelBox boxAround(const std::vector<Vec3>& points, double marginMm) const;
};

class SegmentMask
{
public:
    SegmentMask() = default;
    explicit SegmentMask(const SegmentGrid& grid) : m_grid(grid), m_voxels(grid.voxelCount(), 0) {}

    const SegmentGrid& grid() const { return m_grid; }
    size_t size() const { return m_voxels.size(); }
    uint8_t* data() { return m_voxels.data(); }
    const uint8_t* data() const { return m_voxels.data(); }
    bool at(int x, int y, int z) const { return m_voxels[m_grid.index(x, y, z)] != 0; }
    bool at(size_t i) const { return m_voxels[i] != 0; }
    void set(int x, int y, int z, bool inside) { m_voxels[m_grid.index(x, y, z)] = inside ? 1 : 0; }
    void clear() { std::fill(m_voxels.begin(), m_voxels.end(), uint8_t(0)); }

    size_t countInside() const;
    size_t countInside(const VoxelBox& box) const;
    double volumeMl() const { return double(countInside()) * m_grid.voxelVolumeMm3() / 1000.0; }
    // The smallest box holding every voxel inside; empty when none is.
    VoxelBox bounds() const;
    // The voxels of a box, x fastest (box must lie inside the grid).
    std::vector<uint8_t> copyBox(const VoxelBox& box) const;
    void pasteBox(const VoxelBox& box, const std::vector<uint8_t>& voxels);
    bool operator==(const SegmentMask& other) const { return m_voxels == other.m_voxels; }
    bool operator!=(const SegmentMask& other) const { return !(*this == other); }

private:
    SegmentGrid m_grid;
    std::vector<uint8_t> m_voxels;
};

// Every tool that may change voxels beyond a box the editor knows beforehand calls this with the
// box it is about to change, after its work is done and before it writes: the editor hands the box
// to the undo stack there. Optional.
using BeforeChange = std::function<void(const VoxelBox&)>;

// Logical operations between two segments on one grid, written into `target`.
enum class LogicalOp { Add, Subtract, Intersect };
// Returns the box of voxels that may have changed (empty when none did).
VoxelBox applyLogical(SegmentMask& target, const SegmentMask& modifier, LogicalOp op,
                      const BeforeChange& beforeChange = {});

// The segment's masks of a segmentation whose planes are the mask's z planes, one per plane, with
// the same columns and rows (a segmentation made on the volume's grid). False when the sizes differ.
bool maskFromSegmentation(const dicom::seg::Segmentation& segmentation, int segmentIndex, SegmentMask* mask);
// Writes the mask into the segment's binary plane masks (empty planes become null).
bool maskToSegmentation(const SegmentMask& mask, dicom::seg::Segmentation& segmentation, int segmentIndex);

} // namespace analysis::segedit
