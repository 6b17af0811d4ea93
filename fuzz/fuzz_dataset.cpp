// A data set as a peer sends it over the network: the first byte picks implicit or explicit VR
// little endian, the rest runs through the guard and the toolkit's parse of a buffer.

#include "FuzzSupport.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdatset.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QString syntax = (data[0] & 1) ? QStringLiteral("1.2.840.10008.1.2.1") : QStringLiteral("1.2.840.10008.1.2");
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    DcmDataset dataset;
    QString why;
    const bool guardAccepts = dicom::checkDataSet(bytes.constData(), size_t(bytes.size()), syntax);
    if (!dicom::readDataSet(dataset, bytes, syntax, &why) && guardAccepts
        && why.startsWith(QStringLiteral("Вложенность")))
        __builtin_trap(); // the parse went deeper than the guard counted
    return 0;
}
