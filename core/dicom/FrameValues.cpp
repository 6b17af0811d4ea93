#include "dicom/FrameValues.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <optional>

namespace dicom {

namespace {

// First value of a decimal element: scanners write several windows ("40\-600"), the first being
// the primary one.
std::optional<double> firstDecimal(DcmItem* item, const DcmTagKey& tag)
{
    if (item == nullptr)
        return std::nullopt;
    OFString text;
    if (item->findAndGetOFString(tag, text, 0).bad() || text.empty())
        return std::nullopt;
    bool ok = false;
    const double v = QByteArray(text.c_str(), int(text.length())).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

DcmItem* firstItemOf(DcmItem* parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    if (parent == nullptr || parent->findAndGetSequenceItem(sequence, item, 0).bad())
        return nullptr;
    return item;
}

// The element from the first of the three places that has it; fromGroups tells whether a
// functional group supplied it.
std::optional<double> layered(DcmItem* frameGroup, DcmItem* sharedGroup, DcmItem& top, const DcmTagKey& tag,
                              bool& fromGroups)
{
    if (auto v = firstDecimal(frameGroup, tag)) {
        fromGroups = true;
        return v;
    }
    if (auto v = firstDecimal(sharedGroup, tag)) {
        fromGroups = true;
        return v;
    }
    return firstDecimal(&top, tag);
}

} // namespace

FrameValues readFrameValues(DcmItem& dataset, int frame)
{
    DcmItem* shared = firstItemOf(&dataset, DCM_SharedFunctionalGroupsSequence);
    DcmItem* own = nullptr;
    DcmSequenceOfItems* perFrame = nullptr;
    if (dataset.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).good() && perFrame != nullptr
        && perFrame->card() > 0)
        own = perFrame->getItem(std::clamp<unsigned long>(frame < 0 ? 0 : (unsigned long)frame, 0, perFrame->card() - 1));
    return readFrameValues(dataset, own, shared);
}

FrameValues readFrameValues(DcmItem& dataset, DcmItem* perFrameItem, DcmItem* sharedItem)
{
    FrameValues v;
    DcmItem* frameRescale = firstItemOf(perFrameItem, DCM_PixelValueTransformationSequence);
    DcmItem* sharedRescale = firstItemOf(sharedItem, DCM_PixelValueTransformationSequence);
    if (auto slope = layered(frameRescale, sharedRescale, dataset, DCM_RescaleSlope, v.rescaleFromGroups))
        v.rescaleSlope = *slope;
    if (auto intercept = layered(frameRescale, sharedRescale, dataset, DCM_RescaleIntercept, v.rescaleFromGroups))
        v.rescaleIntercept = *intercept;

    // Centre and width belong together: take them from the first place that has both.
    DcmItem* places[3] = {firstItemOf(perFrameItem, DCM_FrameVOILUTSequence),
                          firstItemOf(sharedItem, DCM_FrameVOILUTSequence), &dataset};
    for (int i = 0; i < 3 && !v.hasWindow; ++i) {
        const auto center = firstDecimal(places[i], DCM_WindowCenter);
        const auto width = firstDecimal(places[i], DCM_WindowWidth);
        if (center && width) {
            v.hasWindow = true;
            v.windowCenter = *center;
            v.windowWidth = *width;
            v.windowFromGroups = i < 2;
            OFString function;
            if (places[i]->findAndGetOFString(DCM_VOILUTFunction, function).good())
                v.voiFunction = QString::fromLatin1(function.c_str()).trimmed();
        }
    }
    return v;
}

} // namespace dicom
