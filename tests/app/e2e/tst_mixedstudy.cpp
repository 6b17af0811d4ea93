#include "ProgramRig.h"
#include "ViewerDrive.h"

#include "support/DicomPeers.h"
#include "support/MixedStudy.h"
#include "support/TestMain.h"

#include "calculators/DoseStudySearch.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/SliceRenderer.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

// A department's study (enhanced images, radiographs, RT objects, a dose report, a key object
// note, a presentation state, images in every common compression) opened from a real Orthanc
// through the program's bridge: every instance is retrieved and kept, the image series are shown
// and the other objects listed by their kind, and the dose page reads the retrieved report.
namespace {

// The kind the archive gives each non-image object of the study; everything else is an image
// (an RT Dose has pixels and is one).
QString expectedKind(const QString& label)
{
    if (label == QLatin1String("dose-sr"))
        return QStringLiteral("SR");
    if (label == QLatin1String("kos"))
        return QStringLiteral("KOS");
    if (label == QLatin1String("gsps"))
        return QStringLiteral("PR");
    return QString();
}

} // namespace

class E2eMixedStudy : public QObject {
    Q_OBJECT

private slots:
    void openedFromThePacsShowsImagesAndListsObjects()
    {
        const QString missing = e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"),
                                                     QStringLiteral("curl"), QStringLiteral("sqlite3"),
                                                     QStringLiteral("gdcmconv")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is installed by ./test.sh")));
        e2e::VirtualDisplay display;
        QString error;
        // Tall, so that the whole series list is on the screenshot.
        QVERIFY2(display.start(&error, QStringLiteral("1600x3200x24")), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());

        const QString localAe = QStringLiteral("QWMIX");
        const quint16 listenerPort = testsupport::freeLoopbackPort();
        testsupport::OrthancPeer orthanc;
        QVERIFY2(orthanc.start({{QStringLiteral("qw"), localAe, listenerPort}}, &error), qPrintable(error));
        const QString source = user.root.filePath(QStringLiteral("src"));
        const fixtures::MixedStudy study = fixtures::writeMixedStudy(source);
        QVERIFY2(study.ok(), qPrintable(study.error));
        // Uploaded over Orthanc's REST interface, which keeps each file's bytes and stored syntax
        // (a C-STORE would have to propose every compression).
        for (const fixtures::MixedEntry& entry : study.entries) {
            QFile file(entry.path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(entry.path));
            const testsupport::HttpReply reply = orthanc.http("POST", QStringLiteral("/instances"), file.readAll());
            QVERIFY2(reply.status == 200, qPrintable(entry.label + QLatin1Char(' ') + QString::fromUtf8(reply.body)));
        }
        QCOMPARE(orthanc.sopInstanceUids(study.studyUid).size(), study.entries.size());
        QVERIFY(e2e::writePacsNode(user, orthanc, localAe, listenerPort));

        const quint16 bridgePort = testsupport::freeLoopbackPort();
        e2e::ProgramRun program;
        QVERIFY(program.start(QStringLiteral(QW_PROGRAM), {}, user.environment(display.name(), bridgePort)));
        const auto hint = [&] {
            return display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n')
                   + QString::fromUtf8(program.log().right(4000));
        };
        const auto shows = [&](const QString& title) { return display.visibleWindowTitles().contains(title); };
        QVERIFY2(e2e::waitUntil([&] { return shows(QStringLiteral("Исследования")); }, 60000), qPrintable(hint()));
        const QByteArray body = QStringLiteral("{\"studyInstanceUID\":\"%1\",\"serverHost\":\"127.0.0.1\","
                                               "\"serverPort\":%2,\"serverAeTitle\":\"%3\"}")
                                    .arg(study.studyUid)
                                    .arg(orthanc.dicomPort())
                                    .arg(orthanc.aeTitle())
                                    .toUtf8();
        QCOMPARE(e2e::curl(bridgePort, "POST", QStringLiteral("/pacs/open"),
                           {QStringLiteral("Origin: http://localhost:5173"), QStringLiteral("Content-Type: application/json")},
                           body)
                     .status,
                 202);
        const QString question = QStringLiteral("Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)");
        QVERIFY2(e2e::waitUntil([&] { return shows(question); }, 30000), qPrintable(hint()));
        QVERIFY(display.keysToWindow(question, {QStringLiteral("Tab"), QStringLiteral("space")}));

        const QString viewerTitle = QStringLiteral("MIXED STUDY — Mixed study");
        QVERIFY2(e2e::waitUntil([&] { return shows(viewerTitle); }, 60000), qPrintable(hint()));
        // Every instance arrives: one row per file (a multi-frame file has more, one per frame).
        const QString query = QStringLiteral("SELECT COUNT(DISTINCT i.file_path) FROM instances i JOIN series se USING "
                                             "(series_instance_uid) WHERE se.study_instance_uid = '%1';")
                                  .arg(study.studyUid);
        const auto archived = [&] {
            return display.runClient(QStringLiteral("sqlite3"), {user.archiveFile(), query}).trimmed();
        };
        const QString all = QString::number(study.entries.size());
        const bool arrived = e2e::waitUntil([&] { return archived() == all; }, 120000);

        // For the person reading the run (whatever arrived): the series list in full, beside the
        // first image series.
        QVERIFY(display.raiseWindow(viewerTitle));
        QVERIFY(e2e::placeWindow(display, viewerTitle,
                                 QStringLiteral("xdotool windowsize \"$w\" 1600 3200 && xdotool windowmove \"$w\" 0 0")));
        QTest::qWait(4000); // the list catches up with arrivals every half second, thumbnails after
        display.screenshot(e2e::shotsFolder(user) + QStringLiteral("/mixedstudy.png"));
        QVERIFY2(arrived, qPrintable(archived() + QStringLiteral(" of ") + all + QLatin1Char('\n') + hint()));
        const int exitCode = program.stop();
        const QByteArray log = program.log();
        QVERIFY2(exitCode == 0, log.right(4000).constData());
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            QVERIFY2(!log.contains(report), log.right(4000).constData());

        // What the viewer's list was built from: each object's series with its kind, and each
        // image series with a first slice that draws (from the retrieved file).
        db::Database archive;
        QVERIFY(archive.open(user.archiveFile()));
        const QList<db::SeriesRow> series = archive.seriesForStudy(study.studyUid);
        QCOMPARE(series.size(), study.entries.size());
        for (const fixtures::MixedEntry& entry : study.entries) {
            const auto row = std::find_if(series.cbegin(), series.cend(), [&entry](const db::SeriesRow& r) {
                return r.seriesInstanceUid == entry.seriesUid;
            });
            QVERIFY2(row != series.cend(), qPrintable(entry.label));
            QVERIFY2(row->objectKind == expectedKind(entry.label), qPrintable(entry.label + QLatin1Char(' ') + row->objectKind));
            if (!row->objectKind.isEmpty())
                continue;
            const QList<db::InstanceRow> rows = archive.instancesForSeries(entry.seriesUid);
            QVERIFY2(!rows.isEmpty(), qPrintable(entry.label));
            // A compression the program cannot decode yet is named by the decoder's own tests.
            if (!dicom::DicomFile::unsupportedCompression(rows.first().filePath).isEmpty())
                continue;
            const render::RenderedSlice slice = render::SliceRenderer::renderUncached(rows.first().filePath, 0);
            QVERIFY2(slice.ok && !slice.image.isNull(), qPrintable(entry.label + QStringLiteral(": ") + slice.error));
        }

        // The CT dose page's search of the retrieved study finds the dose report's total.
        const dosesearch::FileReads reads = dosesearch::readFiles(dosesearch::collect(archive, study.studyUid));
        QVERIFY(reads.totalDlp);
        QCOMPARE(*reads.totalDlp, 1234.5);
    }
};

QW_TEST_CLASS(E2eMixedStudy)
#include "tst_mixedstudy.moc"
