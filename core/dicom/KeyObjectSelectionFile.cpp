// Key images as a key object selection document: a titled list of images with an optional
// description.
#include "dicom/ReadingObjectFiles.h"

#include "dicom/internal/ReadingObjectFile.h"
#include "dicom/internal/SrContent.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace dicom::reading {

namespace {

// CID 7010 titles of images picked for someone to look at.
constexpr const char* kReadingTitles[] = {"113000", "113002", "113003", "113004", "113005", "113006",
                                          "113007", "113008", "113009", "113010", "113013", "113018",
                                          "113020", "113021", "113036"};

struct Rejection {
    const char* code;
    const char* reason;
};
// CID 7010 titles of rejection notes (IHE IOCM), with what the reader is told.
constexpr Rejection kRejections[] = {
    {"113001", "низкое качество"},
    {"113037", "угроза безопасности пациента"},
    {"113038", "ошибка в рабочем списке"},
    {"113039", "истёк срок хранения"},
};

bool isDcm(const Code& code)
{
    return code.scheme == QLatin1String("DCM") || code.scheme.isEmpty();
}

} // namespace

SelectionPurpose purposeOf(const Code& title)
{
    if (title.isEmpty())
        return SelectionPurpose::KeyImages;
    if (!isDcm(title))
        return SelectionPurpose::Other;
    for (const Rejection& r : kRejections)
        if (title.value == QLatin1String(r.code))
            return SelectionPurpose::Rejection;
    for (const char* code : kReadingTitles)
        if (title.value == QLatin1String(code))
            return SelectionPurpose::KeyImages;
    return SelectionPurpose::Other;
}

QString rejectionText(const KeyObjectSelection& selection)
{
    if (!isDcm(selection.title))
        return {};
    for (const Rejection& r : kRejections) {
        if (selection.title.value != QLatin1String(r.code))
            continue;
        QString text = QStringLiteral("Отклонено: %1").arg(QString::fromUtf8(r.reason));
        const QString why = selection.titleModifier.meaning.trimmed();
        if (!why.isEmpty())
            text += QStringLiteral(" (%1)").arg(why);
        return text;
    }
    return {};
}

bool writeKeyObjectSelection(const KeyObjectSelection& selection, const NewObject& object, const QString& path,
                             QString* error, DicomFileSummary* summary)
{
    DcmFileFormat file;
    if (!detail::startObject(object, kKeyObjectSelectionClass, "KO", file, error))
        return false;
    DcmDataset* ds = file.getDataset();
    const QDateTime when = object.contentDateTime.isValid() ? object.contentDateTime : QDateTime::currentDateTime();
    ds->putAndInsertString(DCM_ContentDate, detail::srDate(when).constData());
    ds->putAndInsertString(DCM_ContentTime, detail::srTime(when).constData());
    ds->insertEmptyElement(DCM_ReferencedPerformedProcedureStepSequence);
    QList<ImageRef> images;
    for (const ImageRef& image : selection.images)
        if (!image.sopInstanceUid.isEmpty())
            images.append(image);
    if (images.isEmpty()) {
        if (error)
            *error = QStringLiteral("в выборке ключевых изображений %1 нет ни одного изображения").arg(path);
        return false;
    }
    detail::putEvidence(*ds, DCM_CurrentRequestedProcedureEvidenceSequence, detail::text(*ds, 0x0020, 0x000D),
                        images);

    ds->putAndInsertString(DCM_ValueType, "CONTAINER");
    detail::putCode(*ds, DCM_ConceptNameCodeSequence, selection.title.isEmpty() ? codes::ofInterest() : selection.title);
    detail::putContainer(*ds, "2010");
    if (!selection.description.isEmpty())
        if (DcmItem* item = detail::addContent(
                *ds, "CONTAINS", "TEXT",
                {QStringLiteral("113012"), QStringLiteral("DCM"), QStringLiteral("Key Object Description")}))
            item->putAndInsertString(DCM_TextValue, selection.description.toUtf8().constData());
    for (const ImageRef& image : images) {
        DcmItem* item = detail::addContent(*ds, "CONTAINS", "IMAGE", Code{});
        DcmItem* ref = nullptr;
        if (item && item->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, ref, -2).good() && ref)
            detail::putImageRef(*ref, image);
    }
    return detail::saveObject(file, path, error, summary);
}

bool readKeyObjectSelection(const QString& path, KeyObjectSelection* selection, QStringList* problems, QString* error)
{
    DcmFileFormat file;
    if (!detail::openObject(path, QStringLiteral("выборку ключевых изображений"), file, error))
        return false;
    DcmDataset* ds = file.getDataset();
    KeyObjectSelection out;
    if (!detail::readHeader(*ds, &out.header)
        || kindOfClass(out.header.sopClassUid) != ObjectKind::KeyObjectSelection) {
        if (error)
            *error = QStringLiteral("файл %1 не выборка ключевых изображений (KO)").arg(path);
        return false;
    }
    detail::completeSrHeader(*ds, &out.header);
    detail::ContentWalk walk;
    const detail::ContentNode root = detail::readContentTree(*ds, &walk);
    out.title = root.concept;
    QStringList found = walk.problems;
    // The images and the description are the root's own children; a tool that nests them
    // deeper is still read, the first description found winning.
    QList<const detail::ContentNode*> pending{&root};
    while (!pending.isEmpty()) {
        const detail::ContentNode* node = pending.takeFirst();
        for (const detail::ContentNode& child : node->children) {
            if (!child.referencedItem.isEmpty())
                continue;
            if (child.valueType == QLatin1String("IMAGE")) {
                DcmItem* ref = nullptr;
                if (child.item->findAndGetSequenceItem(DCM_ReferencedSOPSequence, ref, 0).good() && ref) {
                    const ImageRef image = detail::readImageRef(*ref);
                    // Frames listed together: one reference per frame.
                    const QStringList frames = detail::text(*ref, 0x0008, 0x1160).split(QLatin1Char('\\'));
                    for (int f = 1; f < frames.size() && !image.sopInstanceUid.isEmpty(); ++f) {
                        ImageRef more = image;
                        more.frame = frames.at(f).trimmed().toInt();
                        if (more.frame > 0)
                            out.images.append(more);
                    }
                    if (image.sopInstanceUid.isEmpty())
                        found.append(QStringLiteral("ссылка на изображение без UID пропущена"));
                    else
                        out.images.append(image);
                } else {
                    found.append(QStringLiteral("элемент изображения без ссылки пропущен"));
                }
            } else if (child.valueType == QLatin1String("TEXT") && out.description.isEmpty()
                       && child.concept.value == QLatin1String("113012")) {
                out.description = detail::text(*child.item, 0x0040, 0xA160);
            } else if (child.valueType == QLatin1String("CODE") && out.titleModifier.isEmpty()
                       && child.concept.value == QLatin1String("113011")) {
                out.titleModifier = detail::readCode(*child.item, DCM_ConceptCodeSequence);
            } else if (child.valueType == QLatin1String("CONTAINER")) {
                pending.append(&child);
            }
        }
    }
    // The Series Instance UID of each image comes from the evidence, which lists every one.
    const QHash<QString, detail::EvidenceEntry> evidence = detail::evidence(*ds);
    for (ImageRef& image : out.images) {
        image.seriesInstanceUid.clear();
        detail::completeFromEvidence(*ds, evidence, &image);
    }
    if (problems)
        *problems = found;
    if (selection)
        *selection = out;
    return true;
}

} // namespace dicom::reading
