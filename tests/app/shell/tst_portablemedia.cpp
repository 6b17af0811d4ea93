// Portable media as other programs find them: names media allow, a folder per some thousands of
// files, and a DICOMDIR that lists every study file of the stick, the ZIP and the files-only copy.
#include "support/TestMain.h"

#include "shell/portable.h"
#include "shell/portablezip.h"

#include "dicom/DicomDir.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Canonical paths of the files below folder.
QStringList filesBelow(const QString& folder)
{
    // Canonical paths, sorted: the iterator promises no order, and symbolic links in the temporary
    // path would otherwise make equal files compare as different.
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QFileInfo(it.next()).canonicalFilePath();
    out.sort();
    return out;
}

} // namespace

class TestPortableMedia : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    // Written once by initTestCase and only read afterwards, so every row of the layout test
    // exports the same source files.
    QStringList study;

private slots:
    void initTestCase()
    {
        study = fixtures::writeSeries(tmp.filePath(QStringLiteral("src")), {}).files;
        QVERIFY(!study.isEmpty());
    }

    void fileIds_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("id");
        QTest::newRow("first") << 1 << QStringLiteral("DICOM/IM000001");
        QTest::newRow("last of the top folder") << portable::kFilesPerFolder
                                                << QStringLiteral("DICOM/IM%1").arg(portable::kFilesPerFolder, 6, 10, QLatin1Char('0'));
        // The running number does not restart in a new folder: the file after the last one of the
        // top folder goes into D0002 and is still numbered kFilesPerFolder + 1.
        QTest::newRow("first of the second") << portable::kFilesPerFolder + 1
                                             << QStringLiteral("DICOM/D0002/IM%1").arg(portable::kFilesPerFolder + 1, 6, 10, QLatin1Char('0'));
        // A file ID component has at most eight characters. "IM" with seven digits would make
        // nine, so from 1000000 on the prefix shrinks to "I". The folder is (number - 1) /
        // kFilesPerFolder + 1, hence the 999999.
        QTest::newRow("past six digits") << 1000000 << QStringLiteral("DICOM/D%1/I1000000").arg(999999 / portable::kFilesPerFolder + 1, 4, 10, QLatin1Char('0'));
    }
    void fileIds()
    {
        QFETCH(int, number);
        QFETCH(QString, id);
        QCOMPARE(portable::mediumFileId(number), id);
        QVERIFY(dicom::media::isValidFileId(id));
    }

    // The stick (compressed and not) and the files-only copy: the DICOMDIR lists every file under
    // DICOM, nothing else, and says nothing is missing.
    void layoutsCarryTheirDicomDir_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("stick") << QStringLiteral("layout");
        QTest::newRow("stick, JPEG-LS") << QStringLiteral("compressed");
        QTest::newRow("files only") << QStringLiteral("files");
        QTest::newRow("ZIP") << QStringLiteral("zip");
    }
    void layoutsCarryTheirDicomDir()
    {
        QFETCH(QString, kind);
        // The row's kind doubles as its folder name, so no row sees the files of another.
        const QString root = tmp.filePath(kind);
        QDir().mkpath(root);
        QString error;
        QStringList warnings;
        bool ok = false;
        if (kind == QLatin1String("files")) {
            ok = portable::writeFilesOnly(study, root, &error, &warnings);
        } else if (kind == QLatin1String("zip")) {
            // The archive lies beside root, not in it, and root receives just what unzip takes out
            // of it.
            const QString zip = tmp.filePath(QStringLiteral("study.zip"));
            QVERIFY2(portablezip::create(study, tmp.path(), {}, zip, &error, {}, nullptr, &warnings), qPrintable(error));
            testsupport::runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), root}, &ok);
        } else {
            // The empty third member is the list of program files: these media carry the study
            // without a viewer.
            const portable::ExportPlan plan{study, tmp.path(), {}};
            ok = portable::writeLayout(plan, root, false, kind == QLatin1String("compressed"), {}, &error, &warnings);
        }
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(warnings, QStringList());
        const dicom::media::Contents contents = dicom::media::readDicomDir(dicom::media::findDicomDir(root));
        QVERIFY2(contents.ok, qPrintable(contents.error));
        QCOMPARE(contents.problems, QStringList());
        QStringList listed = contents.files;
        listed.sort();
        // Equality of the sorted lists fails on an unlisted file as well as on an entry without a
        // file or listed twice.
        QCOMPARE(listed, filesBelow(root + QStringLiteral("/DICOM")));
        // Catches a study file left out of both the medium and its DICOMDIR, which the comparison
        // above would accept.
        QCOMPARE(listed.size(), study.size());
    }
};

QW_TEST_CLASS(TestPortableMedia)
#include "tst_portablemedia.moc"
