#pragma once

#include <QString>

class DcmDataset;

namespace dicom {

// What a reader of pixels holds besides the stored samples it decodes.
struct PixelWork {
    bool allFrames = true;      // false: the reader decodes one frame only
    int bytesPerSample = 0;     // working copy per decoded sample (the toolkit's intermediate image)
    int bytesPerFramePixel = 0; // per pixel of the one frame handed out (values, output image)
};

// What the image panel holds for a file: the toolkit's 32-bit working sample for every decoded
// sample and an 8-bit output frame. Copies that decode a whole file ask for the same room, so that
// nothing the viewer refuses to open is decoded for a copy.
constexpr PixelWork kViewerPixelWork{true, 4, 3};

// Checks what a data set says of its pixels before the toolkit is asked to decode them: a sane
// description (rows, columns, samples per pixel, bits), Pixel Data that holds as many bytes as
// described (native) or at least one fragment per frame (encapsulated), and the decoded pixels
// plus the reader's work fitting in the memory this process may take. False with the reason in
// *error otherwise. The Pixel Data value itself need not have been read.
bool checkPixelBudget(DcmDataset& dataset, const PixelWork& work, QString* error);

} // namespace dicom
