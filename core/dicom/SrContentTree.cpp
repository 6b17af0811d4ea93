// Any structured report as a tree of readable items, for the report window.
#include "dicom/ReadingObjectFiles.h"

#include "dicom/internal/ReadingObjectFile.h"
#include "dicom/internal/SrContent.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace dicom::reading {

namespace {

using detail::ContentNode;
using detail::text;

QString referenced(DcmItem& item)
{
    DcmItem* ref = nullptr;
    if (item.findAndGetSequenceItem(DCM_ReferencedSOPSequence, ref, 0).bad() || !ref)
        return {};
    return detail::readImageRef(*ref).sopInstanceUid;
}

QString numberText(DcmItem& item)
{
    DcmItem* measured = nullptr;
    if (item.findAndGetSequenceItem(DCM_MeasuredValueSequence, measured, 0).bad() || !measured) {
        // No value: the qualifier says why (not a number, not applicable …).
        return detail::readCode(item, DCM_NumericValueQualifierCodeSequence).meaning;
    }
    const QString value = text(*measured, 0x0040, 0xA30A);
    const Code unit = detail::readCode(*measured, DCM_MeasurementUnitsCodeSequence);
    // A UCUM unit reads best as its code ("mm"); "1" is UCUM's no unit at all.
    QString unitText = unit.scheme == QLatin1String("UCUM") ? unit.value : unit.meaning;
    if (unitText == QLatin1String("1") || unitText == QLatin1String("{ratio}"))
        unitText.clear();
    return unitText.isEmpty() ? value : QStringLiteral("%1 %2").arg(value, unitText);
}

QString valueText(const ContentNode& node)
{
    DcmItem& item = *node.item;
    const QString& type = node.valueType;
    if (!node.referencedItem.isEmpty())
        return QStringLiteral("ссылка на элемент %1").arg(node.referencedItem);
    if (type == QLatin1String("NUM"))
        return numberText(item);
    if (type == QLatin1String("CODE"))
        return detail::readCode(item, DCM_ConceptCodeSequence).meaning;
    if (type == QLatin1String("TEXT"))
        return text(item, 0x0040, 0xA160);
    if (type == QLatin1String("PNAME"))
        return text(item, 0x0040, 0xA123);
    if (type == QLatin1String("DATE"))
        return text(item, 0x0040, 0xA121);
    if (type == QLatin1String("TIME"))
        return text(item, 0x0040, 0xA122);
    if (type == QLatin1String("DATETIME"))
        return text(item, 0x0040, 0xA120);
    if (type == QLatin1String("UIDREF"))
        return text(item, 0x0040, 0xA124);
    if (type == QLatin1String("IMAGE")) {
        DcmItem* ref = nullptr;
        if (item.findAndGetSequenceItem(DCM_ReferencedSOPSequence, ref, 0).bad() || !ref)
            return QStringLiteral("изображение (без ссылки)");
        const ImageRef image = detail::readImageRef(*ref);
        return image.frame > 0 ? QStringLiteral("изображение %1 кадр %2").arg(image.sopInstanceUid).arg(image.frame)
                               : QStringLiteral("изображение %1").arg(image.sopInstanceUid);
    }
    if (type == QLatin1String("SCOORD") || type == QLatin1String("SCOORD3D")) {
        DcmElement* data = nullptr;
        const unsigned long values =
            item.findAndGetElement(DCM_GraphicData, data).good() && data ? data->getVM() : 0;
        const unsigned long points = values / (type == QLatin1String("SCOORD3D") ? 3 : 2);
        return QStringLiteral("%1, точек: %2").arg(text(item, 0x0070, 0x0023)).arg(points);
    }
    if (type == QLatin1String("TCOORD"))
        return text(item, 0x0040, 0xA130);
    if (type == QLatin1String("COMPOSITE") || type == QLatin1String("WAVEFORM"))
        return referenced(item);
    return {};
}

SrNode toNode(const ContentNode& node)
{
    SrNode out;
    out.relationship = node.relationship;
    out.valueType = node.valueType;
    out.concept = node.concept.meaning;
    out.value = valueText(node);
    out.children.reserve(node.children.size());
    for (const ContentNode& child : node.children)
        out.children.append(toNode(child));
    return out;
}

} // namespace

bool readSrDocument(const QString& path, SrDocument* document, QString* error)
{
    DcmFileFormat file;
    if (!detail::openObject(path, QStringLiteral("отчёт"), file, error))
        return false;
    DcmDataset* ds = file.getDataset();
    SrDocument out;
    const bool hasHeader = detail::readHeader(*ds, &out.header);
    const ObjectKind kind = kindOfClass(out.header.sopClassUid);
    if (!hasHeader || (kind != ObjectKind::StructuredReport && kind != ObjectKind::KeyObjectSelection)) {
        if (error)
            *error = QStringLiteral("файл %1 не структурированный отчёт (SR)").arg(path);
        return false;
    }
    detail::completeSrHeader(*ds, &out.header);
    detail::ContentWalk walk;
    const ContentNode root = detail::readContentTree(*ds, &walk);
    out.title = root.concept.meaning;
    out.root = toNode(root);
    out.itemCount = walk.items;
    out.truncated = walk.truncated;
    out.problems = walk.problems;
    if (document)
        *document = out;
    return true;
}

} // namespace dicom::reading
