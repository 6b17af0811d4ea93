#pragma once

#include <QImage>
#include "db/InstanceRow.h"
#include "render/VoxelCodes.h"

#include <QString>
#include <QVector3D>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace render {

// The plane in which a stack's source slices were acquired.
enum class SourceOrientation : int { Axial = 0, Sagittal = 1, Coronal = 2 };

// How the planes of a slab are combined: 0 single plane, 1 maximum, 2 minimum, 3 average.
enum class SlabMode : int { Single = 0, Maximum = 1, Minimum = 2, Average = 3 };

// The planes on each side of the central one that a slab reaching halfMm millimetres each way
// takes: those whose centres lie inside it, so that the planes taken cover the thickness nearest
// to the slab's (rounding halfMm / spacing to the nearest count would take planes beyond it: 4 mm
// over 1.25 mm slices would take five, 6.25 mm). 0 when either is not positive.
int slabHalfCount(double halfMm, double spacing);

// One source slice handed to the volume builder.
struct MprSliceInput {
    QString filePath;
    double sliceLocation = 0.0;
    double pixelSpacingX = 0.0;
    double pixelSpacingY = 0.0;
    double sliceThickness = 0.0;
    int frameIndex = 0;
    qint64 instanceNumber = 0; // as the archive row keeps it: Instance Number x stride + frame
    std::optional<std::array<double, 6>> orientation; // row cosines, then column cosines
    std::optional<std::array<double, 3>> position;    // first transmitted pixel, mm
};

// A slice input from an archive row; the orientation and position blocks only when asked for and
// the row has spatial information.
MprSliceInput sliceInputFromRow(const db::InstanceRow& row, bool withGeometry = true);

// The value of one stored element: a float voxel as it is, a code plus its volume's offset.
inline float voxelValue(float v, int) { return v; }
inline float voxelValue(qint16 code, int offset) { return float(int(code) + offset); }

// A series as voxels in modality units, x fastest, then y, then z. Whole-number series (CT, nearly
// all MR) keep 16-bit codes with value = code + codeOffset exactly, at half the memory of floats;
// series with fractional values and computed volumes keep float voxels. Exactly one of voxels and
// codes holds the volume's values.
struct MprVolume {
    int width = 0;
    int height = 0;
    int depth = 0;
    double spacingX = 1.0;
    double spacingY = 1.0;
    double spacingZ = 1.0;
    double minValue = 0.0;
    double maxValue = 0.0;
    bool hasPatientGeometry = false;
    QVector3D origin;    // centre of voxel (0, 0, 0), mm
    QVector3D rowStep;   // one step in +x, mm
    QVector3D colStep;   // one step in +y
    QVector3D sliceStep; // one step in +z
    std::vector<float> voxels;
    VoxelCodes codes; // resize(n) leaves new codes unwritten: see UnclearedAllocator
    int codeOffset = 0;
    // Identity of the voxel content: whoever builds a volume or changes its voxels stamps a fresh
    // number from nextGeneration(), so caches keyed by it never mistake one volume for another.
    // 0 means unstamped; such a volume is never served from a cache.
    quint64 generation = 0;
    // A process-wide number never handed out before (thread-safe, never 0).
    static quint64 nextGeneration();

    bool isValid() const { return width > 0 && height > 0 && depth > 0; }
    bool isInteger() const { return !codes.empty(); }
    size_t voxelCount() const
    {
        return size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * size_t(std::max(depth, 0));
    }
    // Bytes the voxel values take in memory.
    qint64 voxelBytes() const
    {
        return qint64(codes.size()) * qint64(sizeof(qint16)) + qint64(voxels.size()) * qint64(sizeof(float));
    }

    // The value of voxel i (x + width * (y + height * z)) whichever way it is stored.
    float voxelAt(size_t i) const { return codes.empty() ? voxels[i] : float(int(codes[i]) + codeOffset); }

    float valueAt(int x, int y, int z) const
    {
        if (x < 0 || y < 0 || z < 0 || x >= width || y >= height || z >= depth)
            return 0.0f;
        return voxelAt(size_t(x) + size_t(width) * (size_t(y) + size_t(height) * size_t(z)));
    }

    // The offset that puts the whole numbers lo ... hi into 16-bit codes (0 when they fit as they
    // are), or nullopt when the range is wider than 65,536 values.
    static std::optional<int> codeOffsetFor(double lo, double hi);
    // Turns float voxels into codes when every value is a whole number that fits; false (and
    // nothing changed) otherwise. Keeps the generation: the values are the same.
    bool packToInteger();
    // The values as floats: a copy for users that change voxels or need a float array.
    std::vector<float> floatVoxels() const;
    // Turns codes back into float voxels (no change for a float volume).
    void unpackToFloat();

    // Calls f(data, offset) with the array that holds the values: the codes with codeOffset, or the
    // float voxels with 0, so that a reader is written once as a template over both.
    template <typename F>
    decltype(auto) withStorage(F&& f) const
    {
        if (!codes.empty())
            return f(static_cast<const qint16*>(codes.data()), codeOffset);
        return f(static_cast<const float*>(voxels.data()), 0);
    }

    // Corners outside the volume count as 0.
    float sampleTrilinear(double x, double y, double z) const;

    QVector3D voxelToPatient(double x, double y, double z) const;
    std::optional<QVector3D> patientToVoxel(const QVector3D& point) const;

    // A volume with source's size and geometry holding the given voxels; invalid on a size mismatch.
    static MprVolume fromComputedVoxels(const MprVolume& source, std::vector<float> voxels);

    // Windowed 8-bit planes through a voxel index, stretched to the physical aspect. Coronal and
    // sagittal pictures put the highest z on the top row. A half-thickness > 0 with a mode other
    // than Single combines the planes index - half ... index + half (clamped to the volume).
    QImage axialSlice(int z, double windowCenter, double windowWidth, int halfThickness = 0,
                      SlabMode mode = SlabMode::Single) const;
    QImage coronalSlice(int y, double windowCenter, double windowWidth, int halfThickness = 0,
                        SlabMode mode = SlabMode::Single) const;
    QImage sagittalSlice(int x, double windowCenter, double windowWidth, int halfThickness = 0,
                         SlabMode mode = SlabMode::Single) const;
    // A square plane through centre (volume millimetres, not patient space), rows along axisV and
    // columns along axisU, sampled at the nearest voxel.
    QImage obliqueSlice(const QVector3D& centre, const QVector3D& axisU, const QVector3D& axisV, int size,
                        double pixelSpacing, double windowCenter, double windowWidth, int halfSteps = 0,
                        SlabMode mode = SlabMode::Single) const;

    static QImage planeToImage(const std::vector<float>& plane, int pictureWidth, int pictureHeight,
                               double windowCenter, double windowWidth);
    static QImage scaleToPhysicalAspect(const QImage& picture, double horizontalSpacing, double verticalSpacing);
};

} // namespace render
