// Tag listing and editing, read back with dcmdump, and the dose readers.
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "ReadOnlyFolder.h"
#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers get no
// separate error.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The -Un option stops dcmdump from replacing well-known UIDs with names, so the transfer syntax
// checks can look for the number itself. A failed run gives an empty string, which dumpLine then
// turns into an empty line and the tests into a failure.
QString dcmdump(const QString& path)
{
    bool ok = false;
    const QString out = testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("-Un"), path}, &ok);
    return ok ? out : QString();
}

// The line dcmdump prints for a top-level element, or empty.
QString dumpLine(const QString& dump, const QString& tag)
{
    // Elements inside sequence items are indented by dcmdump, so a match at the start of the line
    // finds only top-level ones. The first match wins.
    for (const QString& line : dump.split(QLatin1Char('\n'))) {
        if (line.startsWith(tag))
            return line;
    }
    return QString();
}

// With no argument the stored function is empty and the plan keeps its default content. Tests pass
// a lambda to add or replace elements in the slice's dataset; it may capture the test's locals by
// reference because writeSingle is called while they are still alive.
fixtures::SeriesPlan oneSlice(std::function<void(DcmDataset&, int)> customize = {})
{
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    plan.customize = std::move(customize);
    return plan;
}

// Creates the sequence and its first item when they are missing; the dataset owns the item, so
// nothing is freed here. The code value is the same for every meaning, so the rows of phantomType
// differ only in the text, and the text has to decide the result.
void putPhantom(DcmDataset& ds, const char* meaning)
{
    DcmItem* item = nullptr;
    ds.findOrCreateSequenceItem(DCM_CTDIPhantomTypeCodeSequence, item, 0);
    item->putAndInsertString(DCM_CodeValue, "113691");
    item->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
    item->putAndInsertString(DCM_CodeMeaning, meaning);
}

} // namespace

// Qt Test runs the private slots as test functions, once per row where a matching _data slot
// exists. They all share one object, hence one temporary folder and one counter, so each test has
// to use file names of its own.
class DicomTagsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    int counter = 0;

    // The counter is raised on every call, so data rows with the same stem never meet in one file:
    // a first call with "copy" gives copy-1.dcm, and a next one with "edit" gives edit-2.dcm.
    QString path(const QString& stem) { return tmp.filePath(QStringLiteral("%1-%2.dcm").arg(stem).arg(++counter)); }

    // Tests that save work on a copy, because saveTagValues rewrites the file in place and the
    // sample is used by other tests. A failed copy gives an empty path.
    QString copyOf(const QString& sample)
    {
        const QString p = path(QStringLiteral("copy"));
        return QFile::copy(testsupport::pydicomTestFile(sample), p) ? p : QString();
    }

private slots:
    // Runs before the other tests; if it fails, Qt Test does not run them, so none works with an
    // invalid folder.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Same elements, order and VRs as dcmdump lists at the top level; Pixel Data left out.
    void listsWhatDcmdumpLists_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::newRow("CT explicit") << QStringLiteral("CT_small.dcm");
        QTest::newRow("MR implicit") << QStringLiteral("MR_small_implicit.dcm");
        QTest::newRow("SR with sequences") << QStringLiteral("test-SR.dcm");
    }
    void listsWhatDcmdumpLists()
    {
        QFETCH(QString, sample);
        const QString file = testsupport::pydicomTestFile(sample);
        QString error;
        const QList<dicom::DicomTagEntry> entries = dicom::DicomFile::readAllTags(file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The anchor leaves out indented nested elements and dcmdump's header lines. Lower-case
        // letters are allowed in the VR because delimiter lines carry "na" there, and "?" because
        // an unknown VR may be printed that way.
        static const QRegularExpression top(QStringLiteral("^\\(([0-9a-f]{4}),([0-9a-f]{4})\\) ([A-Za-z?]{2}) "));
        QStringList expected;
        const QString dump = dcmdump(file);
        QVERIFY(!dump.isEmpty());
        // A line such as "(0008,0060) CS [CT]" becomes "0008,0060 CS". The meta header lines of
        // group 0002 match too, so readAllTags has to list them as well.
        for (const QString& line : dump.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = top.match(line);
            if (m.hasMatch() && m.captured(1) != QLatin1String("fffe") // sequence delimiters
                && !(m.captured(1) == QLatin1String("7fe0") && m.captured(2) == QLatin1String("0010")))
                expected << m.captured(1) + QLatin1Char(',') + m.captured(2) + QLatin1Char(' ') + m.captured(3);
        }
        QStringList actual;
        // Padding to four hex digits gives the same form as the dump: element 0x10 becomes "0010".
        for (const dicom::DicomTagEntry& e : entries)
            actual << QStringLiteral("%1,%2 %3").arg(e.group, 4, 16, QLatin1Char('0')).arg(e.element, 4, 16, QLatin1Char('0')).arg(e.vr);
        QCOMPARE(actual, expected);
        // Guards against the two lists agreeing only because both are nearly empty.
        QVERIFY(entries.size() > 20);
    }

    void listsValuesAndNames()
    {
        const QString file = fixtures::writeSingle(path(QStringLiteral("values")), oneSlice([](DcmDataset& ds, int) {
            // The name is stored as raw cp1251 bytes and expected back as Unicode text, so this
            // covers decoding as well as listing.
            fixtures::putRawString(ds, 0x0010, 0x0010, fixtures::toCp1251(QStringLiteral("Иванов^Иван")));
            ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
        }));
        const QList<dicom::DicomTagEntry> entries = dicom::DicomFile::readAllTags(file);
        // An element that is not listed gives a default entry with empty strings. The Pixel Data
        // check below relies on this: an empty VR there means no entry was found.
        auto find = [&](quint16 g, quint16 e) {
            for (const dicom::DicomTagEntry& x : entries)
                if (x.group == g && x.element == e)
                    return x;
            return dicom::DicomTagEntry{};
        };
        QCOMPARE(find(0x0010, 0x0010).value, QStringLiteral("Иванов^Иван"));
        QCOMPARE(find(0x0010, 0x0010).vr, QStringLiteral("PN"));
        QCOMPARE(find(0x0010, 0x0010).name, QStringLiteral("PatientName"));
        QCOMPARE(find(0x0008, 0x0008).value, QStringLiteral("ORIGINAL\\PRIMARY\\AXIAL"));
        // This element comes from the file meta header, not from the dataset.
        QCOMPARE(find(0x0002, 0x0010).value, QStringLiteral("1.2.840.10008.1.2.1"));
        QCOMPARE(find(0x7fe0, 0x0010).vr, QString()); // not listed
    }

    void unreadableFile()
    {
        QString error;
        const QString missing = tmp.filePath(QStringLiteral("missing.dcm"));
        QVERIFY(dicom::DicomFile::readAllTags(missing, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Не удалось открыть файл: %1").arg(missing));
        // The list of edits is empty, yet the save must still fail, because the file is opened
        // regardless of how much there is to change.
        QVERIFY(!dicom::DicomFile::saveTagValues(missing, {}, &error));
        QCOMPARE(error, QStringLiteral("Не удалось открыть файл: %1").arg(missing));
    }

    // Each edit read back by dcmdump and by our own listing.
    void savesEdits_data()
    {
        // The columns are int because the hex literals streamed into the rows are int, and QFETCH
        // must name the same type. savesEdits narrows them to quint16 when it fills the entry.
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("element");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("dumped"); // dcmdump's text after the tag
        QTest::newRow("patient name") << 0x0010 << 0x0010 << QStringLiteral("Петров^Пётр")
                                      << QStringLiteral(" PN [Петров^Пётр]");
        QTest::newRow("inserted description") << 0x0008 << 0x1030 << QStringLiteral("КТ головы")
                                              << QStringLiteral(" LO [КТ головы]");
        QTest::newRow("private creator") << 0x0009 << 0x0010 << QStringLiteral("ACME 1.0")
                                         << QStringLiteral(" LO [ACME 1.0]");
        QTest::newRow("multi-valued") << 0x0020 << 0x0032 << QStringLiteral("1.5\\-2\\30")
                                      << QStringLiteral(" DS [1.5\\-2\\30]");
    }
    void savesEdits()
    {
        QFETCH(int, group);
        QFETCH(int, element);
        QFETCH(QString, value);
        QFETCH(QString, dumped);
        const QString file = fixtures::writeSingle(path(QStringLiteral("edit")), oneSlice());
        const QFile::Permissions before = QFile::permissions(file);
        // Only the tag and the value are set. The VR stays empty, so the one expected in the dump,
        // such as LO for the private creator, has to be worked out by the save.
        dicom::DicomTagEntry entry;
        entry.group = quint16(group);
        entry.element = quint16(element);
        entry.value = value;
        QString error;
        QVERIFY2(dicom::DicomFile::saveTagValues(file, {entry}, &error), qPrintable(error));

        const QString tag = QStringLiteral("(%1,%2)").arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0'));
        // Only the start of the line is compared, since dcmdump adds the length and the element
        // name after the value. For the multi-valued row it must begin with "(0020,0032) DS
        // [1.5\-2\30]".
        QVERIFY2(dumpLine(dcmdump(file), tag).startsWith(tag + dumped), qPrintable(dumpLine(dcmdump(file), tag)));
        bool found = false;
        for (const dicom::DicomTagEntry& e : dicom::DicomFile::readAllTags(file)) {
            if (e.group == group && e.element == element) {
                QCOMPARE(e.value, value);
                found = true;
            }
        }
        QVERIFY(found);
        // Only the rewritten file remains, with the permissions it had.
        QCOMPARE(QDir(tmp.path()).entryList({QLatin1Char('*') + QFileInfo(file).fileName() + QLatin1Char('*')},
                                            QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(file).fileName()});
        QCOMPARE(QFile::permissions(file), before);
        // The edited file must still parse as an image summary, not just as a list of tags.
        QVERIFY(dicom::DicomFile::readSummary(file).has_value());
    }

    void compressedFileIsWrittenUncompressed()
    {
        const QString file = copyOf(QStringLiteral("SC_rgb_jpeg_dcmtk.dcm"));
        // Makes sure the sample really starts out JPEG-compressed; otherwise the checks after the
        // save would prove nothing.
        QVERIFY(dumpLine(dcmdump(file), QStringLiteral("(0002,0010)")).contains(QLatin1String("1.2.840.10008.1.2.4.50")));
        dicom::DicomTagEntry name{0x0010, 0x0010, QStringLiteral("PN"), QString(), QStringLiteral("NEW^NAME")};
        QString error;
        QVERIFY2(dicom::DicomFile::saveTagValues(file, {name}, &error), qPrintable(error));
        const QString dump = dcmdump(file);
        // Explicit VR little endian, an uncompressed syntax, must replace the JPEG one in the meta
        // header.
        QVERIFY(dumpLine(dump, QStringLiteral("(0002,0010)")).contains(QLatin1String("[1.2.840.10008.1.2.1]")));
        QVERIFY(dumpLine(dump, QStringLiteral("(0010,0010)")).contains(QLatin1String("[NEW^NAME]")));
        QVERIFY(!dumpLine(dump, QStringLiteral("(7fe0,0010)")).isEmpty());
        // dcmdump prints "PixelSequence" for encapsulated pixel data, so its absence shows that
        // the pixels themselves were decoded and not just relabelled.
        QVERIFY(!dumpLine(dump, QStringLiteral("(7fe0,0010)")).contains(QLatin1String("PixelSequence")));
    }

    void editThroughLinkKeepsLink()
    {
        const QString file = fixtures::writeSingle(path(QStringLiteral("target")), oneSlice());
        const QString link = path(QStringLiteral("link"));
        QVERIFY(QFile::link(file, link));
        dicom::DicomTagEntry name{0x0010, 0x0010, QString(), QString(), QStringLiteral("VIA^LINK")};
        QString error;
        QVERIFY2(dicom::DicomFile::saveTagValues(link, {name}, &error), qPrintable(error));
        // Replacing the path given with a new file would turn the link into a regular file. The
        // save therefore has to reach the target, which is why the dump below reads the target and
        // not the link.
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(dumpLine(dcmdump(file), QStringLiteral("(0010,0010)")).contains(QLatin1String("[VIA^LINK]")));
    }

    // A refused value stops before anything is written.
    void refusedValueLeavesFileAlone()
    {
        const QString file = fixtures::writeSingle(path(QStringLiteral("refused")), oneSlice());
        const QByteArray before = readAll(file);
        // The valid edit comes first on purpose: if edits were written one by one, the name would
        // already be changed when Rows, a numeric element, refuses "abc".
        dicom::DicomTagEntry ok{0x0010, 0x0010, QString(), QString(), QStringLiteral("CHANGED")};
        dicom::DicomTagEntry rows{0x0028, 0x0010, QString(), QString(), QStringLiteral("abc")};
        QString error;
        QVERIFY(!dicom::DicomFile::saveTagValues(file, {ok, rows}, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать тег (0028,0010): ")), qPrintable(error));
        // Some reason must follow the prefix, not just the tag.
        QVERIFY(error.size() > QStringLiteral("Не удалось записать тег (0028,0010): ").size());
        QCOMPARE(readAll(file), before);
    }

    // A save that fails halfway (disk full) leaves the original as it was and no stray file.
    void failedSaveKeepsOriginal()
    {
        // A folder of its own lets the last check list every file in it without meeting those of
        // other tests.
        const QString dir = tmp.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(dir));
        const QString file = fixtures::writeSingle(dir + QStringLiteral("/im.dcm"), oneSlice());
        const QByteArray before = readAll(file);
        // The file must be well above the 256-byte limit set below, so that writing it cannot
        // finish.
        QVERIFY(before.size() > 600);
        dicom::DicomTagEntry name{0x0010, 0x0010, QString(), QString(), QStringLiteral("CHANGED")};
        QString error;
        bool saved = true;
        {
            // The limit and the signal handler apply to the whole process. Nothing is asserted
            // inside this block, because a failed QVERIFY returns at once and would leave both in
            // place for the tests that follow; the result is kept in a variable and checked
            // afterwards.
            rlimit saved_limit{};
            getrlimit(RLIMIT_FSIZE, &saved_limit);
            // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit
            // fails with an error that the save can report.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a short write, as on a full disk
            rlimit small = saved_limit;
            // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
            // raise the soft one again.
            small.rlim_cur = 256;
            setrlimit(RLIMIT_FSIZE, &small);
            saved = dicom::DicomFile::saveTagValues(file, {name}, &error);
            setrlimit(RLIMIT_FSIZE, &saved_limit);
            std::signal(SIGXFSZ, oldHandler);
        }
        QVERIFY(!saved);
        QCOMPARE(error, QStringLiteral("Не удалось сохранить файл: %1").arg(file));
        QCOMPARE(readAll(file), before);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("im.dcm")});
    }

    // A file in a folder that cannot be written: the save is refused and said so, the file kept.
    void saveInReadOnlyFolderFails()
    {
        const QString dir = tmp.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(dir));
        const QString file = fixtures::writeSingle(dir + QStringLiteral("/im.dcm"), oneSlice());
        const QByteArray before = readAll(file);
        dicom::DicomTagEntry name{0x0010, 0x0010, QString(), QString(), QStringLiteral("CHANGED")};
        QString error;
        {
            ReadOnlyFolder locked(dir);
            // A privileged user such as root is not stopped by permission bits, and the save would
            // then succeed.
            if (locked.writable())
                QSKIP("this user can write into any folder on this file system");
            QVERIFY(!dicom::DicomFile::saveTagValues(file, {name}, &error));
        }
        QCOMPARE(error, QStringLiteral("Не удалось сохранить файл: %1").arg(file));
        QCOMPARE(readAll(file), before);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("im.dcm")});
    }

    void phantomType_data()
    {
        QTest::addColumn<QString>("meaning"); // empty: no sequence
        QTest::addColumn<int>("expected");    // 1 head, 0 body, -1 empty
        QTest::newRow("head") << QStringLiteral("IEC Head Dosimetry Phantom") << 1;
        QTest::newRow("body") << QStringLiteral("IEC Body Dosimetry Phantom") << 0;
        QTest::newRow("neither") << QStringLiteral("Water phantom 20 cm") << -1;
        QTest::newRow("absent") << QString() << -1;
    }
    void phantomType()
    {
        QFETCH(QString, meaning);
        QFETCH(int, expected);
        // Kept in a local because the lambda hands its raw pointer to putPhantom while the file is
        // being written. The "absent" row gives an empty array, so no sequence is added.
        const QByteArray bytes = meaning.toLatin1();
        const QString file = fixtures::writeSingle(path(QStringLiteral("phantom")), oneSlice([&](DcmDataset& ds, int) {
            if (!bytes.isEmpty())
                putPhantom(ds, bytes.constData());
        }));
        const std::optional<bool> head = dicom::DicomFile::readCtdiPhantomType(file);
        // Folds the three outcomes into one int: true is 1, false is 0, and no value is -1.
        QCOMPARE(head.has_value() ? int(*head) : -1, expected);
    }

    void ctdiVolAndProtocol_data()
    {
        QTest::addColumn<double>("ctdi"); // < 0: absent
        QTest::addColumn<double>("expected"); // 0: empty
        QTest::addColumn<QByteArray>("protocol"); // raw bytes
        QTest::addColumn<QString>("expectedProtocol");
        // Checks two things at once: the cp1251 bytes are decoded and the surrounding spaces are
        // dropped.
        QTest::newRow("set") << 12.75 << 12.75 << fixtures::toCp1251(QStringLiteral("  Головной мозг ")) << QStringLiteral("Головной мозг");
        QTest::newRow("zero") << 0.0 << 0.0 << QByteArray("HEAD ROUTINE") << QStringLiteral("HEAD ROUTINE");
        QTest::newRow("negative") << -3.0 << 0.0 << QByteArray() << QString();
        QTest::newRow("absent") << -1.0 << 0.0 << QByteArray() << QString();
    }
    void ctdiVolAndProtocol()
    {
        QFETCH(double, ctdi);
        QFETCH(double, expected);
        QFETCH(QByteArray, protocol);
        QFETCH(QString, expectedProtocol);
        const QString file = fixtures::writeSingle(path(QStringLiteral("ctdi")), oneSlice([&](DcmDataset& ds, int) {
            // Only exactly -1.0 leaves the element out. The "negative" row therefore does write
            // -3.0, and it is the reader that has to turn it down.
            if (ctdi != -1.0)
                ds.putAndInsertFloat64(DCM_CTDIvol, ctdi);
            if (!protocol.isEmpty())
                fixtures::putRawString(ds, 0x0018, 0x1030, protocol);
        }));
        const std::optional<double> value = dicom::DicomFile::readCtdiVol(file);
        QCOMPARE(value.value_or(0.0), expected);
        // The line above cannot tell a stored 0.0 from no value. This one can: the "zero" row must
        // give an empty optional.
        QCOMPARE(value.has_value(), expected > 0.0);
        QCOMPARE(dicom::DicomFile::readProtocolName(file), expectedProtocol);
    }

    void doseReport_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QByteArray>("total");
        QTest::addColumn<double>("expected"); // < 0: empty
        // The spaces around the number must not prevent it from being read.
        QTest::newRow("three levels") << 3 << QByteArray(" 512.4 ") << 512.4;
        QTest::newRow("top level") << 0 << QByteArray("88") << 88.0;
        // Together with the next row this brackets the accepted nesting: 150 levels must still be
        // read, 400 must not.
        QTest::newRow("deep") << 150 << QByteArray("1034.5") << 1034.5;
        QTest::newRow("crafted nesting") << 400 << QByteArray("77") << -1.0; // refused unparsed
        QTest::newRow("no total") << 3 << QByteArray() << -1.0;
        QTest::newRow("not a number") << 2 << QByteArray("n/a") << -1.0;
    }
    void doseReport()
    {
        QFETCH(int, depth);
        QFETCH(QByteArray, total);
        QFETCH(double, expected);
        const QString file = fixtures::writeDoseReport(path(QStringLiteral("sr")), depth, total);
        QVERIFY(!file.isEmpty());
        // Despite its name the function returns a number, the dose total, and an empty optional
        // stands for "no". A report without a usable total therefore counts as "no" too.
        const std::optional<double> dlp = dicom::DicomFile::isDoseReport(file);
        QCOMPARE(dlp.has_value(), expected >= 0.0);
        if (dlp)
            QCOMPARE(*dlp, expected);
    }

    // An ordinary image, a structured report of another kind and a missing file all have to give
    // the same empty result. The two other dose readers must also cope with a missing file,
    // without an error text to report it.
    void notADoseReport()
    {
        const QString ct = fixtures::writeSingle(path(QStringLiteral("ct")), oneSlice());
        QVERIFY(!dicom::DicomFile::isDoseReport(ct).has_value());
        QVERIFY(!dicom::DicomFile::isDoseReport(testsupport::pydicomTestFile(QStringLiteral("test-SR.dcm"))).has_value());
        QVERIFY(!dicom::DicomFile::isDoseReport(tmp.filePath(QStringLiteral("missing.dcm"))).has_value());
        QVERIFY(!dicom::DicomFile::readCtdiVol(tmp.filePath(QStringLiteral("missing.dcm"))).has_value());
        QCOMPARE(dicom::DicomFile::readProtocolName(tmp.filePath(QStringLiteral("missing.dcm"))), QString());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the code moc generates for it has to be included
// below, after the full definition.
QW_TEST_CLASS(DicomTagsTest)
#include "tst_tags.moc"
