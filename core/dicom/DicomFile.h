#pragma once

#include "dicom/DicomFileSummary.h"

#include <QString>
#include <optional>

namespace dicom {

// Stateless operations on single DICOM files.
class DicomFile {
public:
    DicomFile() = delete;

    // True when the file has the 128-byte preamble followed by "DICM".
    static bool looksLikeDicom(const QString& path);

    // Empty when the file cannot be parsed or lacks a study, series or SOP instance UID.
    static std::optional<DicomFileSummary> readSummary(const QString& path);
};

} // namespace dicom
