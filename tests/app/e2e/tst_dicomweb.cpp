#include "ProgramRig.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include <QStandardPaths>
#include <QTest>
#include <QUrl>

// An open link names a configured DICOMweb node: a second start of the program hands it to the
// running one, which fetches the study by WADO-RS from a real Orthanc (Basic authentication, the
// password from the private secrets file) into its archive and shows it. A name no node has
// fetches nothing and says so.
namespace {

bool toolsPresent()
{
    for (const char* tool : {"Xvfb", "xdotool", "sqlite3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    }
    return true;
}

} // namespace

class E2eDicomWeb : public QObject {
    Q_OBJECT

private slots:
    void linkNamingAWebNodeFetchesAndShowsTheStudy()
    {
        if (!toolsPresent())
            QSKIP("Xvfb, xdotool and sqlite3 are installed by ./test.sh");
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());

        const QString password = QStringLiteral("e2e-Пароль-7");
        testsupport::OrthancPeer orthanc;
        testsupport::OrthancOptions options;
        options.dicomWeb = true;
        options.user = QStringLiteral("doctor");
        options.password = password;
        QVERIFY2(orthanc.start({}, &error, options), qPrintable(error));
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("WEB^NODE");
        plan.slices = 4;
        const fixtures::WrittenSeries study = fixtures::writeSeries(user.root.filePath(QStringLiteral("src")), plan);
        QVERIFY2(orthanc.storeFolder(user.root.filePath(QStringLiteral("src")), &error), qPrintable(error));
        // Without the password the archive's web interface refuses: the program must send it.
        QCOMPARE(orthanc.http("GET", orthanc.dicomWebRoot() + QStringLiteral("/studies"), {}, 30000, "-").status, 401);

        const QString baseUrl = QStringLiteral("http://127.0.0.1:%1%2").arg(orthanc.httpPort()).arg(orthanc.dicomWebRoot());
        QVERIFY(e2e::writeDicomWebNode(user, QStringLiteral("Облачный архив"), baseUrl, options.user, password));

        const quint16 bridgePort = testsupport::freeLoopbackPort();
        const QProcessEnvironment env = user.environment(display.name(), bridgePort);
        e2e::ProgramRun program;
        QVERIFY(program.start(QStringLiteral(QW_PROGRAM), {}, env));
        const auto hint = [&] {
            return display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n')
                   + QString::fromUtf8(program.log().right(4000));
        };
        const auto shows = [&](const QString& title) { return display.visibleWindowTitles().contains(title); };
        QVERIFY2(e2e::waitUntil([&] { return shows(QStringLiteral("Исследования")); }, 60000), qPrintable(hint()));

        const QString query = QStringLiteral("SELECT COUNT(*) FROM instances JOIN series USING (series_instance_uid) "
                                             "WHERE series.study_instance_uid = '%1';")
                                  .arg(study.studyUid);
        const auto archived = [&] {
            return display.runClient(QStringLiteral("sqlite3"), {user.archiveFile(), query}).trimmed();
        };
        const auto linkTo = [&](const QString& node) {
            return QStringLiteral("kavrilon://open?study=%1&node=%2")
                .arg(study.studyUid, QString::fromLatin1(QUrl::toPercentEncoding(node)));
        };
        // The second start hands the link over and ends; the running program does the rest.
        const auto handOver = [&](const QString& link) {
            e2e::ProgramRun second;
            return second.start(QStringLiteral(QW_PROGRAM), {link}, env) ? second.waitForExit(30000) : -1;
        };

        // A name no node has: told, nothing fetched.
        const QString notice = QStringLiteral("Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)");
        QCOMPARE(handOver(linkTo(QStringLiteral("Другой архив"))), 0);
        QVERIFY2(e2e::waitUntil([&] { return shows(notice); }, 30000), qPrintable(hint()));
        QVERIFY(display.keysToWindow(notice, {QStringLiteral("Return")}));
        QVERIFY2(e2e::waitUntil([&] { return !shows(notice); }, 10000), qPrintable(hint()));
        QCOMPARE(archived(), QStringLiteral("0"));

        // The configured node, named with other letter case and spaces around: no question, the
        // study comes into the archive and a viewer shows it.
        QCOMPARE(handOver(linkTo(QStringLiteral(" облачный АРХИВ "))), 0);
        const QString viewerTitle = QStringLiteral("WEB NODE — Fixture study");
        QVERIFY2(e2e::waitUntil([&] { return shows(viewerTitle) || shows(notice); }, 60000), qPrintable(hint()));
        QVERIFY2(!shows(notice), qPrintable(hint()));
        QVERIFY2(e2e::waitUntil([&] { return archived() == QStringLiteral("4"); }, 60000), qPrintable(archived()));
        if (qEnvironmentVariableIsSet("QW_E2E_SHOTS")) {
            QTest::qWait(1500);
            display.screenshot(qEnvironmentVariable("QW_E2E_SHOTS") + QStringLiteral("/dicomweb.png"));
        }
        QCOMPARE(program.stop(), 0);
        // Downloaded to keep: the study stays in the archive after the program ends.
        QCOMPARE(archived(), QStringLiteral("4"));
    }
};

QW_TEST_CLASS(E2eDicomWeb)
#include "tst_dicomweb.moc"
