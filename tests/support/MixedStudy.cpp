/*
 * Builds one DICOM study on disk out of generated files, donor files and re-encoded copies, and
 * keeps a list of what was written. Files are first put at a path named after their label and then
 * adopted, which rewrites patient, study, series and instance identity in place and appends an
 * entry. Later steps look up earlier entries by label or walk the list, so sources come before
 * their re-encodings and images before the objects that reference them. A failed step records its
 * reason and the rest go on. The HTJ2K image is made apart from this, with its file meta header
 * assembled byte by byte.
 */
#include "support/MixedStudy.h"

#include "dicom/dicom.h"
#include "support/DicomFixtures.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <zlib.h>

namespace fixtures {

namespace {

// Ends in a slash because the donor's file name is appended directly.
const char* const kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const char* const kPhilipsMprage = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/philips_mprage.dcm.gz";

// Carries the target directory and the growing study through the steps. Nothing here throws or
// stops the build: a step that fails adds no entry, and the steps after it still run.
struct Builder {
    QDir dir;
    MixedStudy study;

    QString pathFor(const QString& label) const { return dir.filePath(label + QStringLiteral(".dcm")); }

    void fail(const QString& why)
    {
        // The first reason wins, since later failures are often only its consequence.
        if (study.error.isEmpty())
            study.error = why;
    }

    // Puts the study's patient and UIDs on the file at path (in place) and records it. The
    // stored transfer syntax and the pixel data stay as they are.
    bool adopt(const QString& label, const QString& path, bool isImage, const QString& seriesUid = QString())
    {
        // On failure no entry is added, so each entry in the list stands for a file that was read
        // and written back.
        DcmFileFormat file;
        const QByteArray native = dicom::toToolkitPath(path);
        if (file.loadFile(native.constData()).bad()) {
            fail(QStringLiteral("%1: cannot read %2").arg(label, path));
            return false;
        }
        // Written back in place: large values are read lazily, so fetch them before the file goes.
        file.loadAllDataIntoMemory();
        DcmDataset& ds = *file.getDataset();
        // Without a given series UID the file becomes a series of its own. keyObjects relies on
        // this when it writes one series item per image.
        const QString series = seriesUid.isEmpty() ? newUid() : seriesUid;
        const QString instance = newUid();
        ds.putAndInsertString(DCM_PatientName, "MIXED^STUDY");
        ds.putAndInsertString(DCM_PatientID, study.patientId.toLatin1().constData());
        ds.putAndInsertString(DCM_StudyInstanceUID, study.studyUid.toLatin1().constData());
        ds.putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
        ds.putAndInsertString(DCM_SOPInstanceUID, instance.toLatin1().constData());
        ds.putAndInsertString(DCM_StudyDate, "20240115");
        ds.putAndInsertString(DCM_StudyTime, "101500");
        ds.putAndInsertString(DCM_StudyDescription, "Mixed study");
        ds.putAndInsertString(DCM_StudyID, "MIX1");
        ds.putAndInsertString(DCM_AccessionNumber, "MIXACC1");
        ds.putAndInsertString(DCM_PatientBirthDate, "19700101");
        ds.putAndInsertString(DCM_PatientSex, "F");
        // Character sets of the donors differ; the rewritten values are ASCII.
        delete ds.remove(DCM_SpecificCharacterSet);
        // The syntax the file was read in. It goes into the entry, and EXS_Unknown in the save
        // below keeps the same one, so compressed pixel data is not decoded.
        const E_TransferSyntax stored = ds.getOriginalXfer();
        // EWM_updateMeta brings the meta header in line with the new SOP Instance UID; otherwise
        // it would still name the donor's instance.
        if (file.saveFile(native.constData(), EXS_Unknown, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                          EWM_updateMeta)
                .bad()) {
            fail(QStringLiteral("%1: cannot write %2").arg(label, path));
            return false;
        }
        // The SOP class is the one identifying value not rewritten, so it is read back from the
        // data set.
        OFString sopClass;
        ds.findAndGetOFString(DCM_SOPClassUID, sopClass);
        MixedEntry entry;
        entry.label = label;
        entry.path = QFileInfo(path).absoluteFilePath();
        entry.sopClassUid = QString::fromLatin1(sopClass.c_str());
        entry.sopInstanceUid = instance;
        entry.transferSyntaxUid = QString::fromLatin1(DcmXfer(stored).getXferID());
        entry.seriesUid = series;
        entry.isImage = isImage;
        study.entries << entry;
        return true;
    }

    // Copies a pydicom test file under the label's name and adopts the copy; the installed donor
    // is only read.
    bool copyDonor(const QString& label, const QString& donor, bool isImage = true)
    {
        const QString source = QString::fromLatin1(kPydicomFiles) + donor;
        const QString path = pathFor(label);
        // QFile::copy does not overwrite, so a file left from an earlier run has to go first.
        QFile::remove(path);
        if (!QFile::copy(source, path)) {
            fail(QStringLiteral("%1: missing %2 (python3-pydicom)").arg(label, source));
            return false;
        }
        // The copy takes over the donor's permissions, which may be read-only, while adopt must
        // write to it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return adopt(label, path, isImage);
    }

    // GDCM's JPEG 2000 re-encoding of an entry already written; lossy at a 10:1 rate.
    void reencodeJ2k(const QString& fromLabel, const QString& label, bool lossy)
    {
        // Points into study.entries, so it must be used before adopt appends the new entry; the
        // path is copied into args in time.
        const MixedEntry* from = study.find(fromLabel);
        if (!from)
            return;
        QStringList args{QStringLiteral("--j2k")};
        if (lossy)
            args << QStringLiteral("--lossy") << QStringLiteral("-r") << QStringLiteral("10");
        const QString path = pathFor(label);
        args << from->path << path;
        QProcess gdcm;
        gdcm.start(QStringLiteral("gdcmconv"), args);
        // A run longer than 60 s is killed and then waited for, so the process has ended before
        // its exit code and output go into the error text.
        if (!gdcm.waitForFinished(60000) || gdcm.exitStatus() != QProcess::NormalExit || gdcm.exitCode() != 0) {
            gdcm.kill();
            gdcm.waitForFinished(5000);
            fail(QStringLiteral("%1: gdcmconv failed (libgdcm-tools, exit %2): %3")
                     .arg(label)
                     .arg(gdcm.exitCode())
                     .arg(QString::fromLocal8Bit(gdcm.readAllStandardError() + gdcm.readAllStandardOutput()).trimmed()));
            return;
        }
        // Adopting gives the re-encoded file its own series and instance UIDs, so it stands beside
        // its source instead of duplicating it.
        adopt(label, path, true);
    }

    // Unpacks in blocks of 64 KiB, so the whole image is never held in memory. On false a partial
    // target may remain; the caller then does not adopt it.
    bool gunzip(const QString& source, const QString& target)
    {
        gzFile in = gzopen(source.toLocal8Bit().constData(), "rb");
        if (!in)
            return false;
        QFile out(target);
        bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        char buffer[1 << 16];
        while (ok) {
            // gzread gives the number of unpacked bytes, 0 at the end and a negative number on
            // damaged input. Only the negative case turns ok to false.
            const int n = gzread(in, buffer, sizeof buffer);
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            // A short write, as on a full disk, makes ok false and ends the loop.
            ok = out.write(buffer, n) == n;
        }
        gzclose(in);
        return ok;
    }

    // The common base of the generated images. It shares the study's patient and UID, so studyUid
    // and patientId must be set before the first call.
    SeriesPlan plan(const QString& modality) const
    {
        SeriesPlan p;
        p.patientName = QStringLiteral("MIXED^STUDY");
        p.patientId = study.patientId;
        p.studyUid = study.studyUid;
        p.modality = modality;
        p.rows = 20;
        p.columns = 24;
        p.slices = 6;
        // Values lie between -200 and 1299 and change with column, row and slice. For x = 23, y =
        // 19, k = 5 the sum is 1565, the remainder 65 and the value -135.
        p.pixel = [](int x, int y, int k) { return (x * 37 + y * 11 + k * 101) % 1500 - 200; };
        return p;
    }

    // Writes a single projection image. The base plan is narrowed to one slice of unsigned 12-bit
    // pixels without slice geometry, and customize then sets the tags that make it a radiograph.
    void radiograph(const QString& label, const char* sopClass, const char* modality, const char* intent)
    {
        SeriesPlan p = plan(QString::fromLatin1(modality));
        p.slices = 1;
        p.signedPixels = false;
        p.bitsStored = 12;
        // Ignores the slice index and stays within 0 to 4095, as 12 unsigned bits require; the
        // base plan's negative values would not fit.
        p.pixel = [](int x, int y, int) { return (x * 53 + y * 29) % 4096; };
        p.writeGeometry = false;
        // The pointers are captured by value, not the text behind them, so the strings must
        // outlive the plan; the callers pass constants.
        p.customize = [sopClass, intent](DcmDataset& ds, int) {
            ds.putAndInsertString(DCM_SOPClassUID, sopClass);
            ds.putAndInsertString(DCM_PresentationIntentType, intent);
            // Row spacing comes first, then column spacing. They differ, so swapping the two
            // changes measured lengths.
            ds.putAndInsertString(DCM_ImagerPixelSpacing, "0.1\\0.12");
            ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME1");
            ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY");
        };
        const QString path = writeSingle(pathFor(label), p);
        if (path.isEmpty())
            fail(label + QStringLiteral(": not written"));
        else
            adopt(label, path, true);
    }

    // The entry must already be adopted, because its instance UID is only fixed then.
    void putReference(DcmItem& item, const MixedEntry& e)
    {
        item.putAndInsertString(DCM_ReferencedSOPClassUID, e.sopClassUid.toLatin1().constData());
        item.putAndInsertString(DCM_ReferencedSOPInstanceUID, e.sopInstanceUid.toLatin1().constData());
    }

    // Fills the first item of the sequence, creating it if needed. A second call with the same
    // sequence on the same parent would overwrite the code, not add one.
    void putCode(DcmItem& parent, const DcmTagKey& seq, const char* value, const char* scheme, const char* meaning)
    {
        DcmItem* code = nullptr;
        parent.findOrCreateSequenceItem(seq, code, 0);
        code->putAndInsertString(DCM_CodeValue, value);
        code->putAndInsertString(DCM_CodingSchemeDesignator, scheme);
        code->putAndInsertString(DCM_CodeMeaning, meaning);
    }

    // A key object selection flagging every image of the study.
    void keyObjects()
    {
        // Patient, series and instance attributes are not set here; saveNew hands the file to
        // adopt, which fills them in. Only entries present at the time of the call are flagged.
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        ds.putAndInsertString(DCM_SOPClassUID, UID_KeyObjectSelectionDocumentStorage);
        ds.putAndInsertString(DCM_Modality, "KO");
        ds.putAndInsertString(DCM_ValueType, "CONTAINER");
        ds.putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
        ds.putAndInsertString(DCM_InstanceNumber, "1");
        ds.putAndInsertString(DCM_ContentDate, "20240115");
        ds.putAndInsertString(DCM_ContentTime, "101500");
        putCode(ds, DCM_ConceptNameCodeSequence, "113000", "DCM", "Of Interest");
        DcmItem* evidence = nullptr;
        ds.findOrCreateSequenceItem(DCM_CurrentRequestedProcedureEvidenceSequence, evidence, 0);
        evidence->putAndInsertString(DCM_StudyInstanceUID, study.studyUid.toLatin1().constData());
        // Counts images only. Taking the position in entries instead would leave gaps where
        // non-image objects stand.
        int seriesIndex = 0;
        for (const MixedEntry& e : study.entries) {
            if (!e.isImage)
                continue;
            DcmItem* series = nullptr;
            // The evidence lists the images by series, while the content items below flag each
            // one; both must name the same instances.
            evidence->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, seriesIndex++);
            series->putAndInsertString(DCM_SeriesInstanceUID, e.seriesUid.toLatin1().constData());
            DcmItem* sop = nullptr;
            series->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, sop, 0);
            putReference(*sop, e);
            DcmItem* content = nullptr;
            // Item number -2 appends a new item on each pass; 0 would reuse the first and leave
            // only the last image.
            ds.findOrCreateSequenceItem(DCM_ContentSequence, content, -2);
            content->putAndInsertString(DCM_RelationshipType, "CONTAINS");
            content->putAndInsertString(DCM_ValueType, "IMAGE");
            DcmItem* ref = nullptr;
            content->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, ref, 0);
            putReference(*ref, e);
        }
        saveNew(QStringLiteral("kos"), file);
    }

    // A grayscale presentation state over the Enhanced CT: a window and one text annotation.
    void presentationState()
    {
        // The state needs the image's series and instance UIDs, so without the Enhanced CT there
        // is nothing to write. The pointer holds until saveNew appends an entry.
        const MixedEntry* image = study.find(QStringLiteral("enhanced-ct"));
        if (!image)
            return;
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        ds.putAndInsertString(DCM_SOPClassUID, UID_GrayscaleSoftcopyPresentationStateStorage);
        ds.putAndInsertString(DCM_Modality, "PR");
        ds.putAndInsertString(DCM_InstanceNumber, "1");
        ds.putAndInsertString(DCM_ContentLabel, "MIXED");
        ds.putAndInsertString(DCM_ContentDescription, "Window and note");
        ds.putAndInsertString(DCM_PresentationCreationDate, "20240115");
        ds.putAndInsertString(DCM_PresentationCreationTime, "101500");
        ds.putAndInsertString(DCM_ContentCreatorName, "TEST");
        putNoteState(ds, image->seriesUid.toLatin1().constData(), [&](DcmItem& ref) { putReference(ref, *image); });
        saveNew(QStringLiteral("gsps"), file);
    }

    // Saves twice: first as a plain explicit little endian file, then through adopt, which reads
    // it back and adds the identity. The entry is marked as not an image, so keyObjects would skip
    // it.
    void saveNew(const QString& label, DcmFileFormat& file)
    {
        const QString path = pathFor(label);
        if (file.saveFile(dicom::toToolkitPath(path).constData(), EXS_LittleEndianExplicit).bad()) {
            fail(label + QStringLiteral(": not written"));
            return;
        }
        adopt(label, path, false);
    }
};

} // namespace

// Returns the first match, or null for an unknown label. The pointer goes into entries, so it is
// no longer valid once the list grows or the study is destroyed.
const MixedEntry* MixedStudy::find(const QString& label) const
{
    for (const MixedEntry& e : entries) {
        if (e.label == label)
            return &e;
    }
    return nullptr;
}

namespace {

// Low byte first: 0x0010 becomes 10 00.
void putLe16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

// One explicit VR little endian element of the file meta group (short-length VRs, and OB).
QByteArray metaElement(int element, const char* vr, QByteArray value)
{
    // DICOM values have even length: UIDs are padded with a zero byte, text with a space. The 23
    // characters of 1.2.840.10008.1.2.4.201 become 24 bytes.
    if (value.size() % 2 != 0)
        value.append(qstrcmp(vr, "UI") == 0 ? '\0' : ' ');
    QByteArray b;
    putLe16(b, 0x0002);
    putLe16(b, element);
    b.append(vr, 2);
    // OB has two reserved bytes and a 32-bit length, 12 bytes before the value. The short VRs have
    // a 16-bit length, 8 bytes in all. Mixing them up would shift everything read after this
    // element.
    if (qstrcmp(vr, "OB") == 0) {
        b.append(2, '\0');
        const quint32 n = quint32(value.size());
        for (int s = 0; s < 32; s += 8)
            b.append(char((n >> s) & 0xFF));
    } else {
        putLe16(b, int(value.size()));
    }
    return b + value;
}

} // namespace

// Works in three stages: ojph_compress turns a generated picture into a codestream, the toolkit
// writes a data set around it under a syntax it knows, and the meta header with the real syntax is
// put in front by hand. The helper files lie beside path, so its directory must exist and be
// writable.
MixedEntry writeHtj2kImage(const QString& path, const QString& studyUid, QString* error)
{
    const char* const kHtj2kLossless = "1.2.840.10008.1.2.4.201";
    const int rows = 24, columns = 32;
    // The fresh entry has an empty path, which is how the caller recognises failure.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return MixedEntry();
    };
    // The pixels as a 16-bit PGM (big-endian samples), then the codestream.
    const QString pgm = path + QStringLiteral(".pgm");
    const QString j2c = path + QStringLiteral(".j2c");
    {
        // The inner scope closes the file, and so flushes it, before ojph_compress reads it.
        QFile f(pgm);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("cannot write %1").arg(pgm));
        // A maximum of 4095 is above 255, so PGM readers expect two bytes per sample.
        QByteArray data = QByteArrayLiteral("P5\n") + QByteArray::number(columns) + ' ' + QByteArray::number(rows) + "\n4095\n";
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                // The last pixel, x = 31 and y = 23, gives 5372, so 1276 after the remainder,
                // written as 04 FC.
                const int v = (x * 131 + y * 57) % 4096;
                data.append(char(v >> 8)).append(char(v & 0xFF));
            }
        f.write(data);
    }
    QProcess ojph;
    ojph.start(QStringLiteral("ojph_compress"), {QStringLiteral("-i"), pgm, QStringLiteral("-o"), j2c,
                                                 QStringLiteral("-reversible"), QStringLiteral("true")});
    // An encoder that is not installed is caught here too, since waitForFinished returns false
    // when the start failed.
    const bool encoded = ojph.waitForFinished(60000) && ojph.exitStatus() == QProcess::NormalExit && ojph.exitCode() == 0;
    QFile::remove(pgm);
    QFile code(j2c);
    if (!encoded || !code.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("ojph_compress failed (openjph-tools): %1")
                        .arg(QString::fromLocal8Bit(ojph.readAllStandardError())));
    QByteArray stream = code.readAll();
    code.close();
    QFile::remove(j2c);
    // A fragment must have even length; the added zero follows the end of the codestream.
    if (stream.size() % 2 != 0)
        stream.append('\0');

    // The data set, written by the toolkit with an encapsulated pixel data element under the
    // JPEG 2000 syntax (same encoding rules), without meta header.
    SeriesPlan p;
    // No pixel function is set, because the native pixel data from this plan is thrown away
    // further down. Rows, columns and bits must still match the PGM, as they describe the
    // codestream.
    p.patientName = QStringLiteral("MIXED^STUDY");
    p.patientId = QStringLiteral("MIX0001");
    p.studyUid = studyUid;
    p.modality = QStringLiteral("MR");
    p.rows = rows;
    p.columns = columns;
    p.slices = 1;
    p.signedPixels = false;
    p.bitsStored = 12;
    MixedEntry entry;
    entry.label = QStringLiteral("mr-htj2k");
    entry.sopClassUid = QString::fromLatin1(UID_MRImageStorage);
    entry.transferSyntaxUid = QString::fromLatin1(kHtj2kLossless);
    entry.isImage = true;
    // Captures by reference, which works because writeSingle is called while entry is still alive.
    // It must have run before the meta header is built, which repeats the instance UID chosen
    // here.
    p.customize = [&](DcmDataset& ds, int) {
        entry.sopInstanceUid = newUid();
        ds.putAndInsertString(DCM_SOPInstanceUID, entry.sopInstanceUid.toLatin1().constData());
        OFString series;
        ds.findAndGetOFString(DCM_SeriesInstanceUID, series);
        entry.seriesUid = QString::fromLatin1(series.c_str());
        ds.putAndInsertString(DCM_LossyImageCompression, "00");
    };
    const QString temp = path + QStringLiteral(".part");
    if (writeSingle(temp, p).isEmpty())
        return fail(QStringLiteral("cannot write %1").arg(temp));
    // writeSingle saved it explicit little endian; rewrite the data set alone as encapsulated.
    DcmFileFormat file;
    if (file.loadFile(dicom::toToolkitPath(temp).constData()).bad())
        return fail(QStringLiteral("cannot read back %1").arg(temp));
    // Large values are read lazily from the file, so they must be in memory before the file is
    // removed.
    file.loadAllDataIntoMemory();
    QFile::remove(temp);
    DcmDataset& ds = *file.getDataset();
    // remove() only detaches the element and hands it to the caller, so it has to be deleted.
    delete ds.remove(DCM_PixelData);
    // Ownership moves upward: the sequence takes its items, the pixel element takes the sequence
    // and the data set takes the element, so none of them is deleted here.
    auto* pixels = new DcmPixelData(DCM_PixelData);
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag)); // empty offset table
    auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
    fragment->putUint8Array(reinterpret_cast<const Uint8*>(stream.constData()), Uint32(stream.size()));
    sequence->insert(fragment);
    // Encapsulated syntaxes share explicit little endian encoding, so the bytes written under this
    // one also hold under the HTJ2K UID. Only the meta header names the syntax.
    pixels->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
    ds.insert(pixels, true);
    // Saving the data set and not the file format leaves out preamble and meta header, which are
    // added below.
    if (file.getDataset()->saveFile(dicom::toToolkitPath(temp).constData(), EXS_JPEG2000LosslessOnly).bad())
        return fail(QStringLiteral("cannot write the data set of %1").arg(path));
    QFile body(temp);
    if (!body.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(temp));
    const QByteArray dataset = body.readAll();
    body.close();
    QFile::remove(temp);

    // Elements must stand in ascending order. The first one is the meta header version, the bytes
    // 00 01; it takes 12 + 2 = 14 bytes and the transfer syntax 8 + 24 = 32.
    QByteArray meta = metaElement(0x0001, "OB", QByteArray("\0\1", 2))
                      + metaElement(0x0002, "UI", entry.sopClassUid.toLatin1())
                      + metaElement(0x0003, "UI", entry.sopInstanceUid.toLatin1())
                      + metaElement(0x0010, "UI", kHtj2kLossless)
                      + metaElement(0x0012, "UI", QByteArray(OFFIS_IMPLEMENTATION_CLASS_UID));
    // The group length counts the bytes after its own value up to the end of the group, so meta
    // must be complete before it is measured and the length element itself is not included.
    QByteArray groupLength;
    putLe16(groupLength, 0x0002);
    putLe16(groupLength, 0x0000);
    groupLength.append("UL", 2);
    putLe16(groupLength, 4);
    const quint32 n = quint32(meta.size());
    for (int s = 0; s < 32; s += 8)
        groupLength.append(char((n >> s) & 0xFF));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1").arg(path));
    // A DICOM file starts with a 128-byte preamble and the letters DICM; the data set must follow
    // the meta group directly.
    out.write(QByteArray(128, '\0') + "DICM" + groupLength + meta + dataset);
    out.close();
    entry.path = QFileInfo(path).absoluteFilePath();
    return entry;
}

// The order of the steps is part of the result: re-encodings need their sources, and the
// referencing objects need the finished image list. The study is returned even when a step failed,
// with the entries made so far, so callers should check ok().
MixedStudy writeMixedStudy(const QString& dirPath, const MixedStudyOptions& options)
{
    Builder b;
    QDir().mkpath(dirPath);
    b.dir = QDir(dirPath);
    b.study.studyUid = newUid();
    b.study.patientId = QStringLiteral("MIX0001");

    // Enhanced multi-frame images.
    const QString mrPath = b.pathFor(QStringLiteral("enhanced-mr"));
    // Both variants use the same label and path, so code that looks up "enhanced-mr" need not know
    // which was chosen.
    if (options.realEnhancedMr) {
        if (b.gunzip(QString::fromLatin1(kPhilipsMprage), mrPath))
            b.adopt(QStringLiteral("enhanced-mr"), mrPath, true);
        else
            b.fail(QStringLiteral("enhanced-mr: cannot unpack %1 (python3-nibabel)").arg(QString::fromLatin1(kPhilipsMprage)));
    } else if (!writeMultiFrame(mrPath, b.plan(QStringLiteral("MR")), true).isEmpty()) {
        b.adopt(QStringLiteral("enhanced-mr"), mrPath, true);
    }
    const QString ctPath = b.pathFor(QStringLiteral("enhanced-ct"));
    if (!writeMultiFrame(ctPath, b.plan(QStringLiteral("CT")), true).isEmpty())
        b.adopt(QStringLiteral("enhanced-ct"), ctPath, true);

    // Radiographs.
    b.radiograph(QStringLiteral("mammogram"), UID_DigitalMammographyXRayImageStorageForPresentation, "MG",
                 "FOR PRESENTATION");
    b.radiograph(QStringLiteral("dx-processing"), UID_DigitalXRayImageStorageForProcessing, "DX", "FOR PROCESSING");

    // Non-image objects with a payload of their own.
    b.copyDonor(QStringLiteral("rt-dose"), QStringLiteral("rtdose.dcm"), false);
    const QString srPath = writeDoseReport(b.pathFor(QStringLiteral("dose-sr")), 2, "1234.5");
    if (!srPath.isEmpty())
        b.adopt(QStringLiteral("dose-sr"), srPath, false);

    // Compressed images as other tools wrote them.
    b.copyDonor(QStringLiteral("jpeg-baseline"), QStringLiteral("SC_rgb_jpeg_dcmtk.dcm"));
    b.copyDonor(QStringLiteral("jpeg-extended"), QStringLiteral("JPGExtended.dcm"));
    b.copyDonor(QStringLiteral("jpeg-ls"), QStringLiteral("MR_small_jpeg_ls_lossless.dcm"));
    b.copyDonor(QStringLiteral("j2k-lossy"), QStringLiteral("JPEG2000.dcm"));
    b.copyDonor(QStringLiteral("mr-j2k-lossless"), QStringLiteral("MR_small_jp2klossless.dcm"));
    b.copyDonor(QStringLiteral("rle-rgb"), QStringLiteral("SC_rgb_rle_2frame.dcm"));

    // GDCM's JPEG 2000 re-encodings: signed CT, MR, colour, multi-frame; lossless and lossy.
    b.copyDonor(QStringLiteral("ct"), QStringLiteral("CT_small.dcm"));
    b.copyDonor(QStringLiteral("mr"), QStringLiteral("MR_small.dcm"));
    // Each source gives two files, for example "ct-j2k" and "ct-j2k-lossy". The names must be
    // labels adopted above, since reencodeJ2k finds its input by label.
    for (const char* from : {"ct", "mr", "rle-rgb", "enhanced-ct"}) {
        const QString name = QString::fromLatin1(from);
        b.reencodeJ2k(name, name + QStringLiteral("-j2k"), false);
        b.reencodeJ2k(name, name + QStringLiteral("-j2k-lossy"), true);
    }

    // Objects that reference the images.
    b.keyObjects();
    b.presentationState();
    return b.study;
}

} // namespace fixtures
