// Any tool's DICOM Segmentation, binary or fractional, read onto a grid of the planes its frames
// lie in. A hostile file is read within limits; what is not sound is left out and named.
#include "dicom/SegmentationFiles.h"

#include "dicom/internal/ReadingObjectFile.h"
#include "dicom/internal/SegmentationShared.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dicom::seg {

namespace {

using reading::ImageRef;
using reading::detail::text;

constexpr int kMaxSide = 8192;
constexpr long kMaxFrames = 100000;
constexpr unsigned long long kMaxPixelBytes = 2ull << 30;
constexpr unsigned long kMaxSegments = 65535;
// Segments times planes: 117 structures on 1000 planes need 117,000.
constexpr size_t kMaxMaskSlots = 4000000;
// Frames whose positions lie this close along the normal share a plane.
constexpr double kSamePlaneMm = 0.01;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// The first item of a sequence, or null.
DcmItem* firstItem(DcmItem* parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    if (!parent || parent->findAndGetSequenceItem(sequence, item, 0).bad())
        return nullptr;
    return item;
}

// count finite numbers of a decimal string element; false when fewer are there.
bool readNumbers(DcmItem* item, const DcmTagKey& tag, double* out, int count)
{
    if (!item)
        return false;
    for (int i = 0; i < count; ++i) {
        Float64 v = 0.0;
        if (item->findAndGetFloat64(tag, v, unsigned(i)).bad() || !std::isfinite(v))
            return false;
        out[i] = v;
    }
    return true;
}

// A functional group's values from a frame's item, else the shared item.
DcmItem* group(DcmItem* frame, DcmItem* shared, const DcmTagKey& sequence)
{
    if (DcmItem* item = firstItem(frame, sequence))
        return item;
    return firstItem(shared, sequence);
}

int segmentNumberOf(DcmItem* identification)
{
    Uint16 n = 0;
    if (!identification || identification->findAndGetUint16(DCM_ReferencedSegmentNumber, n).bad())
        return -1;
    return n;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool normalise(double v[3])
{
    const double length = std::sqrt(dot(v, v));
    if (!(length > 0.5 && length < 1.5))
        return false;
    for (int i = 0; i < 3; ++i)
        v[i] /= length;
    return true;
}

// v (any length) points along the unit vector, within a fraction of a degree.
bool sameDirection(const double v[3], const double unit[3])
{
    const double length = std::sqrt(dot(v, v));
    return length > 0.0 && dot(v, unit) / length > 0.9999;
}

struct Frame {
    double position[3] = {0.0, 0.0, 0.0};
    double distance = 0.0;
    int segmentIndex = -1;
    int plane = -1;
    bool placed = false;
    ImageRef source{};
};

// Copies `count` bits starting at bit `at` of src into dst (zeroed, (count + 7) / 8 bytes).
void unpackBits(const uint8_t* src, size_t at, size_t count, uint8_t* dst)
{
    const size_t whole = count / 8;
    const unsigned rest = unsigned(count % 8);
    const unsigned shift = unsigned(at % 8);
    const uint8_t* from = src + at / 8;
    if (shift == 0) {
        std::memcpy(dst, from, whole);
        if (rest)
            dst[whole] = uint8_t(from[whole] & ((1u << rest) - 1));
        return;
    }
    // Source byte i + 1 exists whenever a bit of it is wanted; the last output byte may need
    // only the high bits of byte i.
    const size_t lastBit = shift + count; // bits touched from `from`
    const size_t sourceBytes = (lastBit + 7) / 8;
    for (size_t i = 0; i < (count + 7) / 8; ++i) {
        unsigned v = unsigned(from[i]) >> shift;
        if (i + 1 < sourceBytes)
            v |= unsigned(from[i + 1]) << (8 - shift);
        dst[i] = uint8_t(v);
    }
    if (rest)
        dst[whole] &= uint8_t((1u << rest) - 1);
}

} // namespace

bool readSegmentation(const QString& path, Segmentation* seg, QString* error)
{
    DcmFileFormat file;
    // Values past 64 KiB (the pixel data) stay in the file until read.
    QString why;
    if (!dicom::loadFile(file, path, false, &why, 1u << 16))
        return fail(error, QStringLiteral("не удалось прочитать сегментацию %1: %2").arg(path, why));
    DcmDataset& ds = *file.getDataset();
    if (text(ds, 0x0008, 0x0016) != QLatin1String(kSegmentationClass))
        return fail(error, QStringLiteral("файл %1 не сегментация (SEG)").arg(path));

    Segmentation out;
    QStringList& problems = out.problems;
    out.sopInstanceUid = text(ds, 0x0008, 0x0018);
    out.seriesInstanceUid = text(ds, 0x0020, 0x000E);
    out.studyInstanceUid = text(ds, 0x0020, 0x000D);
    out.seriesDescription = text(ds, 0x0008, 0x103E);
    out.contentLabel = text(ds, 0x0070, 0x0080);
    out.grid.frameOfReferenceUid = text(ds, 0x0020, 0x0052);

    Uint16 rows = 0, columns = 0, bitsAllocated = 0;
    ds.findAndGetUint16(DCM_Rows, rows);
    ds.findAndGetUint16(DCM_Columns, columns);
    ds.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    if (rows == 0 || columns == 0 || rows > kMaxSide || columns > kMaxSide)
        return fail(error, QStringLiteral("у сегментации %1 неверный размер кадра").arg(path));
    bool framesOk = false;
    const long declaredFrames = text(ds, 0x0028, 0x0008).toLong(&framesOk);
    if (!framesOk || declaredFrames < 1 || declaredFrames > kMaxFrames)
        return fail(error, QStringLiteral("у сегментации %1 неверное число кадров").arg(path));
    const QString type = text(ds, 0x0062, 0x0001).toUpper();
    const bool fractional = type == QLatin1String("FRACTIONAL");
    if (!fractional && type != QLatin1String("BINARY"))
        return fail(error, QStringLiteral("у сегментации %1 неизвестный тип «%2»").arg(path, type));
    if ((fractional && bitsAllocated != 8) || (!fractional && bitsAllocated != 1 && bitsAllocated != 8))
        return fail(error, QStringLiteral("у сегментации %1 неверная разрядность пикселей").arg(path));
    const size_t pixels = size_t(rows) * size_t(columns);
    const unsigned long long frameBits = (unsigned long long)pixels * bitsAllocated;
    if (frameBits * (unsigned long long)declaredFrames / 8 > kMaxPixelBytes)
        return fail(error, QStringLiteral("сегментация %1 слишком велика").arg(path));
    out.type = fractional ? Segmentation::Type::Fractional : Segmentation::Type::Binary;
    if (fractional)
        out.fractionalType = text(ds, 0x0062, 0x0010).toUpper();
    Uint16 maximum = 0;
    if (fractional && (ds.findAndGetUint16(DCM_MaximumFractionalValue, maximum).bad() || maximum == 0))
        problems.append(QStringLiteral("у дробной сегментации нет максимального значения: кадры не показаны"));

    // Segments, by number.
    std::vector<int> indexOfNumber(kMaxSegments + 1, -1);
    DcmSequenceOfItems* segments = nullptr;
    if (ds.findAndGetSequence(DCM_SegmentSequence, segments).good() && segments) {
        int skipped = 0;
        unsigned long n = 0;
        for (DcmObject* o = segments->nextInContainer(nullptr); o; o = segments->nextInContainer(o), ++n) {
            if (n >= kMaxSegments) {
                problems.append(QStringLiteral("сегменты сверх %1 пропущены").arg(kMaxSegments));
                break;
            }
            auto* item = static_cast<DcmItem*>(o);
            Uint16 number = 0;
            if (item->findAndGetUint16(DCM_SegmentNumber, number).bad() || number == 0
                || indexOfNumber[number] >= 0) {
                ++skipped;
                continue;
            }
            Segment segment;
            segment.number = number;
            segment.label = text(*item, 0x0062, 0x0005);
            segment.description = text(*item, 0x0062, 0x0006);
            segment.algorithmType = text(*item, 0x0062, 0x0008);
            segment.algorithmName = text(*item, 0x0062, 0x0009);
            segment.category = detail::readCodeItem(*item, DCM_SegmentedPropertyCategoryCodeSequence);
            segment.type = detail::readCodeItem(*item, DCM_SegmentedPropertyTypeCodeSequence);
            Uint16 lab[3];
            bool hasLab = true;
            for (unsigned i = 0; i < 3 && hasLab; ++i)
                hasLab = item->findAndGetUint16(DCM_RecommendedDisplayCIELabValue, lab[i], i).good();
            segment.colour = hasLab ? detail::labToColour(lab) : defaultSegmentColour(number);
            indexOfNumber[number] = int(out.segments.size());
            out.segments.append(segment);
        }
        if (skipped)
            problems.append(QStringLiteral("сегменты без номера или с повторным номером пропущены: %1").arg(skipped));
    }
    if (out.segments.isEmpty())
        return fail(error, QStringLiteral("в сегментации %1 не описано ни одного сегмента").arg(path));

    // Geometry: shared functional groups first, then the first frame's, then the top level.
    DcmItem* shared = firstItem(&ds, DCM_SharedFunctionalGroupsSequence);
    DcmSequenceOfItems* perFrame = nullptr;
    if (ds.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).bad())
        perFrame = nullptr;
    DcmItem* firstFrame = perFrame && perFrame->card() ? perFrame->getItem(0) : nullptr;
    double orientation[6];
    if (!readNumbers(group(nullptr, shared, DCM_PlaneOrientationSequence), DCM_ImageOrientationPatient, orientation, 6)
        && !readNumbers(group(firstFrame, nullptr, DCM_PlaneOrientationSequence), DCM_ImageOrientationPatient,
                        orientation, 6)
        && !readNumbers(&ds, DCM_ImageOrientationPatient, orientation, 6))
        return fail(error, QStringLiteral("у сегментации %1 нет ориентации плоскостей").arg(path));
    Grid& grid = out.grid;
    std::copy(orientation, orientation + 3, grid.rowDirection);
    std::copy(orientation + 3, orientation + 6, grid.columnDirection);
    if (!normalise(grid.rowDirection) || !normalise(grid.columnDirection)
        || std::abs(dot(grid.rowDirection, grid.columnDirection)) > 1e-3)
        return fail(error, QStringLiteral("у сегментации %1 неверная ориентация плоскостей").arg(path));
    DcmItem* measures = group(nullptr, shared, DCM_PixelMeasuresSequence);
    if (!measures)
        measures = group(firstFrame, nullptr, DCM_PixelMeasuresSequence);
    double spacing[2];
    if (!readNumbers(measures, DCM_PixelSpacing, spacing, 2) && !readNumbers(&ds, DCM_PixelSpacing, spacing, 2))
        return fail(error, QStringLiteral("у сегментации %1 нет размера пикселя").arg(path));
    if (!(spacing[0] > 0.0 && spacing[1] > 0.0 && spacing[0] < 1e6 && spacing[1] < 1e6))
        return fail(error, QStringLiteral("у сегментации %1 неверный размер пикселя").arg(path));
    grid.rowSpacing = spacing[0];
    grid.columnSpacing = spacing[1];
    grid.rows = rows;
    grid.columns = columns;
    // Planes are placed by their positions. Slice Thickness says nothing of the step between
    // them (a 6 mm thick plane may be cut every 3 mm), so only Spacing Between Slices is taken,
    // and checked against the positions once the planes are known.
    double between = 0.0;
    if (readNumbers(measures, DCM_SpacingBetweenSlices, &between, 1) && between > 0.0 && between < 1e6)
        grid.planeSpacing = between;

    // The series of the source images, to complete the frames' references.
    QHash<QString, QString> seriesOfInstance;
    DcmSequenceOfItems* referencedSeries = nullptr;
    if (ds.findAndGetSequence(DCM_ReferencedSeriesSequence, referencedSeries).good() && referencedSeries) {
        for (DcmObject* o = referencedSeries->nextInContainer(nullptr); o; o = referencedSeries->nextInContainer(o)) {
            auto* item = static_cast<DcmItem*>(o);
            const QString series = text(*item, 0x0020, 0x000E);
            if (out.referencedSeriesUid.isEmpty())
                out.referencedSeriesUid = series;
            DcmSequenceOfItems* instances = nullptr;
            if (item->findAndGetSequence(DCM_ReferencedInstanceSequence, instances).good() && instances)
                for (DcmObject* i = instances->nextInContainer(nullptr); i; i = instances->nextInContainer(i))
                    seriesOfInstance.insert(text(*static_cast<DcmItem*>(i), 0x0008, 0x1155), series);
        }
    }

    // Each frame's segment and position.
    double normal[3];
    grid.normal(normal);
    std::vector<Frame> frames(static_cast<size_t>(declaredFrames));
    int withoutPosition = 0, undescribed = 0, turned = 0;
    DcmObject* frameItem = perFrame ? perFrame->nextInContainer(nullptr) : nullptr;
    DcmItem* sharedIdentification = firstItem(shared, DCM_SegmentIdentificationSequence);
    for (Frame& frame : frames) {
        auto* item = static_cast<DcmItem*>(frameItem);
        if (frameItem)
            frameItem = perFrame->nextInContainer(frameItem);
        DcmItem* identification = firstItem(item, DCM_SegmentIdentificationSequence);
        const int number = segmentNumberOf(identification ? identification : sharedIdentification);
        if (number <= 0 || size_t(number) >= indexOfNumber.size() || indexOfNumber[size_t(number)] < 0) {
            ++undescribed;
            continue;
        }
        frame.segmentIndex = indexOfNumber[size_t(number)];
        if (!readNumbers(group(item, shared, DCM_PlanePositionSequence), DCM_ImagePositionPatient, frame.position, 3)
            || std::abs(frame.position[0]) > 1e9 || std::abs(frame.position[1]) > 1e9
            || std::abs(frame.position[2]) > 1e9) {
            ++withoutPosition;
            continue;
        }
        // A frame turned against the others would be drawn on planes it does not lie in.
        double own[6];
        if (readNumbers(firstItem(item, DCM_PlaneOrientationSequence), DCM_ImageOrientationPatient, own, 6)
            && (!sameDirection(own, grid.rowDirection) || !sameDirection(own + 3, grid.columnDirection))) {
            ++turned;
            continue;
        }
        frame.distance = dot(frame.position, normal);
        frame.placed = true;
        if (DcmItem* derivation = firstItem(item, DCM_DerivationImageSequence))
            if (DcmItem* source = firstItem(derivation, DCM_SourceImageSequence)) {
                frame.source = reading::detail::readImageRef(*source);
                frame.source.seriesInstanceUid = seriesOfInstance.value(frame.source.sopInstanceUid);
            }
    }
    if (withoutPosition)
        problems.append(QStringLiteral("кадры без положения плоскости пропущены: %1").arg(withoutPosition));
    if (undescribed)
        problems.append(QStringLiteral("кадры с неописанным номером сегмента пропущены: %1").arg(undescribed));
    if (turned)
        problems.append(QStringLiteral("кадры в другой ориентации пропущены: %1").arg(turned));

    // Planes: the frames' distinct positions along the normal, ascending.
    std::vector<const Frame*> byDistance;
    for (const Frame& frame : frames)
        if (frame.placed)
            byDistance.push_back(&frame);
    std::stable_sort(byDistance.begin(), byDistance.end(),
                     [](const Frame* a, const Frame* b) { return a->distance < b->distance; });
    std::vector<double> planeDistances;
    for (const Frame* frame : byDistance) {
        if (planeDistances.empty() || frame->distance - planeDistances.back() > kSamePlaneMm) {
            planeDistances.push_back(frame->distance);
            GridPlane plane;
            std::copy(frame->position, frame->position + 3, plane.position);
            grid.planes.push_back(plane);
        }
        GridPlane& plane = grid.planes.back();
        const_cast<Frame*>(frame)->plane = int(grid.planes.size()) - 1;
        if (plane.source.sopInstanceUid.isEmpty())
            plane.source = frame->source;
    }
    // A stated spacing wider than the planes' own smallest step would match a plane to image
    // slices beside it and count every voxel more than once.
    for (size_t k = 1; k < planeDistances.size() && grid.planeSpacing > 0.0; ++k)
        if (planeDistances[k] - planeDistances[k - 1] < grid.planeSpacing - kSamePlaneMm)
            grid.planeSpacing = 0.0;
    // A mask slot per segment and plane: bounded, as a hostile file could ask for billions.
    if (double(out.segments.size()) * double(grid.planes.size()) > double(kMaxMaskSlots))
        return fail(error, QStringLiteral("в сегментации %1 слишком много сегментов и плоскостей").arg(path));
    for (int s = 0; s < out.segments.size(); ++s)
        out.masks.emplace_back(grid.planes.size());

    // Pixels: only frames the data covers whole. Uncompressed frames are read from the file
    // straight into their masks (a large SEG would otherwise sit in memory twice); compressed
    // ones are decoded whole when the toolkit has a decoder for them (RLE, JPEG-LS …).
    DcmElement* pixelElement = nullptr;
    const Uint8* inMemory = nullptr;
    unsigned long long length = 0;
    if (DcmXfer(ds.getOriginalXfer()).isEncapsulated()) {
        ds.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        Uint8* bytes = nullptr;
        if (ds.findAndGetElement(DCM_PixelData, pixelElement).good() && pixelElement
            && pixelElement->getUint8Array(bytes).good() && bytes) {
            inMemory = bytes;
            length = pixelElement->getLength();
        }
    } else if (ds.findAndGetElement(DCM_PixelData, pixelElement).good() && pixelElement) {
        length = pixelElement->getLength();
    }
    if (!pixelElement || length == 0)
        return fail(error, QStringLiteral("в сегментации %1 нет данных пикселей").arg(path));
    DcmFileCache cache;
    // Bytes [offset, offset + count) of the pixel data; false past its end or on a read error.
    auto readBytes = [&](unsigned long long offset, size_t count, uint8_t* to) {
        if (offset + count > length)
            return false;
        if (inMemory) {
            std::memcpy(to, inMemory + offset, count);
            return true;
        }
        return pixelElement->getPartialValue(to, Uint32(offset), Uint32(count), &cache, EBO_LittleEndian).good();
    };
    unsigned long long complete = std::min<unsigned long long>(length * 8 / frameBits, frames.size());

    int usable = 0;
    const bool showFractions = !fractional || maximum > 0;
    const size_t maskBytes = fractional ? pixels : (pixels + 7) / 8;
    std::vector<uint8_t> scratch;
    // A mask buffer that held an empty frame, kept for the next one.
    std::vector<uint8_t> spare;
    auto isEmpty = [](const std::vector<uint8_t>& v) { return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; }); };
    for (size_t f = 0; f < complete && showFractions; ++f) {
        const Frame& frame = frames[f];
        if (!frame.placed)
            continue;
        std::vector<uint8_t> mask;
        mask.swap(spare);
        mask.resize(maskBytes);
        bool read = true;
        if (bitsAllocated == 1) {
            const unsigned long long firstBit = (unsigned long long)f * pixels;
            if (firstBit % 8 == 0) {
                read = readBytes(firstBit / 8, maskBytes, mask.data());
                if (pixels % 8)
                    mask.back() &= uint8_t((1u << (pixels % 8)) - 1);
            } else {
                scratch.resize((firstBit % 8 + pixels + 7) / 8);
                read = readBytes(firstBit / 8, scratch.size(), scratch.data());
                std::fill(mask.begin(), mask.end(), 0);
                if (read)
                    unpackBits(scratch.data(), firstBit % 8, pixels, mask.data());
            }
        } else {
            scratch.resize(pixels);
            read = readBytes((unsigned long long)f * pixels, pixels, scratch.data());
            if (read && fractional) {
                for (size_t i = 0; i < pixels; ++i)
                    mask[i] = scratch[i] >= maximum ? 255u : uint8_t((unsigned(scratch[i]) * 255u + maximum / 2u) / maximum);
            } else if (read) {
                std::fill(mask.begin(), mask.end(), 0);
                for (size_t i = 0; i < pixels; ++i)
                    if (scratch[i])
                        mask[i >> 3] |= uint8_t(1u << (i & 7));
            }
        }
        if (!read) {
            complete = f;
            break;
        }
        ++usable;
        if (isEmpty(mask)) {
            spare.swap(mask);
            continue;
        }
        PlaneMaskPtr& slot = out.masks[size_t(frame.segmentIndex)][size_t(frame.plane)];
        if (slot) {
            // A second frame of the same segment and plane: both count.
            auto merged = std::make_shared<PlaneMask>(slot->whole(int(pixels)));
            for (size_t i = 0; i < maskBytes; ++i)
                merged->data[i] = fractional ? std::max(merged->data[i], mask[i]) : uint8_t(merged->data[i] | mask[i]);
            merged->trim();
            slot = merged;
            spare.swap(mask);
        } else {
            // Only the span that holds the region is kept: a segmentation of many small
            // structures then takes a fraction of its full planes' memory.
            slot = std::make_shared<PlaneMask>(PlaneMask::trimmed(mask, fractional));
            spare.swap(mask);
        }
    }
    if (complete < frames.size())
        problems.append(QStringLiteral("данные пикселей обрезаны: прочитано кадров %1 из %2").arg(complete).arg(frames.size()));
    if (usable == 0) {
        QString why = QStringLiteral("в сегментации %1 нет кадров, которые можно показать").arg(path);
        if (!problems.isEmpty())
            why += QStringLiteral(": ") + problems.join(QStringLiteral("; "));
        return fail(error, why);
    }
    if (seg)
        *seg = std::move(out);
    return true;
}

} // namespace dicom::seg
