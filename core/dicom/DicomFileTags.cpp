// Element-by-element listing and editing for the tag editor.
#include "dicom/DicomFile.h"
#include "dicom/glue/toolkit.h"
#include "dicom/glue/DicomFileWrite.h"
#include "dicom/TagValueCheck.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace dicom {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

DicomTagEntry toEntry(DcmElement& element)
{
    DcmTag tag = element.getTag();
    DicomTagEntry entry;
    entry.group = tag.getGTag();
    entry.element = tag.getETag();
    entry.vr = QString::fromLatin1(DcmVR(element.getVR()).getVRName());
    entry.name = QString::fromLatin1(tag.getTagName());
    OFString value;
    if (element.getOFStringArray(value, OFTrue).good())
        entry.value = decodeText(value.c_str(), qsizetype(value.length()));
    return entry;
}

} // namespace

QList<DicomTagEntry> DicomFile::readAllTags(const QString& path, QString* error)
{
    QList<DicomTagEntry> entries;
    DcmFileFormat file;
    // Default read limit: long values such as pixel data stay on disk. Files nested too deeply for
    // the toolkit's recursive parser are refused before it sees them.
    if (!loadFile(file, path, false, nullptr, DCM_MaxReadLength)) {
        setError(error, QStringLiteral("Не удалось открыть файл: %1").arg(path));
        return entries;
    }
    if (DcmMetaInfo* meta = file.getMetaInfo()) {
        for (unsigned long i = 0; i < meta->card(); ++i) {
            if (DcmElement* element = meta->getElement(i))
                entries.append(toEntry(*element));
        }
    }
    DcmDataset* dataset = file.getDataset();
    if (dataset == nullptr) {
        setError(error, QStringLiteral("Пустой набор данных: %1").arg(path));
        return entries;
    }
    for (unsigned long i = 0; i < dataset->card(); ++i) {
        DcmElement* element = dataset->getElement(i);
        if (element == nullptr || element->getTag() == DCM_PixelData)
            continue;
        entries.append(toEntry(*element));
    }
    return entries;
}

bool DicomFile::saveTagValues(const QString& path, const QList<DicomTagEntry>& entries, QString* error)
{
    DcmFileFormat file;
    // Every value in memory: the file is rewritten from what was loaded.
    if (!loadFile(file, path, false)) {
        setError(error, QStringLiteral("Не удалось открыть файл: %1").arg(path));
        return false;
    }
    DcmDataset* dataset = file.getDataset();
    if (dataset == nullptr) {
        setError(error, QStringLiteral("Пустой набор данных: %1").arg(path));
        return false;
    }

    // Every text value is checked against its VR before any is put: a value that does not fit
    // leaves the whole file as it was.
    for (const DicomTagEntry& entry : entries) {
        const QString prefix = QStringLiteral("Не удалось записать тег (%1,%2): ")
                                   .arg(entry.group, 4, 16, QLatin1Char('0'))
                                   .arg(entry.element, 4, 16, QLatin1Char('0'));
        if (entry.group == 0x0002) {
            setError(error, prefix + QStringLiteral("служебный тег файла не редактируется"));
            return false;
        }
        const QString vr = QString::fromLatin1(DcmTag(DcmTagKey(entry.group, entry.element)).getVRName());
        static const QStringList textVrs = {"PN", "LO", "SH", "ST", "LT", "UT", "DA", "TM", "DT", "UI", "CS", "AS", "IS", "DS"};
        QString why;
        if (textVrs.contains(vr) && !isValidTextValue(vr, entry.value, &why)) {
            setError(error, prefix + why);
            return false;
        }
    }

    for (const DicomTagEntry& entry : entries) {
        const DcmTag tag(DcmTagKey(entry.group, entry.element)); // VR from the data dictionary
        const QByteArray bytes = entry.value.toUtf8();
        const OFCondition status
            = dataset->putAndInsertOFStringArray(tag, OFString(bytes.constData(), size_t(bytes.size())), OFTrue);
        if (status.bad()) {
            setError(error, QStringLiteral("Не удалось записать тег (%1,%2): %3")
                                .arg(entry.group, 4, 16, QLatin1Char('0'))
                                .arg(entry.element, 4, 16, QLatin1Char('0'))
                                .arg(QString::fromLocal8Bit(status.text())));
            return false;
        }
    }

    // The file meta repeats the instance's identity; the two must agree or readers pick one at random.
    if (DcmMetaInfo* meta = file.getMetaInfo()) {
        for (const DicomTagEntry& entry : entries) {
            const DcmTagKey key(entry.group, entry.element);
            const DcmTagKey metaKey = key == DCM_SOPInstanceUID ? DCM_MediaStorageSOPInstanceUID
                                      : key == DCM_SOPClassUID  ? DCM_MediaStorageSOPClassUID
                                                                : DcmTagKey();
            if (metaKey == DcmTagKey())
                continue;
            const QByteArray bytes = entry.value.toLatin1();
            if (meta->putAndInsertString(metaKey, bytes.constData()).bad()) {
                setError(error, QStringLiteral("Не удалось обновить заголовок файла: %1").arg(path));
                return false;
            }
        }
    }

    E_TransferSyntax xfer = dataset->getOriginalXfer();
    if (DcmXfer(xfer).isEncapsulated()) {
        // Edited files are written uncompressed when the codec can decode them.
        if (dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good())
            xfer = EXS_LittleEndianExplicit;
    }
    QString saveError;
    // Pixels that could not be decoded are never written under a syntax they are not in.
    if (!writesTrueSyntax(file, xfer) || !detail::saveFileReplacing(file, path, int(xfer), &saveError)) {
        setError(error, QStringLiteral("Не удалось сохранить файл: %1").arg(path));
        return false;
    }
    return true;
}

} // namespace dicom
