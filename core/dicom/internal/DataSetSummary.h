#pragma once
// The archive's summary of a data set in memory: what DicomFile::readSummary makes of a file once
// it is parsed, for a writer that has the data set it writes and need not read the file back.

#include "dicom/DicomFileSummary.h"

#include <QString>

#include <optional>

class DcmDataset;

namespace dicom::internal {

// Empty without a study, series or SOP instance UID; path is the file the summary names. The
// damage is left empty: a file's damage is found by scanning the file.
std::optional<DicomFileSummary> summarizeDataSet(DcmDataset& dataset, const QString& path);

} // namespace dicom::internal
