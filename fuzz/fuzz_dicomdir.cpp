// The DICOMDIR reader: records followed by their offsets, file IDs resolved on a small medium
// that holds one real file and a link out of it.

#include "FuzzSupport.h"

#include "dicom/DicomDir.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    // File IDs of the seeds ("DICOM\IM000001" …) find a file; "DICOM\OUT" leads outside.
    const QDir medium(fuzzsupport::folder().path());
    medium.mkpath(QStringLiteral("DICOM"));
    QFile file(medium.filePath(QStringLiteral("DICOM/IM000001")));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(132, '\0'));
    file.close();
    QFile::link(QStringLiteral("/etc"), medium.filePath(QStringLiteral("DICOM/OUT")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("DICOMDIR"));
    (void)dicom::media::readDicomDir(path);
    return 0;
}
