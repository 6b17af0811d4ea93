#pragma once
// JPEG 2000 decoding for the toolkit: a codec of its codec list, so that every reader that asks
// the toolkit for uncompressed pixels (images, samplers, volume builds, written copies) decodes
// JPEG 2000 and high-throughput JPEG 2000 codestreams through OpenJPEG like the other compressions.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace dicom::internal {

// Adds the decoders of the JPEG 2000 syntaxes to the toolkit's codec list; removes them again.
void registerJ2kDecoders();
void unregisterJ2kDecoders();

// Why the last decode of the toolkit's JPEG 2000 codec on this thread failed, empty when none
// did since the last call: the toolkit's image class reports a failure without its reason.
QString takeLastJ2kFailure();

// What one decoded frame must look like: the data set's own description of its pixels.
struct J2kFrameLayout {
    int rows = 0;
    int columns = 0;
    int samplesPerPixel = 1;
    int bitsAllocated = 16;
    int bitsStored = 0;         // 0: as deep as the codestream's samples
    bool signedSamples = false; // Pixel Representation 1
    bool losslessSyntax = false; // the transfer syntax allows only reversible coding
    bool planar = false; // colour planes one after the other (Planar Configuration 1)
};

// Decodes one codestream (bare or in a JP2 file) into out, which holds one frame of layout. The
// codestream's header is checked against the layout before any sample is decoded: a header that
// claims another size, more components or deeper samples is refused. False with the reason.
bool decodeJ2kFrame(const uint8_t* data, size_t size, const J2kFrameLayout& layout, uint8_t* out, size_t outSize,
                    QString* error, bool* irreversible = nullptr);

} // namespace dicom::internal
