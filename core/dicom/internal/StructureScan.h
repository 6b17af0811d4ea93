#pragma once
// The structure guard: walks the element structure of untrusted bytes the way the toolkit's
// parser would, without building anything, so that a file the parser would choke on (nesting too
// deep, lengths past the end, deflated bombs) is refused before the toolkit sees it. Internal to
// core/dicom.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace dicom::internal {

enum class ScanVerdict { Fine, TooDeep, Overrun, TooLarge, Disordered };

// Pixel Data of a data set as a scan to its end found it: none, all of its value in the file, or
// cut short (a value or fragment that runs past the end of the file).
enum class PixelDataState { Absent, Whole, Cut };

// A whole file: preamble and file meta group (in every transfer syntax it names), then the data
// set, up to Pixel Data when stopAtPixelData. pixelData, when given, is set by scans to the end.
ScanVerdict scanFile(const QString& path, int maxDepth, bool stopAtPixelData, PixelDataState* pixelData = nullptr);

// A bare data set in memory; an empty transferSyntaxUid means the toolkit's guess from the first
// bytes.
ScanVerdict scanBuffer(const char* data, size_t size, const QByteArray& transferSyntaxUid, int maxDepth);

// True, with the reason in *error, for every verdict but Fine.
bool refuse(ScanVerdict verdict, QString* error);

} // namespace dicom::internal
