// Small readers for the dose calculator.
#include "dicom/DicomFile.h"
#include "dicom/glue/toolkit.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <vector>

namespace dicom {

namespace {

// Default read limit: pixel data and other long values stay on disk. Files nested too deeply for
// the toolkit's recursive parser are refused before it sees them.
bool load(DcmFileFormat& file, const QString& path)
{
    return loadFile(file, path, false, nullptr, DCM_MaxReadLength);
}

QString latin1Value(DcmItem& item, const DcmTagKey& tag, bool wholeValue)
{
    OFString value;
    const OFCondition status = wholeValue ? item.findAndGetOFStringArray(tag, value) : item.findAndGetOFString(tag, value, 0);
    if (status.bad())
        return QString();
    return QString::fromLatin1(value.c_str(), qsizetype(value.length()));
}

DcmItem* firstItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    if (parent.findAndGetSequenceItem(sequence, item, 0).bad())
        return nullptr;
    return item;
}

// The CT Dose Length Product Total (DCM 113813) of one content item, when it is one.
std::optional<double> totalDlpOf(DcmItem& item)
{
    if (latin1Value(item, DCM_ValueType, false) != QLatin1String("NUM"))
        return std::nullopt;
    DcmItem* concept = firstItem(item, DCM_ConceptNameCodeSequence);
    if (concept == nullptr || latin1Value(*concept, DCM_CodeValue, false) != QLatin1String("113813")
        || latin1Value(*concept, DCM_CodingSchemeDesignator, false) != QLatin1String("DCM"))
        return std::nullopt;
    DcmItem* measured = firstItem(item, DCM_MeasuredValueSequence);
    if (measured == nullptr)
        return std::nullopt;
    bool ok = false;
    const double value = latin1Value(*measured, DCM_NumericValue, true).trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<bool> DicomFile::readCtdiPhantomType(const QString& path)
{
    DcmFileFormat file;
    if (!load(file, path))
        return std::nullopt;
    DcmItem* phantom = firstItem(*file.getDataset(), DCM_CTDIPhantomTypeCodeSequence);
    if (phantom == nullptr)
        return std::nullopt;
    const QString meaning = latin1Value(*phantom, DCM_CodeMeaning, false).toLower();
    if (meaning.contains(QLatin1String("head")))
        return true;
    if (meaning.contains(QLatin1String("body")))
        return false;
    return std::nullopt;
}

std::optional<double> DicomFile::readCtdiVol(const QString& path)
{
    DcmFileFormat file;
    if (!load(file, path))
        return std::nullopt;
    Float64 value = 0.0;
    if (file.getDataset()->findAndGetFloat64(DCM_CTDIvol, value).bad() || !(value > 0.0))
        return std::nullopt;
    return double(value);
}

QString DicomFile::readProtocolName(const QString& path)
{
    DcmFileFormat file;
    if (!load(file, path))
        return QString();
    OFString value;
    if (file.getDataset()->findAndGetOFStringArray(DCM_ProtocolName, value).bad())
        return QString();
    return decodeText(value.c_str(), qsizetype(value.length())).trimmed();
}

std::optional<double> DicomFile::isDoseReport(const QString& path)
{
    DcmFileFormat file;
    if (!load(file, path))
        return std::nullopt;
    DcmDataset* dataset = file.getDataset();
    if (latin1Value(*dataset, DCM_Modality, false) != QLatin1String("SR"))
        return std::nullopt;

    // Depth first in item order, with an explicit stack: however deep a report nests, the walk
    // costs heap, not call stack.
    std::vector<DcmItem*> pending{dataset};
    while (!pending.empty()) {
        DcmItem* item = pending.back();
        pending.pop_back();
        if (const std::optional<double> total = totalDlpOf(*item))
            return total;
        DcmSequenceOfItems* content = nullptr;
        if (item->findAndGetSequence(DCM_ContentSequence, content).bad() || content == nullptr)
            continue;
        for (unsigned long i = content->card(); i-- > 0;) {
            if (DcmItem* child = content->getItem(i))
                pending.push_back(child);
        }
    }
    return std::nullopt;
}

} // namespace dicom
