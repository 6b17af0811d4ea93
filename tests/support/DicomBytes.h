#pragma once

// Hand-made DICOM bytes for readers under attack: little-endian numbers, raw deflate and the
// start of a deflated file, shared by the reader tests and the fuzz seed writer.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace testsupport {

QByteArray le16(quint16 v);
QByteArray le32(quint32 v);
// Raw deflate (no zlib header), as the deflated transfer syntax stores the data set.
QByteArray rawDeflate(const QByteArray& data, int level = 9);
// Preamble and a file meta group naming the deflated transfer syntax; the deflated data set follows.
QByteArray deflatedFileStart();
// Writes the bytes as the whole file; false when it cannot.
bool writeBytes(const QString& path, const QByteArray& bytes);

} // namespace testsupport
