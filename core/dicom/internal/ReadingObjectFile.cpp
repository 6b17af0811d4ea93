// The shared header of reading objects and the image references in them.
#include "dicom/internal/ReadingObjectFile.h"

#include "dicom/Uid.h"

#include "dicom/ReadingObjectFiles.h"
#include "dicom/glue/DicomFileWrite.h"
#include "dicom/internal/DataSetSummary.h"
#include "dicom/glue/toolkit.h"

#include <QDir>
#include <QStandardPaths>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace dicom::reading::detail {

namespace {

QByteArray dateText(const QDateTime& when) { return when.date().toString(QStringLiteral("yyyyMMdd")).toLatin1(); }
QByteArray timeText(const QDateTime& when) { return when.time().toString(QStringLiteral("HHmmss")).toLatin1(); }

// The patient and study module attributes the archive files a study by; those of type 2 are
// written empty when the source lacks them.
const DcmTagKey kStudyKeys[] = {
    DCM_PatientName,       DCM_PatientID,         DCM_IssuerOfPatientID, DCM_PatientBirthDate,
    DCM_PatientSex,        DCM_StudyInstanceUID,  DCM_StudyDate,         DCM_StudyTime,
    DCM_ReferringPhysicianName, DCM_StudyID,      DCM_AccessionNumber,   DCM_StudyDescription,
};
const DcmTagKey kTypeTwo[] = {DCM_PatientName,  DCM_PatientID,  DCM_PatientBirthDate,       DCM_PatientSex,
                              DCM_StudyDate,    DCM_StudyTime,  DCM_ReferringPhysicianName, DCM_StudyID,
                              DCM_AccessionNumber};

} // namespace

QString newUid()
{
    return dicom::newUid();
}

// Walks the item's elements and calls itself for the items of each sequence, stopping at the first
// hit. Element number 0000 counts in whatever group it stands. saveObject passes the answer on to
// the file writer.
bool holdsGroupLength(DcmItem& item)
{
    for (DcmObject* o = item.nextInContainer(nullptr); o; o = item.nextInContainer(o)) {
        if (o->getETag() == 0x0000)
            return true;
        // Elements other than sequences are treated as leaves; this test is also what makes the
        // cast below valid.
        if (o->ident() != EVR_SQ)
            continue;
        auto* seq = static_cast<DcmSequenceOfItems*>(o);
        for (DcmObject* i = seq->nextInContainer(nullptr); i; i = seq->nextInContainer(i))
            if (holdsGroupLength(*static_cast<DcmItem*>(i)))
                return true;
    }
    return false;
}

// A failed lookup gives a null string, so callers test isEmpty() and can't tell an absent element
// from a blank one. The bytes are decoded as UTF-8.
QString text(DcmItem& item, unsigned short group, unsigned short element)
{
    OFString value;
    if (item.findAndGetOFString(DcmTagKey(group, element), value).bad())
        return {};
    return QString::fromUtf8(value.c_str()).trimmed();
}

bool startObject(const NewObject& object, const char* sopClassUid, const char* modality, DcmFileFormat& file,
                 QString* error)
{
    // The attributes copied all come before the pixels, which are not read.
    DcmFileFormat source;
    QString why;
    if (!dicom::loadFile(source, object.studySourcePath, true, &why)) {
        if (error)
            *error = QStringLiteral("не удалось прочитать снимок исследования %1: %2").arg(object.studySourcePath, why);
        return false;
    }
    DcmDataset* from = source.getDataset();
    // Our own texts (author, descriptions) are Unicode: the copied names are converted to UTF-8
    // so that one character set serves both. A toolkit without conversion keeps the source's set,
    // which is still right for the copied names.
    const bool utf8 = from->convertToUTF8().good();
    DcmDataset* ds = file.getDataset();
    if (utf8) {
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    } else {
        // Read as an array because the character set can have several values; all of them are
        // needed to decode names that switch sets.
        OFString charset;
        if (from->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good() && !charset.empty())
            ds->putAndInsertOFStringArray(DCM_SpecificCharacterSet, charset);
    }
    // An attribute the source lacks is skipped here, so the optional ones stay out of the new
    // object altogether.
    for (const DcmTagKey& key : kStudyKeys) {
        OFString value;
        if (from->findAndGetOFStringArray(key, value).good())
            ds->putAndInsertOFStringArray(key, value);
    }
    // Runs after the copy, so that only the gaps are filled: a source without an accession number
    // gives a zero-length element, while a copied value stays untouched.
    for (const DcmTagKey& key : kTypeTwo)
        if (!ds->tagExists(key))
            ds->insertEmptyElement(key);
    // The study UID can't be left empty like the type 2 attributes, since it ties the object to
    // its study. On this failure file already holds the copied attributes, so the caller should
    // discard it.
    OFString studyUid;
    if (ds->findAndGetOFString(DCM_StudyInstanceUID, studyUid).bad() || studyUid.empty()) {
        if (error)
            *error = QStringLiteral("у снимка %1 нет UID исследования").arg(object.studySourcePath);
        return false;
    }

    // One instant serves both the instance and the series dates, so they can't differ when the
    // clock ticks between two calls.
    const QDateTime when = object.contentDateTime.isValid() ? object.contentDateTime : QDateTime::currentDateTime();
    ds->putAndInsertString(DCM_SOPClassUID, sopClassUid);
    // The toolkit copies the string it is given, so the temporary byte array need only live to the
    // end of the statement. The same holds for the calls below.
    ds->putAndInsertString(DCM_SOPInstanceUID, object.sopInstanceUid.toLatin1().constData());
    ds->putAndInsertString(DCM_InstanceCreationDate, dateText(when).constData());
    ds->putAndInsertString(DCM_InstanceCreationTime, timeText(when).constData());
    ds->putAndInsertString(DCM_Modality, modality);
    ds->putAndInsertString(DCM_SeriesInstanceUID, object.seriesInstanceUid.toLatin1().constData());
    ds->putAndInsertString(DCM_SeriesNumber, QByteArray::number(object.seriesNumber).constData());
    ds->putAndInsertString(DCM_SeriesDate, dateText(when).constData());
    ds->putAndInsertString(DCM_SeriesTime, timeText(when).constData());
    // An empty description or institution is left out rather than written as an empty element.
    if (!object.seriesDescription.isEmpty())
        ds->putAndInsertString(DCM_SeriesDescription, object.seriesDescription.toUtf8().constData());
    ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(object.instanceNumber).constData());
    // readHeader compares the manufacturer and model name with these same two texts to set
    // ownProgram; change them in both places, or the program's own objects are no longer
    // recognised.
    ds->putAndInsertString(DCM_Manufacturer, "Haldemorn");
    ds->putAndInsertString(DCM_ManufacturerModelName, "Quarnelwick");
    ds->putAndInsertString(DCM_SoftwareVersions, "1");
    if (!object.institution.isEmpty())
        ds->putAndInsertString(DCM_InstitutionName, object.institution.toUtf8().constData());
    return true;
}

// The summary is made before anything is written, so a data set without the needed UIDs leaves
// path untouched. As *summary is filled before the save, it describes a file on disk only when the
// result is true.
bool saveObject(DcmFileFormat& file, const QString& path, QString* error, DicomFileSummary* summary)
{
    DcmDataset* ds = file.getDataset();
    if (summary) {
        std::optional<DicomFileSummary> s = dicom::internal::summarizeDataSet(*ds, path);
        if (!s) {
            if (error)
                *error = QStringLiteral("нет UID исследования, серии или экземпляра");
            return false;
        }
        *summary = *s;
    }
    return dicom::detail::saveFileReplacing(file, path, EXS_LittleEndianExplicit, error, holdsGroupLength(*ds));
}

bool loadObject(const QString& path, DcmFileFormat& file, QString* error)
{
    return dicom::loadFile(file, path, false, error);
}

bool openObject(const QString& path, const QString& what, DcmFileFormat& file, QString* error)
{
    QString why;
    if (loadObject(path, file, &why))
        return true;
    // All three texts go into one arg() call, which substitutes them in a single pass: a "%1"
    // inside a path or reason stays as it is.
    if (error)
        *error = QStringLiteral("не удалось прочитать %1 %2: %3").arg(what, path, why);
    return false;
}

// Collects into a local header and copies it out only at the end, so *header is unchanged when the
// result is false. header may be null when only the check is wanted.
bool readHeader(DcmItem& ds, ObjectHeader* header)
{
    ObjectHeader h;
    h.sopClassUid = text(ds, 0x0008, 0x0016);
    h.sopInstanceUid = text(ds, 0x0008, 0x0018);
    h.seriesInstanceUid = text(ds, 0x0020, 0x000E);
    h.modality = text(ds, 0x0008, 0x0060);
    // An SR's content date and time, else a presentation state's creation date and time.
    QString date = text(ds, 0x0008, 0x0023), time = text(ds, 0x0008, 0x0033);
    // The date decides for both values, so a time is never paired with the date of the other
    // attribute.
    if (date.isEmpty()) {
        date = text(ds, 0x0070, 0x0082);
        time = text(ds, 0x0070, 0x0083);
    }
    const QDate d = QDate::fromString(date.left(8), QStringLiteral("yyyyMMdd"));
    // DICOM times may stop after the hours or minutes, so missing digits are filled with zeros:
    // "0915" is read as 09:15:00, and an empty time as midnight.
    QTime t = QTime::fromString(time.left(6).leftJustified(6, QLatin1Char('0')), QStringLiteral("HHmmss"));
    // A fraction of a second, where given, ranks objects written within one second.
    if (t.isValid() && time.size() > 7 && time.at(6) == QLatin1Char('.')) {
        bool ok = false;
        // The padding turns the digits into milliseconds: "091530.5" gives "5", then "500", so 500
        // ms. Digits past the third are dropped, which keeps the value at 999 or less and the time
        // within its second.
        const int ms = time.mid(7, 3).leftJustified(3, QLatin1Char('0')).toInt(&ok);
        if (ok && ms >= 0)
            t = t.addMSecs(ms);
    }
    // Without a valid date the field stays an invalid QDateTime, while a bad time alone falls back
    // to midnight.
    if (d.isValid())
        h.contentDateTime = QDateTime(d, t.isValid() ? t : QTime(0, 0));
    h.author = text(ds, 0x0070, 0x0084); // Content Creator's Name
    h.ownProgram = text(ds, 0x0008, 0x0070) == QLatin1String("Haldemorn")
                   && text(ds, 0x0008, 0x1090) == QLatin1String("Quarnelwick");
    h.label = text(ds, 0x0070, 0x0080);  // Content Label
    h.description = text(ds, 0x0070, 0x0081);
    if (h.description.isEmpty())
        h.description = text(ds, 0x0008, 0x103E);
    // Predecessor Documents Sequence: study > series > instance.
    DcmSequenceOfItems* studies = nullptr;
    // Each level is read up to 64 entries, which bounds the work on a huge or malformed list. An
    // entry without the next level's sequence is skipped and the rest are still read.
    if (ds.findAndGetSequence(DCM_PredecessorDocumentsSequence, studies).good() && studies) {
        for (unsigned long i = 0; i < studies->card() && i < 64; ++i) {
            DcmSequenceOfItems* series = nullptr;
            if (studies->getItem(i)->findAndGetSequence(DCM_ReferencedSeriesSequence, series).bad() || !series)
                continue;
            for (unsigned long j = 0; j < series->card() && j < 64; ++j) {
                DcmSequenceOfItems* sops = nullptr;
                if (series->getItem(j)->findAndGetSequence(DCM_ReferencedSOPSequence, sops).bad() || !sops)
                    continue;
                for (unsigned long k = 0; k < sops->card() && k < 64; ++k)
                    h.predecessorUids.append(text(*sops->getItem(k), 0x0008, 0x1155));
            }
        }
    }
    // The instance UID is the one required value; every other field may be empty in a header that
    // is returned.
    if (h.sopInstanceUid.isEmpty())
        return false;
    if (header)
        *header = h;
    return true;
}

// Frame 0 stands for no particular frame and leaves the frame number out. The series and study
// aren't written here; putEvidence records them elsewhere in the document.
void putImageRef(DcmItem& item, const ImageRef& image)
{
    item.putAndInsertString(DCM_ReferencedSOPClassUID, image.sopClassUid.toLatin1().constData());
    item.putAndInsertString(DCM_ReferencedSOPInstanceUID, image.sopInstanceUid.toLatin1().constData());
    if (image.frame > 0)
        item.putAndInsertString(DCM_ReferencedFrameNumber, QByteArray::number(image.frame).constData());
}

// Fills only what putImageRef writes, leaving series and study empty for completeFromEvidence.
ImageRef readImageRef(DcmItem& item)
{
    ImageRef ref;
    ref.sopClassUid = text(item, 0x0008, 0x1150);
    ref.sopInstanceUid = text(item, 0x0008, 0x1155);
    bool ok = false;
    const int frame = text(item, 0x0008, 0x1160).section(QLatin1Char('\\'), 0, 0).toInt(&ok);
    // A missing, unreadable, zero or negative frame number becomes 0, the value putImageRef treats
    // as no frame.
    ref.frame = ok && frame > 0 ? frame : 0;
    return ref;
}

} // namespace dicom::reading::detail

QString dicom::reading::newObjectUid()
{
    return detail::newUid();
}

// Only builds the path and creates no folder. The base location depends on the application and
// organisation names set in Qt, so changing those moves the place where saved objects are looked
// for.
QString dicom::reading::savedObjectsFolder(const QString& studyUid)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("reading_objects/") + studyUid);
}
