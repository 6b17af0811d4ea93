#pragma once
// Internal helpers shared by the operations that write DICOM files.

#include <QString>

class DcmFileFormat;

namespace dicom::detail {

// Saves into a temporary file in the destination's folder and only then moves it over the
// destination, so a failed save leaves neither a damaged original nor a partial file.
// xfer is the toolkit's E_TransferSyntax; sequences and items are written with undefined length,
// the group lengths the data set holds recalculated. A writer that knows its data set holds none
// below the meta header passes recalcGroupLengths false: the recalculation measures every element
// at every level of nesting, which in a deep tree of small items costs more than the writing.
// On failure *error holds the toolkit's or the file system's text.
bool saveFileReplacing(DcmFileFormat& file, const QString& destPath, int xfer, QString* error,
                       bool recalcGroupLengths = true);

// Whether the two paths name one file (by canonical path when both exist), so that a copy onto
// its own source is written in place.
bool sameFile(const QString& a, const QString& b);

// Atomically replaces target by source (both in the same folder).
bool replaceFile(const QString& source, const QString& target, QString* error);

} // namespace dicom::detail
