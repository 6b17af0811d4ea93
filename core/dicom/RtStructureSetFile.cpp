// An RT Structure Set's regions of interest and their contours, read within limits: a hostile
// file gives what is sound and names the rest.
#include "dicom/SegmentationFiles.h"

#include "dicom/internal/ReadingObjectFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dicom::seg {

namespace {

using reading::detail::text;

constexpr size_t kMaxPoints = 5000000;
// Beyond this many regions the rest are left out: each becomes a segment with a mask per plane.
constexpr int kMaxRois = 3000;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Contour Data as numbers; false on a value that is not a finite number. Parsed by hand: the
// toolkit's per-value access rescans the string for each value, and strtod follows the locale.
bool parseNumbers(const char* text, size_t length, std::vector<double>* out)
{
    const char* p = text;
    const char* end = text + length;
    out->clear();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\0'))
            ++p;
        if (p == end)
            break;
        if (*p == '+')
            ++p;
        double v = 0.0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || !std::isfinite(v))
            return false;
        out->push_back(v);
        p = next;
        while (p < end && (*p == ' ' || *p == '\0'))
            ++p;
        if (p < end) {
            if (*p != '\\')
                return false;
            ++p;
            if (p == end)
                return false; // a trailing separator: one value short
        }
    }
    return true;
}

DcmSequenceOfItems* sequence(DcmItem& parent, const DcmTagKey& tag)
{
    DcmSequenceOfItems* seq = nullptr;
    if (parent.findAndGetSequence(tag, seq).bad())
        return nullptr;
    return seq;
}

// Visits each item of a sequence in order, in constant time per step.
template <typename F>
void eachItem(DcmSequenceOfItems* seq, F&& visit)
{
    if (!seq)
        return;
    for (DcmObject* o = seq->nextInContainer(nullptr); o; o = seq->nextInContainer(o))
        if (!visit(*static_cast<DcmItem*>(o)))
            return;
}

} // namespace

bool readRtStructureSet(const QString& path, RtStructureSet* set, QString* error)
{
    DcmFileFormat file;
    if (!reading::detail::openObject(path, QStringLiteral("набор структур"), file, error))
        return false;
    DcmDataset& ds = *file.getDataset();
    if (text(ds, 0x0008, 0x0016) != QLatin1String(kRtStructureSetClass))
        return fail(error, QStringLiteral("файл %1 не набор структур RT (RTSTRUCT)").arg(path));

    RtStructureSet out;
    out.sopInstanceUid = text(ds, 0x0008, 0x0018);
    out.seriesInstanceUid = text(ds, 0x0020, 0x000E);
    out.studyInstanceUid = text(ds, 0x0020, 0x000D);
    out.label = text(ds, 0x3006, 0x0002);

    // Frame of reference and the series the contours were drawn on.
    eachItem(sequence(ds, DCM_ReferencedFrameOfReferenceSequence), [&](DcmItem& frame) {
        if (out.frameOfReferenceUid.isEmpty())
            out.frameOfReferenceUid = text(frame, 0x0020, 0x0052);
        eachItem(sequence(frame, DCM_RTReferencedStudySequence), [&](DcmItem& study) {
            eachItem(sequence(study, DCM_RTReferencedSeriesSequence), [&](DcmItem& series) {
                out.referencedSeriesUid = text(series, 0x0020, 0x000E);
                return out.referencedSeriesUid.isEmpty();
            });
            return out.referencedSeriesUid.isEmpty();
        });
        return out.referencedSeriesUid.isEmpty();
    });

    // Regions by number: name and frame of reference, then colour and contours, then type.
    QHash<int, int> indexOfNumber;
    int duplicates = 0;
    bool tooMany = false;
    eachItem(sequence(ds, DCM_StructureSetROISequence), [&](DcmItem& item) {
        if (out.rois.size() >= kMaxRois) {
            tooMany = true;
            return false;
        }
        bool ok = false;
        const int number = text(item, 0x3006, 0x0022).toInt(&ok);
        if (!ok || indexOfNumber.contains(number)) {
            ++duplicates;
            return true;
        }
        RtRoi roi;
        roi.number = number;
        roi.name = text(item, 0x3006, 0x0026);
        if (out.frameOfReferenceUid.isEmpty())
            out.frameOfReferenceUid = text(item, 0x3006, 0x0024);
        indexOfNumber.insert(number, int(out.rois.size()));
        out.rois.append(roi);
        return true;
    });
    if (tooMany)
        out.problems.append(QStringLiteral("области сверх %1 пропущены").arg(kMaxRois));
    if (duplicates)
        out.problems.append(QStringLiteral("области без номера или с повторным номером пропущены: %1").arg(duplicates));

    size_t totalPoints = 0;
    int badData = 0, unknownRoi = 0;
    bool overLimit = false;
    std::vector<double> numbers;
    eachItem(sequence(ds, DCM_ROIContourSequence), [&](DcmItem& item) {
        bool ok = false;
        const int number = text(item, 0x3006, 0x0084).toInt(&ok);
        const auto found = indexOfNumber.constFind(number);
        if (!ok || found == indexOfNumber.constEnd()) {
            ++unknownRoi;
            return true;
        }
        RtRoi& roi = out.rois[found.value()];
        Sint32 rgb[3];
        bool hasColour = true;
        for (unsigned i = 0; i < 3 && hasColour; ++i)
            hasColour = item.findAndGetSint32(DCM_ROIDisplayColor, rgb[i], i).good() && rgb[i] >= 0 && rgb[i] <= 255;
        if (hasColour)
            roi.colour = QColor(rgb[0], rgb[1], rgb[2]);
        eachItem(sequence(item, DCM_ContourSequence), [&](DcmItem& contourItem) {
            if (overLimit)
                return false;
            RtContour contour;
            contour.geometricType = text(contourItem, 0x3006, 0x0042).toUpper();
            DcmElement* element = nullptr;
            char* raw = nullptr;
            if (contourItem.findAndGetElement(DCM_ContourData, element).bad() || !element) {
                ++badData;
                return true;
            }
            // A writer that could not fit the values into an explicit-VR length leaves them as
            // unknown bytes: the same text.
            Uint8* bytes = nullptr;
            if (element->getString(raw).bad() || !raw) {
                raw = element->getUint8Array(bytes).good() ? reinterpret_cast<char*>(bytes) : nullptr;
                if (!raw) {
                    ++badData;
                    return true;
                }
            }
            const Uint32 length = element->getLength();
            // The point count is bounded before the values are parsed: one value takes at least a
            // character and a separator.
            if (totalPoints + length / 6 > kMaxPoints + 1) {
                const size_t values = size_t(std::count(raw, raw + length, '\\')) + 1;
                if (totalPoints + values / 3 > kMaxPoints) {
                    overLimit = true;
                    return false;
                }
            }
            if (!parseNumbers(raw, length, &numbers) || numbers.empty() || numbers.size() % 3 != 0) {
                ++badData;
                return true;
            }
            if (totalPoints + numbers.size() / 3 > kMaxPoints) {
                overLimit = true;
                return false;
            }
            totalPoints += numbers.size() / 3;
            contour.points.assign(numbers.begin(), numbers.end());
            roi.contours.append(contour);
            return true;
        });
        return true;
    });
    if (overLimit)
        out.problems.append(QStringLiteral("контуры сверх %1 точек пропущены").arg(kMaxPoints));
    if (badData)
        out.problems.append(QStringLiteral("контуры с неверными координатами пропущены: %1").arg(badData));
    if (unknownRoi)
        out.problems.append(QStringLiteral("контуры неописанных областей пропущены: %1").arg(unknownRoi));

    eachItem(sequence(ds, DCM_RTROIObservationsSequence), [&](DcmItem& item) {
        bool ok = false;
        const int number = text(item, 0x3006, 0x0084).toInt(&ok);
        const auto found = indexOfNumber.constFind(number);
        if (ok && found != indexOfNumber.constEnd())
            out.rois[found.value()].interpretedType = text(item, 0x3006, 0x00A4).toUpper();
        return true;
    });

    if (out.rois.isEmpty())
        return fail(error, QStringLiteral("в наборе структур %1 нет ни одной области").arg(path));
    if (set)
        *set = std::move(out);
    return true;
}

} // namespace dicom::seg
