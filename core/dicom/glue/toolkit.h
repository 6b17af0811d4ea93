#pragma once
// The core's own entry points into the DICOM toolkit: the guarded parse and load every reader of
// files goes through, and the per-frame values read from a parsed data set. Only the core's
// sources include this; callers outside the core use the value types of the public headers.

#include "dicom/FrameValues.h"

#include <QByteArray>
#include <QString>

#include <dcmtk/dcmdata/dcxfer.h>

class DcmDataset;
class DcmFileFormat;
class DcmItem;
class DcmTagKey;

namespace dicom {

// checkDataSet, then the toolkit's parse of the bytes into dataset (every value read now).
bool readDataSet(DcmDataset& dataset, const QByteArray& bytes, const QString& transferSyntaxUid,
                 QString* error = nullptr);

// The one way the core opens a DICOM file: the structure guard (nesting above, values running past
// the end of the file, deflated data sets that inflate past a cap), then the toolkit's loader on a
// thread with a large stack, whose result is refused when it nests too deep all the same. untilPixelData stops parsing at Pixel Data
// (headers only). Values longer than maxReadLength are read from the file when first used;
// 0 means 4096 bytes for headers and everything for full loads. On failure *error gets the reason.
bool loadFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error = nullptr,
              quint32 maxReadLength = 0);
// loadFile without its structure guard, for a file whose scan has just passed it (a scan to the
// end that passes also passes up to Pixel Data).
bool loadScannedFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error = nullptr,
                     quint32 maxReadLength = 0);

// High-throughput JPEG 2000, which the toolkit does not know: loadFile hands out such files with
// their pixel data bound as the JPEG 2000 syntax given by highThroughputJ2kAs (EXS_Unknown for
// any other UID), so that the JPEG 2000 decoder reads it. A copy written from such a data set
// must be written uncompressed: its fragments are HT codestreams, not plain JPEG 2000 ones.
constexpr const char* kHtj2kLosslessUid = "1.2.840.10008.1.2.4.201";
constexpr const char* kHtj2kRpclLosslessUid = "1.2.840.10008.1.2.4.202";
constexpr const char* kHtj2kUid = "1.2.840.10008.1.2.4.203";
E_TransferSyntax highThroughputJ2kAs(const QString& transferSyntaxUid);
// False when file, loaded by loadFile, would claim a syntax its pixels are not in if written in
// xfer: a high-throughput file written in any compressed syntax.
bool writesTrueSyntax(DcmFileFormat& file, E_TransferSyntax xfer);

// The value of a text element (every value, backslashes kept), trimmed; empty when absent.
QString itemText(DcmItem& item, const DcmTagKey& tag);
// The first value of an integer element, whichever binary or text VR it was written with;
// fallback when absent or not a number.
long itemInteger(DcmItem& item, const DcmTagKey& tag, long fallback);

// Rescale and window of one frame; frame is 0-based and clamped to the items of the per-frame
// sequence.
FrameValues readFrameValues(DcmItem& dataset, int frame);
// The same with the frame's and the shared functional-groups items already found (either may be
// null), for readers that walk all frames.
FrameValues readFrameValues(DcmItem& dataset, DcmItem* perFrameItem, DcmItem* sharedItem);

} // namespace dicom
