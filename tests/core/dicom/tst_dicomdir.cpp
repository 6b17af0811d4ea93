// The DICOMDIR of a medium: ours read back by the toolkit's dump, pydicom's FileSet and dciodvfy;
// media made by dcmmkdir imported through their DICOMDIR, hostile ones left in part or walked.
#include "support/DicomFixtures.h"
#include "support/J2kFiles.h"
#include "support/MediaObjects.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "dicom/DicomDir.h"
#include "dicom/DicomImporter.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// Builds small media folders in a temporary directory, has the code under test write or read their
// DICOMDIR, and holds the result against outside tools. initTestCase makes the slices that
// makeMedium then copies or converts, so it has to come first, as Qt Test arranges. The writing
// tests call writeDicomDir and ask dcmdump, a Python script and dciodvfy what they see, before
// readDicomDir reads the same file. The hostile test goes the other way: dcmmkdir writes the
// DICOMDIR, one change is made, and both readDicomDir and the folder import must cope.
QByteArray readAll(const QString& path)
{
    // A file that cannot be opened gives the same empty array as an empty one. patch then finds
    // nothing to replace and returns false, so the failure still surfaces.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    // The old content has to go entirely: the "broken" row writes back only 300 bytes, and a tail
    // left behind would make the file whole again. A short write counts as failure.
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Replaces the one occurrence of from by to, of the same length, so that no offset moves.
bool patch(const QString& path, const QByteArray& from, const QByteArray& to)
{
    QByteArray bytes = readAll(path);
    const int at = int(bytes.indexOf(from));
    // The second search starts one byte after the first match, so even an overlapping repeat is
    // noticed. With two matches the wrong element might be changed, so nothing is written and the
    // caller's QVERIFY stops the row. Equal sizes also keep the element's stored length true.
    if (at < 0 || bytes.indexOf(from, at + 1) >= 0 || from.size() != to.size())
        return false;
    bytes.replace(at, int(from.size()), to);
    return writeAll(path, bytes);
}

// Offsets of the records that reference files, in record order, as the toolkit read them.
QList<quint32> imageRecordOffsets(const QString& dicomDir)
{
    DcmFileFormat file;
    QList<quint32> out;
    // Points into the dataset that file owns, so it must not outlive this function; only plain
    // offsets are handed out. A failed load returns an empty list, which the caller's count check
    // catches.
    DcmSequenceOfItems* records = nullptr;
    if (file.loadFile(QFile::encodeName(dicomDir).constData()).bad()
        || file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad())
        return out;
    // The directory's tree exists only through offsets stored in the records. The sequence itself
    // is flat, so one pass meets every level.
    for (unsigned long i = 0; i < records->card(); ++i) {
        auto* record = dynamic_cast<DcmDirectoryRecord*>(records->getItem(i));
        // Patient, study and series records reference no file and drop out here, so a medium of
        // three images yields three offsets.
        if (record && record->tagExistsWithValue(DCM_ReferencedFileID))
            out << record->getFileOffset();
    }
    return out;
}

// Builds the twelve bytes of a whole element (0004,1400), the link to the next directory record,
// in explicit little endian: tag, type UL, length 4, value. Searching for the whole element rather
// than the bare number keeps patch from hitting the same four bytes elsewhere.
QByteArray offsetElement(quint32 value)
{
    // The length 8 must be given, because the text holds zero bytes and would otherwise end after
    // its first character. The value below needs its length for the same reason.
    QByteArray bytes("\x04\x00\x00\x14UL\x04\x00", 8);
    char le[4];
    // Fixes the byte order whatever the host's is: 1000, or 0x3E8, becomes E8 03 00 00.
    qToLittleEndian(value, le);
    return bytes + QByteArray(le, 4);
}

// Standard output and error of a tool together; ok tells whether it ran and exited 0.
QString runMerged(const QString& program, const QStringList& args, const QString& folder, bool* ok)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Callers may pass relative paths: dcmmkdir is told just "DICOM" and leaves its DICOMDIR in
    // this folder.
    p.setWorkingDirectory(folder);
    // A tool that cannot start, or runs past 60 seconds, makes waitForFinished false, so ok is
    // false before any exit code is looked at.
    p.start(program, args);
    *ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromLocal8Bit(p.readAll());
}

} // namespace

// Qt Test fills a table from each _data slot and runs the slot of the same name once per row. Rows
// share the sources but not a medium: makeMedium deletes and rebuilds the folder, so one row's
// damage never reaches the next.
class DicomDirTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // The media made here take the first three. The fourth is kept as an extra file whose UID
    // repeats none of theirs.
    QStringList sources; // four CT slices, SOP Instance UIDs of equal length
    QString outside;     // a DICOM file beside the media, never on one

    // root/DICOM/IM000001 … from the sources, each converted by the tool named (empty: as is).
    QString makeMedium(const QString& name, const QStringList& converters)
    {
        const QString root = tmp.filePath(name);
        // Rows of one test reuse the same folder name, and QFile::copy refuses to overwrite, so
        // leftovers of the previous row would make the copies fail.
        QDir(root).removeRecursively();
        QDir().mkpath(root + QStringLiteral("/DICOM"));
        // One file is made per converter, taken from the source at the same index, so the list may
        // not be longer than sources. The video case writes an object of its own and ignores the
        // source.
        for (int i = 0; i < converters.size(); ++i) {
            // Pads to six digits: i = 0 gives IM000001. Eight capitals and digits are within what
            // DICOM allows for a file name on media.
            const QString target = root + QStringLiteral("/DICOM/IM%1").arg(i + 1, 6, 10, QLatin1Char('0'));
            bool ok = true;
            if (converters[i].isEmpty())
                ok = QFile::copy(sources[i], target);
            else if (converters[i] == QLatin1String("j2k"))
                ok = j2kfiles::gdcmJ2k(sources[i], target, false);
            else if (converters[i] == QLatin1String("video"))
                ok = !mediaobjects::writeVideo(target, QJsonObject{{"codec", "h264"}}, nullptr).isEmpty();
            else
                testsupport::runTool(converters[i], {sources[i], target}, &ok);
            // An empty path tells the caller that a conversion failed; each caller checks it
            // before going on.
            if (!ok)
                return QString();
        }
        return root;
    }

private slots:
    void initTestCase()
    {
        fixtures::SeriesPlan plan;
        plan.slices = 5;
        // The UIDs differ only in their last digit, such as …1000 and …1001. The "uid" row depends
        // on this when it overwrites one with another in place.
        plan.customize = [](DcmDataset& ds, int slice) {
            ds.putAndInsertString(DCM_SOPInstanceUID, QByteArray("1.2.826.0.1.3680043.9.7777.100") + QByteArray::number(slice));
        };
        sources = fixtures::writeSeries(tmp.filePath(QStringLiteral("src")), plan).files;
        QCOMPARE(sources.size(), 5);
        // Taken off the list, so that makeMedium can never copy it; only the "link" row points at
        // it.
        outside = sources.takeLast();
    }

    // Every file in every transfer syntax family is listed, once, under the narrowest profile that
    // admits them, and the toolkit, pydicom and dciodvfy all read the DICOMDIR so.
    void writtenMediumReadByPeers_data()
    {
        QTest::addColumn<QStringList>("converters");
        QTest::addColumn<bool>("dvd");
        QTest::addColumn<QString>("profile");
        const QString none;
        const QString jpeg = QStringLiteral("dcmcjpeg");
        const QString jpegLs = QStringLiteral("dcmcjpls");
        const QString j2k = QStringLiteral("j2k");
        // Passed as Medium::Usb, yet the CD profile is expected, as nothing here is compressed.
        // The medium decides only once there is compression: the JPEG rows below get a USB or a
        // DVD profile.
        QTest::newRow("uncompressed") << QStringList{none, none, none} << false << QStringLiteral("STD-GEN-CD");
        QTest::newRow("JPEG, stick") << QStringList{jpeg, jpeg, none} << false << QStringLiteral("STD-GEN-USB-JPEG");
        QTest::newRow("JPEG, DVD") << QStringList{jpeg, jpeg, jpeg} << true << QStringLiteral("STD-GEN-DVD-JPEG");
        QTest::newRow("JPEG 2000, DVD") << QStringList{j2k, j2k, none} << true << QStringLiteral("STD-GEN-DVD-J2K");
        QTest::newRow("JPEG-LS") << QStringList{jpegLs, jpegLs, jpegLs} << false << QStringLiteral("STD-GEN-MIME");
        // Each of the two compressions has a DVD profile of its own, but neither admits the other,
        // so the mixture falls back to the MIME profile.
        QTest::newRow("JPEG and JPEG 2000") << QStringList{jpeg, j2k, none} << true << QStringLiteral("STD-GEN-MIME");
        // A video object (H.264 written by ffmpeg and pydicom) beside the images.
        QTest::newRow("H.264 video") << QStringList{none, none, QStringLiteral("video")} << false
                                     << QStringLiteral("STD-GEN-MIME");
    }
    void writtenMediumReadByPeers()
    {
        QFETCH(QStringList, converters);
        QFETCH(bool, dvd);
        QFETCH(QString, profile);
        const QString root = makeMedium(QStringLiteral("written"), converters);
        QVERIFY(!root.isEmpty());
        // A file that is no DICOM and a name media do not allow: named, the others still listed.
        QVERIFY(writeAll(root + QStringLiteral("/DICOM/IM000009"), "not an image"));
        // This is a readable image with a UID of its own, so its lower-case name is the only
        // ground for leaving it out.
        QVERIFY(QFile::copy(sources[3], root + QStringLiteral("/DICOM/im000004")));
        const QStringList ids = {QStringLiteral("DICOM/IM000001"), QStringLiteral("DICOM/IM000002"),
                                 QStringLiteral("DICOM/IM000003")};
        QString error;
        dicom::media::WriteReport report;
        QVERIFY2(dicom::media::writeDicomDir(root, ids + QStringList{QStringLiteral("DICOM/IM000009"), QStringLiteral("DICOM/im000004")},
                                             dvd ? dicom::media::Medium::Dvd : dicom::media::Medium::Usb, &error, &report),
                 qPrintable(error));
        QCOMPARE(report.profile, profile);
        // The two rejects are reported in the order they were passed, each message opening with
        // the file's ID as the caller gave it.
        QCOMPARE(report.leftOut.size(), 2);
        QVERIFY(report.leftOut[0].startsWith(QStringLiteral("DICOM/IM000009: ")));
        QVERIFY(report.leftOut[1].startsWith(QStringLiteral("DICOM/im000004: ")));
        const QString dicomDir = root + QStringLiteral("/DICOMDIR");

        bool ok = false;
        // Only Referenced File ID elements are printed, so their count is the number of files
        // listed. Three means that neither reject slipped in and no file came twice.
        const QString dump = testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0004,1500"), dicomDir}, &ok);
        QVERIFY(ok);
        QCOMPARE(dump.count(QStringLiteral("(0004,1500)")), 3);
        // Inside a DICOMDIR the parts of a file ID are separated by backslashes, so a copy of each
        // ID is converted before the search.
        for (const QString& id : ids)
            QVERIFY2(dump.contains(QString(id).replace(QLatin1Char('/'), QLatin1Char('\\'))), qPrintable(dump));

        const QString reference = runMerged(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QW_DICOMDIR_REFERENCE), dicomDir}, root, &ok);
        QVERIFY2(ok, qPrintable(reference));
        // The comparison is exact, order included, with the file-set line last. As error output is
        // merged in, even a warning from the script would add a line and fail the test.
        QCOMPARE(reference.split(QLatin1Char('\n'), Qt::SkipEmptyParts), ids + QStringList{QStringLiteral("fileset QUARNELWICK")});

        const QString verdict = runMerged(QStringLiteral("dciodvfy"), {dicomDir}, root, &ok);
        // The text decides, not the exit code. A tool that never ran prints no "BasicDirectory"
        // and fails here too.
        QVERIFY2(verdict.contains(QStringLiteral("BasicDirectory")) && !verdict.contains(QStringLiteral("Error")), qPrintable(verdict));

        const dicom::media::Contents contents = dicom::media::readDicomDir(dicomDir);
        QVERIFY(contents.ok);
        QCOMPARE(contents.problems, QStringList());
        QStringList expected;
        for (const QString& id : ids)
            expected << QFileInfo(root + QLatin1Char('/') + id).canonicalFilePath();
        QCOMPARE(contents.files, expected);
    }

    // A large medium is written in parts and joined: one tree with each series once, a file
    // whose SOP Instance UID a file of another part has named as left out, the peers agreeing.
    void largeMediumJoined()
    {
        const QString root = tmp.filePath(QStringLiteral("large"));
        fixtures::SeriesPlan plan;
        // Tiny images keep some 840 files quick to write and copy.
        plan.rows = plan.columns = 4;
        plan.slices = 830;
        const fixtures::WrittenSeries big = fixtures::writeSeries(root + QStringLiteral("/src"), plan);
        // The second series joins the study of the first. Without the shared UID the dump would
        // hold two STUDY records instead of one.
        plan.studyUid = big.studyUid;
        plan.slices = 10;
        plan.seriesNumber = 2;
        // The first file comes again at the very end, 830 + 10 + 1 = 841 files in all, so the
        // repeat IM000841 lies as far as possible from its original IM000001.
        const QStringList files = big.files + fixtures::writeSeries(root + QStringLiteral("/src2"), plan).files
                                  + QStringList{big.files.first()};
        QStringList ids;
        QDir().mkpath(root + QStringLiteral("/DICOM"));
        for (const QString& file : files) {
            ids << QStringLiteral("DICOM/IM%1").arg(ids.size() + 1, 6, 10, QLatin1Char('0'));
            QVERIFY(QFile::copy(file, root + QLatin1Char('/') + ids.last()));
        }
        // The source folders lie inside root, so they are removed once copied and the medium holds
        // only its DICOM folder.
        QDir(root + QStringLiteral("/src")).removeRecursively();
        QDir(root + QStringLiteral("/src2")).removeRecursively();
        QString error;
        dicom::media::WriteReport report;
        QVERIFY2(dicom::media::writeDicomDir(root, ids, dicom::media::Medium::Usb, &error, &report), qPrintable(error));
        QCOMPARE(report.leftOut.size(), 1);
        QVERIFY2(report.leftOut[0].startsWith(ids.last() + QStringLiteral(": повторяет SOP Instance UID")), qPrintable(report.leftOut[0]));
        const QString dicomDir = root + QStringLiteral("/DICOMDIR");
        bool ok = false;
        const QString reference = runMerged(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QW_DICOMDIR_REFERENCE), dicomDir}, root, &ok);
        QVERIFY2(ok, qPrintable(reference));
        // The last ID is the repeat, so 840 files are expected, still in the order they were
        // passed although the directory was joined from parts.
        QCOMPARE(reference.split(QLatin1Char('\n'), Qt::SkipEmptyParts), ids.mid(0, ids.size() - 1) + QStringList{QStringLiteral("fileset QUARNELWICK")});
        const QString verdict = runMerged(QStringLiteral("dciodvfy"), {dicomDir}, root, &ok);
        QVERIFY2(verdict.contains(QStringLiteral("BasicDirectory")) && !verdict.contains(QStringLiteral("Error")), qPrintable(verdict.left(2000)));
        const QString dump = testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0004,1430"), dicomDir});
        // A join that simply strung the parts together would repeat the upper records. One
        // patient, one study and two series show that they were merged.
        QCOMPARE(dump.count(QStringLiteral("[PATIENT]")), 1);
        QCOMPARE(dump.count(QStringLiteral("[STUDY]")), 1);
        QCOMPARE(dump.count(QStringLiteral("[SERIES]")), 2);
        const dicom::media::Contents contents = dicom::media::readDicomDir(dicomDir);
        QCOMPARE(contents.problems, QStringList());
        QCOMPARE(contents.files.size(), ids.size() - 1);
    }

    // A medium made by dcmmkdir, then spoilt one way per row: what the reader lists and says, and
    // what the folder import takes (files the DICOMDIR does not list are walked to, not lost).
    void hostileMedia_data()
    {
        QTest::addColumn<QString>("change");
        // How many files the reader must return. The value -1 stands for a DICOMDIR that cannot be
        // read at all: ok must then be false and the list is not looked at.
        QTest::addColumn<int>("listed");
        QTest::addColumn<QString>("problem"); // empty: none
        QTest::addColumn<QString>("notice");
        // Counts files found by the whole import, which also walks the folder, so it can exceed
        // listed: the "extra" row lists 3 and imports 4.
        QTest::addColumn<int>("imported");
        const QString through = QStringLiteral("Импорт по DICOMDIR");
        QTest::newRow("as written") << QString() << 3 << QString() << through << 3;
        QTest::newRow("unlisted file beside") << QStringLiteral("extra") << 3 << QString()
                                              << QStringLiteral("которых нет в DICOMDIR: 1") << 4;
        QTest::newRow("names in lower case") << QStringLiteral("lower") << 3 << QString() << through << 3;
        QTest::newRow("up and out") << QStringLiteral("dotdot") << 2 << QStringLiteral("за пределы носителя") << through << 3;
        QTest::newRow("absolute") << QStringLiteral("absolute") << 2 << QStringLiteral("за пределы носителя") << through << 3;
        QTest::newRow("link out") << QStringLiteral("link") << 2 << QStringLiteral("(ссылка)") << through << 3;
        // The one row where the file itself is gone, so walking the folder cannot make up for it
        // and the import also ends at 2.
        QTest::newRow("absent file") << QStringLiteral("absent") << 2 << QStringLiteral("не найден") << through << 2;
        QTest::newRow("repeated UID") << QStringLiteral("uid") << 2 << QStringLiteral("повторяет SOP Instance UID") << through << 3;
        QTest::newRow("loop") << QStringLiteral("loop") << 2 << QStringLiteral("(петля)") << through << 3;
        QTest::newRow("broken") << QStringLiteral("broken") << -1 << QString()
                                << QStringLiteral("DICOMDIR не прочитан") << 3;
    }
    void hostileMedia()
    {
        QFETCH(QString, change);
        QFETCH(int, listed);
        QFETCH(QString, problem);
        QFETCH(QString, notice);
        QFETCH(int, imported);
        const QString root = makeMedium(QStringLiteral("hostile"), {QString(), QString(), QString()});
        QVERIFY(!root.isEmpty());
        bool ok = false;
        // Runs inside root before any change is made, so its records name DICOM\IM000001 to
        // DICOM\IM000003. A file added later, as in the "extra" row, is therefore unlisted.
        runMerged(QStringLiteral("dcmmkdir"), {QStringLiteral("+I"), QStringLiteral("-nb"), QStringLiteral("+r"), QStringLiteral("DICOM")}, root, &ok);
        QVERIFY(ok);
        QString dicomDir = root + QStringLiteral("/DICOMDIR");
        const QString second = root + QStringLiteral("/DICOM/IM000002");
        if (change == QLatin1String("extra")) {
            QVERIFY(QFile::copy(sources[3], root + QStringLiteral("/DICOM/EXTRA")));
        } else if (change == QLatin1String("lower")) {
            // As a disc read without its long names shows them.
            for (int i = 1; i <= 3; ++i)
                QVERIFY(QFile::rename(root + QStringLiteral("/DICOM/IM00000%1").arg(i), root + QStringLiteral("/DICOM/im00000%1").arg(i)));
            // The folder is renamed after its files, whose paths above still use the old name.
            // dicomDir then follows the renamed DICOMDIR, because findDicomDir is compared with
            // it.
            QVERIFY(QFile::rename(root + QStringLiteral("/DICOM"), root + QStringLiteral("/dicom")));
            QVERIFY(QFile::rename(dicomDir, root + QStringLiteral("/dicomdir")));
            dicomDir = root + QStringLiteral("/dicomdir");
        } else if (change == QLatin1String("dotdot")) {
            // Both texts are 14 characters long; the closing space is padding that makes up the
            // length.
            QVERIFY(patch(dicomDir, "DICOM\\IM000002", "..\\..\\..\\..\\X "));
        } else if (change == QLatin1String("absolute")) {
            // The leading backslash makes the first part of the ID empty, which read as a path
            // would start at the root of the disk. This too is 14 characters long.
            QVERIFY(patch(dicomDir, "DICOM\\IM000002", "\\ETC\\PASSWD\\XX"));
        } else if (change == QLatin1String("link")) {
            QVERIFY(QFile::remove(second));
            // The name itself stays inside the medium, so checking the text of the path is not
            // enough; only following the link shows that the file lies outside.
            QVERIFY(QFile::link(outside, second));
        } else if (change == QLatin1String("absent")) {
            QVERIFY(QFile::remove(second));
        } else if (change == QLatin1String("uid")) {
            // Only the directory's record is changed, not the image. The reader drops it as a
            // repeat, while the folder walk still finds the file, so the import reaches 3.
            QVERIFY(patch(dicomDir, "1.2.826.0.1.3680043.9.7777.1001", "1.2.826.0.1.3680043.9.7777.1000"));
        } else if (change == QLatin1String("loop")) {
            // The second image's next record becomes the first: round and round, the third never reached.
            const QList<quint32> offsets = imageRecordOffsets(dicomDir);
            QCOMPARE(offsets.size(), 3);
            // Were the images at offsets 1000, 1500 and 2000, the link to 2000 held by the second
            // would become a link to 1000. patch also makes sure that just one record held that
            // link.
            QVERIFY(patch(dicomDir, offsetElement(offsets[2]), offsetElement(offsets[0])));
        } else if (change == QLatin1String("broken")) {
            QVERIFY(writeAll(dicomDir, readAll(dicomDir).left(300)));
        }
        // The file must be found under either spelling of its name, and in the "broken" row even
        // though it cannot be read.
        QCOMPARE(dicom::media::findDicomDir(root), dicomDir);

        const dicom::media::Contents contents = dicom::media::readDicomDir(dicomDir);
        QCOMPARE(contents.ok, listed >= 0);
        if (listed >= 0) {
            QCOMPARE(contents.files.size(), listed);
            // The slash after the root matters: without it a neighbouring folder whose name merely
            // begins with the same letters would pass as part of the medium.
            for (const QString& file : contents.files)
                QVERIFY2(file.startsWith(QFileInfo(root).canonicalFilePath() + QLatin1Char('/')), qPrintable(file));
            if (problem.isEmpty())
                QCOMPARE(contents.problems, QStringList());
            else
                QVERIFY2(contents.problems.join(QLatin1Char('\n')).contains(problem), qPrintable(contents.problems.join(QLatin1Char('\n'))));
        }

        dicom::DicomImporter importer;
        // The spies must be connected before the import starts. No event loop runs before they are
        // read, so every signal must have come by the time importDirectory returns.
        QSignalSpy found(&importer, &dicom::DicomImporter::fileFound);
        QSignalSpy notices(&importer, &dicom::DicomImporter::notice);
        importer.importDirectory(root);
        QCOMPARE(found.size(), imported);
        QStringList said;
        for (const QList<QVariant>& n : notices)
            said << n.at(0).toString();
        QVERIFY2(said.join(QLatin1Char('\n')).contains(notice), qPrintable(said.join(QLatin1Char('\n'))));
    }
};

QW_TEST_CLASS(DicomDirTest)
#include "tst_dicomdir.moc"
