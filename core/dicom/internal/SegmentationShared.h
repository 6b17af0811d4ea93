#pragma once
// What the segmentation writer and readers share: the display colour as DICOM's scaled CIELab
// (PS3.3 C.10.7.1.1, D65 white) and the codes the files use.

#include "dicom/ReadingObjects.h"

#include <QColor>

#include <cstdint>

class DcmItem;
class DcmTagKey;

namespace dicom::seg::detail {

// sRGB to CIELab scaled to 0..65535 (L* 0..100, a* and b* -128..127), and back.
void colourToLab(const QColor& colour, uint16_t lab[3]);
QColor labToColour(const uint16_t lab[3]);

// One item of a code sequence (value, scheme, meaning), replacing what the item held.
void putCodeItem(DcmItem& parent, const DcmTagKey& sequenceTag, const reading::Code& code);
// The first item of a code sequence; empty when absent.
reading::Code readCodeItem(DcmItem& parent, const DcmTagKey& sequenceTag);

} // namespace dicom::seg::detail
