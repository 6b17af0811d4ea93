/*
 * Converts display colours to and from the 16-bit CIELab triples stored in segmentation files, and
 * writes and reads single coded entries in a data set. A colour goes from sRGB through linear
 * light and XYZ to Lab and is then scaled to integers; the way back undoes these steps in reverse
 * order. The two directions share their constants, so a change to one needs the matching change in
 * the other. The functions keep no state; the code helpers work directly on the item passed in.
 */
#include "dicom/internal/SegmentationShared.h"

#include "dicom/internal/ReadingObjectFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <algorithm>
#include <cmath>

namespace dicom::seg::detail {

namespace {

// sRGB primaries to XYZ, and back, with the D65 white point.
constexpr double kToXyz[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                 {0.2126729, 0.7151522, 0.0721750},
                                 {0.0193339, 0.1191920, 0.9503041}};
// The inverse of kToXyz; the two must be changed together or colours drift on each round trip.
constexpr double kToRgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                 {-0.9692660, 1.8760108, 0.0415560},
                                 {0.0556434, -0.2040259, 1.0572252}};
// These are the row sums of kToXyz, so full white divides to exactly 1 on each axis and gets no
// colour cast.
constexpr double kWhite[3] = {0.95047, 1.0, 1.08883};
// Where the cube root and the straight line of labF meet: at t = kDelta cubed both give 6/29, so
// the curve has no jump.
constexpr double kDelta = 6.0 / 29.0;

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinear(double c)
{
    // A Lab triple can lie outside what sRGB can show. Clamping keeps the result in range and the
    // power away from negative numbers.
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
double labF(double t) { return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0; }
double labFInverse(double t) { return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0); }

// Values outside low..high are clamped, so the result always fits 16 bits.
uint16_t scaled(double value, double low, double high)
{
    return uint16_t(std::lround(std::clamp((value - low) / (high - low), 0.0, 1.0) * 65535.0));
}

} // namespace

void colourToLab(const QColor& colour, uint16_t lab[3])
{
    const double rgb[3] = {toLinear(colour.redF()), toLinear(colour.greenF()), toLinear(colour.blueF())};
    double f[3];
    for (int i = 0; i < 3; ++i)
        f[i] = labF((kToXyz[i][0] * rgb[0] + kToXyz[i][1] * rgb[1] + kToXyz[i][2] * rgb[2]) / kWhite[i]);
    // White gives f = 1 three times: L* is 100, stored as 65535, and a* and b* are 0, stored as
    // 128 * 257 = 32896.
    lab[0] = scaled(116.0 * f[1] - 16.0, 0.0, 100.0);
    lab[1] = scaled(500.0 * (f[0] - f[1]), -128.0, 127.0);
    lab[2] = scaled(200.0 * (f[1] - f[2]), -128.0, 127.0);
}

QColor labToColour(const uint16_t lab[3])
{
    // Undoes the scaling: 32896 * 255 / 65535 - 128 = 0, a neutral a* or b*.
    const double l = lab[0] * 100.0 / 65535.0;
    const double a = lab[1] * 255.0 / 65535.0 - 128.0;
    const double b = lab[2] * 255.0 / 65535.0 - 128.0;
    const double fy = (l + 16.0) / 116.0;
    const double xyz[3] = {kWhite[0] * labFInverse(fy + a / 500.0), kWhite[1] * labFInverse(fy),
                           kWhite[2] * labFInverse(fy - b / 200.0)};
    int rgb[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = int(std::lround(
            fromLinear(kToRgb[i][0] * xyz[0] + kToRgb[i][1] * xyz[1] + kToRgb[i][2] * xyz[2]) * 255.0));
    return QColor(rgb[0], rgb[1], rgb[2]);
}

void putCodeItem(DcmItem& parent, const DcmTagKey& sequenceTag, const reading::Code& code)
{
    // The index -2 below appends an item, so an existing sequence has to go first or the old code
    // would remain in front of the new one.
    parent.findAndDeleteElement(sequenceTag);
    DcmItem* item = nullptr;
    if (parent.findOrCreateSequenceItem(sequenceTag, item, -2).bad() || !item)
        return;
    item->putAndInsertString(DCM_CodeValue, code.value.toUtf8().constData());
    item->putAndInsertString(DCM_CodingSchemeDesignator, code.scheme.toUtf8().constData());
    item->putAndInsertString(DCM_CodeMeaning, code.meaning.toUtf8().constData());
}

reading::Code readCodeItem(DcmItem& parent, const DcmTagKey& sequenceTag)
{
    DcmItem* item = nullptr;
    if (parent.findAndGetSequenceItem(sequenceTag, item, 0).bad() || !item)
        return {};
    reading::Code code;
    code.value = reading::detail::text(*item, 0x0008, 0x0100);
    // Codes too long for Code Value are stored in a separate element, so that is tried when the
    // short one is empty.
    if (code.value.isEmpty())
        code.value = reading::detail::text(*item, 0x0008, 0x0119); // Long Code Value
    code.scheme = reading::detail::text(*item, 0x0008, 0x0102);
    code.meaning = reading::detail::text(*item, 0x0008, 0x0104);
    return code;
}

} // namespace dicom::seg::detail
