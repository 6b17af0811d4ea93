#include "analysis/segedit/SurfaceMesh.h"

#include <cmath>
#include <unordered_map>

namespace analysis::segedit {

namespace {

// The mask's bounds padded by the blur's reach plus one voxel (so the surface closes), as floats
// in 0..1, blurred when asked.
struct Field {
    VoxelBox box; // grid indices of the field's voxels; may reach outside the grid
    int w = 0, h = 0, d = 0;
    std::vector<float> v;
    size_t index(int x, int y, int z) const { return size_t(x) + size_t(w) * (size_t(y) + size_t(h) * size_t(z)); }
};

void blurAxis(Field& f, int axis, const std::vector<float>& kernel)
{
    const int r = int(kernel.size() / 2);
    const int dims[3] = {f.w, f.h, f.d};
    const size_t stride[3] = {1, size_t(f.w), size_t(f.w) * size_t(f.h)};
    const int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
    const int len = dims[axis];
    std::vector<float> line(static_cast<size_t>(len));
    for (int j = 0; j < dims[b]; ++j)
        for (int i = 0; i < dims[a]; ++i) {
            const size_t start = size_t(i) * stride[a] + size_t(j) * stride[b];
            for (int p = 0; p < len; ++p)
                line[size_t(p)] = f.v[start + size_t(p) * stride[axis]];
            for (int p = 0; p < len; ++p) {
                float s = 0.0f;
                for (int k = -r; k <= r; ++k) {
                    const int q = p + k;
                    if (q >= 0 && q < len)
                        s += kernel[size_t(k + r)] * line[size_t(q)];
                }
                f.v[start + size_t(p) * stride[axis]] = s;
            }
        }
}

Field fieldOf(const SegmentMask& mask, double sigmaMm)
{
    Field f;
    const VoxelBox bounds = mask.bounds();
    if (bounds.isEmpty())
        return f;
    const Vec3 s = mask.grid().spacing();
    int pad[3];
    for (int a = 0; a < 3; ++a)
        pad[a] = (sigmaMm > 0 ? int(std::ceil(3.0 * sigmaMm / s[size_t(a)])) : 0) + 1;
    f.box = bounds.padded(pad[0], pad[1], pad[2]);
    f.w = f.box.x1 - f.box.x0, f.h = f.box.y1 - f.box.y0, f.d = f.box.z1 - f.box.z0;
    f.v.assign(f.box.voxelCount(), 0.0f);
    const SegmentGrid& g = mask.grid();
    for (int z = bounds.z0; z < bounds.z1; ++z)
        for (int y = bounds.y0; y < bounds.y1; ++y)
            for (int x = bounds.x0; x < bounds.x1; ++x)
                if (mask.data()[g.index(x, y, z)])
                    f.v[f.index(x - f.box.x0, y - f.box.y0, z - f.box.z0)] = 1.0f;
    if (sigmaMm > 0)
        for (int a = 0; a < 3; ++a) {
            const double sv = sigmaMm / s[size_t(a)];
            const int r = pad[a] - 1;
            if (r < 1)
                continue;
            std::vector<float> k(size_t(2 * r + 1));
            double sum = 0.0;
            for (int i = -r; i <= r; ++i)
                sum += k[size_t(i + r)] = float(std::exp(-0.5 * i * i / (sv * sv)));
            for (float& x : k)
                x = float(x / sum);
            blurAxis(f, a, k);
        }
    return f;
}

// Corner c of a cube (bit 0: +x, bit 1: +y, bit 2: +z); the six tetrahedra of the cube all run
// from corner 0 to corner 7 through one corner on an axis and one on a face.
constexpr int kTets[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};

} // namespace

double SurfaceMesh::areaMm2() const
{
    double a = 0.0;
    for (const auto& t : triangles)
        a += 0.5 * length(cross(vertices[t[1]] - vertices[t[0]], vertices[t[2]] - vertices[t[0]]));
    return a;
}

double SurfaceMesh::enclosedVolumeMm3() const
{
    if (vertices.empty())
        return 0.0;
    // Relative to one vertex: the sum does not lose digits far from the patient origin.
    const Vec3 o = vertices.front();
    double v = 0.0;
    for (const auto& t : triangles)
        v += dot(vertices[t[0]] - o, cross(vertices[t[1]] - o, vertices[t[2]] - o));
    return v / 6.0;
}

SurfaceMesh buildSurface(const SegmentMask& mask, const SurfaceOptions& options)
{
    SurfaceMesh mesh;
    const Field f = fieldOf(mask, std::max(0.0, options.smoothingMm));
    if (f.v.empty())
        return mesh;
    const SegmentGrid& g = mask.grid();
    constexpr float iso = 0.5f;
    // One vertex per cut edge: keyed by the edge's lower corner and the axes it steps along.
    std::unordered_map<uint64_t, uint32_t> edgeVertex;
    edgeVertex.reserve(1 << 16);
    const size_t sx = 1, sy = size_t(f.w), sz = size_t(f.w) * size_t(f.h);
    const size_t cornerOffset[8] = {0, sx, sy, sx + sy, sz, sx + sz, sy + sz, sx + sy + sz};
    auto vertexOn = [&](size_t base, int ca, int cb, const float* value) {
        if (ca > cb)
            std::swap(ca, cb); // the tetrahedra's edges step up in every axis they change
        const uint64_t key = uint64_t(base + cornerOffset[ca]) * 8 + uint64_t(cb ^ ca);
        const auto found = edgeVertex.find(key);
        if (found != edgeVertex.end())
            return found->second;
        const size_t ia = base + cornerOffset[ca];
        const int ax = int(ia % sy), ay = int((ia / sy) % size_t(f.h)), az = int(ia / sz);
        const float va = value[ca], vb = value[cb];
        const double t = std::abs(vb - va) > 1e-12f ? double(iso - va) / double(vb - va) : 0.5;
        const int diff = cb ^ ca;
        const Vec3 p = g.toPatient(f.box.x0 + ax + t * (diff & 1), f.box.y0 + ay + t * ((diff >> 1) & 1),
                                   f.box.z0 + az + t * ((diff >> 2) & 1));
        const uint32_t id = uint32_t(mesh.vertices.size());
        mesh.vertices.push_back(p);
        edgeVertex.emplace(key, id);
        return id;
    };
    auto addTriangle = [&](uint32_t a, uint32_t b, uint32_t c, const Vec3& outward) {
        if (a == b || b == c || a == c)
            return;
        const Vec3 n = cross(mesh.vertices[b] - mesh.vertices[a], mesh.vertices[c] - mesh.vertices[a]);
        if (dot(n, outward) < 0)
            std::swap(b, c);
        mesh.triangles.push_back({a, b, c});
    };
    float value[8];
    Vec3 corner[8];
    for (int z = 0; z + 1 < f.d; ++z)
        for (int y = 0; y + 1 < f.h; ++y)
            for (int x = 0; x + 1 < f.w; ++x) {
                const size_t base = f.index(x, y, z);
                int inside = 0;
                for (int c = 0; c < 8; ++c) {
                    value[c] = f.v[base + cornerOffset[c]];
                    inside += value[c] > iso;
                }
                if (inside == 0 || inside == 8)
                    continue;
                for (int c = 0; c < 8; ++c)
                    corner[c] = g.toPatient(f.box.x0 + x + (c & 1), f.box.y0 + y + ((c >> 1) & 1),
                                            f.box.z0 + z + ((c >> 2) & 1));
                for (const auto& tet : kTets) {
                    int in[4], out[4], ni = 0, no = 0;
                    for (int k = 0; k < 4; ++k)
                        (value[tet[k]] > iso ? in[ni++] : out[no++]) = tet[k];
                    if (ni == 0 || no == 0)
                        continue;
                    // Outward: from the inside corners' centre to the outside corners'.
                    Vec3 ci{0, 0, 0}, co{0, 0, 0};
                    for (int k = 0; k < ni; ++k)
                        ci = ci + corner[in[k]];
                    for (int k = 0; k < no; ++k)
                        co = co + corner[out[k]];
                    const Vec3 outward = (1.0 / no) * co - (1.0 / ni) * ci;
                    if (ni == 1 || no == 1) {
                        const int apex = ni == 1 ? in[0] : out[0];
                        const int* others = ni == 1 ? out : in;
                        addTriangle(vertexOn(base, apex, others[0], value), vertexOn(base, apex, others[1], value),
                             vertexOn(base, apex, others[2], value), outward);
                    } else {
                        // Two in, two out: the cut is the quad through the four crossing edges.
                        const uint32_t q0 = vertexOn(base, in[0], out[0], value);
                        const uint32_t q1 = vertexOn(base, in[0], out[1], value);
                        const uint32_t q2 = vertexOn(base, in[1], out[1], value);
                        const uint32_t q3 = vertexOn(base, in[1], out[0], value);
                        addTriangle(q0, q1, q2, outward);
                        addTriangle(q0, q2, q3, outward);
                    }
                }
            }
    return mesh;
}

} // namespace analysis::segedit
