#pragma once
// The archive hands out series as rows of the type the DICOM layer reads them into.

#include "dicom/InstanceRow.h"

namespace db {

using dicom::InstanceRow;
using dicom::kInstanceNumberStride;

} // namespace db
