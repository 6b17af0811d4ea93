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
void registerCodecs();
void unregisterCodecs();

// Meta types carried by queued signals between the core's workers and the GUI thread.
void registerMetaTypes();

} // namespace dicom
