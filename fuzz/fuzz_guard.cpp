// The structure guard against the toolkit's parser: a file the guard lets through must never nest
// deeper than the limit once parsed (the loader checks the parsed tree and names the nesting).

#include "FuzzSupport.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QString>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.dcm"));
    const bool guardRefuses = dicom::exceedsSequenceDepth(path);
    const QString nesting = QStringLiteral("Вложенность");
    for (const bool untilPixelData : {false, true}) {
        DcmFileFormat file;
        QString why;
        if (!dicom::loadFile(file, path, untilPixelData, &why) && why.startsWith(nesting) && !guardRefuses)
            __builtin_trap(); // the parse went deeper than the guard counted
    }
    return 0;
}
