// The header readers: summary, every tag as text, dose values.

#include "FuzzSupport.h"

#include "dicom/DicomFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.dcm"));
    (void)dicom::DicomFile::readSummary(path);
    QString error;
    (void)dicom::DicomFile::readAllTags(path, &error);
    (void)dicom::DicomFile::isDoseReport(path);
    (void)dicom::DicomFile::readCtdiVol(path);
    return 0;
}
