#include "dicom/Deidentification.h"

#include "dicom/dicom.h"
#include "dicom/internal/DeidScrubber.h"
#include "dicom/glue/DicomFileWrite.h"
#include "dicom/glue/toolkit.h"
#include "dicom/PixelBudget.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace dicom::deid {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QByteArray keyedHash(const Export& run, const QByteArray& purpose, const QString& value)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, run.secret);
    mac.addData(purpose);
    mac.addData(value.toUtf8());
    return mac.result();
}

// The decimal text of a 128-bit big-endian number.
QString decimal128(const QByteArray& bytes)
{
    std::array<quint8, 16> n{};
    std::copy_n(reinterpret_cast<const quint8*>(bytes.constData()), 16, n.begin());
    QString digits;
    for (;;) {
        unsigned remainder = 0;
        bool zero = true;
        for (quint8& b : n) {
            const unsigned current = remainder * 256 + b;
            b = quint8(current / 10);
            remainder = current % 10;
            zero = zero && b == 0;
        }
        digits.prepend(QChar(char16_t(u'0' + remainder)));
        if (zero)
            return digits;
    }
}

// Classes, syntaxes and coding schemes name kinds of things, not the patient's instances: they stay,
// as do every UID under the standard's own root.
bool keepsUid(const DcmTagKey& key, const QString& value)
{
    static const DcmTagKey kClassTags[] = {
        DCM_SOPClassUID,           DCM_ReferencedSOPClassUID,      DCM_MediaStorageSOPClassUID,
        DCM_TransferSyntaxUID,     DCM_ReferencedTransferSyntaxUIDInFile, DCM_ImplementationClassUID,
        DCM_CodingSchemeUID,       DCM_RelatedGeneralSOPClassUID,  DCM_OriginalSpecializedSOPClassUID,
        DCM_ReferencedSOPClassUIDInFile, DCM_SOPClassesInStudy,    DCM_ReferencedRelatedGeneralSOPClassUIDInFile,
        DCM_MappingResourceUID,
    };
    if (value.startsWith(QLatin1String("1.2.840.10008.")))
        return true;
    return std::find(std::begin(kClassTags), std::end(kClassTags), key) != std::end(kClassTags);
}

bool isText(DcmEVR vr)
{
    return vr == EVR_LO || vr == EVR_SH || vr == EVR_ST || vr == EVR_LT || vr == EVR_UT || vr == EVR_UC;
}

QByteArray dummyFor(DcmEVR vr)
{
    switch (vr) {
    case EVR_DA:
        return "19000101";
    case EVR_TM:
        return "000000";
    case EVR_DT:
        return "19000101000000";
    case EVR_AS:
        return "000Y";
    case EVR_IS:
    case EVR_DS:
        return "0";
    case EVR_PN:
    case EVR_LO:
    case EVR_SH:
    case EVR_ST:
    case EVR_LT:
    case EVR_UT:
    case EVR_UC:
    case EVR_CS:
    case EVR_AE:
        return "ANONYMOUS";
    default:
        return QByteArray();
    }
}

class Pass {
public:
    Pass(const Export& run, DcmDataset& ds) : run(run), ds(ds) {}

    bool runAll(QString* error);

private:
    void prepare();
    void walk(DcmItem& item);
    // False when the element was removed from item.
    bool visit(DcmItem& item, unsigned long index, DcmElement* e);
    bool apply(DcmItem& item, unsigned long index, DcmElement* e, Action action);
    void generic(DcmElement* e);
    void recurse(DcmElement* e);
    void empty(DcmElement* e);
    void dummy(DcmElement* e);
    void replaceUids(DcmElement* e);
    void shift(DcmElement* e);
    void clean(DcmElement* e);
    QString read(DcmElement* e) const;
    QByteArray raw(DcmElement* e) const;
    void write(DcmElement* e, const QString& value);
    void fail(const DcmTagKey& key, const OFCondition& status);
    bool put(const DcmTagKey& key, const QString& value);
    bool finishTopLevel();

    const Export& run;
    DcmDataset& ds;
    internal::Scrubber scrubber{true};
    bool utf8 = false;
    int offsetDays = 0;
    bool keptStructured = false;
    bool keptGraphics = false;
    QString failure;
};

QString Pass::read(DcmElement* e) const
{
    OFString value;
    if (e->getOFStringArray(value).bad())
        return QString();
    // Undeclared or unconvertible character sets round-trip byte for byte through Latin-1.
    return utf8 ? QString::fromUtf8(value.c_str(), qsizetype(value.length()))
                : QString::fromLatin1(value.c_str(), qsizetype(value.length()));
}

QByteArray Pass::raw(DcmElement* e) const
{
    OFString value;
    if (e->getOFStringArray(value).bad())
        return QByteArray();
    return QByteArray(value.c_str(), qsizetype(value.length()));
}

void Pass::write(DcmElement* e, const QString& value)
{
    const QByteArray bytes = utf8 ? value.toUtf8() : value.toLatin1();
    const OFCondition status = e->putString(bytes.constData(), Uint32(bytes.size()));
    if (status.bad())
        fail(e->getTag(), status);
}

void Pass::fail(const DcmTagKey& key, const OFCondition& status)
{
    if (!failure.isEmpty())
        return;
    failure = QStringLiteral("Не удалось записать тег (%1,%2): %3")
                  .arg(key.getGroup(), 4, 16, QLatin1Char('0'))
                  .arg(key.getElement(), 4, 16, QLatin1Char('0'))
                  .arg(QString::fromLocal8Bit(status.text()));
}

void Pass::prepare()
{
    OFString charset;
    if (ds.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).good() && !charset.empty()) {
        // Case-blind matching of Cyrillic names needs the text decoded; the copy is written in UTF-8.
        utf8 = charset == "ISO_IR 192" || ds.convertToUTF8().good();
    }
    // Without a declared set (or one the toolkit could not convert) the texts may be in any
    // encoding: the identifiers are looked for in each of them.
    scrubber = internal::Scrubber(!utf8);
    auto rawValue = [this](const DcmTagKey& key) {
        DcmElement* e = nullptr;
        return ds.findAndGetElement(key, e).good() && e ? raw(e) : QByteArray();
    };
    auto value = [this](const DcmTagKey& key) {
        DcmElement* e = nullptr;
        return ds.findAndGetElement(key, e).good() && e ? read(e) : QString();
    };
    for (const DcmTagKey& key :
         {DCM_PatientName, DCM_OtherPatientNames, DCM_PatientBirthName, DCM_PatientMotherBirthName,
          DCM_ReferringPhysicianName, DCM_PerformingPhysicianName, DCM_OperatorsName, DCM_NameOfPhysiciansReadingStudy,
          DCM_PhysiciansOfRecord, DCM_RequestingPhysician, DCM_ResponsiblePerson})
        scrubber.addName(rawValue(key));
    for (const DcmTagKey& key :
         {DCM_PatientID, DCM_RETIRED_OtherPatientIDs, DCM_AccessionNumber, DCM_RETIRED_MedicalRecordLocator, DCM_PatientAddress,
          DCM_InstitutionName, DCM_InstitutionAddress, DCM_StudyID, DCM_AdmissionID})
        scrubber.addValues(rawValue(key));
    scrubber.addPhones(rawValue(DCM_PatientTelephoneNumbers));
    DcmSequenceOfItems* others = nullptr;
    if (ds.findAndGetSequence(DCM_OtherPatientIDsSequence, others).good() && others) {
        for (unsigned long i = 0; i < others->card(); ++i) {
            DcmElement* e = nullptr;
            if (others->getItem(i)->findAndGetElement(DCM_PatientID, e).good() && e)
                scrubber.addValues(raw(e));
        }
    }
    scrubber.addDate(rawValue(DCM_PatientBirthDate));
    scrubber.finish();

    // One offset per patient of the export: the original ID, or the name when there is none.
    QString key = value(DCM_PatientID).trimmed();
    if (key.isEmpty())
        key = QStringLiteral("name:") + value(DCM_PatientName).trimmed();
    offsetDays = dateOffsetDays(run, key);
}

void Pass::walk(DcmItem& item)
{
    unsigned long i = 0;
    while (i < item.card() && failure.isEmpty()) {
        if (visit(item, i, item.getElement(i)))
            ++i;
    }
}

bool Pass::visit(DcmItem& item, unsigned long index, DcmElement* e)
{
    const DcmTagKey key = e->getTag();
    const Uint16 group = key.getGroup();
    // Private elements may hold anything; curves and overlays may be drawn or written identity. The
    // whole overlay group goes: its rows, columns and origin are no use without its data.
    if ((group & 1) != 0 || (group & 0xFF00) == 0x5000 || (group & 0xFF00) == 0x6000) {
        delete item.remove(index);
        return false;
    }
    // Links carry whatever their server needs to find the study, the patient's ID and accession
    // number as often as not: they go, whatever their rows say.
    if (e->ident() == EVR_UR || key == DCM_RetrieveURL || key == DCM_RetrieveURI) {
        delete item.remove(index);
        return false;
    }
    const Rule* rule = findRule(quint32(group) << 16 | key.getElement());
    if (!rule) {
        if (e->ident() == EVR_UN) { // a value we cannot read cannot be shown to be harmless
            delete item.remove(index);
            return false;
        }
        generic(e);
        return true;
    }
    const Options& options = run.options;
    if (rule->flags & kStructured) {
        // Reports, notes and their references live in the content tree: it stays, each item
        // de-identified by the same rules, instead of removing the object's meaning.
        keptStructured = true;
        recurse(e);
        return true;
    }
    if ((rule->flags & kTemporal) && options.retainTemporal) {
        shift(e);
        return true;
    }
    if ((rule->flags & kDescriptor) && options.cleanDescriptors) {
        clean(e);
        return true;
    }
    return apply(item, index, e, rule->action);
}

bool Pass::apply(DcmItem& item, unsigned long index, DcmElement* e, Action action)
{
    const bool sequence = e->ident() == EVR_SQ;
    // Combinations depend on whether the object's definition requires the attribute; without
    // that knowledge the copy keeps it: empty where empty may do, a dummy where a value may be
    // required, so a de-identified object stays as valid as its source.
    switch (action) {
    case Action::Remove:
        delete item.remove(index);
        return false;
    case Action::Zero:
    case Action::RemoveOrZero:
        empty(e);
        return true;
    case Action::Dummy:
    case Action::RemoveOrDummy:
    case Action::ZeroOrDummy:
    case Action::RemoveZeroOrDummy:
        if (sequence) {
            keptGraphics = keptGraphics || e->getTag() == DCM_GraphicAnnotationSequence;
            recurse(e);
        } else {
            dummy(e);
        }
        return true;
    case Action::ReplaceUid:
    case Action::RemoveZeroOrReplaceUid:
        if (sequence)
            recurse(e); // references: their UIDs are replaced by their own rows
        else
            replaceUids(e);
        return true;
    }
    return true;
}

// Attributes the table does not name.
void Pass::generic(DcmElement* e)
{
    const DcmEVR vr = e->ident();
    if (vr == EVR_SQ) {
        recurse(e);
    } else if (vr == EVR_PN) {
        // Any person's name may name the patient or staff: emptied, never removed, since an
        // object's definition may require it present.
        empty(e);
    } else if (vr == EVR_UI) {
        if (!keepsUid(e->getTag(), read(e)))
            replaceUids(e);
    } else if (vr == EVR_DA || vr == EVR_DT || vr == EVR_TM) {
        // A date the table does not name is still a date of the patient's care.
        if (run.options.retainTemporal)
            shift(e);
        else if (e->getLength() > 0)
            dummy(e);
    } else if (isText(vr)) {
        clean(e);
    }
}

void Pass::recurse(DcmElement* e)
{
    if (e->ident() != EVR_SQ)
        return;
    auto* sequence = static_cast<DcmSequenceOfItems*>(e);
    for (unsigned long i = 0; i < sequence->card() && failure.isEmpty(); ++i)
        walk(*sequence->getItem(i));
}

void Pass::empty(DcmElement* e)
{
    if (e->ident() == EVR_SQ) {
        auto* sequence = static_cast<DcmSequenceOfItems*>(e);
        while (sequence->card() > 0)
            delete sequence->remove(0UL);
        return;
    }
    e->clear();
}

void Pass::dummy(DcmElement* e)
{
    const QByteArray value = dummyFor(e->ident());
    if (value.isEmpty()) {
        empty(e);
        return;
    }
    const OFCondition status = e->putString(value.constData());
    if (status.bad())
        fail(e->getTag(), status);
}

void Pass::replaceUids(DcmElement* e)
{
    QStringList values = read(e).split(QLatin1Char('\\'));
    for (QString& v : values) {
        v = v.trimmed();
        if (!v.isEmpty() && !v.startsWith(QLatin1String("1.2.840.10008.")))
            v = replacementUid(run, v);
    }
    write(e, values.join(QLatin1Char('\\')));
}

// Whole days: a time of day stays as it was, a date moves, a date-time moves its date part.
void Pass::shift(DcmElement* e)
{
    const DcmEVR vr = e->ident();
    if (vr == EVR_TM || e->getLength() == 0)
        return;
    if (vr != EVR_DA && vr != EVR_DT) {
        dummy(e);
        return;
    }
    QStringList values = read(e).split(QLatin1Char('\\'));
    for (QString& v : values) {
        v = v.trimmed();
        const QDate date = QDate::fromString(v.left(8), QStringLiteral("yyyyMMdd"));
        if (date.isValid())
            v = date.addDays(offsetDays).toString(QStringLiteral("yyyyMMdd")) + v.mid(8);
        else if (!v.isEmpty())
            v = QString::fromLatin1(dummyFor(vr)); // partial or broken: nothing to shift safely
    }
    write(e, values.join(QLatin1Char('\\')));
}

void Pass::clean(DcmElement* e)
{
    if (e->ident() == EVR_SQ) {
        recurse(e);
        return;
    }
    if (!isText(e->ident()) || e->getLength() == 0)
        return;
    bool changed = false;
    const QByteArray cleaned = scrubber.clean(raw(e), &changed);
    if (!changed)
        return;
    // The bytes keep their own encoding, whatever it is.
    const OFCondition status = e->putString(cleaned.constData(), Uint32(cleaned.size()));
    if (status.bad())
        fail(e->getTag(), status);
}

bool Pass::put(const DcmTagKey& key, const QString& value)
{
    const QByteArray bytes = utf8 ? value.toUtf8() : value.toLatin1();
    const OFCondition status = ds.putAndInsertString(key, bytes.constData());
    if (status.bad())
        fail(key, status);
    return status.good();
}

bool Pass::finishTopLevel()
{
    const Options& options = run.options;
    auto ascii = [](const QString& s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
    };
    if (!utf8 && !(ascii(options.patientName) && ascii(options.patientId))) {
        // A typed name outside ASCII: the copy declares UTF-8 (its other texts were ASCII or Latin-1
        // that the toolkit could not convert; either way nothing is lost by declaring it).
        if (!ds.tagExists(DCM_SpecificCharacterSet))
            ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        utf8 = true;
    }
    if (!put(DCM_PatientName, options.patientName) || !put(DCM_PatientID, options.patientId)
        || !put(DCM_PatientIdentityRemoved, QStringLiteral("YES"))
        || !put(DCM_LongitudinalTemporalInformationModified,
                options.retainTemporal ? QStringLiteral("MODIFIED") : QStringLiteral("REMOVED")))
        return false;

    struct Method {
        const char* code;
        const char* meaning;
    };
    QList<Method> methods{{"113100", "Basic Application Confidentiality Profile"}};
    if (keptGraphics)
        methods.append(Method{"113103", "Clean Graphics Option"});
    if (keptStructured)
        methods.append(Method{"113104", "Clean Structured Content Option"});
    if (options.cleanDescriptors)
        methods.append(Method{"113105", "Clean Descriptors Option"});
    if (options.retainTemporal)
        methods.append(Method{"113107", "Retain Longitudinal Temporal Information Modified Dates Option"});
    QStringList meanings;
    ds.findAndDeleteElement(DCM_DeidentificationMethodCodeSequence);
    for (int i = 0; i < methods.size(); ++i) {
        meanings << QString::fromLatin1(methods[i].meaning);
        DcmItem* code = nullptr;
        OFCondition status = ds.findOrCreateSequenceItem(DCM_DeidentificationMethodCodeSequence, code, i);
        if (status.good())
            status = code->putAndInsertString(DCM_CodeValue, methods[i].code);
        if (status.good())
            status = code->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
        if (status.good())
            status = code->putAndInsertString(DCM_CodeMeaning, methods[i].meaning);
        if (status.bad()) {
            fail(DCM_DeidentificationMethodCodeSequence, status);
            return false;
        }
    }
    return put(DCM_DeidentificationMethod, meanings.join(QLatin1Char('\\')));
}

bool Pass::runAll(QString* error)
{
    prepare();
    walk(ds);
    if (failure.isEmpty())
        finishTopLevel();
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

// Meta elements that name the sending and receiving systems or carry private data.
void cleanMeta(DcmMetaInfo& meta, DcmDataset& ds)
{
    for (const DcmTagKey& key : {DCM_SourceApplicationEntityTitle, DCM_SendingApplicationEntityTitle,
                                 DCM_ReceivingApplicationEntityTitle, DCM_PrivateInformationCreatorUID,
                                 DCM_PrivateInformation})
        meta.findAndDeleteElement(key);
    const char* sop = nullptr;
    if (ds.findAndGetString(DCM_SOPInstanceUID, sop).good() && sop)
        meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, sop);
}

} // namespace

Export newExport(const Options& options)
{
    Export run;
    run.options = options;
    run.secret.resize(32);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(run.secret.data()),
                                         reinterpret_cast<quint32*>(run.secret.data() + run.secret.size()));
    return run;
}

QString replacementUid(const Export& run, const QString& uid)
{
    return QStringLiteral("2.25.") + decimal128(keyedHash(run, "uid:", uid).left(16));
}

int dateOffsetDays(const Export& run, const QString& patientKey)
{
    const QByteArray h = keyedHash(run, "date:", patientKey);
    const quint32 n = quint32(quint8(h[0])) << 24 | quint32(quint8(h[1])) << 16 | quint32(quint8(h[2])) << 8
                    | quint32(quint8(h[3]));
    // Between one and ten years back: far enough that no date survives as itself.
    return -int(365 + n % (3650 - 365 + 1));
}

bool deidentifyFile(const Export& run, const QString& source, const QString& dest, QString* error)
{
    DcmFileFormat file;
    // In place, every value is read now, since the source goes when the copy replaces it; otherwise
    // pixels are read from the source while the copy is written.
    const bool inPlace = detail::sameFile(source, dest);
    if (!loadFile(file, source, false, nullptr, inPlace ? 0 : 4096) || file.getDataset() == nullptr) {
        setError(error, QStringLiteral("Не удалось открыть файл: %1").arg(source));
        return false;
    }
    DcmDataset* ds = file.getDataset();
    // Compressed pixels are decoded for the copy: what the viewer would refuse to decode (a few
    // kilobytes that claim gigabytes of frames) is refused here too, before any of it is decoded.
    QString why;
    if (DcmXfer(ds->getOriginalXfer()).isEncapsulated() && !checkPixelBudget(*ds, kViewerPixelWork, &why)) {
        setError(error, QStringLiteral("Не удалось декодировать %1: %2").arg(source, why));
        return false;
    }
    Pass pass(run, *ds);
    if (!pass.runAll(error))
        return false;
    cleanMeta(*file.getMetaInfo(), *ds);

    // A failure shows up as a failed save.
    QDir().mkpath(QFileInfo(dest).absolutePath());
    E_TransferSyntax xfer = ds->getOriginalXfer();
    if (DcmXfer(xfer).isEncapsulated() && ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good())
        xfer = EXS_LittleEndianExplicit;
    // Pixels that could not be decoded are never written under a syntax they are not in.
    if (!writesTrueSyntax(file, xfer) || !detail::saveFileReplacing(file, dest, int(xfer), nullptr)) {
        setError(error, QStringLiteral("Не удалось сохранить: %1").arg(dest));
        return false;
    }
    return true;
}

QList<BurnedInFile> burnedInAnnotationFiles(const QStringList& files)
{
    // Kinds that are pictures of screens or documents, or whose modality writes text into the
    // picture as a rule (ultrasound, photographs): flagged unless the file says NO.
    static const char* const kClassesWithText[] = {
        "1.2.840.10008.5.1.4.1.1.7",       "1.2.840.10008.5.1.4.1.1.7.1", "1.2.840.10008.5.1.4.1.1.7.2",
        "1.2.840.10008.5.1.4.1.1.7.3",     "1.2.840.10008.5.1.4.1.1.7.4", "1.2.840.10008.5.1.4.1.1.6.1",
        "1.2.840.10008.5.1.4.1.1.3.1",     "1.2.840.10008.5.1.4.1.1.104.1", "1.2.840.10008.5.1.4.1.1.104.2",
        "1.2.840.10008.5.1.4.1.1.77.1.4",  "1.2.840.10008.5.1.4.1.1.77.1.4.1", "1.2.840.10008.5.1.4.1.1.77.1.1",
        "1.2.840.10008.5.1.4.1.1.77.1.1.1",
    };
    static const QStringList kModalitiesWithText{QStringLiteral("US"), QStringLiteral("OT"), QStringLiteral("SC"),
                                                 QStringLiteral("DOC"), QStringLiteral("XC"), QStringLiteral("ES")};
    QList<BurnedInFile> out;
    for (const QString& path : files) {
        DcmFileFormat file;
        if (!loadFile(file, path, true) || !file.getDataset())
            continue; // an unreadable file fails in the export itself
        DcmDataset* ds = file.getDataset();
        // The series is named to the user in its own characters: the declared set is turned into UTF-8.
        const bool utf8 = ds->convertToUTF8().good();
        auto text = [ds, utf8](const DcmTagKey& key) {
            OFString v;
            if (ds->findAndGetOFString(key, v).bad())
                return QString();
            return (utf8 ? QString::fromUtf8(v.c_str()) : QString::fromLatin1(v.c_str())).trimmed();
        };
        const QString burned = text(DCM_BurnedInAnnotation).toUpper();
        bool flagged = burned == QLatin1String("YES");
        if (!flagged && burned.isEmpty()) {
            const QByteArray sopClass = text(DCM_SOPClassUID).toLatin1();
            flagged = std::any_of(std::begin(kClassesWithText), std::end(kClassesWithText),
                                  [&](const char* uid) { return sopClass == uid; })
                   || kModalitiesWithText.contains(text(DCM_Modality).toUpper());
        }
        if (!flagged)
            continue;
        BurnedInFile f;
        f.path = path;
        f.seriesUid = text(DCM_SeriesInstanceUID);
        f.seriesDescription = text(DCM_SeriesDescription);
        f.seriesNumber = text(DCM_SeriesNumber).toInt();
        f.declared = burned == QLatin1String("YES");
        out << f;
    }
    return out;
}

} // namespace dicom::deid
