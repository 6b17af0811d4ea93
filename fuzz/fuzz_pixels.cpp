// The pixel readers: the sampler's values and the slice renderer's picture of a frame; and an
// input that opens like a JPEG 2000 codestream also goes straight to the decoder as a frame.

#include "FuzzSupport.h"

#include "dicom/glue/J2kDecoder.h"
#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 2 && data[0] == 0xFF && data[1] == 0x4F) {
        // The frame a data set would announce: the codestream's header must match it to be decoded.
        static std::vector<uint8_t> frame(64 * 64 * 2);
        const dicom::internal::J2kFrameLayout layout{64, 64, 1, 16, false};
        (void)dicom::internal::decodeJ2kFrame(data, size, layout, frame.data(), frame.size(), nullptr);
        return 0;
    }
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.dcm"));
    // Each input is a new file even when size and time stamp repeat.
    render::RawPixelSampler::clearCache();
    render::SliceRenderer::clearCache();
    render::RawPixelSampler sampler;
    if (sampler.load(path, 0))
        (void)sampler.ellipseStats(sampler.width / 2.0, sampler.height / 2.0, 3, 3);
    (void)render::SliceRenderer::render(path, -1);
    return 0;
}
