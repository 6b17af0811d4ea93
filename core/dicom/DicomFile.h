#pragma once

#include "dicom/DicomFileSummary.h"
#include "dicom/DicomTagEntry.h"

#include <QList>
#include <QString>
#include <optional>

namespace dicom {

// Stateless operations on single DICOM files.
class DicomFile {
public:
    DicomFile() = delete;

    // True when the file has the 128-byte preamble followed by "DICM", or starts as a bare data
    // set (no meta header) does.
    static bool looksLikeDicom(const QString& path);

    // Empty when the file cannot be parsed or lacks a study, series or SOP instance UID.
    static std::optional<DicomFileSummary> readSummary(const QString& path);

    // The name of the file's compression when this program has no decoder for it (JPEG 2000,
    // for one); empty when it can be decoded or the file cannot be read.
    static QString unsupportedCompression(const QString& path);

    // Every top-level element (file meta first, Pixel Data left out) as text.
    static QList<DicomTagEntry> readAllTags(const QString& path, QString* error = nullptr);
    // Writes the given values (UTF-8) back into the file. The file is replaced only after the
    // rewritten copy was saved completely, so a failure never damages the original.
    static bool saveTagValues(const QString& path, const QList<DicomTagEntry>& entries, QString* error = nullptr);

    // Dose readers for the dose calculator; empty results when absent or unreadable.
    static std::optional<bool> readCtdiPhantomType(const QString& path); // true head, false body
    static std::optional<double> readCtdiVol(const QString& path);       // mGy, > 0
    static QString readProtocolName(const QString& path);
    // Total dose-length product (mGy*cm) of a CT radiation dose report.
    static std::optional<double> isDoseReport(const QString& path);

    // De-identified copy (deid::deidentifyFile, the file as an export of its own) with the given
    // name and ID; compressed sources are written uncompressed. Exports of several files that must
    // stay linked use deid::deidentifyFile with one deid::Export.
    static bool anonymizeAndSave(const QString& sourcePath, const QString& destPath, const QString& newPatientName,
                                 const QString& newPatientId, QString* error = nullptr);
    // Lossless copy: uncompressed images become JPEG-LS Lossless, anything else (compressed files,
    // objects without pixels) is copied as is.
    // Source and destination may be the same file; a file left as it is then counts as success.
    static bool recompressJpegLsLossless(const QString& sourcePath, const QString& destPath, QString* error = nullptr);
};

} // namespace dicom
