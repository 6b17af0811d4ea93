#include "dicom/HangingProtocolHeader.h"

#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace dicom::hanging {

namespace {

QStringList values(DcmDataset& dataset, const DcmTagKey& tag)
{
    OFString all;
    if (dataset.findAndGetOFStringArray(tag, all).bad())
        return {};
    QStringList list = QString::fromLatin1(all.c_str(), qsizetype(all.length())).split(QLatin1Char('\\'));
    for (QString& v : list)
        v = v.trimmed();
    list.removeAll(QString());
    return list;
}

} // namespace

SeriesHeader readSeriesHeader(const QString& path)
{
    SeriesHeader header;
    DcmFileFormat file;
    if (path.isEmpty() || !loadFile(file, path, true))
        return header;
    DcmDataset& dataset = *file.getDataset();
    header.read = true;
    header.kernel = values(dataset, DCM_ConvolutionKernel).join(QLatin1Char(' '));
    header.imageType = values(dataset, DCM_ImageType);
    header.viewPosition = values(dataset, DCM_ViewPosition).value(0);
    return header;
}

} // namespace dicom::hanging
