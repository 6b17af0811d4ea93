// De-identified copies: a scanner of our own and pydicom's reading of every element find no
// identity left (unless an option keeps it, in its promised form), references stay linked within
// one export and differ between exports, dciodvfy finds nothing new, and the attribute table agrees
// with pydicom's dictionary.
#include "ReadingStudy.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "dicom/Deidentification.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace dicom::deid;

namespace {

// One attribute of a file in flat form. The path holds the tag of each enclosing sequence and the
// item index, so a nested element never shares a path with a top-level one. Sources and copies
// both become lists of these, which Phi harvests, scan searches and valueAt queries.
struct Element {
    QString path; // "(0008,1140)[0]/(0008,1155)"
    quint16 group = 0;
    QString vr;
    QString value;
};

// Walks an item depth first and appends one entry per element. A sequence is appended after the
// contents of its items, because the recursion runs before the final append. Hex digits come out
// in lower case and padded to four, so the paths written out in the tests must be spelled
// "(0008,103e)", not "(0008,103E)".
void collect(DcmItem& item, const QString& prefix, QList<Element>& out)
{
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* e = item.getElement(i);
        const DcmTagKey key = e->getTag();
        const QString path = prefix + QStringLiteral("(%1,%2)")
                                          .arg(key.getGroup(), 4, 16, QLatin1Char('0'))
                                          .arg(key.getElement(), 4, 16, QLatin1Char('0'));
        // The value starts empty and stays so for sequences and for OB, OW and UN elements; those
        // can be judged only by path, group and VR.
        Element el{path, key.getGroup(), QString::fromLatin1(DcmVR(e->ident()).getVRName()), {}};
        if (e->ident() == EVR_SQ) {
            auto* sq = static_cast<DcmSequenceOfItems*>(e);
            for (unsigned long k = 0; k < sq->card(); ++k)
                collect(*sq->getItem(k), QStringLiteral("%1[%2]/").arg(path).arg(k), out);
        } else if (e->ident() != EVR_OB && e->ident() != EVR_OW && e->ident() != EVR_UN) {
            // Several values arrive as one string joined by backslashes, which is why addSource
            // and scan split on that character before comparing UIDs, dates and times.
            OFString v;
            e->getOFStringArray(v);
            el.value = QString::fromUtf8(v.c_str());
        }
        out << el;
    }
}

// Every element of a file, meta and sequences included, texts in UTF-8.
QList<Element> elementsOf(const QString& file)
{
    DcmFileFormat f;
    QList<Element> out;
    // An unreadable file yields an empty list, not an error. For a copy this still surfaces: scan
    // then misses the Patient Identity Removed flag and reports it.
    if (f.loadFile(dicom::toToolkitPath(file).constData()).bad())
        return out;
    // Conversion has to come before collecting, since collect decodes each value as UTF-8. Without
    // a declared character set the bytes are read as they are.
    if (f.getDataset()->tagExists(DCM_SpecificCharacterSet))
        f.getDataset()->convertToUTF8();
    // Both parts use an empty prefix; group 0002 belongs to the meta header alone, so its paths
    // cannot clash with those of the dataset.
    collect(*f.getMetaInfo(), QString(), out);
    collect(*f.getDataset(), QString(), out);
    return out;
}

// Returns the first value with exactly this path. An absent element and an empty one both give an
// empty string; pass present to tell them apart. It is written in either case, so callers need not
// reset it between calls.
QString valueAt(const QList<Element>& elements, const QString& path, bool* present = nullptr)
{
    for (const Element& e : elements) {
        if (e.path == path) {
            if (present)
                *present = true;
            return e.value;
        }
    }
    if (present)
        *present = false;
    return QString();
}

// What must not survive; texts are compared case-blind.
struct Phi {
    QStringList texts;
    QStringList descriptions; // may stay, cleaned, with that option
    // Kept in the form scan compares: whole UIDs, the first eight characters of dates and
    // date-times, and times without their fraction.
    QSet<QString> uids, dates, times;

    // The identifying values of a source file, its descriptions, and every UID, date and time.
    void addSource(const QList<Element>& elements)
    {
        // These lists are compared with the full path, so only top-level elements match. A patient
        // ID inside a sequence item has a longer path and is not harvested here; a test that
        // plants one must add it to texts itself.
        static const QStringList nameTags{QStringLiteral("(0010,0010)"), QStringLiteral("(0010,1001)"),
                                          QStringLiteral("(0008,0090)"), QStringLiteral("(0008,1050)")};
        static const QStringList idTags{QStringLiteral("(0010,0020)"), QStringLiteral("(0010,1000)"),
                                        QStringLiteral("(0008,0050)"), QStringLiteral("(0010,1040)"),
                                        QStringLiteral("(0010,2154)"), QStringLiteral("(0008,0080)")};
        static const QStringList descriptionTags{QStringLiteral("(0008,1030)"), QStringLiteral("(0008,103e)"),
                                                 QStringLiteral("(0018,1030)"), QStringLiteral("(0020,4000)")};
        for (const Element& e : elements) {
            if (nameTags.contains(e.path)) {
                // Each name component becomes its own search text, because a leak may hold the
                // family name alone. "Петров^Пётр^Ильич" gives three texts. Parts under three
                // characters are dropped, as they would match inside unrelated words.
                for (const QString& part : e.value.split(QRegularExpression(QStringLiteral("[\\^= ]")), Qt::SkipEmptyParts))
                    if (part.size() >= 3)
                        texts << part;
            } else if (idTags.contains(e.path) && e.value.trimmed().size() >= 3) {
                texts << e.value.trimmed();
            } else if (descriptionTags.contains(e.path) && !e.value.trimmed().isEmpty()) {
                descriptions << e.value.trimmed();
            } else if (e.path == QLatin1String("(0010,0030)") && e.value.size() == 8) {
                // The birth date is searched as text in two spellings, 19580317 and 17.03.1958,
                // since descriptions may quote either. Being a DA element it also enters dates
                // below.
                texts << e.value << QDate::fromString(e.value, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("dd.MM.yyyy"));
            }
            // The toolkit's own implementation UID, kinds of objects and coding schemes name no patient.
            const bool kindUid = e.path.startsWith(QLatin1String("(0002")) || e.path.endsWith(QLatin1String("(0008,0016)"))
                              || e.path.endsWith(QLatin1String("(0008,1150)")) || e.path.endsWith(QLatin1String("(0008,010c)"));
            // Runs for each element, including those already taken as a name or ID above. UIDs
            // under the 1.2.840.10008. root are defined by the DICOM standard and are the same in
            // everyone's files, so they are not counted as identity.
            for (const QString& v : e.value.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
                if (e.vr == QLatin1String("UI") && !kindUid && !v.startsWith(QLatin1String("1.2.840.10008.")))
                    uids << v.trimmed();
                // Only the day is kept: the date-time 20240115101530.123456 is stored as 20240115,
                // so it also matches a plain date in the copy.
                if ((e.vr == QLatin1String("DA") || e.vr == QLatin1String("DT")) && v.size() >= 8)
                    dates << v.left(8);
                // The fraction is cut, so 101700.25 is stored as 101700. Values starting with
                // 000000 are left out, so a copy that holds midnight is not reported as keeping a
                // time.
                if (e.vr == QLatin1String("TM") && v.left(6) != QLatin1String("000000") && v.size() >= 4)
                    times << v.section(QLatin1Char('.'), 0, 0).trimmed();
            }
        }
    }

    // Packs the same search values for the Python check. The two option flags go along because
    // they decide what counts as a leftover: descriptions are forbidden only without cleaning,
    // times only without retained temporal data.
    QJsonObject json(const Options& options) const
    {
        auto list = [](const QStringList& l) { return QJsonArray::fromStringList(l); };
        return QJsonObject{{QStringLiteral("texts"), list(texts)},
                           {QStringLiteral("descriptions"), list(descriptions)},
                           {QStringLiteral("uids"), list(uids.values())},
                           {QStringLiteral("dates"), list(dates.values())},
                           {QStringLiteral("times"), list(times.values())},
                           {QStringLiteral("retainTemporal"), options.retainTemporal},
                           {QStringLiteral("cleanDescriptors"), options.cleanDescriptors}};
    }
};

// Our own scanner: what of phi an output file still holds.
QStringList scan(const QString& name, const QList<Element>& elements, const Phi& phi, const Options& options)
{
    QStringList found;
    QStringList texts = phi.texts;
    // With cleaning on, a description may survive in part, so its full text is not forbidden; the
    // names and IDs inside it are still caught through texts.
    if (!options.cleanDescriptors)
        texts += phi.descriptions;
    for (const Element& e : elements) {
        const QString where = name + QLatin1Char(' ') + e.path;
        // Odd groups are private. Masking the low byte covers the whole repeating range, so 0x6002
        // counts as an overlay just as 0x6000 does. The group is that of the element itself, so
        // the check works inside sequences too. One finding is enough, hence the skip of the value
        // checks.
        if ((e.group & 1) != 0 || (e.group & 0xFF00) == 0x5000 || (e.group & 0xFF00) == 0x6000) {
            found << where + QStringLiteral(" private, curve or overlay");
            continue;
        }
        // Digits of a new UID may spell anything (UIDs are checked as whole values below), and
        // coded values ("PREDECESSOR") are words of the standard.
        const bool coded = e.vr == QLatin1String("UI") || e.vr == QLatin1String("CS");
        // A case-blind substring search, so "Protocol for ПЕТРОВ" is found by the text "Петров"
        // taken from the patient's name.
        for (const QString& t : texts)
            if (!coded && e.value.contains(t, Qt::CaseInsensitive))
                found << where + QStringLiteral(" holds ") + t;
        for (const QString& v : e.value.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            if (e.vr == QLatin1String("UI") && phi.uids.contains(v))
                found << where + QStringLiteral(" keeps UID ") + v;
            // Dates are checked even when temporal data is retained: that option promises shifted
            // dates, so an original day must not appear in either mode. Times differ, as they are
            // meant to stay unchanged with the option.
            if ((e.vr == QLatin1String("DA") || e.vr == QLatin1String("DT")) && phi.dates.contains(v.left(8)))
                found << where + QStringLiteral(" keeps date ") + v;
            if (!options.retainTemporal && e.vr == QLatin1String("TM") && phi.times.contains(v.section(QLatin1Char('.'), 0, 0)))
                found << where + QStringLiteral(" keeps time ") + v;
        }
    }
    if (valueAt(elements, QStringLiteral("(0012,0062)")) != QLatin1String("YES"))
        found << name + QStringLiteral(" without Patient Identity Removed");
    return found;
}

// pydicom's reading of the same files under the same rules: the violations it finds, and the
// method codes per file name.
QJsonObject reference(const Phi& phi, const Options& options, const QStringList& files, const QString& scratch)
{
    // The scratch folder must already exist. The tests pass the folder the copies were just
    // written to, so this may run only after the export.
    const QString phiFile = QDir(scratch).filePath(QStringLiteral("phi.json"));
    QFile f(phiFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(QJsonDocument(phi.json(options)).toJson());
    f.close();
    const readingtest::ToolRun run = readingtest::runTool(
        QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(QW_DEID_REFERENCE), QStringLiteral("check"), phiFile} + files);
    // A script that fails has its error output returned as a violation, so the caller's comparison
    // with an empty array fails and shows the reason.
    if (run.exitCode != 0)
        return QJsonObject{{QStringLiteral("violations"), QJsonArray{QString::fromUtf8(run.err)}}};
    return QJsonDocument::fromJson(run.out).object();
}

QStringList codesOf(const QList<Element>& elements)
{
    // Reads the items of the method code sequence in order until an index has no code element. The
    // present flag ends the loop, not an empty value, so an empty code would still be listed and
    // spoil the comparison.
    QStringList codes;
    for (int i = 0;; ++i) {
        bool present = false;
        const QString code = valueAt(elements, QStringLiteral("(0012,0064)[%1]/(0008,0100)").arg(i), &present);
        if (!present)
            return codes;
        codes << code;
    }
}

// Dates are yyyyMMdd, the form dayAfter parses and DICOM stores.
struct Patient {
    QString name, id, birthDate, studyDate;
};

// The Cyrillic name makes the character set handling part of each check: the name can be found in
// a copy only if both files decode properly.
const Patient kPetrov{QStringLiteral("Петров^Пётр^Ильич"), QStringLiteral("PT-4471-A"), QStringLiteral("19580317"),
                      QStringLiteral("20240115")};
const Patient kSmithson{QStringLiteral("Smithson^Alice"), QStringLiteral("PT-9902-B"), QStringLiteral("19810920"),
                        QStringLiteral("20230603")};

// Moves a yyyyMMdd date by whole calendar days, backwards for a negative count: 20240115 and -365
// give 20230115. Text that is no valid date gives an empty string.
QString dayAfter(const QString& date, int days)
{
    return QDate::fromString(date, QStringLiteral("yyyyMMdd")).addDays(days).toString(QStringLiteral("yyyyMMdd"));
}

// Three slices of one patient with identity planted everywhere it can hide: the patient's and
// staff's attributes, descriptions, texts the table does not name, private elements, sequences
// two levels deep, an overlay and a curve, dates and times of several kinds.
QStringList writePlanted(const QString& dir, const Patient& p)
{
    fixtures::SeriesPlan plan;
    plan.slices = 3;
    plan.patientName = p.name;
    plan.patientId = p.id;
    plan.birthDate = p.birthDate;
    plan.studyDate = p.studyDate;
    // For the first patient this reads "Chest CT Петров PT-4471-A", and the series description
    // below ends in 17.03.1958. With cleaning on, the test expects exactly "Chest CT" and "Axial 1
    // mm", so a changed wording here must be matched there.
    plan.studyDescription = QStringLiteral("Chest CT %1 %2").arg(p.name.section(QLatin1Char('^'), 0, 0), p.id);
    plan.seriesDescription = QStringLiteral("Axial 1 mm %1")
                                 .arg(QDate::fromString(p.birthDate, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("dd.MM.yyyy")));
    const QString family = p.name.section(QLatin1Char('^'), 0, 0);
    const QString given = p.name.section(QLatin1Char('^'), 1, 1);
    // Shared by all calls of the lambda below, which captures by value: the first slice stores its
    // UID here and the later ones read it. A plain captured string would be a constant copy and
    // could not carry the UID over.
    auto sopOfFirst = std::make_shared<std::string>();
    // Relies on slice 0 being customised first and on the SOP Instance UID being in the dataset
    // already, since both are read further down.
    plan.customize = [=](DcmDataset& ds, int slice) {
        auto put = [&ds](const DcmTag& key, const QString& v) { ds.putAndInsertString(key, v.toUtf8().constData()); };
        put(DCM_RETIRED_OtherPatientIDs, QStringLiteral("OLD-") + p.id);
        put(DCM_PatientAddress, QStringLiteral("Lenina 12-7, Tula"));
        put(DCM_PatientTelephoneNumbers, QStringLiteral("+7 4872 555 01 02"));
        put(DCM_ReferringPhysicianName, QStringLiteral("Sidorov^Oleg"));
        put(DCM_PerformingPhysicianName, QStringLiteral("Kuznetsova^Maria"));
        put(DCM_InstitutionName, QStringLiteral("Tula Regional Hospital"));
        put(DCM_AccessionNumber, QStringLiteral("ACC-300155"));
        put(DCM_PatientAge, QStringLiteral("065Y"));
        // Upper case here and in the image comments tests that cleaning ignores case, as the
        // identifier is known only in its mixed-case form.
        put(DCM_ProtocolName, QStringLiteral("Protocol for %1").arg(family.toUpper()));
        put(DCM_ImageComments, QStringLiteral("%1 moved").arg(given.toUpper()));
        put(DCM_ManufacturerModelName, QStringLiteral("Scanner of %1").arg(family));
        // Quotes the birth date in its raw yyyyMMdd form, while the series description uses the
        // dotted one, so both spellings have to be recognised.
        put(DCM_StructureSetDescription, QStringLiteral("Note on %1, born %2").arg(family, p.birthDate));
        put(DCM_SeriesDate, p.studyDate);
        put(DCM_AcquisitionDate, p.studyDate);
        put(DCM_ContentDate, dayAfter(p.studyDate, 1));
        put(DCM_InstanceCreationDate, dayAfter(p.studyDate, 1));
        put(DCM_PresentationCreationDate, dayAfter(p.studyDate, 2)); // a date the table does not name
        // The fraction is there on purpose: a shifted date-time must keep everything after its
        // first eight characters.
        put(DCM_AcquisitionDateTime, p.studyDate + QStringLiteral("101530.123456"));
        put(DCM_SeriesTime, QStringLiteral("101600"));
        put(DCM_AcquisitionTime, QStringLiteral("101700"));
        put(DCM_ContentTime, QStringLiteral("101800"));
        put(DCM_PresentationCreationTime, QStringLiteral("102000"));
        put(DCM_IrradiationEventUID, fixtures::newUid());
        // Private elements.
        ds.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "ACME 1.0");
        // The creator string in (0009,0010) reserves elements 1000 to 10ff of the group, which
        // makes (0009,1001) a well-formed private element.
        put(DcmTag(0x0009, 0x1001, EVR_LO), QStringLiteral("%1 secret").arg(family));
        // Other IDs two ways, a request with staff, a code the table does not name holding a
        // reference to the first slice and a person two levels down.
        DcmItem* item = nullptr;
        // The item is created on demand and stays owned by the dataset; the pointer is only
        // borrowed and is reused for the next sequence.
        ds.findOrCreateSequenceItem(DCM_OtherPatientIDsSequence, item, 0);
        item->putAndInsertString(DCM_PatientID, "OTH-ID-77");
        ds.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, 0);
        item->putAndInsertString(DCM_RequestedProcedureID, "RP-5512");
        item->putAndInsertString(DCM_ScheduledPerformingPhysicianName, "Kuznetsova^Maria");
        ds.findOrCreateSequenceItem(DCM_ProcedureCodeSequence, item, 0);
        item->putAndInsertString(DCM_CodeValue, "X1");
        item->putAndInsertString(DCM_CodingSchemeDesignator, "99LOCAL");
        item->putAndInsertString(DCM_CodeMeaning, QStringLiteral("CT of %1").arg(p.id).toUtf8().constData());
        OFString sop;
        ds.findAndGetOFString(DCM_SOPInstanceUID, sop);
        // Must run before the reference is written below. The first slice therefore refers to
        // itself and the other two refer to it.
        if (slice == 0)
            *sopOfFirst = sop.c_str();
        DcmItem* ref = nullptr;
        item->findOrCreateSequenceItem(DCM_ReferencedImageSequence, ref, 0);
        ref->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
        ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, sopOfFirst->c_str());
        ref->putAndInsertString(DCM_ContentCreatorName, "Sidorov^Oleg");
        // Together with the enclosing sequences this is the path
        // (0008,1032)[0]/(0008,1140)[0]/(0040,a032), by which the test checks that nested
        // date-times shift as well.
        ref->putAndInsertString(DCM_ObservationDateTime, (p.studyDate + QStringLiteral("101900")).toUtf8().constData());
        // An overlay and a curve.
        ds.putAndInsertUint16(DcmTag(0x6000, 0x0010), 16);
        ds.putAndInsertUint16(DcmTag(0x6000, 0x0011), 16);
        ds.putAndInsertString(DcmTag(0x6000, 0x0040), "G");
        ds.putAndInsertString(DcmTag(0x6000, 0x0050), "1\\1");
        ds.putAndInsertUint16(DcmTag(0x6000, 0x0100), 1);
        ds.putAndInsertUint16(DcmTag(0x6000, 0x0102), 0);
        // 16 rows by 16 columns at one bit each make 256 bits, or 32 bytes. Only the first byte is
        // set; the others are zero.
        const Uint8 bits[32] = {0xFF};
        ds.putAndInsertUint8Array(DcmTag(0x6000, 0x3000, EVR_OB), bits, sizeof bits);
        // Identifiers also sit in the text elements of the overlay and curve groups, so dropping
        // the bitmap alone would not be enough.
        put(DcmTag(0x6000, 0x4000), p.id);
        put(DcmTag(0x6000, 0x0022), family);
        put(DcmTag(0x5000, 0x2500), family);
    };
    return fixtures::writeSeries(dir, plan).files;
}

// Copies the files in order, so outputs[i] belongs to files[i]; the tests depend on this index
// match. The first failure returns an empty list with the reason in error, which callers notice by
// comparing sizes.
QStringList deidAll(const Export& run, const QStringList& files, const QString& outDir, QString* error)
{
    QStringList out;
    for (const QString& f : files) {
        // The parent folder's name goes in front because two series may use the same file names:
        // files from folders a and b become a_... and b_... and do not overwrite each other.
        const QString dest = QDir(outDir).filePath(QFileInfo(f).dir().dirName() + QLatin1Char('_') + QFileInfo(f).fileName());
        if (!deidentifyFile(run, f, dest, error))
            return {};
        out << dest;
    }
    return out;
}

} // namespace

// Each slot with a _data partner runs once per row. The rows share one temporary folder, which is
// removed with the object, and keep apart by taking new names from fresh().
class DeidentificationTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;
    // Only composes a new path, such as "planted-1"; nothing is created on disk. Whoever writes
    // there has to make the folder.
    QString fresh(const QString& stem) { return tmp.filePath(QStringLiteral("%1-%2").arg(stem).arg(++counter)); }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Every tag number names the keyword pydicom's dictionary gives it, in ascending order.
    void tableAgreesWithDictionary()
    {
        const QString listing = tmp.filePath(QStringLiteral("table.txt"));
        QFile f(listing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One line per rule: the tag as eight hex digits, the keyword and the action code, which
        // the script reads back.
        for (const Rule& r : table())
            f.write(QStringLiteral("%1 %2 %3\n").arg(r.tag, 8, 16, QLatin1Char('0')).arg(QLatin1String(r.keyword), actionCode(r.action)).toUtf8());
        f.close();
        const readingtest::ToolRun run = readingtest::runTool(
            QStringLiteral("/usr/bin/python3"), {QStringLiteral(QW_DEID_REFERENCE), QStringLiteral("table"), listing});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject answer = QJsonDocument::fromJson(run.out).object();
        // Guards against an empty or cut-off listing, which would have no mismatches and be in
        // order without proving anything.
        QVERIFY(answer.value(QStringLiteral("rows")).toInt() >= 400);
        QVERIFY(answer.value(QStringLiteral("ascending")).toBool());
        QCOMPARE(answer.value(QStringLiteral("mismatches")).toArray(), QJsonArray());
        // Looking up each tag must lead back to the same keyword, which checks findRule against
        // every row.
        for (const Rule& r : table())
            QCOMPARE(QLatin1String(findRule(r.tag)->keyword), QLatin1String(r.keyword));
    }

    // Two patients in one export under each combination of options: nothing identifying is left
    // by our scanner's or pydicom's reading; what an option keeps is in its promised form.
    void plantedIdentityIsGone_data()
    {
        QTest::addColumn<bool>("retainTemporal");
        QTest::addColumn<bool>("cleanDescriptors");
        QTest::newRow("basic") << false << false;
        QTest::newRow("shifted dates") << true << false;
        QTest::newRow("clean descriptions") << false << true;
        QTest::newRow("both") << true << true;
    }
    void plantedIdentityIsGone()
    {
        QFETCH(bool, retainTemporal);
        QFETCH(bool, cleanDescriptors);
        Options options;
        options.retainTemporal = retainTemporal;
        options.cleanDescriptors = cleanDescriptors;
        // Both patients go through the same export, so the test can show that they are kept apart
        // within it.
        const Export run = newExport(options);
        const QString in = fresh(QStringLiteral("planted"));
        const QStringList petrov = writePlanted(in + QStringLiteral("/a"), kPetrov);
        const QStringList smithson = writePlanted(in + QStringLiteral("/b"), kSmithson);
        QCOMPARE(petrov.size() + smithson.size(), 6);
        Phi phi;
        // Values planted where addSource does not look, such as the private element, sequence
        // items, address, telephone number and age, have to be listed by hand.
        phi.texts << QStringLiteral("secret") << QStringLiteral("OTH-ID-77") << QStringLiteral("RP-5512")
                  << QStringLiteral("Kuznetsova") << QStringLiteral("Sidorov") << QStringLiteral("Lenina")
                  << QStringLiteral("4872") << QStringLiteral("Tula") << QStringLiteral("065Y");
        QList<QList<Element>> sources;
        for (const QString& f : petrov + smithson) {
            sources << elementsOf(f);
            phi.addSource(sources.last());
        }
        // Proves the harvest worked before anything is searched; an empty Phi would let each copy
        // pass. The name shows that Cyrillic text was decoded, and six UIDs are the least that six
        // files with their own instance UID can give.
        QVERIFY(phi.texts.contains(QStringLiteral("Петров")) && phi.uids.size() >= 6 && phi.times.contains(QStringLiteral("101500")));

        const QString out = fresh(QStringLiteral("out"));
        QString error;
        const QStringList outputs = deidAll(run, petrov + smithson, out, &error);
        QVERIFY2(outputs.size() == 6, qPrintable(error));

        // The order counts, as the lists are compared whole: the base code first, then cleaning,
        // then shifted dates.
        QStringList expectedCodes{QStringLiteral("113100")};
        if (cleanDescriptors)
            expectedCodes << QStringLiteral("113105");
        if (retainTemporal)
            expectedCodes << QStringLiteral("113107");
        QStringList found;
        QList<QList<Element>> results;
        for (int i = 0; i < outputs.size(); ++i) {
            results << elementsOf(outputs[i]);
            const QList<Element>& o = results.last();
            found += scan(QFileInfo(outputs[i]).fileName(), o, phi, options);
            QCOMPARE(codesOf(o), expectedCodes);
            QCOMPARE(valueAt(o, QStringLiteral("(0010,0010)")), QStringLiteral("ANONYMOUS"));
            QCOMPARE(valueAt(o, QStringLiteral("(0010,0020)")), QStringLiteral("ANONYMOUS"));
            QCOMPARE(valueAt(o, QStringLiteral("(0028,0303)")),
                     retainTemporal ? QStringLiteral("MODIFIED") : QStringLiteral("REMOVED"));
            // Texts the table does not name lose the identifiers and keep the rest.
            QCOMPARE(valueAt(o, QStringLiteral("(0008,1090)")), QStringLiteral("Scanner of"));
            bool present = true;
            const QString study = valueAt(o, QStringLiteral("(0008,1030)"), &present);
            if (cleanDescriptors) {
                // The source text "Chest CT Петров PT-4471-A" loses the name and the ID, and the
                // blanks left at the end go too.
                QCOMPARE(study, QStringLiteral("Chest CT"));
                QCOMPARE(valueAt(o, QStringLiteral("(0008,103e)")), QStringLiteral("Axial 1 mm"));
                QCOMPARE(valueAt(o, QStringLiteral("(0018,1030)")), QStringLiteral("Protocol for"));
                QCOMPARE(valueAt(o, QStringLiteral("(0020,4000)")), QStringLiteral("moved"));
            } else {
                // Without the option the element itself must be gone; an empty one would fail
                // here.
                QVERIFY(!present);
            }
            // Dates move by one offset per patient, whole days, times stay; or they are gone.
            const QList<Element>& s = sources[i];
            // Measured from the study date of this file and its copy, then applied to the other
            // dates. It has meaning only when dates are retained, and only those branches use it.
            const int patientOffset = QDate::fromString(valueAt(s, QStringLiteral("(0008,0020)")), QStringLiteral("yyyyMMdd"))
                                          .daysTo(QDate::fromString(valueAt(o, QStringLiteral("(0008,0020)")), QStringLiteral("yyyyMMdd")));
            for (const QString& path : {QStringLiteral("(0008,0020)"), QStringLiteral("(0008,0021)"), QStringLiteral("(0008,0023)"),
                                        QStringLiteral("(0070,0082)"), QStringLiteral("(0008,002a)"),
                                        QStringLiteral("(0008,1032)[0]/(0008,1140)[0]/(0040,a032)")}) {
                const QString before = valueAt(s, path), after = valueAt(o, path);
                if (retainTemporal) {
                    // With an offset of -400, 20240115101530.123456 must become
                    // 20221211101530.123456. For a plain date the part after eight characters is
                    // empty, so the same line serves both kinds.
                    QCOMPARE(after, dayAfter(before.left(8), patientOffset) + before.mid(8));
                } else {
                    // Absent, empty and the fixed dummy day are all accepted; valueAt returns an
                    // empty string for the first two.
                    QVERIFY2(after.isEmpty() || after.startsWith(QLatin1String("19000101")), qPrintable(path + after));
                }
            }
            if (retainTemporal) {
                // Dates move back by 365 to 3650 days. The planted study dates stay clear of each
                // other under this range: the latest one of the first patient, 20240117, becomes
                // 20230117 at most, still before the second patient's 20230603. A shifted date is
                // thus not mistaken by scan for a kept one.
                QVERIFY(patientOffset <= -365 && patientOffset >= -3650);
                QCOMPARE(valueAt(o, QStringLiteral("(0008,0031)")), QStringLiteral("101600"));
                // Files 0 to 2 belong to the first patient and 3 to 5 to the second, in the order
                // given to deidAll.
                const int first = i < 3 ? 0 : 3;
                QCOMPARE(valueAt(o, QStringLiteral("(0008,0020)")),
                         dayAfter(valueAt(sources[first], QStringLiteral("(0008,0020)")), patientOffset));
            }
        }
        // Checked after the loop so that one failure lists the leftovers of all six copies
        // together.
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));

        // Linked within the export: one study, series and frame per patient, the reference to the
        // first slice follows it; the two patients stay apart.
        auto at = [&](int file, const char* path) { return valueAt(results[file], QLatin1String(path)); };
        for (int first : {0, 3}) {
            for (int k = first + 1; k < first + 3; ++k) {
                QCOMPARE(at(k, "(0020,000d)"), at(first, "(0020,000d)"));
                QCOMPARE(at(k, "(0020,000e)"), at(first, "(0020,000e)"));
                QCOMPARE(at(k, "(0020,0052)"), at(first, "(0020,0052)"));
                // The reference lies two sequences deep under a code the table does not name, so
                // it matches only if UIDs are replaced at every level by the same mapping.
                QCOMPARE(at(k, "(0008,1032)[0]/(0008,1140)[0]/(0008,1155)"), at(first, "(0008,0018)"));
            }
            // The meta header repeats the instance UID of the dataset, and the two must change
            // together.
            QCOMPARE(at(first, "(0002,0003)"), at(first, "(0008,0018)"));
            QVERIFY(at(first, "(0008,0018)").startsWith(QLatin1String("2.25.")));
        }
        QVERIFY(at(0, "(0020,000d)") != at(3, "(0020,000d)"));

        const QJsonObject checked = reference(phi, options, outputs, out);
        QCOMPARE(checked.value(QStringLiteral("violations")).toArray(), QJsonArray());
        // Confirms that the script really read all six copies. An empty answer would also show no
        // violations, but its file count would be 0.
        QCOMPARE(checked.value(QStringLiteral("files")).toInt(), 6);
    }

    // Other tools' files (several syntaxes, a character set, RT and colour objects) through the
    // basic profile: the same scanners find nothing of the source.
    void otherToolsFiles_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<bool>("options");
        for (const char* name : {"CT_small.dcm", "MR_small_bigendian.dcm", "JPEG-lossy.dcm", "rtplan.dcm",
                                 "rtstruct.dcm", "SC_rgb_rle.dcm", "test-SR.dcm", "nested_priv_SQ.dcm", "image_dfl.dcm",
                                 "liver_1frame.dcm"}) {
            QTest::newRow(name) << QString::fromLatin1(name) << false;
        }
        QTest::newRow("chrRuss.dcm with options") << QStringLiteral("charset:chrRuss.dcm") << true;
        QTest::newRow("CT_small.dcm with options") << QStringLiteral("CT_small.dcm") << true;
    }
    void otherToolsFiles()
    {
        QFETCH(QString, sample);
        QFETCH(bool, options);
        // The prefix is eight characters long, so mid(8) leaves "chrRuss.dcm". It selects the
        // folder the sample is taken from.
        const QString source = sample.startsWith(QLatin1String("charset:"))
                                 ? testsupport::pydicomCharsetFile(sample.mid(8))
                                 : testsupport::pydicomTestFile(sample);
        // The samples come with pydicom's installation, so a missing one skips the row instead of
        // failing it.
        if (!QFileInfo::exists(source))
            QSKIP("sample not installed");
        Options o;
        // One flag switches both options together.
        o.retainTemporal = o.cleanDescriptors = options;
        Phi phi;
        phi.addSource(elementsOf(source));
        const QString out = fresh(QStringLiteral("tools"));
        // Nothing here creates the folder, so the test relies on deidentifyFile to do so.
        const QString dest = QDir(out).filePath(QStringLiteral("copy.dcm"));
        QString error;
        QVERIFY2(deidentifyFile(newExport(o), source, dest, &error), qPrintable(error));
        const QStringList found = scan(sample, elementsOf(dest), phi, o);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        const QJsonObject checked = reference(phi, o, {dest}, out);
        QCOMPARE(checked.value(QStringLiteral("violations")).toArray(), QJsonArray());
    }

    // Images, the reports, notes, presentation states, segmentations and structure sets that refer
    // to them: one export maps every UID one way everywhere, another export maps them all anew.
    void referencesStayLinkedWithinOneExport()
    {
        const QString in = fresh(QStringLiteral("linked"));
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const QStringList images = fixtures::writeSeries(in, plan).files;
        const QStringList objects = fixtures::writeReadingObjects(in, images.first())
                                  + fixtures::writeSegmentationObjects(in, images.first());
        QCOMPARE(objects.size(), 5);
        const QStringList sources = images + objects;

        // One entry per export: the map from source to replacement UID, and the set of
        // replacements. They are compared after both passes.
        QList<QHash<QString, QString>> mappings;
        QList<QSet<QString>> outputsOfRun;
        for (int exportRun = 0; exportRun < 2; ++exportRun) {
            const Export run = newExport();
            QString error;
            const QStringList outputs = deidAll(run, sources, fresh(QStringLiteral("linked-out")), &error);
            QVERIFY2(outputs.size() == sources.size(), qPrintable(error));
            QHash<QString, QString> map;
            QSet<QString> produced;
            for (int i = 0; i < sources.size(); ++i) {
                const QList<Element> before = elementsOf(sources[i]), after = elementsOf(outputs[i]);
                int uids = 0;
                for (const Element& b : before) {
                    // Standard UIDs keep their value, and the meta header is left to the check in
                    // plantedIdentityIsGone.
                    if (b.vr != QLatin1String("UI") || b.value.startsWith(QLatin1String("1.2.840.10008.")) || b.path.startsWith(QLatin1String("(0002")))
                        continue;
                    bool present = false;
                    // The same path is looked up in the copy, which requires that sequences keep
                    // the number and order of their items.
                    const QString a = valueAt(after, b.path, &present);
                    QVERIFY2(present, qPrintable(sources[i] + b.path));
                    // The map spans all files of the pass, so a study UID seen in an image and
                    // again in a report must have received the same replacement.
                    QVERIFY2(!map.contains(b.value) || map.value(b.value) == a, qPrintable(b.path));
                    // Ties the written files to replacementUid: asking the export for a UID gives
                    // what the copy holds.
                    QCOMPARE(a, replacementUid(run, b.value));
                    map.insert(b.value, a);
                    produced.insert(a);
                    ++uids;
                }
                // Keeps the loop above from passing on a file where nothing was compared.
                QVERIFY(uids >= 4);
            }
            // One to one, and nothing of the source.
            QCOMPARE(produced.size(), QSet<QString>(map.keyBegin(), map.keyEnd()).size());
            QVERIFY(!produced.intersects(QSet<QString>(map.keyBegin(), map.keyEnd())));
            mappings << map;
            outputsOfRun << produced;
            // The objects still point at images of the copy.
            QSet<QString> imageSops;
            for (int i = 0; i < images.size(); ++i)
                imageSops.insert(valueAt(elementsOf(outputs[i]), QStringLiteral("(0008,0018)")));
            // The outputs follow the order of sources, so those after the images are the objects
            // that refer to them.
            for (int i = images.size(); i < outputs.size(); ++i) {
                bool refersToImage = false;
                // Matching the end of the path finds the reference at any depth, whichever
                // sequence a kind of object keeps it in.
                for (const Element& e : elementsOf(outputs[i]))
                    refersToImage = refersToImage || (e.path.endsWith(QLatin1String("(0008,1155)")) && imageSops.contains(e.value));
                QVERIFY2(refersToImage, qPrintable(outputs[i]));
            }
        }
        QCOMPARE(mappings[0].size(), mappings[1].size());
        // The source files are the same in both passes, so the maps are equally large, yet no
        // replacement may occur in both; otherwise two exports could be matched by UID.
        QVERIFY(!outputsOfRun[0].intersects(outputsOfRun[1]));
    }

    // The validator finds no error in a copy that it did not find in the source.
    void noNewValidatorErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("planted CT") << QStringLiteral("ct");
        QTest::newRow("segmentation") << QStringLiteral("seg");
        QTest::newRow("report") << QStringLiteral("sr");
        QTest::newRow("CT_small") << QStringLiteral("CT_small.dcm");
    }
    void noNewValidatorErrors()
    {
        QFETCH(QString, kind);
        const QString in = fresh(QStringLiteral("valid"));
        QString source;
        if (kind == QLatin1String("ct") || kind == QLatin1String("seg") || kind == QLatin1String("sr")) {
            // The images are written for the report and segmentation too, because those objects
            // are built to refer to the first one.
            const QStringList images = writePlanted(in, kPetrov);
            // value(0) gives an empty path if nothing was written, which the existence check below
            // turns into a failure.
            source = kind == QLatin1String("ct")    ? images.first()
                   : kind == QLatin1String("seg") ? fixtures::writeSegmentationObjects(in, images.first()).value(0)
                                                  : fixtures::writeReadingObjects(in, images.first()).value(0);
        } else {
            source = testsupport::pydicomTestFile(kind);
        }
        QVERIFY(QFileInfo::exists(source));
        Options options;
        options.retainTemporal = true;
        const QString dest = QDir(in).filePath(QStringLiteral("copy.dcm"));
        QString error;
        QVERIFY2(deidentifyFile(newExport(options), source, dest, &error), qPrintable(error));
        // Values ("= <20240115>") differ between the two; the messages without them are compared.
        auto normalised = [](const QStringList& lines) {
            // A set drops repeats and order, so an error that one file raises several times counts
            // once.
            QSet<QString> out;
            for (QString l : lines)
                out.insert(l.remove(QRegularExpression(QStringLiteral(" = <[^>]*>"))));
            return out;
        };
        const QSet<QString> before = normalised(readingtest::dciodvfyErrors(source));
        const QSet<QString> after = normalised(readingtest::dciodvfyErrors(dest));
        // Only errors that are new in the copy matter; those that vanished with removed attributes
        // are ignored.
        const QSet<QString> added = after - before;
        QVERIFY2(added.isEmpty(), qPrintable(QStringList(added.values()).join(QLatin1Char('\n'))));
    }

    // Images that say they carry text, and kinds that usually do unless they say they do not.
    void burnedInAnnotation_data()
    {
        QTest::addColumn<QString>("sopClass");
        QTest::addColumn<QString>("modality");
        QTest::addColumn<QString>("burnedIn"); // empty: absent
        // flagged says whether the file is reported at all; declared says whether the file itself
        // states YES. A secondary capture without the attribute is reported for its kind, so it is
        // flagged but not declared.
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<bool>("declared");
        const QString ct = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
        const QString sc = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");
        QTest::newRow("CT unset") << ct << "CT" << "" << false << false;
        QTest::newRow("CT says YES") << ct << "CT" << "YES" << true << true;
        QTest::newRow("secondary capture unset") << sc << "OT" << "" << true << false;
        QTest::newRow("secondary capture says NO") << sc << "OT" << "NO" << false << false;
        QTest::newRow("ultrasound unset") << QStringLiteral("1.2.840.10008.5.1.4.1.1.6.1") << "US" << "" << true << false;
    }
    void burnedInAnnotation()
    {
        QFETCH(QString, sopClass);
        QFETCH(QString, modality);
        QFETCH(QString, burnedIn);
        QFETCH(bool, flagged);
        QFETCH(bool, declared);
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        plan.modality = modality;
        plan.seriesDescription = QStringLiteral("Screen");
        // Capturing by reference is fine here because the image is written before this function
        // returns.
        plan.customize = [&](DcmDataset& ds, int) {
            // Replaces the class the fixture wrote, so the kind of object is varied without a
            // separate writer for each.
            ds.putAndInsertString(DCM_SOPClassUID, sopClass.toLatin1().constData());
            if (!burnedIn.isEmpty())
                ds.putAndInsertString(DCM_BurnedInAnnotation, burnedIn.toLatin1().constData());
        };
        const QString image = fixtures::writeSingle(fresh(QStringLiteral("burned")) + QStringLiteral(".dcm"), plan);
        // A file with the default plan serves as the control. It comes first in the list, so a
        // single finding that names the image shows that the control was passed over.
        const QString plain = fixtures::writeSingle(fresh(QStringLiteral("plain")) + QStringLiteral(".dcm"), [] {
            fixtures::SeriesPlan p;
            p.slices = 1;
            return p;
        }());
        const QList<BurnedInFile> found = burnedInAnnotationFiles({plain, image});
        QCOMPARE(found.size(), flagged ? 1 : 0);
        if (flagged) {
            QCOMPARE(found[0].path, image);
            QCOMPARE(found[0].declared, declared);
            QCOMPARE(found[0].seriesDescription, QStringLiteral("Screen"));
        }
    }
};

QW_TEST_CLASS(DeidentificationTest)
#include "tst_deidentification.moc"
