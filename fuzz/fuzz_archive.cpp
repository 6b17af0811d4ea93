// The archive import: the first byte picks ZIP or 7-Zip, the rest is the archive.

#include "FuzzSupport.h"

#include "dicom/ZipImportWorker.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool sevenZip = data[0] & 1;
    const QString archive = fuzzsupport::writeInput(data + 1, size - 1,
                                                    sevenZip ? QStringLiteral("input.7z") : QStringLiteral("input.zip"));
    QDir storage(fuzzsupport::folder().filePath(QStringLiteral("storage")));
    dicom::ZipImportWorker worker(archive, storage.path());
    worker.run();
    storage.removeRecursively();
    return 0;
}
