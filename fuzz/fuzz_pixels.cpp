// The pixel readers: the sampler's values and the slice renderer's picture of a frame.

#include "FuzzSupport.h"

#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
