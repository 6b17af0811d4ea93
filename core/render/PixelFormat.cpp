#include "render/PixelFormat.h"
#include "render/internal/PixelBudget.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include "dicom/glue/toolkit.h"

#include <QString>

#include <algorithm>

namespace render {

namespace {

uint16_t uint16Or(DcmItem& item, const DcmTagKey& tag, uint16_t fallback)
{
    Uint16 v = 0;
    return item.findAndGetUint16(tag, v).good() ? v : fallback;
}

} // namespace

SampleDecoder::SampleDecoder(int bitsAllocated, int bitsStored, int highBit, bool isSigned)
{
    if (bitsStored <= 0 || bitsStored > bitsAllocated)
        bitsStored = bitsAllocated;
    if (highBit < bitsStored - 1 || highBit >= bitsAllocated)
        highBit = bitsStored - 1;
    shift = highBit + 1 - bitsStored;
    mask = bitsStored >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bitsStored) - 1;
    if (isSigned && bitsStored > 0 && bitsStored < 32) {
        signBit = uint32_t(1) << (bitsStored - 1);
        range = int32_t(uint32_t(1) << bitsStored);
    }
}

PixelFormat readPixelFormat(DcmItem& ds, int frame)
{
    PixelFormat f;
    f.rows = uint16Or(ds, DCM_Rows, 0);
    f.columns = uint16Or(ds, DCM_Columns, 0);
    f.samplesPerPixel = uint16Or(ds, DCM_SamplesPerPixel, 1);
    f.bitsAllocated = uint16Or(ds, DCM_BitsAllocated, 0);
    f.bitsStored = uint16Or(ds, DCM_BitsStored, f.bitsAllocated);
    f.highBit = uint16Or(ds, DCM_HighBit, uint16_t(f.bitsStored - 1));
    f.isSigned = uint16Or(ds, DCM_PixelRepresentation, 0) == 1;
    OFString text;
    if (ds.findAndGetOFStringArray(DCM_NumberOfFrames, text).good()) {
        bool ok = false;
        const int n = QString::fromLatin1(text.c_str()).trimmed().toInt(&ok, 10);
        if (ok && n > 0)
            f.frames = n;
    }
    f.frame = std::clamp(frame, 0, f.frames - 1);
    const dicom::FrameValues values = dicom::readFrameValues(ds, f.frame);
    f.slope = values.rescaleSlope;
    f.intercept = values.rescaleIntercept;
    return f;
}

} // namespace render
