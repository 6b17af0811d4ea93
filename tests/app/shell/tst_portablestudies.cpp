/*
 * Exercises each way a study leaves the program: a folder with the viewer, plain files, a ZIP, an
 * e-mail, a stick, a disc image and an external archive. The program folder and the six-file study
 * are written once and shared, while the data folder is reset before each test, so a test that
 * exports from the archive stores its study first. All tests write below one temporary folder and
 * therefore use different names in it. Dialogs are answered by handlers that must be registered
 * before the event loop shows the window they wait for. The results are then checked from outside,
 * by reading the files back or by running command-line tools on them.
 */
#include "support/TestMain.h"

#include "BrowserRig.h"
#include "PortableRig.h"

#include "shell/MainWindow.h"
#include "shell/DiscExport.h"
#include "shell/MailExport.h"
#include "shell/PortableExports.h"
#include "shell/emailurls.h"
#include "output/disc/BurnDiscDialog.h"
#include "shell/portable.h"
#include "shell/portablezip.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "support/DicomFixtures.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"
#include "support/WidgetRig.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace portablerig;

namespace {

// Gives the 16-bit pixel data of an uncompressed file as raw bytes. A file that does not load and
// one without such data both give an empty array, so a caller comparing two results must first
// check that one is not empty.
QByteArray pixelBytes(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return {};
    const Uint16* data = nullptr;
    unsigned long count = 0;
    if (file.getDataset()->findAndGetUint16Array(DCM_PixelData, data, &count).bad())
        return {};
    // The count is in 16-bit words, so 100 words become 200 bytes. The bytes are copied into the
    // array because the pointer belongs to the data set, which ends with this function.
    return QByteArray(reinterpret_cast<const char*>(data), int(count * 2));
}

} // namespace

// The URL handlers that the mail menu reaches; nothing is opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // In the order of opening; the e-mail test relies on this to tell the mail address from the
    // folder that follows it.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this by the name "handle" at run time, so it must remain a slot with
    // this name and a QUrl parameter.
    void handle(const QUrl& url) { urls << url; }
};

class TestPortableStudies : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString program; // a program folder with its manifest, the prepared viewers and the archive
    QString studyUid;
    QStringList studyFiles; // the expected order: series 1, series 2, the multi-frame file once
    QString proposedLabel;  // the disc label the burn dialog offered last

    static shell::BrowserWindows windows() { return {&browserrig::TestViewers::make, {}}; }

    void storeStudy(MainWindow& w)
    {
        // A failed QVERIFY leaves just this helper: the failure is recorded, but the calling test
        // goes on.
        QVERIFY(browserrig::store(w.archive(), studyFiles));
    }

    // One burn into an image file through the dialog: a label, or none to tick "Анонимизировать";
    // answers the burned-in warning with «Продолжить» or «Остановить» when asked (warning gets its
    // text). The final message "title|text", or empty when stopped.
    QString burnOnce(MainWindow& w, const QString& uid, const QString& image, const QString& label,
                     bool goOn = true, QString* warning = nullptr)
    {
        QString message;
        // The burn's staging copies lie here; the wait near the end of this function requires the
        // folder to be empty again.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/burn");
        // Makes an image file act as the disc drive. It has to be set before the dialog opens and
        // looks for recorders.
        qputenv("QW_DISC_IMAGE_DRIVE", image.toUtf8());
        // Registered before the burn is started, because that call brings up the dialog this
        // handler fills in.
        testsupport::whenModal([this, label](QWidget* w) {
            auto* dialog = qobject_cast<BurnDiscDialog*>(w);
            if (!dialog)
                return;
            // Taken before anything is typed, so it is the dialog's own proposal even when the
            // caller passes another label.
            proposedLabel = dialog->packageTitle();
            // The drive shows up some time after the dialog does, and the burn needs a selected
            // one. After 30 seconds without it the dialog is rejected, so the test fails instead
            // of hanging in a modal window.
            if (!QTest::qWaitFor([dialog] { return !dialog->selectedRecorderUniqueId().isEmpty(); }, 30000)) {
                dialog->reject();
                return;
            }
            // An empty label selects the anonymised burn. The label field is then left alone, and
            // the caller can check what the program itself puts on the disc.
            if (label.isEmpty()) {
                for (QCheckBox* b : dialog->findChildren<QCheckBox*>()) {
                    if (b->text().startsWith(QStringLiteral("Анонимизировать")))
                        b->setChecked(true);
                }
            } else {
                dialog->findChild<QLineEdit*>(QStringLiteral("discLabel"))->setText(label);
            }
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                if (b->text() == QStringLiteral("Записать"))
                    b->click();
            }
        });
        w.discExport()->burnStudyToDisc(uid);
        bool stopped = false;
        // A named std::function and not a plain lambda, because it has to pass itself on again
        // after the burned-in warning. A first box that is not the warning is already the final
        // message.
        std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
            if (box->objectName() == QLatin1String("burnedInWarning")) {
                if (warning)
                    *warning = box->text();
                // Set before the click: after a "No" no further box comes, and this flag is what
                // ends the wait below.
                stopped = !goOn;
                box->button(goOn ? QMessageBox::Yes : QMessageBox::No)->click();
                // A registration serves one box. After "Yes" the result box is still to come, so
                // the same handler is registered once more.
                if (goOn)
                    whenMessageBox(answer);
                return;
            }
            message = box->windowTitle() + QLatin1Char('|') + box->text();
            box->close();
        };
        whenMessageBox(answer);
        // The QTRY macros leave the enclosing function with a bare return, which a function
        // returning QString does not allow. Inside a lambda a timeout leaves just the lambda, and
        // the environment variable is still cleared below.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(stopped || !message.isEmpty(), 60000); }();
        // Holds for a good, a failed and a stopped burn alike. It is polled because the staging
        // folder may go a little after the message appears; a folder that does not exist counts as
        // empty too.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(QDir(cache).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty(), 10000); }();
        // Otherwise the next test in this process would still find the image file as its drive.
        qunsetenv("QW_DISC_IMAGE_DRIVE");
        return message;
    }

private slots:
    void initTestCase()
    {
        program = tmp.filePath(QStringLiteral("program"));
        writeFile(program + QStringLiteral("/quarnelwick"), "#!/bin/sh\n", true);
        writeFile(program + QStringLiteral("/lib/libdemo.so.1"), QByteArray(3000, 'l'));
        writeFile(program + QStringLiteral("/plugins/platforms/libq.so"), "p");
        // This and the next file are in the manifest and must still be left out of the copy;
        // stray.txt is there without being listed. Together they test both directions of the
        // filter.
        writeFile(program + QStringLiteral("/Quarnelwick.pdb"), "debug");
        writeFile(program + QStringLiteral("/index.sqlite3"), "archive");
        writeFile(program + QStringLiteral("/stray.txt"), "not listed");
        // The Windows viewer is kept in its own subfolder. The ZIP and the folder export leave it
        // out, while the disc gets its files at the root, Qt6Core.dll included, although no
        // manifest line names that one.
        writeFile(program + QStringLiteral("/windows_portable/Quarnelwick.exe"), "MZ");
        writeFile(program + QStringLiteral("/windows_portable/Qt6Core.dll"), "dll");
        // Nine lines, of which four survive: the program, the library, the plugin and the manifest
        // itself. The debug file, the path that climbs out, the absolute path, the archive
        // database and the Windows program are dropped.
        writeFile(program + QStringLiteral("/quarnelwick.manifest"),
                  "quarnelwick\nlib/libdemo.so.1\nplugins/platforms/libq.so\nQuarnelwick.pdb\n../outside\n"
                  "/etc/passwd\nindex.sqlite3\nwindows_portable/Quarnelwick.exe\nquarnelwick.manifest\n");

        // The double space in the name and the slash in the ID are deliberate: names made from
        // them must come out as Иванов_Иван_12_34, with one underscore for the two spaces and one
        // for the slash.
        fixtures::SeriesPlan plan = browserrig::plan(QStringLiteral("Иванов  Иван"), QStringLiteral("12/34"),
                                                     QStringLiteral("20240131"), QStringLiteral("CT"), 3);
        // Values run from -700 to 1299, so negative ones are covered. Slice s is shifted by 101 *
        // s modulo 2000: the first pixel is -700 in slice 0 and -599 in slice 1, so swapped slices
        // of a series show up in a pixel comparison.
        plan.pixel = [](int x, int y, int s) { return (x * 37 + y * 11 + s * 101) % 2000 - 700; };
        const fixtures::WrittenSeries first = fixtures::writeSeries(tmp.filePath(QStringLiteral("src/s1")), plan);
        // The second series and the multi-frame file take over this UID, which makes all three one
        // study.
        plan.studyUid = first.studyUid;
        plan.seriesNumber = 2;
        plan.slices = 2;
        const fixtures::WrittenSeries second = fixtures::writeSeries(tmp.filePath(QStringLiteral("src/s2")), plan);
        plan.seriesNumber = 3;
        plan.slices = 4;
        const QString multi = fixtures::writeMultiFrame(tmp.filePath(QStringLiteral("src/mf.dcm")), plan, true);
        studyUid = first.studyUid;
        // 3 single images, 2 single images and 1 file with 4 frames make 6 files. The order
        // matters: file i + 1 on a medium is compared with studyFiles[i].
        studyFiles = first.files + second.files + QStringList{multi};
        QCOMPARE(studyFiles.size(), 6);
    }

    void init()
    {
        browserrig::resetDataFolder();
    }

    // Reports, presentation states and key objects travel with the study; having no pixels to
    // compress, the compressed portable copy keeps them as they were, not labelled with a
    // compressed syntax its peers would then be asked to accept.
    void objectsWithoutPixelsKeepTheirSyntax()
    {
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        const QString report = fixtures::writeDoseReport(tmp.filePath(QStringLiteral("src/sr.dcm")), 2, "321.5");
        const QStringList objects = QStringList{report}
                                    + fixtures::writeReadingObjects(tmp.filePath(QStringLiteral("src/objects")), report);
        QCOMPARE(objects.size(), 4);
        QVERIFY(browserrig::store(w.archive(), objects));
        const std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(report);
        QVERIFY(summary);
        // Compared by content and not by name, because the copies are renamed to IM000001 and so
        // on. Equal sets mean that each object arrived byte for byte and nothing else was added.
        QSet<QByteArray> sources;
        for (const QString& path : objects)
            sources << readAll(path);
        QString error;
        // The disc and stick layout (compressed), and the files alone.
        const QString portable = tmp.filePath(QStringLiteral("report"));
        // The last two arguments are anonymise and compress: here the copies keep the patient and
        // compression is asked for, which is the case that could relabel these objects.
        QVERIFY2(w.portableExports()->buildPortableExport(summary->studyInstanceUid, portable, &error, false, true),
                 qPrintable(error));
        const QString filesOnly = tmp.filePath(QStringLiteral("report-files"));
        QVERIFY(QDir().mkpath(filesOnly)); // a folder the user chose
        QVERIFY2(w.portableExports()->exportStudyFilesOnly(summary->studyInstanceUid, filesOnly, &error),
                 qPrintable(error));
        for (const QString& folder : {portable + QStringLiteral("/DICOM"), filesOnly + QStringLiteral("/DICOM")}) {
            QSet<QByteArray> copies;
            QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                copies << readAll(it.next());
            QVERIFY2(copies == sources, qPrintable(folder));
        }
        // The ZIP and the disc take the same list of the study's files.
        QStringList listed = w.portableExports()->studyFileList(summary->studyInstanceUid);
        listed.sort();
        QStringList expected = objects;
        expected.sort();
        // The list holds the very paths that were stored: the archive refers to the files where
        // they lie, and exports read them from there.
        QCOMPARE(listed, expected);
    }

    // A segmentation's one-bit frames and a structure set go onto a compressed medium as they
    // are: a lossless image codec has no one-bit form to put them in.
    void segmentationsTravelUnchanged()
    {
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        const fixtures::WrittenSeries images = fixtures::writeSeries(tmp.filePath(QStringLiteral("segsrc/ct")), {});
        const QStringList objects = fixtures::writeSegmentationObjects(tmp.filePath(QStringLiteral("segsrc/o")), images.files[0]);
        QCOMPARE(objects.size(), 2);
        QVERIFY(browserrig::store(w.archive(), images.files + objects));
        QString error;
        const QString portable = tmp.filePath(QStringLiteral("segmentations"));
        QVERIFY2(w.portableExports()->buildPortableExport(images.studyUid, portable, &error, false, true), qPrintable(error));
        QSet<QByteArray> copies;
        QDirIterator it(portable + QStringLiteral("/DICOM"), QDir::Files);
        while (it.hasNext())
            copies << readAll(it.next());
        // The set counts distinct contents, so two equal copies would make it too small. The
        // images are compressed and differ from their sources, hence they are checked by number
        // and just the two objects by their bytes.
        QCOMPARE(copies.size(), fixtures::SeriesPlan{}.slices + 2);
        for (const QString& path : objects)
            QVERIFY2(copies.contains(readAll(path)), qPrintable(path));
    }

    // Series order, each file once, the program copy of the manifest only; anonymised and
    // compressed copies carry "ANONYMOUS", JPEG-LS and the source's pixels.
    void layout()
    {
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        storeStudy(w);
        // Counts the archive's rows over all series: 3 + 2 + 4 = 9. The export must turn them back
        // into 6 files, so the rows of one multi-frame file may not each produce a copy.
        int rows = 0;
        for (const db::SeriesRow& series : w.archive()->seriesForStudy(studyUid))
            rows += int(w.archive()->instancesForSeries(series.seriesInstanceUid).size());
        QCOMPARE(rows, 9); // the four frames of the multi-frame file are four rows

        const QString plain = tmp.filePath(QStringLiteral("plain"));
        QString error;
        QVERIFY2(w.portableExports()->buildPortableExport(studyUid, plain, &error, false, false), qPrintable(error));
        QStringList expected = {QStringLiteral("lib/libdemo.so.1"), QStringLiteral("plugins/platforms/libq.so"),
                                QStringLiteral("portable.marker"), QStringLiteral("quarnelwick"),
                                QStringLiteral("quarnelwick.manifest"), QStringLiteral("DICOMDIR")};
        // Six files are far below the limit of a folder, so they all lie directly in DICOM, from
        // IM000001 to IM000006.
        for (int i = 1; i <= 6; ++i)
            expected << portable::mediumFileId(i);
        expected.sort();
        QCOMPARE(tree(plain), expected);
        // Checks order and content together: the copy numbered i + 1 must have the bytes of source
        // i, since this export neither anonymises nor compresses.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(readAll(plain + QLatin1Char('/') + portable::mediumFileId(i + 1)), readAll(studyFiles[i]));
        QVERIFY(QFileInfo(plain + QStringLiteral("/quarnelwick")).isExecutable());
        // The marker works by being there; it has no content.
        QCOMPARE(QFileInfo(plain + QStringLiteral("/portable.marker")).size(), 0);
        // Again into the same folder: replaced, and an extra file of an earlier export stays.
        writeFile(plain + QStringLiteral("/DICOM/IM000009"), "old");
        QVERIFY(w.portableExports()->buildPortableExport(studyUid, plain, &error, false, false));
        QVERIFY(QFile::exists(plain + QStringLiteral("/DICOM/IM000009")));

        const QString anonymous = tmp.filePath(QStringLiteral("anonymous"));
        QVERIFY2(w.portableExports()->buildPortableExport(studyUid, anonymous, &error, true, true), qPrintable(error));
        QSet<QString> studies; // one export: its copies stay one study under a new UID
        for (int i = 0; i < 6; ++i) {
            const QString copy = anonymous + QLatin1Char('/') + portable::mediumFileId(i + 1);
            const QString dump = testsupport::runTool(QStringLiteral("dcmdump"), {copy});
            // A dcmdump line reads like "(0020,000d) UI [1.2.3]  # ...": the first section drops
            // everything up to the bracket, the second everything from the closing one. Elements
            // inside sequences are indented, so the match at the start of the line takes the
            // top-level UID alone.
            for (const QString& line : dump.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("(0020,000d)")))
                    studies << line.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
            QVERIFY(dump.contains(QStringLiteral("(0010,0010) PN [ANONYMOUS]")));
            // dcmdump writes a UID it knows as "=" and its name, without brackets.
            QVERIFY(dump.contains(QStringLiteral("(0002,0010) UI =JPEGLSLossless")));
            QVERIFY(!dump.contains(QStringLiteral("Иванов")));
            const QString decoded = tmp.filePath(QStringLiteral("decoded.dcm"));
            // The same output name serves all six rounds. A file left from the round before could
            // otherwise pass for the result of a decoder that wrote nothing.
            QFile::remove(decoded);
            bool ok = false;
            testsupport::runTool(QStringLiteral("dcmdjpls"), {copy, decoded}, &ok);
            QVERIFY(ok);
            // pixelBytes gives an empty array on failure, and two failures would compare as equal
            // in the next line.
            QVERIFY(!pixelBytes(decoded).isEmpty());
            QCOMPARE(pixelBytes(decoded), pixelBytes(studyFiles[i]));
        }
        QCOMPARE(studies.size(), 1);
        // "2.25." is the standard root for UIDs made from a UUID, so this shows a newly generated
        // UID and not an edited form of the old one.
        QVERIFY(!studies.contains(studyUid) && studies.values().first().startsWith(QLatin1String("2.25.")));
    }

    // A missing source, a target the system refuses and a full disk stop with the messages, and
    // nothing is written outside the chosen folder.
    void badInput()
    {
        const QString source = tmp.filePath(QStringLiteral("bad/source.dcm"));
        QDir().mkpath(tmp.filePath(QStringLiteral("bad")));
        QVERIFY(QFile::copy(studyFiles[0], source));
        // The plan is made while the source still exists and the file is removed afterwards, as
        // when a file disappears between planning and copying.
        const portable::ExportPlan plan{{source}, program, portable::programFiles(program, QString())};
        QFile::remove(source);
        const QString target = tmp.filePath(QStringLiteral("bad/target"));
        QString error;
        QVERIFY(!portable::writeLayout(plan, target, false, false, {}, &error));
        QCOMPARE(error, QStringLiteral("Не удалось скопировать %1").arg(source));
        // Compression opens the source by another route than the plain copy and reports with its
        // own message, so the missing file is tried both ways.
        QVERIFY(!portable::writeLayout(plan, target, false, true, {}, &error));
        QVERIFY(error.startsWith(QStringLiteral("Не удалось сжать %1: ").arg(source)));
        // No folder can be created in /proc, not even by root, so the refusal does not depend on
        // the account that runs the tests.
        QVERIFY(!portable::writeLayout(plan, QStringLiteral("/proc/stick"), false, false, {}, &error));
        QVERIFY(error.startsWith(QStringLiteral("Ошибка копирования: ")));
        // A plan without study files is refused even though the target itself could be written.
        QVERIFY(!portable::writeLayout({{}, program, {}}, target, false, false, {}, &error));
        QCOMPARE(error, QStringLiteral("В исследовании не найдено ни одного файла для копирования"));
        QCOMPARE(tree(tmp.filePath(QStringLiteral("bad"))).filter(QStringLiteral("..")).size(), 0);

        // A real short write: the file-size limit makes the kernel take only part of the file.
        const QString big = tmp.filePath(QStringLiteral("bad/big.bin"));
        writeFile(big, QByteArray(300000, 'b'));
        {
            // The limit of 100000 bytes lies below the file's 300000, so the copy breaks off part
            // way. The inner block ends the life of the limit object before the checks and tests
            // that follow.
            testsupport::FileSizeLimit limit;
            QVERIFY(limit.impose(100000));
            QString reason;
            QVERIFY(!portable::copyFile(big, tmp.filePath(QStringLiteral("bad/copy.bin")), &reason));
            QVERIFY(!reason.isEmpty());
        }
        // The part that was written must be gone: a cut-off file under the right name would look
        // like a complete copy.
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("bad/copy.bin"))));
    }

    void discTexts()
    {
        const QByteArray readme = portable::readmeText(false, false);
        QVERIFY(!readme.startsWith("\xEF\xBB\xBF"));
        const QList<QByteArray> lines = readme.split('\n');
        // Six line ends split the text into seven pieces, the last one empty.
        QCOMPARE(lines.size(), 7); // six lines, each ended by CR LF
        // The split is at LF, so the CR stays at the end of each line and has to be part of the
        // expected value.
        QCOMPARE(lines[1], QByteArray(32, '=') + '\r');
        // The disc carries this Linux program: the README says how to start it.
        QVERIFY(lines[3].startsWith("Linux (x86-64, проверено на Debian 12): запустите файл quarnelwick"));
        QVERIFY(lines[5].startsWith("macOS: отдельный"));
        // Each CR LF contains one LF, so equal counts mean that no line ends in a bare LF.
        QCOMPARE(readme.count("\r\n"), readme.count('\n'));
        // With the Windows viewer its two lines before; with the Mac one its two lines.
        const QByteArray both = portable::readmeText(true, true);
        // The arguments are the Mac and the Windows viewer. From the 6 lines of the plain text,
        // Windows adds two and gives 8; the Mac viewer then replaces its single line by two, which
        // gives 9.
        QCOMPARE(portable::readmeText(false, true).count("\r\n"), 8);
        QCOMPARE(both.count("\r\n"), 9);
        QVERIFY(both.indexOf("Windows: ") < both.indexOf("Linux ") && both.indexOf("Linux ") < both.indexOf("macOS: "));
        QCOMPARE(portable::autorunText(QStringLiteral("Метка")),
                 QStringLiteral("[autorun]\r\nopen=Quarnelwick.exe\r\nicon=Quarnelwick.exe,0\r\nlabel=Метка\r\n").toUtf8());
    }

    // Which folder's files make the program copy: the program's own when it runs from a bundle;
    // in a build tree the build's bundle when it was made from the very executable that runs, else
    // the bare executable (the build tree itself).
    void programCopyFolderIsTheBuildsBundle()
    {
        struct Case {
            const char* name;
            bool manifestBesideProgram;
            bool bundle;
            bool sameExecutable;
            bool bundleExpected;
        };
        // The first case has a matching bundle as well, yet expects the program's own folder: a
        // manifest beside the executable takes precedence over the build's bundle.
        const Case cases[] = {
            {"runs from its bundle", true, true, true, false},
            {"build tree with the build's bundle", false, true, true, true},
            {"build tree, bundle of an older build", false, true, false, false},
            {"build tree without a bundle", false, false, false, false},
        };
        for (const Case& c : cases) {
            // A new build tree for each case, so a manifest or bundle of one case cannot decide
            // the next. The name hides the member used elsewhere in this class.
            QTemporaryDir tmp;
            const QString build = tmp.path();
            const QString app = build + QStringLiteral("/app");
            const QString bundle = build + QStringLiteral("/portable-bundle");
            QDir().mkpath(app);
            writeFile(app + QStringLiteral("/quarnelwick"), "ELF program");
            if (c.manifestBesideProgram)
                writeFile(app + QStringLiteral("/quarnelwick.manifest"), "quarnelwick\n");
            if (c.bundle) {
                QDir().mkpath(bundle + QStringLiteral("/lib"));
                // The bundled program is stripped and so differs in content and size from the one
                // that runs. Comparing the two files would reject every bundle, which is why the
                // manifest records the origin.
                writeFile(bundle + QStringLiteral("/quarnelwick"), "ELF program, stripped");
                writeFile(bundle + QStringLiteral("/lib/libQt6Core.so.6"), "library");
                // The bundle script names the executable it was made from by size and time.
                const QFileInfo made(app + QStringLiteral("/quarnelwick"));
                // For an older build just the time is moved back by 60 seconds while the size
                // still agrees, so the time on its own has to rule the bundle out.
                const qint64 seconds = made.lastModified().toSecsSinceEpoch() - (c.sameExecutable ? 0 : 60);
                // The first line comes out as "# program 11 <seconds>", 11 being the length of
                // "ELF program". It describes the executable in the app folder, not the stripped
                // copy beside this manifest.
                writeFile(bundle + QStringLiteral("/quarnelwick.manifest"),
                          QStringLiteral("# program %1 %2\nquarnelwick\nlib/libQt6Core.so.6\n")
                              .arg(made.size())
                              .arg(seconds)
                              .toUtf8());
            }
            const QString folder = portable::programCopyFolder(app, app + QStringLiteral("/quarnelwick"));
            QCOMPARE_EQ(QDir::cleanPath(folder), c.bundleExpected ? bundle : app);
            const QStringList files = portable::programFiles(folder, app + QStringLiteral("/quarnelwick"));
            // Checks the folder's consequence: the library is in the list just when the bundle was
            // chosen; the other cases have no such line in a manifest or no manifest at all.
            QVERIFY2(files.contains(QStringLiteral("lib/libQt6Core.so.6")) == c.bundleExpected, c.name);
        }
    }

    // Exactly the manifest's files, the execute bit kept, progress rising to 100; bad inputs.
    void zip()
    {
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        const QString zipPath = tmp.filePath(QStringLiteral("zip/Пациент.zip"));
        QDir().mkpath(QFileInfo(zipPath).absolutePath());
        QList<int> values;
        QString error;
        // Eight paths go in: one that does not exist, the six files, and the last of them again.
        // The missing one is to be skipped without failing the export, and the repeated one packed
        // once.
        const QStringList files = QStringList{tmp.filePath(QStringLiteral("missing.dcm"))} + studyFiles
                                  + QStringList{studyFiles.last()};
        QVERIFY2(w.portableExports()->createPortableStudyZip(files, zipPath, &error,
                                          [&values](int value, int maximum) {
                                              // A failed comparison here leaves just the callback;
                                              // it still marks the test as failed.
                                              QCOMPARE(maximum, 100);
                                              values << value;
                                          }),
                 qPrintable(error));
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.last(), 100);
        // Repeated values are allowed, steps back are not.
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        const QStringList listing =
            testsupport::runTool(QStringLiteral("zipinfo"), {zipPath}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList names;
        QString programLine;
        for (const QString& line : listing) {
            const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // An entry line of zipinfo has nine fields, from the permissions to the name, and
            // starts with "-" for a regular file. This drops the heading, the totals and folder
            // entries. The last field is the whole name because no name here contains a space.
            if (fields.size() < 9 || !(line.startsWith(QLatin1Char('-'))))
                continue;
            names << fields.last();
            if (fields.last() == QLatin1String("quarnelwick"))
                programLine = fields.first();
        }
        names.sort();
        QStringList expected = {QStringLiteral("lib/libdemo.so.1"), QStringLiteral("plugins/platforms/libq.so"),
                                QStringLiteral("portable.marker"), QStringLiteral("quarnelwick"),
                                QStringLiteral("quarnelwick.manifest"), QStringLiteral("DICOMDIR")};
        for (int i = 1; i <= 6; ++i)
            expected << portable::mediumFileId(i);
        expected.sort();
        QCOMPARE(names, expected);
        // Without the execute bits in the archive the unpacked viewer could not be started on
        // Linux.
        QCOMPARE(programLine, QStringLiteral("-rwxr-xr-x"));
        const QString out = tmp.filePath(QStringLiteral("zip/out"));
        bool ok = false;
        testsupport::runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, QStringLiteral("-d"), out}, &ok);
        QVERIFY(ok);
        // The last source is number 6 although seven other paths stood before or beside it:
        // neither the skipped file nor the repeated one used up a number.
        QCOMPARE(readAll(out + QStringLiteral("/DICOM/IM000006")), readAll(studyFiles.last()));
        QVERIFY(QFileInfo(out + QStringLiteral("/quarnelwick")).isExecutable());

        // With nothing to pack the call fails with its message and must not leave an empty archive
        // behind.
        QVERIFY(!w.portableExports()->createPortableStudyZip({}, tmp.filePath(QStringLiteral("zip/none.zip")), &error, {}));
        QCOMPARE(error, QStringLiteral("Не удалось добавить в архив ни одного файла"));
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("zip/none.zip"))));
        QVERIFY(!w.portableExports()->createPortableStudyZip(studyFiles, QStringLiteral("/proc/none.zip"), &error, {}));
        QVERIFY(error.startsWith(QStringLiteral("Не удалось")));
    }

    // A ZIP never replaces a file: the first free numbered name is taken, up to the bound; past it
    // a clear error, and every file that was there is unchanged.
    void zipNeverReplaces_data()
    {
        QTest::addColumn<int>("taken"); // "<name>.zip" and "<name> (2..taken).zip" exist
        QTest::addColumn<QString>("saved"); // empty: refused
        QTest::newRow("free") << 0 << QStringLiteral("Пациент.zip");
        QTest::newRow("first taken") << 1 << QStringLiteral("Пациент (2).zip");
        QTest::newRow("two taken") << 2 << QStringLiteral("Пациент (3).zip");
        // With kMaxSameNameArchives - 1 names taken, the one free name carries the number
        // kMaxSameNameArchives itself: the bound is still usable.
        QTest::newRow("all but the last") << portablezip::kMaxSameNameArchives - 1
                                          << QStringLiteral("Пациент (%1).zip").arg(portablezip::kMaxSameNameArchives);
        QTest::newRow("all taken") << portablezip::kMaxSameNameArchives << QString();
    }
    void zipNeverReplaces()
    {
        QFETCH(int, taken);
        QFETCH(QString, saved);
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath(QStringLiteral("Пациент.zip"));
        // Number 1 is the plain name, the others carry " (n)". Each file holds its own number, so
        // the later check notices a replaced file as well as two exchanged ones.
        for (int n = 1; n <= taken; ++n)
            writeFile(portablezip::numberedZipPath(zipPath, n), QByteArray::number(n));
        QString error;
        QString savedPath;
        const bool ok = w.portableExports()->createPortableStudyZip(studyFiles, zipPath, &error, {}, &savedPath);
        QCOMPARE(ok, !saved.isEmpty());
        for (int n = 1; n <= taken; ++n)
            QCOMPARE(readAll(portablezip::numberedZipPath(zipPath, n)), QByteArray::number(n));
        // Hidden files are included so that a temporary archive under a dot name would be counted
        // too.
        const QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        if (ok) {
            QCOMPARE(savedPath, dir.filePath(saved));
            // With -Z1 unzip prints bare names, one to a line. The slash in the filter keeps
            // DICOMDIR out, which leaves the six images.
            QCOMPARE(testsupport::runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), savedPath})
                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                         .filter(QStringLiteral("DICOM/"))
                         .size(),
                     6);
            QCOMPARE(entries.size(), taken + 1);
        } else {
            QCOMPARE(error, QStringLiteral("Не удалось сохранить файл архива: в папке %1 уже есть %2 архивов с именем "
                                           "«Пациент.zip». Выберите другую папку.")
                                .arg(dir.path())
                                .arg(portablezip::kMaxSameNameArchives));
            QCOMPARE(entries.size(), taken); // no half-written archive left behind
        }
    }

    // The five addresses in order, UTF-8 and %0A, none with the patient; Escape still shows the
    // folder. The whole send once: folder chooser, packing, menu.
    void email()
    {
        UrlCatcher catcher;
        // The catcher takes over all three schemes: web mail, the mail program, and the folder
        // that is shown afterwards. No browser or file manager starts during the test.
        for (const char* scheme : {"https", "mailto", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "handle");
        // A sample folder with Cyrillic letters, used to check the encoding; the sends further
        // down have another folder and therefore another body.
        const QString body = emailurls::body(QStringLiteral("/media/флешка"));
        const QList<emailurls::Target> targets = emailurls::targets(emailurls::subject(), body);
        QStringList texts;
        QStringList urls;
        for (const emailurls::Target& t : targets) {
            texts << t.menuText;
            urls << QString::fromLatin1(t.url.toEncoded());
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("Почтовая программа по умолчанию (Outlook и т.п.)"),
                                     QStringLiteral("Gmail (в браузере)"), QStringLiteral("Яндекс.Почта (в браузере)"),
                                     QStringLiteral("Mail.ru (в браузере)"), QStringLiteral("Outlook.com (в браузере)")}));
        const QString su = QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("DICOM-исследование")));
        const QString bo = QString::fromLatin1(QUrl::toPercentEncoding(body));
        // Two line feeds in a row are the blank line of the text, and %D1%84%D0%BB is "фл", the
        // start of the folder's name, in UTF-8.
        QVERIFY(bo.contains(QStringLiteral("%0A%0A")) && bo.contains(QStringLiteral("%D1%84%D0%BB")));
        QCOMPARE(urls, (QStringList{QStringLiteral("mailto:?subject=%1&body=%2").arg(su, bo),
                                    QStringLiteral("https://mail.google.com/mail/?view=cm&fs=1&su=%1&body=%2").arg(su, bo),
                                    QStringLiteral("https://mail.yandex.ru/compose?subject=%1&body=%2").arg(su, bo),
                                    QStringLiteral("https://e.mail.ru/compose/?subject=%1&body=%2").arg(su, bo),
                                    QStringLiteral("https://outlook.live.com/mail/0/deeplink/compose?subject=%1&body=%2")
                                        .arg(su, bo)}));

        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        w.show();
        storeStudy(w);
        const QString folder = tmp.filePath(QStringLiteral("mail"));
        QDir().mkpath(folder);
        // Each round shows the menu again and triggers one of its five entries. Every entry opens
        // two addresses, first the mail page and then the folder.
        for (int i = 0; i < 5; ++i) {
            // Popped up, not waited for: the packing's completion opens it. A menu that waits
            // would hold the test here: it is closed instead.
            QObject guard;
            // The guard ends with the round and takes the timer with it, so a late timeout cannot
            // close the menu of a later round.
            QTimer::singleShot(10000, &guard, [] {
                if (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
            });
            w.mailExport()->showEmailSendMenu(folder + QStringLiteral("/Иванов.zip"), QStringLiteral("Иванов"));
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            menu->actions().at(i)->trigger();
            menu->close();
            // Entry i adds its pair to those of earlier rounds, so the total is 2, 4, 6, 8 and 10.
            // Waiting for it keeps the pairs in order for the index arithmetic below.
            QTRY_COMPARE(catcher.urls.size(), 2 * (i + 1));
        }
        for (int i = 0; i < 5; ++i) {
            // The expected addresses were built with the sample folder, so its encoded body is
            // exchanged for that of the real folder before comparing.
            QCOMPARE(QString::fromLatin1(catcher.urls[2 * i].toEncoded()), urls[i].replace(
                         bo, QString::fromLatin1(QUrl::toPercentEncoding(emailurls::body(folder)))));
            // toString shows Cyrillic letters decoded, so the name would be found here even if the
            // address carried it in percent form.
            QVERIFY(!catcher.urls[2 * i].toString().contains(QStringLiteral("Иванов")));
            QCOMPARE(catcher.urls[2 * i + 1], QUrl::fromLocalFile(folder));
        }

        // The patient's earlier archive is in the folder already: it stays, the new one is numbered.
        writeFile(folder + QStringLiteral("/Иванов_Иван_12_34.zip"), "earlier study");
        catcher.urls.clear();
        // Both answers are prepared before the send starts: the folder for the chooser, then
        // Escape for the menu that opens when packing has finished.
        chooseFolder(folder);
        testsupport::whenPopup([](QWidget* popup) { QTest::keyClick(popup, Qt::Key_Escape); }, 30000);
        w.mailExport()->sendStudyByEmail(studyUid);
        // Exactly one address: Escape chooses no mail service, and just the folder is shown.
        QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 30000);
        QCOMPARE(catcher.urls.first(), QUrl::fromLocalFile(folder));
        QCOMPARE(readAll(folder + QStringLiteral("/Иванов_Иван_12_34.zip")), QByteArray("earlier study"));
        // The name without a number is taken by the file written above, so the new archive gets
        // the first free number, 2.
        QVERIFY(QFileInfo(folder + QStringLiteral("/Иванов_Иван_12_34 (2).zip")).size() > 0);
        // The handlers point to the catcher, a local object, so they are removed before it ends.
        for (const char* scheme : {"https", "mailto", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    // The stick: the patient-named folder, the options dialog, the result box; into a folder that
    // is not empty only after a yes.
    void stickExport()
    {
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        w.show();
        storeStudy(w);
        const QString stick = tmp.filePath(QStringLiteral("stick"));
        QDir().mkpath(stick);
        const QString target = stick + QStringLiteral("/Иванов_Иван_12_34");
        QStringList titles;
        // The chooser and the options dialog are both prepared here because they come up one after
        // the other during the export call.
        chooseFolder(stick);
        whenModalTitled(QStringLiteral("Экспорт на флеш-накопитель"), [&titles](QWidget* options) {
            titles << options->windowTitle();
            qobject_cast<QDialog*>(options)->accept(); // compression stays ticked
        });
        w.portableExports()->exportPortableViewer(studyUid);
        QString result;
        // Registered only after the export call has returned: the copying goes on from the event
        // loop, and the result box appears while the wait below runs that loop.
        whenMessageBox([&result](QMessageBox* box) {
            result = box->windowTitle() + QLatin1Char('|') + box->text();
            box->close();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), 30000);
        QCOMPARE(titles, QStringList{QStringLiteral("Экспорт на флеш-накопитель")});
        QCOMPARE(result, QStringLiteral("Готово|Портативная версия для просмотра записана в:\n%1\n\nМожно скопировать всю "
                                        "эту папку на флеш-накопитель — просмотрщик запускается файлом quarnelwick "
                                        "внутри неё (в терминале: ./quarnelwick); нужные библиотеки лежат рядом, "
                                        "устанавливать ничего не нужно.").arg(target));
        QCOMPARE(tree(target).filter(QStringLiteral("DICOM/")).size(), 6);
        // The options dialog was accepted untouched, so this shows that compression is what the
        // user gets without choosing.
        QVERIFY(testsupport::runTool(QStringLiteral("dcmdump"), {target + QStringLiteral("/DICOM/IM000001")})
                    .contains(QStringLiteral("JPEGLSLossless")));

        // No to the overwrite question: nothing is asked further, nothing changes.
        writeFile(target + QStringLiteral("/DICOM/IM000001"), "mine");
        QString question;
        chooseFolder(stick);
        // The target still holds the export from above, so the overwrite question comes first. No
        // answer for the options dialog is prepared, since none may follow a "No".
        whenModalTitled(QStringLiteral("Папка не пуста"), [&question](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            question = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::No)->click();
        });
        w.portableExports()->exportPortableViewer(studyUid);
        QCOMPARE(question, QStringLiteral("Папка не пуста|Папка \"%1\" уже существует и не пуста. Записать поверх?").arg(target));
        QCOMPARE(readAll(target + QStringLiteral("/DICOM/IM000001")), QByteArray("mine"));
    }

    // The whole burn into image files: a failed write removes the private staging folder; a good
    // one puts the study, the Windows viewer, the texts and the label on the disc.
    void burn()
    {
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        w.show();
        storeStudy(w);
        QString message;
        auto runBurn = [&](const QString& image, const QString& label) {
            message = burnOnce(w, studyUid, image, label);
            // Checked for every burn, the anonymised one too: the proposal is made from the
            // patient's data before the box is ticked.
            QCOMPARE(proposedLabel, QStringLiteral("Иванов_Иван_12_34"));
        };
        {
            // The image outgrows the file-size limit: the write fails as on a disc that is too small.
            testsupport::FileSizeLimit limit;
            // 64 KB is less than the image needs. The same figure is used further down as the
            // least size of a complete image.
            QVERIFY(limit.impose(64 * 1024));
            runBurn(tmp.filePath(QStringLiteral("small.iso")), QStringLiteral("Label"));
        }
        QVERIFY2(message.startsWith(QStringLiteral("Запись на диск|Ошибка записи на диск (xorriso): ")), qPrintable(message));

        const QString image = tmp.filePath(QStringLiteral("disc.iso"));
        // The blanks around the label are to be trimmed: autorun.inf is expected without them.
        runBurn(image, QStringLiteral("  Иванов_Иван_12_34_КТ_ОГК  "));
        QCOMPARE(message, QStringLiteral("Запись на диск|Диск успешно записан."));
        const QString out = tmp.filePath(QStringLiteral("disc"));
        bool ok = false;
        // Rock Ridge is off and Joliet on, so the tree comes out with the names a Joliet reader
        // sees, the Cyrillic README among them.
        testsupport::runTool(QStringLiteral("xorriso"),
                             {QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-rockridge"),
                              QStringLiteral("off"), QStringLiteral("-joliet"), QStringLiteral("on"), QStringLiteral("-indev"),
                              image, QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-extract"),
                              QStringLiteral("/"), out},
                             &ok);
        QVERIFY(ok);
        // The Windows files stand at the root, without their windows_portable folder, beside the
        // Linux copy. The README and autorun.inf are on the disc but not in the folder or ZIP
        // exports.
        QStringList expected = {QStringLiteral("Qt6Core.dll"), QStringLiteral("Quarnelwick.exe"),
                                QStringLiteral("autorun.inf"), QStringLiteral("lib/libdemo.so.1"),
                                QStringLiteral("plugins/platforms/libq.so"), QStringLiteral("portable.marker"),
                                QStringLiteral("quarnelwick"), QStringLiteral("quarnelwick.manifest"),
                                QStringLiteral("ПРОЧТИ.txt"), QStringLiteral("DICOMDIR")};
        for (int i = 1; i <= 6; ++i)
            expected << portable::mediumFileId(i);
        expected.sort();
        QCOMPARE(tree(out), expected);
        QCOMPARE(readAll(out + QStringLiteral("/ПРОЧТИ.txt")), portable::readmeText(false, true));
        QCOMPARE(readAll(out + QStringLiteral("/autorun.inf")), portable::autorunText(QStringLiteral("Иванов_Иван_12_34_КТ_ОГК")));
        const QString pvd = testsupport::runTool(QStringLiteral("xorriso"), {QStringLiteral("-local_charset"),
                                                                             QStringLiteral("UTF-8"), QStringLiteral("-indev"),
                                                                             image, QStringLiteral("-pvd_info")});
        // The volume ID field holds 32 bytes. In UTF-8 the 12 Cyrillic letters up to "КТ" take 24
        // and the 8 digits and underscores 8, exactly 32, so "_ОГК" is cut off here while
        // autorun.inf keeps the whole label.
        QVERIFY2(pvd.contains(QStringLiteral("Volume Id    : Иванов_Иван_12_34_КТ\n")), qPrintable(pvd));

        // Anonymised: a neutral label, and the patient's name and ID nowhere in the image's bytes,
        // whichever way a reader may look (UTF-8, Joliet's UTF-16, upper case).
        const QString anonymous = tmp.filePath(QStringLiteral("anonymous.iso"));
        // No label is passed, so the box is ticked and the typed field stays as it was; ANONYMOUS
        // must then come from the program.
        runBurn(anonymous, QString());
        QCOMPARE(message, QStringLiteral("Запись на диск|Диск успешно записан."));
        const QString anonymousPvd = testsupport::runTool(
            QStringLiteral("xorriso"), {QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-indev"),
                                        anonymous, QStringLiteral("-pvd_info")});
        QVERIFY2(anonymousPvd.contains(QStringLiteral("Volume Id    : ANONYMOUS\n")), qPrintable(anonymousPvd));
        const QString anonymousOut = tmp.filePath(QStringLiteral("anonymous"));
        testsupport::runTool(QStringLiteral("xorriso"),
                             {QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-rockridge"),
                              QStringLiteral("off"), QStringLiteral("-joliet"), QStringLiteral("on"), QStringLiteral("-indev"),
                              anonymous, QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-extract"),
                              QStringLiteral("/"), anonymousOut},
                             &ok);
        QVERIFY(ok);
        QCOMPARE(tree(anonymousOut), expected);
        QCOMPARE(readAll(anonymousOut + QStringLiteral("/autorun.inf")), portable::autorunText(QStringLiteral("ANONYMOUS")));
        const QByteArray bytes = readAll(anonymous);
        // An unreadable image would give few or no bytes, and the search below would then find
        // nothing and pass.
        QVERIFY(bytes.size() > 64 * 1024);
        // "Иван" also finds the surname, which begins with it. The ID is looked for as written in
        // the files and in the form with an underscore that labels and folder names use.
        for (const QString& identifying : {QStringLiteral("Иван"), QStringLiteral("ИВАН"), QStringLiteral("12/34"),
                                           QStringLiteral("12_34")}) {
            QByteArray be;
            QByteArray le;
            // Spells the text as UTF-16 in both byte orders: "И" is U+0418, so it gives 04 18 in
            // the first array and 18 04 in the second.
            for (QChar c : identifying) {
                be += char(c.unicode() >> 8);
                be += char(c.unicode() & 0xff);
                le += char(c.unicode() & 0xff);
                le += char(c.unicode() >> 8);
            }
            for (const QByteArray& form : {identifying.toUtf8(), be, le})
                QVERIFY2(!bytes.contains(form), qPrintable(identifying + QStringLiteral(" in ") + form.toHex()));
        }
    }

    // Text in the pixels survives anonymisation: an anonymised burn of such images names them
    // first; «Остановить» leaves no image and no staging, «Продолжить» burns.
    void burnWarnsOfTextInPixels()
    {
        MainWindow w(windows());
        w.portableExports()->setProgramFolder(program);
        w.show();
        fixtures::SeriesPlan plan = browserrig::plan(QStringLiteral("Петров"), QStringLiteral("P7"),
                                                     QStringLiteral("20240201"), QStringLiteral("US"), 2);
        plan.seriesDescription = QStringLiteral("Печень");
        // Sets the attribute that declares text in the picture; the pixels themselves are the
        // fixture's usual ones. The warning thus follows from the header.
        plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_BurnedInAnnotation, "YES"); };
        const fixtures::WrittenSeries series = fixtures::writeSeries(tmp.filePath(QStringLiteral("src/burned")), plan);
        QVERIFY(browserrig::store(w.archive(), series.files));

        QString warning;
        const QString stopped = tmp.filePath(QStringLiteral("stopped.iso"));
        // The empty label asks for the anonymised burn and false answers the warning with a stop.
        // The result is empty because no final message box appears.
        QCOMPARE(burnOnce(w, series.studyUid, stopped, QString(), false, &warning), QString());
        QVERIFY2(warning.contains(QStringLiteral("Изображений с впечатанным в картинку текстом (например, ФИО пациента): 2 из 2"))
                     && warning.contains(QStringLiteral("• Печень — изображений: 2"))
                     && warning.endsWith(QStringLiteral("Продолжить запись диска?")),
                 qPrintable(warning));
        // Gives a burn that was started in spite of the stop time to create its file; checked at
        // once, the absence would prove little.
        QTest::qWait(200);
        QVERIFY(!QFile::exists(stopped));

        const QString burned = tmp.filePath(QStringLiteral("burned.iso"));
        // The same study again, now with the default answer: the warning is confirmed, and the
        // text returned is that of the second box.
        QCOMPARE(burnOnce(w, series.studyUid, burned, QString()), QStringLiteral("Запись на диск|Диск успешно записан."));
        QVERIFY(QFileInfo(burned).size() > 0);
    }

    // One patient and date twice: "_2"; a study missing from the archive is named by its UID; a
    // cancel after the second of five reports 2 of 5.
    void externalArchive()
    {
        MainWindow w(windows());
        w.show();
        QStringList uids;
        // Four studies with equal patient and date but UIDs of their own, so they all propose the
        // same folder name.
        for (int i = 0; i < 4; ++i) {
            fixtures::SeriesPlan plan = browserrig::plan(QStringLiteral("Петров"), QStringLiteral("P9"),
                                                         QStringLiteral("20240131"), QStringLiteral("CT"), 2);
            const fixtures::WrittenSeries s = fixtures::writeSeries(tmp.filePath(QStringLiteral("ext/%1").arg(i)), plan);
            QVERIFY(browserrig::store(w.archive(), s.files));
            uids << s.studyUid;
        }
        const QString folder = tmp.filePath(QStringLiteral("external"));
        // The first study goes into this folder without a number because it is empty; the second
        // then finds it filled and becomes "_2".
        QDir().mkpath(folder + QStringLiteral("/Петров_P9_20240131")); // an empty folder is reused
        QString summary;
        // One registration catches one box, so this is called again for the second export.
        auto catchSummary = [&summary] {
            whenMessageBox([&summary](QMessageBox* box) {
                summary = box->text();
                box->close();
            });
        };
        chooseFolder(folder);
        // The third UID was never stored. It must not stop the run, yet it counts in the total and
        // is named in the summary: 2 of 3.
        w.portableExports()->exportStudiesToExternalArchive({uids[0], uids[1], QStringLiteral("1.2.3.404")});
        catchSummary();
        QTRY_VERIFY_WITH_TIMEOUT(!summary.isEmpty(), 30000);
        QCOMPARE(summary, QStringLiteral("Экспортировано исследований: 2 из 3.\n\nНе удалось экспортировать:\n1.2.3.404"));
        // Each study a medium of its own: its files and their DICOMDIR.
        QCOMPARE(tree(folder), (QStringList{"Петров_P9_20240131/DICOM/IM000001", "Петров_P9_20240131/DICOM/IM000002",
                                            "Петров_P9_20240131/DICOMDIR", "Петров_P9_20240131_2/DICOM/IM000001",
                                            "Петров_P9_20240131_2/DICOM/IM000002", "Петров_P9_20240131_2/DICOMDIR"}));

        summary.clear();
        // A new folder, so the names and the file count below do not depend on the first export.
        const QString second = tmp.filePath(QStringLiteral("external2"));
        QDir().mkpath(second);
        chooseFolder(second);
        // The progress window exists once the chooser has answered; the run's first step has set
        // the bar to 0 by then. Cancel the moment it reaches 2: the third study has not started.
        w.portableExports()->exportStudiesToExternalArchive({uids[0], uids[1], uids[2], uids[3], uids[0]});
        auto* progress = w.findChild<QProgressDialog*>();
        QVERIFY(progress);
        QCOMPARE(progress->value(), 0);
        // The bar counts finished studies, and its signal arrives during the run itself. A cancel
        // from the test body would come at an unknown point instead.
        connect(progress->findChild<QProgressBar*>(), &QProgressBar::valueChanged, progress, [progress](int v) {
            if (v == 2)
                progress->cancel();
        });
        catchSummary();
        QTRY_VERIFY_WITH_TIMEOUT(!summary.isEmpty(), 30000);
        QCOMPARE(summary, QStringLiteral("Экспортировано исследований: 2 из 5."));
        // 2 * (2 + 1) = 6. A folder begun for the third study would make the number larger.
        QCOMPARE(tree(second).size(), 6); // two studies: two files and their DICOMDIR each
    }
};

QW_TEST_CLASS(TestPortableStudies)
#include "tst_portablestudies.moc"
