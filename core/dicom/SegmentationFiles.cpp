// Placeholder until the segmentation readers and writer land.
#include "dicom/SegmentationFiles.h"

namespace dicom::seg {

namespace {
bool notYet(QString* error)
{
    if (error)
        *error = QStringLiteral("сегментации пока не поддерживаются");
    return false;
}
} // namespace

bool writeSegmentation(const Segmentation&, const reading::NewObject&, const QString&, QString* error)
{
    return notYet(error);
}
bool readSegmentation(const QString&, Segmentation*, QString* error) { return notYet(error); }
bool readRtStructureSet(const QString&, RtStructureSet*, QString* error) { return notYet(error); }
Segmentation rasterise(const RtStructureSet&, const Grid&) { return {}; }
Grid gridOfContours(const RtStructureSet&) { return {}; }

} // namespace dicom::seg
