// Every anonymised output the program makes (the export's folder of copies, its pictures and
// videos without the patient's texts, the disc's layout with its DICOMDIR, the same files as a
// ZIP, the disc image itself) carries none of the patient's identifiers in any encoding, neither
// in a byte of a file nor in a name.

#include "support/ArchiveRows.h"
#include "support/IdentityScan.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "output/disc/DiscBurnWorker.h"
#include "output/exportjob.h"
#include "output/exportnames.h"
#include "shell/portable.h"
#include "shell/portablezip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Directory iteration has no guaranteed order, so the list is sorted to make runs repeatable. Each
// path starts with root as it was given; hidden files are not listed.
QStringList filesBelow(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

} // namespace

// Runs one table-driven check over seven outputs. initTestCase writes the study once into tmp, and
// each row then produces its output in a fresh folder of its own, which is scanned whole. Working
// material such as staging trees stays in tmp, so the scan meets only what a recipient would get.
class AnonymousOutputsTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // One list of file paths per series: three series, and the export rows expect two instances in
    // each.
    QList<QStringList> series;
    identityscan::Identity who;

    // The disc's layout, anonymised, as the burn stages it (the program copy left out: its bytes
    // are the program's, not the patient's).
    bool stageDisc(const QString& target, bool cleanDescriptors, QString* error)
    {
        portable::ExportPlan plan;
        for (const QStringList& files : series)
            plan.sourceFiles << files;
        plan.programFolder = tmp.filePath(QStringLiteral("program"));
        // The folder stays empty. mkpath also succeeds when it already exists, so the disc, ZIP
        // and image rows can share it.
        QDir().mkpath(plan.programFolder);
        plan.deid.cleanDescriptors = cleanDescriptors;
        plan.medium = dicom::media::Medium::Dvd;
        QStringList warnings;
        const bool ok = portable::writeLayout(plan, target, true, false, {}, error, &warnings);
        // A layout written with warnings counts as a failure here. The warnings go into error so
        // that the caller's QVERIFY2 prints them.
        if (ok && !warnings.isEmpty())
            *error = warnings.join(QLatin1Char('\n'));
        return ok && warnings.isEmpty();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        series = identityscan::writeExposedStudy(tmp.filePath(QStringLiteral("study")), who);
        QCOMPARE(series.size(), 3);
    }

    // minimumFiles is an exact count for the three export formats and a lower bound for the scan.
    // Three series of two instances give 6 copies or pictures, and one video per series gives 3.
    // The disc's 8 are the 6 copies, the DICOMDIR and at least one more file; the ZIP row asks for
    // one more than that, as the archive lies beside its unpacked content.
    void everyOutputCarriesNoIdentifier_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("cleanDescriptors");
        QTest::addColumn<int>("minimumFiles");
        QTest::newRow("export folder") << QStringLiteral("folder") << false << 6;
        QTest::newRow("export folder, descriptions cleaned") << QStringLiteral("folder") << true << 6;
        QTest::newRow("pictures without the patient") << QStringLiteral("pictures") << false << 6;
        QTest::newRow("videos without the patient") << QStringLiteral("videos") << false << 3;
        QTest::newRow("disc layout with DICOMDIR") << QStringLiteral("disc") << true << 8;
        QTest::newRow("ZIP") << QStringLiteral("zip") << true << 9;
        QTest::newRow("disc image") << QStringLiteral("iso") << true << 1;
    }
    void everyOutputCarriesNoIdentifier()
    {
        QFETCH(QString, output);
        QFETCH(bool, cleanDescriptors);
        QFETCH(int, minimumFiles);
        QTemporaryDir out;
        QString error;
        if (output == QLatin1String("folder") || output == QLatin1String("pictures") || output == QLatin1String("videos")) {
            exportjob::Settings settings;
            settings.format = output == QLatin1String("folder")     ? exportjob::Format::Dicom
                              : output == QLatin1String("pictures") ? exportjob::Format::Jpeg
                                                                    : exportjob::Format::Mp4;
            settings.frame.annotations = exportframe::Annotations::Basic;
            settings.folder = out.path();
            settings.deid.cleanDescriptors = cleanDescriptors;
            QList<exportjob::Source> sources;
            // The last two series share a description on purpose: if one overwrote the other, four
            // files would remain instead of six and the scan count below would fail.
            const QStringList shown{QStringLiteral("серия захаров PIDX778812"), QStringLiteral("Серия 2"),
                                    QStringLiteral("Серия 2")};
            for (int s = 0; s < series.size(); ++s) {
                exportjob::Source source;
                source.instances = testsupport::archiveRows(series[s]);
                QCOMPARE(source.instances.size(), 2);
                // What the panel shows: the names as read, and the series' own description.
                source.overlay.patientName = who.dicomName();
                source.overlay.patientId = who.id;
                source.overlay.seriesDescription = shown[s];
                source.windowCenter = 100;
                source.windowWidth = 200;
                sources << source;
            }
            const exportjob::Outcome outcome = exportjob::run(settings, sources, nullptr, {});
            QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QLatin1Char('\n'))));
            QCOMPARE(outcome.files, minimumFiles);
        } else if (output == QLatin1String("disc")) {
            QVERIFY2(stageDisc(out.path(), cleanDescriptors, &error), qPrintable(error));
            QVERIFY(QFileInfo::exists(out.filePath(QStringLiteral("DICOMDIR"))));
        } else if (output == QLatin1String("zip")) {
            // Staged outside the scanned folder, so that the loose copies cannot make up the file
            // count in place of the unpacked ones.
            const QString staging = tmp.filePath(QStringLiteral("zip-staging"));
            QVERIFY2(stageDisc(staging, cleanDescriptors, &error), qPrintable(error));
            QStringList copies = filesBelow(staging + QStringLiteral("/DICOM"));
            // Guards the next step: an empty list would give an archive with nothing in it to
            // check.
            QCOMPARE(copies.size(), 6);
            QString saved;
            QStringList warnings;
            QVERIFY2(portablezip::create(copies, tmp.filePath(QStringLiteral("program")), {},
                                         out.filePath(exportnames::anonymousFolderName() + QStringLiteral(".zip")), &error,
                                         [](int, int) {}, &saved, &warnings),
                     qPrintable(error));
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
            // The archive's own bytes (its names) and what it unpacks to.
            QProcess unzip;
            unzip.setWorkingDirectory(out.path());
            // Compression hides text from a byte search, so the content has to be unpacked before
            // the scan. The relative target lands in the scanned folder because of the working
            // directory set above.
            unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), saved, QStringLiteral("-d"), QStringLiteral("unpacked")});
            // waitForFinished is also false when unzip cannot be started or runs longer than a
            // minute.
            QVERIFY(unzip.waitForFinished(60000) && unzip.exitCode() == 0);
        } else {
            const QString staging = tmp.filePath(QStringLiteral("iso-staging"));
            QVERIFY2(stageDisc(staging, cleanDescriptors, &error), qPrintable(error));
            const QString image = out.filePath(QStringLiteral("disc.iso"));
            // The "stdio:" prefix makes xorriso treat an ordinary file as the drive, so no
            // recorder is needed.
            disc::DiscBurnWorker worker(QStringLiteral("stdio:") + image, staging, exportnames::anonymousFolderName(), false);
            bool burned = false;
            QString message;
            // A connection to a lambda without a context object is direct: it runs inside the
            // emit. burned is therefore settled when run() returns, and stays false if finished is
            // never emitted.
            QObject::connect(&worker, &disc::DiscBurnWorker::finished, [&](bool ok, const QString& m) {
                burned = ok;
                message = m;
            });
            worker.run();
            QVERIFY2(burned, qPrintable(message));
        }
        int scanned = 0;
        const QStringList found = identityscan::scanTree(out.path(), identityscan::needles(who), &scanned);
        // An empty folder would also yield no findings, so the number of files scanned is checked
        // before the result is believed.
        QVERIFY2(scanned >= minimumFiles, qPrintable(QString::number(scanned)));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QW_TEST_CLASS(AnonymousOutputsTest)
#include "tst_anonymousoutputs.moc"
