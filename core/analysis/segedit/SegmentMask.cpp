#include "analysis/segedit/SegmentMask.h"

#include "dicom/Segmentation.h"
#include "render/MprVolume.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace analysis::segedit {

double length(const Vec3& a)
{
    return std::sqrt(dot(a, a));
}

VoxelBox VoxelBox::united(const VoxelBox& o) const
{
    if (isEmpty())
        return o;
    if (o.isEmpty())
        return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::min(z0, o.z0),
            std::max(x1, o.x1), std::max(y1, o.y1), std::max(z1, o.z1)};
}

VoxelBox VoxelBox::intersected(const VoxelBox& o) const
{
    VoxelBox b{std::max(x0, o.x0), std::max(y0, o.y0), std::max(z0, o.z0),
               std::min(x1, o.x1), std::min(y1, o.y1), std::min(z1, o.z1)};
    if (b.isEmpty())
        return {};
    return b;
}

SegmentGrid SegmentGrid::of(const render::MprVolume& volume)
{
    if (!volume.hasPatientGeometry)
        return axisAligned(volume.width, volume.height, volume.depth, volume.spacingX, volume.spacingY, volume.spacingZ);
    SegmentGrid g;
    g.width = volume.width;
    g.height = volume.height;
    g.depth = volume.depth;
    auto v = [](const QVector3D& q) { return Vec3{double(q.x()), double(q.y()), double(q.z())}; };
    g.origin = v(volume.origin);
    g.rowStep = v(volume.rowStep);
    g.colStep = v(volume.colStep);
    g.sliceStep = v(volume.sliceStep);
    return g;
}

SegmentGrid SegmentGrid::axisAligned(int width, int height, int depth, double sx, double sy, double sz)
{
    SegmentGrid g;
    g.width = width;
    g.height = height;
    g.depth = depth;
    g.rowStep = {sx, 0.0, 0.0};
    g.colStep = {0.0, sy, 0.0};
    g.sliceStep = {0.0, 0.0, sz};
    return g;
}

double SegmentGrid::voxelVolumeMm3() const
{
    return std::abs(dot(rowStep, cross(colStep, sliceStep)));
}

Vec3 SegmentGrid::toVoxel(const Vec3& point) const
{
    const Vec3 d = point - origin;
    const Vec3 cs = cross(colStep, sliceStep);
    const double det = dot(rowStep, cs);
    if (std::abs(det) < 1e-12)
        return {0.0, 0.0, 0.0};
    return {dot(cs, d) / det, dot(rowStep, cross(d, sliceStep)) / det, dot(rowStep, cross(colStep, d)) / det};
}

VoxelBox SegmentGrid::boxAround(const std::vector<Vec3>& points, double marginMm) const
{
    if (points.empty())
        return {};
    // A patient-space ball of radius m spans m / |row of the inverse matrix| voxels along each
    // index: the reach of the margin along x, y and z in voxel units.
    const Vec3 cs = cross(colStep, sliceStep), sr = cross(sliceStep, rowStep), rc = cross(rowStep, colStep);
    const double det = dot(rowStep, cs);
    if (std::abs(det) < 1e-12)
        return {};
    const Vec3 reach{marginMm * length(cs) / std::abs(det), marginMm * length(sr) / std::abs(det),
                     marginMm * length(rc) / std::abs(det)};
    double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (const Vec3& p : points) {
        const Vec3 v = toVoxel(p);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a] - reach[a]);
            hi[a] = std::max(hi[a], v[a] + reach[a]);
        }
    }
    auto first = [](double v) { return int(std::max(-1e9, std::ceil(v - 1e-9))); };
    auto past = [](double v) { return int(std::min(1e9, std::floor(v + 1e-9))) + 1; };
    return clamp({first(lo[0]), first(lo[1]), first(lo[2]), past(hi[0]), past(hi[1]), past(hi[2])});
}

size_t SegmentMask::countInside() const
{
    size_t n = 0;
    for (uint8_t v : m_voxels)
        n += v != 0;
    return n;
}

size_t SegmentMask::countInside(const VoxelBox& box) const
{
    const VoxelBox b = m_grid.clamp(box);
    size_t n = 0;
    for (int z = b.z0; z < b.z1; ++z)
        for (int y = b.y0; y < b.y1; ++y) {
            const uint8_t* row = m_voxels.data() + m_grid.index(0, y, z);
            for (int x = b.x0; x < b.x1; ++x)
                n += row[x] != 0;
        }
    return n;
}

namespace {

// Whether any byte of the row is non-zero: eight at a time, as most rows of a mask are empty.
bool anySet(const uint8_t* row, size_t n)
{
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, row + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= row[i];
    return any != 0;
}

} // namespace

VoxelBox SegmentMask::bounds() const
{
    const SegmentGrid& g = m_grid;
    VoxelBox b{g.width, g.height, g.depth, 0, 0, 0};
    bool any = false;
    for (int z = 0; z < g.depth; ++z)
        for (int y = 0; y < g.height; ++y) {
            const uint8_t* row = m_voxels.data() + g.index(0, y, z);
            if (!anySet(row, size_t(g.width)))
                continue;
            int x = 0;
            while (!row[x])
                ++x;
            int last = g.width - 1;
            while (!row[last])
                --last;
            any = true;
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, last + 1);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y + 1);
            b.z0 = std::min(b.z0, z);
            b.z1 = std::max(b.z1, z + 1);
        }
    return any ? b : VoxelBox{};
}

std::vector<uint8_t> SegmentMask::copyBox(const VoxelBox& box) const
{
    std::vector<uint8_t> out(box.voxelCount());
    const size_t w = size_t(box.x1 - box.x0);
    size_t k = 0;
    for (int z = box.z0; z < box.z1; ++z)
        for (int y = box.y0; y < box.y1; ++y, k += w)
            std::copy_n(m_voxels.data() + m_grid.index(box.x0, y, z), w, out.data() + k);
    return out;
}

void SegmentMask::pasteBox(const VoxelBox& box, const std::vector<uint8_t>& voxels)
{
    const size_t w = size_t(box.x1 - box.x0);
    size_t k = 0;
    for (int z = box.z0; z < box.z1; ++z)
        for (int y = box.y0; y < box.y1; ++y, k += w)
            std::copy_n(voxels.data() + k, w, m_voxels.data() + m_grid.index(box.x0, y, z));
}

VoxelBox applyLogical(SegmentMask& target, const SegmentMask& modifier, LogicalOp op, const BeforeChange& beforeChange)
{
    if (target.size() != modifier.size())
        return {};
    // Adding and subtracting change only voxels of the modifier; intersecting only the target's.
    const VoxelBox box = op == LogicalOp::Intersect ? target.bounds() : modifier.bounds();
    if (box.isEmpty())
        return {};
    if (beforeChange)
        beforeChange(box);
    const SegmentGrid& g = target.grid();
    const size_t w = size_t(box.x1 - box.x0);
    for (int z = box.z0; z < box.z1; ++z)
        for (int y = box.y0; y < box.y1; ++y) {
            uint8_t* t = target.data() + g.index(box.x0, y, z);
            const uint8_t* m = modifier.data() + g.index(box.x0, y, z);
            for (size_t i = 0; i < w; ++i)
                t[i] = op == LogicalOp::Add        ? uint8_t(t[i] | m[i])
                     : op == LogicalOp::Subtract ? uint8_t(t[i] & (m[i] ^ 1))
                                                 : uint8_t(t[i] & m[i]);
        }
    return box;
}

bool maskFromSegmentation(const dicom::seg::Segmentation& segmentation, int segmentIndex, SegmentMask* mask)
{
    const SegmentGrid& g = mask->grid();
    const auto& grid = segmentation.grid;
    if (segmentIndex < 0 || size_t(segmentIndex) >= segmentation.masks.size() || grid.columns != g.width
        || grid.rows != g.height || int(grid.planes.size()) != g.depth)
        return false;
    mask->clear();
    const int perPlane = g.width * g.height;
    const auto& planes = segmentation.masks[size_t(segmentIndex)];
    for (int z = 0; z < g.depth && size_t(z) < planes.size(); ++z) {
        if (!planes[size_t(z)])
            continue;
        uint8_t* out = mask->data() + g.index(0, 0, z);
        const dicom::seg::PlaneMask& plane = *planes[size_t(z)];
        for (int i = 0; i < perPlane; ++i)
            out[i] = plane.at(i) >= 128 ? 1 : 0;
    }
    return true;
}

bool maskToSegmentation(const SegmentMask& mask, dicom::seg::Segmentation& segmentation, int segmentIndex)
{
    const SegmentGrid& g = mask.grid();
    const auto& grid = segmentation.grid;
    if (segmentIndex < 0 || size_t(segmentIndex) >= segmentation.masks.size() || grid.columns != g.width
        || grid.rows != g.height || int(grid.planes.size()) != g.depth)
        return false;
    auto& planes = segmentation.masks[size_t(segmentIndex)];
    planes.assign(size_t(g.depth), nullptr);
    const int perPlane = g.width * g.height;
    for (int z = 0; z < g.depth; ++z) {
        const uint8_t* in = mask.data() + g.index(0, 0, z);
        auto plane = std::make_shared<dicom::seg::PlaneMask>(dicom::seg::PlaneMask::binary(perPlane));
        bool any = false;
        for (int i = 0; i < perPlane; ++i)
            if (in[i]) {
                plane->setBit(i);
                any = true;
            }
        if (any) {
            plane->trim();
            planes[size_t(z)] = plane;
        }
    }
    return true;
}

} // namespace analysis::segedit
