#include "render/MprVolumeBuilder.h"

#include "dicom/glue/toolkit.h"
#include "render/internal/PixelBudget.h"

#include "render/PixelFormat.h"

#include "render/GantryTilt.h"
#include "render/RepeatedSlices.h"
#include "render/SeriesGeometry.h"

#include "dicom/dicom.h"
#include "render/RawPixelSampler.h"
#include "render/SystemMemory.h"
#include "render/render.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

namespace render {

namespace {

QString noMemoryText(qint64 w, qint64 h, qint64 d, qint64 bytesPerVoxel = qint64(sizeof(qint16)))
{
    const qint64 mib = (w * h * d * bytesPerVoxel + (1 << 20) - 1) >> 20;
    return QStringLiteral("Недостаточно памяти для объёма %1 × %2 × %3 (%4 МБ)").arg(w).arg(h).arg(d).arg(mib);
}

bool isWhole(double v)
{
    return std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e9;
}

// The code offset a series whose first slice is stored this way gets, decided from the header
// alone; nullopt when its values are not all whole numbers (a fractional rescale) or the format
// is not one the fast reader takes. The offset covers every value the stored bits can give when
// that range fits 16 bits; otherwise (slope > 1 over full 16-bit samples) it covers the 65,536
// values nearest the intercept, and a slice whose values leave them sends the build back to float.
std::optional<int> codeOffsetOf(const PixelFormat& f)
{
    if (f.samplesPerPixel != 1 || (f.bitsAllocated != 8 && f.bitsAllocated != 16) || !isWhole(f.slope)
        || !isWhole(f.intercept))
        return std::nullopt;
    const SampleDecoder d = f.decoder();
    const double storedLo = d.signBit ? -double(d.signBit) : 0.0;
    const double storedHi = d.signBit ? double(d.signBit) - 1.0 : double(d.mask);
    const double a = storedLo * f.slope + f.intercept, b = storedHi * f.slope + f.intercept;
    if (const std::optional<int> fits = MprVolume::codeOffsetFor(std::min(a, b), std::max(a, b)))
        return fits;
    const int intercept = int(f.intercept);
    if (d.signBit)
        return intercept;
    return f.slope > 0 ? intercept + 32768 : intercept - 32767;
}

// One sample's stored value as the decoder gives it (the Bits Stored bits ending at High Bit,
// sign-extended for signed data), in arithmetic that runs on vectors: (v ^ sign) - sign extends
// the sign bit, and leaves unsigned values (sign 0) as they are.
struct StoredBits {
    int shift = 0;
    uint32_t mask = 0xFFFF;
    int32_t signBit = 0;
};

StoredBits storedBits(const PixelFormat& format)
{
    const SampleDecoder d = format.decoder();
    return {d.shift, d.mask, int32_t(d.signBit)};
}

// The conversion of a frame is most of a build's own work: at -O2 the compiler would run it one
// sample at a time.
#if defined(__GNUC__) && !defined(__clang__)
#define QW_VECTORIZED __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define QW_VECTORIZED
#endif

// Stored values into floats (stored * slope + intercept, rounded as the sampler rounds) or into
// codes (stored * m + shift); both give the range of the stored values.
template <typename Sample, typename Out, typename Convert>
QW_VECTORIZED std::pair<int32_t, int32_t> convertStored(const Sample* __restrict src, size_t n, StoredBits bits,
                                                        Out* __restrict out, Convert convert)
{
    int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = int32_t((uint32_t(src[i]) >> bits.shift) & bits.mask);
        const int32_t s = (v ^ bits.signBit) - bits.signBit;
        out[i] = convert(s);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    return {lo, hi};
}

template <typename Sample>
std::pair<int32_t, int32_t> storedToFloats(const Sample* src, size_t n, StoredBits bits, double slope,
                                           double intercept, float* out)
{
    return convertStored(src, n, bits, out, [=](int32_t s) { return float(s * slope + intercept); });
}

template <typename Sample>
std::pair<int32_t, int32_t> storedToCodes(const Sample* src, size_t n, StoredBits bits, int32_t m, int32_t shift,
                                          qint16* out)
{
    return convertStored(src, n, bits, out, [=](int32_t s) { return qint16(s * m + shift); });
}

// Where one slice's values go: a float plane, or a plane of codes (value - offset).
struct PlaneTarget {
    float* floats = nullptr;
    qint16* codes = nullptr;
    int offset = 0;
    bool any() const { return floats || codes; }
};

// Reads slices for one loader thread. The process-wide pixel sampler parses one file at a time
// under its lock, which would serialise a whole build behind it; this reader keeps a cache of its
// own (one file, so the frames of a multi-frame file are parsed once per thread) and converts
// stored values exactly as the sampler does, straight into the volume's plane. Anything out of the
// plain case (colour, unusual bit depths, short or missing data, any failure) is handed to the
// sampler, which stays the authority on values and failure texts.
class SliceReader {
public:
    struct Result {
        bool ok = false;
        int width = 0;
        int height = 0;
        QString error;
        // Written as codes, but some value of the slice is not a whole number within the codes'
        // reach: the volume must be built as floats.
        bool notWhole = false;
        std::optional<PixelFormat> format; // when the fast reader took the slice
    };

    // Loads entry into plane when its size matches (or when the volume has no size yet: then
    // only the size is reported and nothing is written).
    Result read(const MprSliceInput& in, const PlaneTarget& plane, int planeWidth, int planeHeight, double& lo,
                double& hi)
    {
        Result r;
        if (fastRead(in, plane, planeWidth, planeHeight, lo, hi, r))
            return r;
        RawPixelSampler sampler;
        if (!sampler.load(in.filePath, in.frameIndex)) {
            r.error = sampler.lastError;
            return r;
        }
        r.ok = true;
        r.width = sampler.width;
        r.height = sampler.height;
        const size_t n = size_t(r.width) * size_t(r.height);
        if (plane.any() && r.width == planeWidth && r.height == planeHeight && sampler.values.size() >= n) {
            for (size_t i = 0; i < n; ++i) {
                const double v = sampler.values[i];
                if (plane.floats) {
                    plane.floats[i] = float(v);
                } else {
                    const double code = v - plane.offset;
                    if (!(v == std::floor(v)) || code < -32768.0 || code > 32767.0)
                        r.notWhole = true;
                    else
                        plane.codes[i] = qint16(code);
                }
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        return r;
    }

private:
    QString cachedPath;
    qint64 cachedSize = -1;
    qint64 cachedModified = 0;
    std::unique_ptr<DcmFileFormat> cached;

    DcmDataset* dataset(const QString& path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            return nullptr;
        const qint64 size = info.size();
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        if (!cached || cachedPath != path || cachedSize != size || cachedModified != modified) {
            cached.reset();
            auto file = std::make_unique<DcmFileFormat>();
            if (!dicom::loadFile(*file, path, false))
                return nullptr;
            cached = std::move(file);
            cachedPath = path;
            cachedSize = size;
            cachedModified = modified;
        }
        DcmDataset* ds = cached->getDataset();
        if (ds && DcmXfer(ds->getOriginalXfer()).isEncapsulated()
            && ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
            return nullptr;
        return ds;
    }

    template <typename Sample>
    static void convert(const Sample* src, size_t n, const PlaneTarget& plane, const PixelFormat& format, double& lo,
                        double& hi, Result& r)
    {
        if (n == 0)
            return;
        const double slope = format.slope;
        const double intercept = format.intercept;
        std::pair<int32_t, int32_t> stored;
        const StoredBits bits = storedBits(format);
        if (plane.floats) {
            stored = storedToFloats(src, n, bits, slope, intercept, plane.floats);
        } else if (!isWhole(slope) || !isWhole(intercept) || std::abs(slope) > 65536.0) {
            r.notWhole = true;
            return;
        } else {
            // value - offset = stored * slope + (intercept - offset), exactly, in integers; a
            // value beyond the codes' reach is caught from the range below.
            stored = storedToCodes(src, n, bits, int32_t(slope), int32_t(intercept) - plane.offset, plane.codes);
        }
        // v = stored * slope + intercept is monotonic in the stored value (rounding included), so
        // the range of the frame follows from the range of its stored values.
        const double a = stored.first * slope + intercept, b = stored.second * slope + intercept;
        const double frameLo = std::min(a, b), frameHi = std::max(a, b);
        if (plane.codes && (frameLo - plane.offset < -32768.0 || frameHi - plane.offset > 32767.0))
            r.notWhole = true;
        lo = std::min(lo, frameLo);
        hi = std::max(hi, frameHi);
    }

    bool fastRead(const MprSliceInput& in, const PlaneTarget& plane, int planeWidth, int planeHeight, double& lo,
                  double& hi, Result& r)
    {
        DcmDataset* ds = dataset(in.filePath);
        if (!ds)
            return false;
        const PixelFormat format = readPixelFormat(*ds, in.frameIndex);
        const Uint16 rows = format.rows;
        const Uint16 columns = format.columns;
        if (rows == 0 || columns == 0 || format.samplesPerPixel != 1
            || (format.bitsAllocated != 8 && format.bitsAllocated != 16))
            return false;
        const int frames = format.frames;
        const int frame = format.frame;
        const size_t frameSamples = size_t(rows) * size_t(columns);
        const uint64_t needed = uint64_t(frameSamples) * uint64_t(frames);
        const size_t offset = frameSamples * size_t(frame);
        const bool write = plane.any() && columns == planeWidth && rows == planeHeight;
        unsigned long count = 0;
        if (format.bitsAllocated == 8) {
            const Uint8* data = nullptr;
            if (ds->findAndGetUint8Array(DCM_PixelData, data, &count).bad() || !data || count < needed)
                return false;
            if (write)
                convert(data + offset, frameSamples, plane, format, lo, hi, r);
        } else {
            const Uint16* data = nullptr;
            if (ds->findAndGetUint16Array(DCM_PixelData, data, &count).bad() || !data || count < needed)
                return false;
            if (write)
                convert(data + offset, frameSamples, plane, format, lo, hi, r);
        }
        r.ok = true;
        r.width = columns;
        r.height = rows;
        r.format = format;
        return true;
    }
};

SliceStack stackOf(const QList<MprSliceInput>& inputs)
{
    QList<SliceKey> keys;
    keys.reserve(inputs.size());
    for (const MprSliceInput& in : inputs) {
        SliceKey k;
        k.hasGeometry = in.orientation.has_value() && in.position.has_value();
        if (k.hasGeometry) {
            std::copy(in.position->begin(), in.position->end(), k.position);
            std::copy(in.orientation->begin(), in.orientation->end(), k.cosines);
        }
        k.sliceLocation = in.sliceLocation;
        k.rank = in.instanceNumber;
        keys.append(k);
    }
    return stackSlicesOnce(keys);
}

// Appends a warning line to error, keeping what is there.
void addWarning(QString* error, const QString& text)
{
    if (!error || text.isEmpty())
        return;
    *error = error->isEmpty() ? text : *error + QLatin1Char('\n') + text;
}

bool isIdentity(const AxisMapping& m)
{
    return m.axes[0] == 0 && m.axes[1] == 1 && m.axes[2] == 2 && m.signs[0] > 0 && m.signs[1] > 0 && m.signs[2] > 0;
}

QVector3D toVector(const double* v)
{
    return QVector3D(float(v[0]), float(v[1]), float(v[2]));
}

// The slices of a stack read into one volume, in order.
struct Loaded {
    MprVolume volume;
    int skipped = 0;
    QString firstError;
    double minimum = std::numeric_limits<double>::max();
    double maximum = -std::numeric_limits<double>::max();
    bool notWhole = false; // codes were asked for but some slice does not fit them
    bool noMemory = false;
    qint64 bytesPerVoxel = qint64(sizeof(float));
};

// Codes when allowed and the first readable slice's header says the values are whole numbers;
// floats otherwise. Slices are decoded straight into the volume by all cores.
Loaded loadSlices(const QList<MprSliceInput>& ordered, bool allowCodes)
{
    Loaded out;
    MprVolume& volume = out.volume;
    const int depth = int(ordered.size());
    int firstLoaded = -1;
    PlaneTarget layout;
    const auto planeOf = [&volume, &layout](int z) {
        const size_t at = size_t(volume.width) * size_t(volume.height) * size_t(z);
        PlaneTarget t = layout;
        if (t.codes)
            t.codes = volume.codes.data() + at;
        else
            t.floats = volume.voxels.data() + at;
        return t;
    };

    // The first readable slice fixes the size and the storage; only then is the volume allocated.
    SliceReader first;
    for (int i = 0; i < depth && firstLoaded < 0; ++i) {
        const MprSliceInput& in = ordered.at(i);
        const SliceReader::Result probe = first.read(in, PlaneTarget(), 0, 0, out.minimum, out.maximum);
        if (!probe.ok) {
            if (out.firstError.isEmpty())
                out.firstError = probe.error;
            continue;
        }
        volume.width = probe.width;
        volume.height = probe.height;
        volume.depth = depth;
        volume.spacingX = in.pixelSpacingX > 0.0 ? in.pixelSpacingX : 1.0;
        volume.spacingY = in.pixelSpacingY > 0.0 ? in.pixelSpacingY : 1.0;
        const std::optional<int> offset = allowCodes && probe.format ? codeOffsetOf(*probe.format) : std::nullopt;
        const qint64 count = qint64(volume.width) * volume.height * depth;
        bool allocated = false;
        if (offset) {
            out.bytesPerVoxel = qint64(sizeof(qint16));
            allocated = SystemMemory::allocateZeroedCodes(volume.codes, count);
            volume.codeOffset = *offset;
            layout.codes = volume.codes.data();
            layout.offset = *offset;
        } else {
            allocated = SystemMemory::allocateZeroedFloats(volume.voxels, count);
            layout.floats = volume.voxels.data();
        }
        if (!allocated) {
            out.noMemory = true;
            return out;
        }
        if (first.read(in, planeOf(i), volume.width, volume.height, out.minimum, out.maximum).notWhole) {
            out.notWhole = true;
            return out;
        }
        firstLoaded = i;
    }
    if (firstLoaded < 0)
        return out;

    std::mutex merge;
    std::atomic<bool> notWhole{false};
    parallelRows(depth, [&](int begin, int end) {
        SliceReader reader;
        double lo = std::numeric_limits<double>::max();
        double hi = -std::numeric_limits<double>::max();
        int missed = 0;
        for (int i = begin; i < end; ++i) {
            if (i == firstLoaded || workStopped() || notWhole.load(std::memory_order_relaxed))
                continue;
            const SliceReader::Result r = reader.read(ordered.at(i), planeOf(i), volume.width, volume.height, lo, hi);
            if (r.notWhole)
                notWhole = true;
            if (!r.ok || r.width != volume.width || r.height != volume.height) {
                ++missed;
                // A slice not read shows 0, as in a float volume, which takes a code of its own.
                if (layout.codes) {
                    if (layout.offset < -32767 || layout.offset > 32768)
                        notWhole = true;
                    else
                        std::fill_n(planeOf(i).codes, size_t(volume.width) * size_t(volume.height),
                                    qint16(-layout.offset));
                }
            }
        }
        std::lock_guard<std::mutex> lock(merge);
        out.minimum = std::min(out.minimum, lo);
        out.maximum = std::max(out.maximum, hi);
        out.skipped += missed;
    });
    out.notWhole = notWhole;
    return out;
}

} // namespace

QList<MprSliceInput> MprVolumeBuilder::orderedInputs(const QList<MprSliceInput>& inputs)
{
    const SliceStack stack = stackOf(inputs);
    QList<MprSliceInput> ordered;
    ordered.reserve(stack.order.size());
    for (int i : stack.order)
        ordered.append(inputs[i]);
    return ordered;
}

MprVolume MprVolumeBuilder::buildRaw(const QList<MprSliceInput>& inputs, QString* error)
{
    if (inputs.isEmpty()) {
        if (error)
            *error = QStringLiteral("Пустая серия — нечего реконструировать");
        return MprVolume();
    }
    const SliceStack stack = stackOf(inputs);
    if (stack.tooSparse) {
        if (error)
            *error = stack.gapText();
        return MprVolume();
    }
    QList<MprSliceInput> ordered;
    ordered.reserve(stack.order.size());
    for (int i : stack.order)
        ordered.append(inputs[i]);
    const int depth = int(ordered.size());

    Loaded loaded = loadSlices(ordered, true);
    if (loaded.notWhole) { // a slice the header did not foretell: fractional values or out of reach
        loaded = Loaded(); // the codes go before the floats come
        loaded = loadSlices(ordered, false);
    }
    MprVolume volume = std::move(loaded.volume); // moved, not copied: half a gigabyte
    if (loaded.noMemory) {
        if (error)
            *error = noMemoryText(volume.width, volume.height, depth, loaded.bytesPerVoxel);
        return MprVolume();
    }
    if (workStopped()) {
        if (error)
            *error = stoppedWorkText();
        return MprVolume();
    }
    if (volume.width <= 0 || volume.height <= 0) {
        if (error)
            *error = loaded.firstError.isEmpty()
                ? QStringLiteral("Не удалось прочитать ни одного среза (причина не определена).")
                : QStringLiteral("Не удалось прочитать ни одного среза. Причина (первый срез): %1").arg(loaded.firstError);
        return MprVolume();
    }
    const int skipped = loaded.skipped;
    const double minimum = loaded.minimum, maximum = loaded.maximum;
    if (!repeatsMatchKept(volume, inputs, stack, error))
        return MprVolume();
    // A tilted gantry: each slice to its own place, the grid widened to hold them all.
    const StackShear shear = stackShear(ordered, volume.width, volume.height, volume.spacingX, volume.spacingY);
    if (!removeShear(volume, shear, minimum)) {
        if (error)
            *error = noMemoryText(shear.width, shear.height, depth, loaded.bytesPerVoxel);
        return MprVolume();
    }

    if (stack.step > 0.0)
        volume.spacingZ = stack.step;
    else
        volume.spacingZ = ordered.front().sliceThickness > 0.0 ? ordered.front().sliceThickness : 1.0;

    // A hole in the series: every slice goes to its own position on a regular grid, and the
    // planes inside the hole stay at the lowest value read rather than showing made-up tissue.
    if (stack.uneven) {
        const size_t planeSize = size_t(volume.width) * size_t(volume.height);
        const qint64 count = qint64(planeSize) * stack.planes;
        bool allocated = false;
        if (volume.isInteger()) {
            VoxelCodes grid;
            allocated = SystemMemory::allocateZeroedCodes(grid, count);
            if (allocated) {
                // The lowest value read is whole and was coded, so its code exists.
                resamplePlanes(volume.codes, planeSize, stack.planeSources(), qint16(int(minimum) - volume.codeOffset),
                               grid.data());
                volume.codes = std::move(grid);
            }
        } else {
            std::vector<float> grid;
            allocated = SystemMemory::allocateZeroedFloats(grid, count);
            if (allocated) {
                resamplePlanes(volume.voxels, planeSize, stack.planeSources(), float(minimum), grid.data());
                volume.voxels = std::move(grid);
            }
        }
        if (!allocated) {
            if (error)
                *error = noMemoryText(volume.width, volume.height, stack.planes, loaded.bytesPerVoxel);
            return MprVolume();
        }
        volume.depth = stack.planes;
    }

    volume.minValue = minimum;
    volume.maxValue = maximum;
    if (skipped > 0 && error)
        *error = QStringLiteral("Пропущено срезов при построении объёма: %1 из %2").arg(skipped).arg(depth);
    addWarning(error, stack.gapText());
    addWarning(error, repeatedSlicesText(inputs, stack));
    addWarning(error, shear.text());
    if (!stack.leftOut.isEmpty())
        addWarning(error, QStringLiteral("Исключено срезов другой ориентации (локалайзер): %1").arg(stack.leftOut.size()));
    volume.generation = MprVolume::nextGeneration();
    return volume;
}

MprVolume MprVolumeBuilder::build(const QList<MprSliceInput>& inputs, QString* error, SourceOrientation sourceOrientation)
{
    MprVolume raw = buildRaw(inputs, error);
    const bool anyOrientation = std::any_of(inputs.cbegin(), inputs.cend(),
                                            [](const MprSliceInput& s) { return s.orientation.has_value(); });
    if (!anyOrientation) {
        // Nothing to permute for an axial stack; the result is the loaded stack itself.
        if (sourceOrientation == SourceOrientation::Axial || !raw.isValid())
            return raw;
        MprVolume reoriented = reorientToAxial(raw, sourceOrientation);
        if (!reoriented.isValid() && error)
            *error = noMemoryText(raw.width, raw.height, raw.depth, raw.isInteger() ? 2 : 4);
        return reoriented;
    }
    if (!raw.isValid())
        return raw;
    const int w = raw.width, h = raw.height, d = raw.depth, bytes = raw.isInteger() ? 2 : 4;
    MprVolume result = reorientUsingDicomTags(std::move(raw), inputs);
    if (!result.isValid() && error)
        *error = noMemoryText(w, h, d, bytes);
    return result;
}

MprVolume MprVolumeBuilder::reorientUsingDicomTags(MprVolume raw, const QList<MprSliceInput>& inputs)
{
    // Patient geometry of the loaded stack, when every slice says where it is.
    bool usable = false;
    QVector3D origin, rowStep, colStep, sliceStep;
    const bool complete = !inputs.isEmpty()
        && std::all_of(inputs.cbegin(), inputs.cend(),
                       [](const MprSliceInput& s) { return s.orientation.has_value() && s.position.has_value(); });
    const SliceStack stack = stackOf(inputs);
    if (raw.isValid() && complete && !stack.order.isEmpty()) {
        const MprSliceInput& first = inputs[stack.order.front()];
        const MprSliceInput& last = inputs[stack.order.back()];
        const QVector3D rowDir = toVector(first.orientation->data()).normalized();
        const QVector3D colDir = toVector(first.orientation->data() + 3).normalized();
        origin = toVector(first.position->data());
        rowStep = rowDir * float(raw.spacingX);
        colStep = colDir * float(raw.spacingY);
        // raw.depth counts the planes of the regular grid, which equal the slices unless a hole
        // in the series was filled.
        if (stack.order.size() >= 2 && raw.depth >= 2) {
            sliceStep = (toVector(last.position->data()) - toVector(first.position->data())) / float(raw.depth - 1);
            // A tilted stack now lies on a grid square to its slices, widened to hold them all.
            const StackShear shear = stackShear(orderedInputs(inputs), raw.width, raw.height, raw.spacingX, raw.spacingY);
            if (shear.tilted) {
                origin += float(shear.uMin) * rowStep + float(shear.vMin) * colStep;
                const QVector3D normal = QVector3D::crossProduct(rowDir, colDir).normalized();
                sliceStep = QVector3D::dotProduct(sliceStep, normal) * normal;
            }
        } else {
            const double thickness = first.sliceThickness > 0.0 ? first.sliceThickness : 1.0;
            sliceStep = QVector3D::crossProduct(rowDir, colDir).normalized() * float(thickness);
        }
        usable = sliceStep.lengthSquared() > 1e-8f;
    }

    // The plane of the stack decides, not a localiser that happens to come first.
    const MprSliceInput* tagged = nullptr;
    if (stack.basis == StackBasis::Position)
        tagged = &inputs[stack.order.front()];
    for (const MprSliceInput& s : inputs) {
        if (tagged)
            break;
        if (s.orientation) {
            tagged = &s;
            break;
        }
    }
    AxisMapping mapping;
    if (tagged)
        mapping = classifyAxes(tagged->orientation->data());
    if (!mapping.valid)
        mapping = AxisMapping(); // the source layout, geometry under the identity

    const int srcW = raw.width, srcH = raw.height, srcD = raw.depth;
    MprVolume result;
    if (mapping.valid && raw.isValid() && !isIdentity(mapping))
        result = applyAxisMapping(raw, mapping.axes, mapping.signs);
    else
        result = std::move(raw);

    if (usable && result.isValid()) {
        QVector3D v[3];
        v[mapping.axes[0]] = float(mapping.signs[0]) * rowStep;
        v[mapping.axes[1]] = float(mapping.signs[1]) * colStep;
        v[mapping.axes[2]] = float(mapping.signs[2]) * sliceStep;
        if (mapping.signs[0] < 0)
            origin += float(srcW - 1) * rowStep;
        if (mapping.signs[1] < 0)
            origin += float(srcH - 1) * colStep;
        if (mapping.signs[2] < 0)
            origin += float(srcD - 1) * sliceStep;
        result.hasPatientGeometry = true;
        result.origin = origin;
        result.rowStep = v[0];
        result.colStep = v[1];
        result.sliceStep = v[2];
    }
    return result;
}

AxisMapping MprVolumeBuilder::classifyAxes(const double* cosines)
{
    AxisMapping m;
    QVector3D row = toVector(cosines);
    QVector3D col = toVector(cosines + 3);
    if (row.lengthSquared() < 1e-6f || col.lengthSquared() < 1e-6f)
        return m;
    row.normalize();
    col.normalize();
    const QVector3D normal = QVector3D::crossProduct(row, col).normalized();
    if (normal.lengthSquared() < 1e-6f)
        return m;
    const QVector3D dirs[3] = {row, col, normal};
    for (int i = 0; i < 3; ++i) {
        const auto [axis, sign] = dominantAxis(dirs[i]);
        m.axes[i] = axis;
        m.signs[i] = sign;
    }
    m.valid = m.axes[0] != m.axes[1] && m.axes[0] != m.axes[2] && m.axes[1] != m.axes[2];
    return m;
}

std::pair<int, int> MprVolumeBuilder::dominantAxis(const QVector3D& v)
{
    const float ax = std::abs(v.x()), ay = std::abs(v.y()), az = std::abs(v.z());
    if (ax >= ay && ax >= az)
        return {0, v.x() >= 0.0f ? 1 : -1};
    if (ay >= az)
        return {1, v.y() >= 0.0f ? 1 : -1};
    return {2, v.z() >= 0.0f ? 1 : -1};
}

std::optional<SourceOrientation> MprVolumeBuilder::detectSourceOrientationFromTags(const double* cosines)
{
    const AxisMapping m = classifyAxes(cosines);
    if (!m.valid)
        return std::nullopt;
    switch (m.axes[2]) {
    case 0:
        return SourceOrientation::Sagittal;
    case 1:
        return SourceOrientation::Coronal;
    default:
        return SourceOrientation::Axial;
    }
}

SourceOrientation MprVolumeBuilder::detectSourceOrientation(const QString& description)
{
    // Whole words only: "Coronary CTA" and "Calcium Score" hold "cor" but are axial series.
    static const QRegularExpression letters(QStringLiteral("[^\\p{L}]+"));
    const QStringList words = description.toLower().split(letters, Qt::SkipEmptyParts);
    auto has = [&words](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (words.contains(QLatin1String(n)))
                return true;
        return false;
    };
    if (has({"sag", "sagittal", "sagital"}))
        return SourceOrientation::Sagittal;
    if (has({"cor", "coronal"}))
        return SourceOrientation::Coronal;
    return SourceOrientation::Axial;
}

MprVolume MprVolumeBuilder::applyAxisMapping(const MprVolume& volume, const int* axes, const int* signs)
{
    MprVolume out;
    if (!volume.isValid())
        return out;
    int size[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};
    const int srcSize[3] = {volume.width, volume.height, volume.depth};
    const double srcSpacing[3] = {volume.spacingX, volume.spacingY, volume.spacingZ};
    for (int i = 0; i < 3; ++i) {
        size[axes[i]] = srcSize[i];
        spacing[axes[i]] = srcSpacing[i];
    }
    const qint64 count = qint64(volume.width) * volume.height * volume.depth;
    if (volume.isInteger() ? !SystemMemory::allocateZeroedCodes(out.codes, count)
                           : !SystemMemory::allocateZeroedFloats(out.voxels, count))
        return MprVolume();
    out.codeOffset = volume.codeOffset;
    out.width = size[0];
    out.height = size[1];
    out.depth = size[2];
    out.spacingX = spacing[0];
    out.spacingY = spacing[1];
    out.spacingZ = spacing[2];
    out.minValue = volume.minValue;
    out.maxValue = volume.maxValue;

    // Destination strides of the three source axes, and where source voxel (0, 0, 0) lands.
    const size_t dstStride[3] = {1, size_t(out.width), size_t(out.width) * size_t(out.height)};
    size_t stride[3];
    size_t base = 0;
    for (int i = 0; i < 3; ++i) {
        stride[i] = dstStride[axes[i]];
        if (signs[i] < 0)
            base += size_t(srcSize[i] - 1) * stride[i];
    }
    const int W = volume.width, H = volume.height;
    const auto permute = [&](const auto* src, auto* dst) {
        // Each source slice lands on its own destination voxels, so slices can go in parallel.
        parallelRows(volume.depth, [&](int begin, int end) {
            for (int z = begin; z < end; ++z) {
                for (int y = 0; y < H; ++y) {
                    const auto* in = src + size_t(W) * (size_t(y) + size_t(H) * size_t(z));
                    size_t at = base;
                    at = signs[2] < 0 ? at - size_t(z) * stride[2] : at + size_t(z) * stride[2];
                    at = signs[1] < 0 ? at - size_t(y) * stride[1] : at + size_t(y) * stride[1];
                    if (signs[0] < 0) {
                        for (int x = 0; x < W; ++x)
                            dst[at - size_t(x) * stride[0]] = in[x];
                    } else {
                        for (int x = 0; x < W; ++x)
                            dst[at + size_t(x) * stride[0]] = in[x];
                    }
                }
            }
        });
    };
    if (volume.isInteger())
        permute(volume.codes.data(), out.codes.data());
    else
        permute(volume.voxels.data(), out.voxels.data());
    out.generation = MprVolume::nextGeneration();
    return out;
}

MprVolume MprVolumeBuilder::reorientToAxial(const MprVolume& volume, SourceOrientation orientation)
{
    if (orientation == SourceOrientation::Axial || !volume.isValid())
        return volume;
    // Sagittal: (x, y, z) -> (z, x, H-1-y); coronal and anything else: (x, y, z) -> (x, z, H-1-y).
    // Both are axis mappings with the source rows reversed into z.
    if (orientation == SourceOrientation::Sagittal) {
        const int axes[3] = {1, 2, 0};
        const int signs[3] = {1, -1, 1};
        return applyAxisMapping(volume, axes, signs);
    }
    const int axes[3] = {0, 2, 1};
    const int signs[3] = {1, -1, 1};
    return applyAxisMapping(volume, axes, signs);
}

} // namespace render
