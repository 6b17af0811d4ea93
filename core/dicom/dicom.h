#pragma once

#include <QByteArray>
#include <QString>


namespace dicom {

// Text stored in DICOM elements: UTF-8 when the bytes are valid UTF-8, otherwise each byte
// through Windows-1251 (0x98, unassigned there, gives U+FFFD). Specific Character Set is ignored.
QString decodeText(const char* data, qsizetype size);
inline QString decodeText(const QByteArray& bytes) { return decodeText(bytes.constData(), bytes.size()); }
bool isValidUtf8(const char* data, qsizetype size);

// Path in the local 8-bit encoding, as the toolkit's file functions expect.
QByteArray toToolkitPath(const QString& path);

// Registers the toolkit's JPEG, RLE and JPEG-LS decoders and the JPEG-LS encoder; idempotent.
// The colour image module needs no call: it is registered when the program starts.
void registerCodecs();
void unregisterCodecs();

// Meta types carried by queued signals between the core's workers and the GUI thread.
void registerMetaTypes();

} // namespace dicom

class DcmFileFormat;

namespace dicom {

// Deepest sequence nesting we hand to the toolkit: its parser recurses once per level and a
// crafted file with tens of thousands of levels overflows the stack.
constexpr int kMaxSequenceDepth = 200;

// Walks the element structure of a file without building it and tells whether its sequences nest
// deeper than maxDepth. Files it cannot follow (not DICOM, truncated) count as not too deep: the
// toolkit rejects those on its own.
bool exceedsSequenceDepth(const QString& path, int maxDepth = kMaxSequenceDepth);

// The one way the core opens a DICOM file: the structure guard (nesting above, values running past
// the end of the file), then the toolkit's loader. untilPixelData stops parsing at Pixel Data
// (headers only). Values longer than maxReadLength are read from the file when first used;
// 0 means 4096 bytes for headers and everything for full loads. On failure *error gets the reason.
bool loadFile(DcmFileFormat& file, const QString& path, bool untilPixelData, QString* error = nullptr,
              quint32 maxReadLength = 0);

} // namespace dicom
