#pragma once
// JPEG 2000 and high-throughput JPEG 2000 files made at test time with independent coders
// (GDCM's gdcmconv, OpenJPH's ojph_compress), and the pixels those coders decode them to.

#include <QByteArray>
#include <QString>

#include <functional>

class DcmDataset;

namespace j2kfiles {

// Pixel data as a reader gets it: interleaved colour, bytes in the file's little-endian order,
// and the colour model the pixels are in.
struct Pixels {
    QByteArray bytes;
    QString photometric;
    int rows = 0;
    int columns = 0;
    int frames = 1;
    int bitsAllocated = 16;
    bool isSigned = false;
    bool ok = false;
    QString error;
};

// gdcmconv: re-encodes a file as JPEG 2000 (lossless or lossy), or decompresses one.
// The largest difference between two decodings of the same image (-1: they differ in size).
int largestDifference(const Pixels& a, const Pixels& b);

bool gdcmJ2k(const QString& in, const QString& out, bool lossy, QString* error = nullptr);
bool gdcmRaw(const QString& in, const QString& out, QString* error = nullptr);

// The pixels of a file through our loader and the toolkit's codecs (whole data set decompressed).
Pixels decoded(const QString& path);

struct HtPlan {
    int rows = 23; // odd: 8-bit frames of odd length
    int columns = 17;
    int bits = 16;       // 8, 12 or 16
    int samples = 1;     // 1 or 3 (RGB through the codestream's colour transform)
    bool isSigned = false;
    bool reversible = true;
};

// Writes an image with ojph_compress, wraps the codestream into a DICOM file carrying the
// high-throughput syntax UID, and gives the pixels ojph_expand decodes it to.
bool writeHtj2k(const QString& dir, const QString& name, const HtPlan& plan, QString* path, Pixels* expected,
                QString* error);

// A copy of a JPEG 2000 file with its first fragment given to change, and the data set too.
bool rewriteFragment(const QString& in, const QString& out, const std::function<void(QByteArray&)>& change,
                     const std::function<void(DcmDataset&)>& changeDataSet = {});

} // namespace j2kfiles
