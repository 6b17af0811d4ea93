#pragma once

#include <cstdint>

namespace render {

// Stored value of one sample: the Bits Stored bits that end at High Bit, sign-extended for
// signed data. Inconsistent Bits Stored / High Bit fall back to the low bits of the sample.
struct SampleDecoder {
    int shift = 0;
    uint32_t mask = 0xFFFF;
    uint32_t signBit = 0; // 0: unsigned
    int32_t range = 0;

    SampleDecoder(int bitsAllocated, int bitsStored, int highBit, bool isSigned);

    int32_t operator()(uint32_t raw) const
    {
        const uint32_t v = (raw >> shift) & mask;
        return (signBit && (v & signBit)) ? int32_t(v) - range : int32_t(v);
    }
};

// How a data set stores its pixels, as the pixel readers need it (read by readPixelFormat,
// render/internal/PixelBudget.h).
struct PixelFormat {
    uint16_t rows = 0;
    uint16_t columns = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    uint16_t highBit = 0;
    bool isSigned = false;
    double slope = 1.0;     // an absent or unparsable Rescale Slope means 1
    double intercept = 0.0; // an absent or unparsable Rescale Intercept means 0
    int frames = 1;
    int frame = 0;          // the frame the rescale belongs to, clamped to frames

    SampleDecoder decoder() const { return SampleDecoder(bitsAllocated, bitsStored, highBit, isSigned); }
};

} // namespace render
