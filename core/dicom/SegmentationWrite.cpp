// The analysis windows' regions as a binary DICOM Segmentation: one frame per segment and plane
// that has voxels, in segment then plane order, bits packed across frames without padding.
#include "dicom/SegmentationFiles.h"

#include "dicom/internal/ReadingObjectFile.h"
#include "dicom/internal/SegmentationShared.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QHash>
#include <QSet>

#include <cmath>
#include <cstring>
#include <memory>

namespace dicom::seg {

namespace {

using reading::Code;
using reading::ImageRef;
using reading::detail::text;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

QByteArray number(double value) { return QByteArray::number(value, 'g', 10); }

QByteArray numbers(const double* values, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += '\\';
        out += number(std::abs(values[i]) < 1e-12 ? 0.0 : values[i]);
    }
    return out;
}

// An image a plane was cut from, as its file names it.
struct SourceImage {
    ImageRef ref;
    QString frameOfReferenceUid;
};

// The source of every plane: the plane's own reference, else its file's UIDs (read once per file).
bool sourcesOf(const Grid& grid, std::vector<SourceImage>* out, QString* error)
{
    struct FileUids {
        QString sopClass, sopInstance, series, frameOfReference;
        int frames = 1;
    };
    QHash<QString, FileUids> files;
    out->clear();
    for (const GridPlane& plane : grid.planes) {
        SourceImage source;
        source.ref = plane.source;
        if (source.ref.sopInstanceUid.isEmpty() && !plane.sourcePath.isEmpty()) {
            auto it = files.find(plane.sourcePath);
            if (it == files.end()) {
                DcmFileFormat file;
                QString why;
                if (!dicom::loadFile(file, plane.sourcePath, true, &why))
                    return fail(error, QStringLiteral("не удалось прочитать исходный снимок %1: %2").arg(plane.sourcePath, why));
                DcmDataset& ds = *file.getDataset();
                FileUids uids;
                uids.sopClass = text(ds, 0x0008, 0x0016);
                uids.sopInstance = text(ds, 0x0008, 0x0018);
                uids.series = text(ds, 0x0020, 0x000E);
                uids.frameOfReference = text(ds, 0x0020, 0x0052);
                uids.frames = std::max(1, text(ds, 0x0028, 0x0008).toInt());
                it = files.insert(plane.sourcePath, uids);
            }
            source.ref.sopClassUid = it->sopClass;
            source.ref.sopInstanceUid = it->sopInstance;
            source.ref.seriesInstanceUid = it->series;
            source.ref.frame = it->frames > 1 ? plane.sourceFrameIndex + 1 : 0;
            source.frameOfReferenceUid = it->frameOfReference;
        }
        out->push_back(source);
    }
    return true;
}

DcmItem* appendItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    if (parent.findOrCreateSequenceItem(sequence, item, -2).bad())
        return nullptr;
    return item;
}

void putSegment(DcmItem& item, const Segment& segment, int number)
{
    item.putAndInsertString(DCM_SegmentNumber, QByteArray::number(number).constData());
    const QString label = segment.label.isEmpty() ? QStringLiteral("Сегмент %1").arg(number) : segment.label;
    item.putAndInsertString(DCM_SegmentLabel, label.left(64).toUtf8().constData());
    if (!segment.description.isEmpty())
        item.putAndInsertString(DCM_SegmentDescription, segment.description.toUtf8().constData());
    const Code category = segment.category.isEmpty()
                              ? Code{QStringLiteral("85756007"), QStringLiteral("SCT"), QStringLiteral("Tissue")}
                              : segment.category;
    const Code type = segment.type.isEmpty()
                          ? Code{QStringLiteral("85756007"), QStringLiteral("SCT"), QStringLiteral("Tissue")}
                          : segment.type;
    detail::putCodeItem(item, DCM_SegmentedPropertyCategoryCodeSequence, category);
    detail::putCodeItem(item, DCM_SegmentedPropertyTypeCodeSequence, type);
    QString algorithm = segment.algorithmType.toUpper();
    if (algorithm != QLatin1String("MANUAL") && algorithm != QLatin1String("AUTOMATIC"))
        algorithm = QStringLiteral("SEMIAUTOMATIC");
    item.putAndInsertString(DCM_SegmentAlgorithmType, algorithm.toLatin1().constData());
    if (algorithm != QLatin1String("MANUAL")) {
        const QString name = segment.algorithmName.isEmpty() ? QStringLiteral("Quarnelwick") : segment.algorithmName;
        item.putAndInsertString(DCM_SegmentAlgorithmName, name.left(64).toUtf8().constData());
    }
    uint16_t lab[3];
    detail::colourToLab(segment.colour.isValid() ? segment.colour : defaultSegmentColour(number), lab);
    item.putAndInsertUint16Array(DCM_RecommendedDisplayCIELabValue, lab, 3);
}

// Appends count bits of mask at bit offset `at` of out (which is zeroed and long enough).
void packBits(const std::vector<uint8_t>& mask, size_t count, uint8_t* out, size_t at)
{
    const size_t whole = count / 8;
    const unsigned rest = unsigned(count % 8);
    const unsigned shift = unsigned(at % 8);
    uint8_t* dst = out + at / 8;
    if (shift == 0) {
        std::memcpy(dst, mask.data(), whole);
        if (rest)
            dst[whole] = uint8_t(mask[whole] & ((1u << rest) - 1));
        return;
    }
    const size_t bytes = (count + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) {
        uint8_t v = mask[i];
        if (i == whole && rest)
            v &= uint8_t((1u << rest) - 1);
        dst[i] |= uint8_t(v << shift);
        // The high bits spill into the next byte; past the last bit they are zero.
        const uint8_t spill = uint8_t(v >> (8 - shift));
        if (spill)
            dst[i + 1] |= spill;
    }
}

} // namespace

bool writeSegmentation(const Segmentation& seg, const reading::NewObject& object, const QString& path, QString* error)
{
    const Grid& grid = seg.grid;
    double normal[3];
    grid.normal(normal);
    if (!grid.isValid() || std::abs(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2] - 1.0) > 1e-3)
        return fail(error, QStringLiteral("у сегментации нет сетки плоскостей"));
    const size_t pixels = size_t(grid.columns) * size_t(grid.rows);

    // (segment index, plane index) of each frame, segment then plane.
    std::vector<std::pair<int, int>> frames;
    for (int s = 0; s < seg.segments.size() && size_t(s) < seg.masks.size(); ++s)
        for (size_t p = 0; p < seg.masks[size_t(s)].size() && p < grid.planes.size(); ++p) {
            const PlaneMaskPtr& mask = seg.masks[size_t(s)][p];
            if (mask && !mask->fractional && !mask->isEmpty())
                frames.emplace_back(s, int(p));
        }
    if (frames.empty())
        return fail(error, QStringLiteral("в сегментации нет ни одной области"));

    std::vector<SourceImage> sources;
    if (!sourcesOf(grid, &sources, error))
        return false;

    DcmFileFormat file;
    if (!reading::detail::startObject(object, kSegmentationClass, "SEG", file, error))
        return false;
    DcmDataset& ds = *file.getDataset();
    const QDateTime when = object.contentDateTime.isValid() ? object.contentDateTime : QDateTime::currentDateTime();
    ds.putAndInsertString(DCM_ContentDate, when.date().toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
    ds.putAndInsertString(DCM_ContentTime, when.time().toString(QStringLiteral("HHmmss")).toLatin1().constData());
    ds.putAndInsertString(DCM_ImageType, "DERIVED\\PRIMARY");
    const QString label = (seg.contentLabel.isEmpty() ? QStringLiteral("SEGMENTATION") : seg.contentLabel).toUpper();
    // Content Label is a code string: capitals, digits, space and underscore.
    QByteArray cs;
    for (QChar c : label)
        cs += (c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char(' '))
                  ? char(c.toLatin1())
                  : '_';
    ds.putAndInsertString(DCM_ContentLabel, cs.left(16).constData());
    const QString description = object.seriesDescription.isEmpty() ? seg.seriesDescription : object.seriesDescription;
    if (!description.isEmpty())
        ds.putAndInsertString(DCM_ContentDescription, description.left(64).toUtf8().constData());
    else
        ds.insertEmptyElement(DCM_ContentDescription);
    if (!object.author.isEmpty())
        ds.putAndInsertString(DCM_ContentCreatorName, object.author.toUtf8().constData());
    else
        ds.insertEmptyElement(DCM_ContentCreatorName);
    ds.putAndInsertString(DCM_DeviceSerialNumber, "1");

    // Frame of reference: the grid's, else the first source image's.
    QString frameOfReference = grid.frameOfReferenceUid;
    for (size_t i = 0; i < sources.size() && frameOfReference.isEmpty(); ++i)
        frameOfReference = sources[i].frameOfReferenceUid;
    if (frameOfReference.isEmpty())
        return fail(error, QStringLiteral("у исходных снимков нет системы координат (Frame of Reference)"));
    ds.putAndInsertString(DCM_FrameOfReferenceUID, frameOfReference.toLatin1().constData());
    ds.insertEmptyElement(DCM_PositionReferenceIndicator);

    // Image pixel and segmentation image attributes.
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_Rows, Uint16(grid.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(grid.columns));
    ds.putAndInsertUint16(DCM_BitsAllocated, 1);
    ds.putAndInsertUint16(DCM_BitsStored, 1);
    ds.putAndInsertUint16(DCM_HighBit, 0);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds.putAndInsertString(DCM_LossyImageCompression, "00");
    ds.putAndInsertString(DCM_SegmentationType, "BINARY");
    ds.putAndInsertString(DCM_NumberOfFrames, QByteArray::number(qulonglong(frames.size())).constData());

    // Segments: those with a frame, numbered as the model numbers them (or by their place).
    std::vector<int> numberOf(size_t(seg.segments.size()), 0);
    {
        QSet<int> used;
        for (int s = 0; s < seg.segments.size(); ++s) {
            const int n = seg.segments.at(s).number;
            if (n > 0 && n <= 65535 && !used.contains(n)) {
                numberOf[size_t(s)] = n;
                used.insert(n);
            }
        }
        int next = 1;
        for (int s = 0; s < seg.segments.size(); ++s)
            if (!numberOf[size_t(s)]) {
                while (used.contains(next))
                    ++next;
                numberOf[size_t(s)] = next;
                used.insert(next);
            }
    }
    {
        int last = -1;
        for (const auto& frame : frames)
            if (frame.first != last) {
                last = frame.first;
                if (DcmItem* item = appendItem(ds, DCM_SegmentSequence))
                    putSegment(*item, seg.segments.at(frame.first), numberOf[size_t(frame.first)]);
            }
    }

    // The images it was made on, by series.
    {
        QList<QString> seriesOrder;
        QHash<QString, QList<ImageRef>> bySeries;
        QSet<QString> seen;
        for (const SourceImage& source : sources) {
            if (source.ref.sopInstanceUid.isEmpty() || seen.contains(source.ref.sopInstanceUid))
                continue;
            seen.insert(source.ref.sopInstanceUid);
            QString series = source.ref.seriesInstanceUid;
            if (series.isEmpty())
                series = seg.referencedSeriesUid;
            if (series.isEmpty())
                continue;
            if (!bySeries.contains(series))
                seriesOrder.append(series);
            bySeries[series].append(source.ref);
        }
        for (const QString& series : seriesOrder) {
            DcmItem* item = appendItem(ds, DCM_ReferencedSeriesSequence);
            if (!item)
                continue;
            item->putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
            for (const ImageRef& image : bySeries.value(series))
                if (DcmItem* ref = appendItem(*item, DCM_ReferencedInstanceSequence)) {
                    ImageRef whole = image;
                    whole.frame = 0;
                    reading::detail::putImageRef(*ref, whole);
                }
        }
    }

    // Frames indexed by segment, then by position.
    const QString dimensionUid = reading::detail::newUid();
    if (DcmItem* item = appendItem(ds, DCM_DimensionOrganizationSequence))
        item->putAndInsertString(DCM_DimensionOrganizationUID, dimensionUid.toLatin1().constData());
    const struct {
        DcmTagKey pointer, group;
        const char* label;
    } dimensions[] = {{DCM_ReferencedSegmentNumber, DCM_SegmentIdentificationSequence, "Segment Number"},
                      {DCM_ImagePositionPatient, DCM_PlanePositionSequence, "Image Position Patient"}};
    for (const auto& dimension : dimensions)
        if (DcmItem* item = appendItem(ds, DCM_DimensionIndexSequence)) {
            item->putAndInsertString(DCM_DimensionOrganizationUID, dimensionUid.toLatin1().constData());
            item->putAndInsertTagKey(DCM_DimensionIndexPointer, dimension.pointer);
            item->putAndInsertTagKey(DCM_FunctionalGroupPointer, dimension.group);
            item->putAndInsertString(DCM_DimensionDescriptionLabel, dimension.label);
        }

    // Shared: orientation and pixel measures.
    DcmItem* shared = appendItem(ds, DCM_SharedFunctionalGroupsSequence);
    if (!shared)
        return fail(error, QStringLiteral("не удалось составить сегментацию"));
    if (DcmItem* item = appendItem(*shared, DCM_PlaneOrientationSequence)) {
        const double orientation[6] = {grid.rowDirection[0],    grid.rowDirection[1],    grid.rowDirection[2],
                                       grid.columnDirection[0], grid.columnDirection[1], grid.columnDirection[2]};
        item->putAndInsertString(DCM_ImageOrientationPatient, numbers(orientation, 6).constData());
    }
    if (DcmItem* item = appendItem(*shared, DCM_PixelMeasuresSequence)) {
        const double spacing[2] = {grid.rowSpacing, grid.columnSpacing};
        item->putAndInsertString(DCM_PixelSpacing, numbers(spacing, 2).constData());
        const QByteArray between = number(grid.effectivePlaneSpacing());
        item->putAndInsertString(DCM_SliceThickness, between.constData());
        item->putAndInsertString(DCM_SpacingBetweenSlices, between.constData());
    }

    // Per frame: where it lies, what it was derived from, which segment it shows.
    DcmSequenceOfItems* perFrame = new DcmSequenceOfItems(DCM_PerFrameFunctionalGroupsSequence);
    ds.insert(perFrame, true);
    for (const auto& [s, p] : frames) {
        auto* item = new DcmItem();
        perFrame->append(item);
        const SourceImage& source = sources[size_t(p)];
        if (!source.ref.sopInstanceUid.isEmpty())
            if (DcmItem* derivation = appendItem(*item, DCM_DerivationImageSequence)) {
                detail::putCodeItem(*derivation, DCM_DerivationCodeSequence,
                                    {QStringLiteral("113076"), QStringLiteral("DCM"), QStringLiteral("Segmentation")});
                if (DcmItem* ref = appendItem(*derivation, DCM_SourceImageSequence)) {
                    reading::detail::putImageRef(*ref, source.ref);
                    detail::putCodeItem(*ref, DCM_PurposeOfReferenceCodeSequence,
                                        {QStringLiteral("121322"), QStringLiteral("DCM"),
                                         QStringLiteral("Source image for image processing operation")});
                }
            }
        if (DcmItem* content = appendItem(*item, DCM_FrameContentSequence)) {
            const Uint32 index[2] = {Uint32(numberOf[size_t(s)]), Uint32(p + 1)};
            content->putAndInsertUint32Array(DCM_DimensionIndexValues, index, 2);
        }
        if (DcmItem* position = appendItem(*item, DCM_PlanePositionSequence))
            position->putAndInsertString(DCM_ImagePositionPatient, numbers(grid.planes[size_t(p)].position, 3).constData());
        if (DcmItem* identification = appendItem(*item, DCM_SegmentIdentificationSequence))
            identification->putAndInsertUint16(DCM_ReferencedSegmentNumber, Uint16(numberOf[size_t(s)]));
    }

    // The frames' bits one after another; the whole padded to an even length.
    const size_t bits = pixels * frames.size();
    size_t bytes = (bits + 7) / 8;
    bytes += bytes % 2;
    if (bytes > 0xFFFFFFF0u)
        return fail(error, QStringLiteral("сегментация слишком велика для одного файла"));
    auto packed = std::make_unique<uint8_t[]>(bytes + 1);
    std::memset(packed.get(), 0, bytes + 1);
    for (size_t f = 0; f < frames.size(); ++f)
    {
        const PlaneMask& mask = *seg.masks[size_t(frames[f].first)][size_t(frames[f].second)];
        // A mask read from a file holds only its non-empty span.
        packBits(mask.coversWhole(int(pixels)) ? mask.data : mask.whole(int(pixels)).data, pixels, packed.get(), f * pixels);
    }
    if (ds.putAndInsertUint8Array(DCM_PixelData, packed.get(), Uint32(bytes)).bad())
        return fail(error, QStringLiteral("не удалось записать маски сегментации"));
    return reading::detail::saveObject(file, path, error);
}

} // namespace dicom::seg
