#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"
#include "support/RelayProcess.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "services/icons.h"
#include "services/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

// Two programs on one screen through the shipped relay program: the first hosts its archive with
// the settings a relay installation leaves; in the second a radiologist opens «Remote PACS», types
// the connection code, connects, downloads the study and reads it in a viewer.
namespace {

const QString kBrowserTitle = QStringLiteral("Подключиться к удалённому компьютеру");

bool writeHostSettings(const e2e::UserFolders& user, quint16 relayPort, const QString& token,
                       const QString& fingerprint)
{
    // As the set-up dialog leaves them, but with the token still in the plain file and no access
    // key, as an older version left them: the program moves the token to its private file and
    // makes the host's access key at start.
    QSettings settings(user.settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("remoteAccess"));
    settings.setValue(QStringLiteral("hostingEnabled"), true);
    settings.setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("port"), relayPort);
    settings.setValue(QStringLiteral("token"), token);
    settings.setValue(QStringLiteral("certFingerprint"), fingerprint);
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace

class E2eRemote : public QObject {
    Q_OBJECT

private slots:
    void downloadsAndOpensAStudyOfAnotherProgram()
    {
        for (const char* tool : {"Xvfb", "xdotool", "import", "openssl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("Xvfb, xdotool, ImageMagick and openssl are installed by ./test.sh");
        }
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders host, viewer;
        QVERIFY(host.create() && viewer.create());
        const QString shots = e2e::shotsFolder(viewer);

        // The relay program the project ships, with the key, certificate and token its own helper
        // options make, as its installer does.
        testsupport::RelayProcess relay(QStringLiteral(QW_RELAY_PROGRAM));
        QString relayError;
        QVERIFY2(relay.start({}, &relayError), qPrintable(relayError));
        const quint16 relayPort = relay.port();
        const QString fingerprint = relay.fingerprint();
        const QString relayToken = relay.token();

        // The hosting program, its archive holding one study.
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("REMOTE^E2E");
        plan.patientId = QStringLiteral("RE2E");
        plan.slices = 6;
        plan.rows = plan.columns = 128;
        // A disc on a darker square, so that the screenshot shows whether the picture came over.
        plan.pixel = [](int x, int y, int slice) {
            return (x - 64) * (x - 64) + (y - 64) * (y - 64) < (30 + 4 * slice) * (30 + 4 * slice) ? 1400 : 300;
        };
        plan.windowCenter = 800;
        plan.windowWidth = 1600;
        const fixtures::WrittenSeries study = fixtures::writeSeries(host.root.filePath(QStringLiteral("study")), plan);
        QVERIFY(QDir().mkpath(QFileInfo(host.archiveFile()).path()));
        {
            db::Database archive;
            QVERIFY(archive.open(host.archiveFile()));
            for (const QString& f : study.files) {
                const auto summary = dicom::DicomFile::readSummary(f);
                QVERIFY(summary && archive.importFile(*summary));
            }
        }
        QVERIFY(writeHostSettings(host, relayPort, relayToken, fingerprint));
        e2e::ProgramRun hosting;
        QVERIFY(hosting.start(QStringLiteral(QW_PROGRAM), {},
                              host.environment(display.name(), testsupport::freeLoopbackPort())));
        const QString hostToken = host.config() + QStringLiteral("/Haldemorn/Quarnelwick/remote-access-token");
        QVERIFY2(e2e::waitUntil([&] { return QFileInfo::exists(hostToken); }, 60000), hosting.log().right(3000).constData());
        QCOMPARE(QFileInfo(hostToken).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // The new code's access key, as «Скопировать код подключения» would hand it out.
        QFile keyFile(host.config() + QStringLiteral("/Haldemorn/Quarnelwick/remote-access-key"));
        QVERIFY2(e2e::waitUntil([&] { return keyFile.exists(); }, 20000), hosting.log().right(3000).constData());
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QString accessKey = QString::fromLatin1(keyFile.readAll()).trimmed();
        QCOMPARE(accessKey.size(), 43);
        QVERIFY(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(QStringLiteral("Исследования")); },
                               60000));

        // The reading program, on the same screen, over the first.
        e2e::ProgramRun reading;
        QVERIFY(reading.start(QStringLiteral(QW_PROGRAM), {},
                              viewer.environment(display.name(), testsupport::freeLoopbackPort())));
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().count(QStringLiteral("Исследования")) == 2; },
                                60000),
                 reading.log().right(3000).constData());
        const int size = theme::toolbarIconSize();
        const QImage icon = icons::remotePacs().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        QPoint button;
        for (int attempt = 0; attempt < 10 && button.isNull(); ++attempt) {
            QTest::qWait(500);
            const QString shot = shots + QStringLiteral("/remote-1-browser.png");
            if (display.screenshot(shot))
                button = e2e::findIcon(QImage(shot).convertToFormat(QImage::Format_RGB32), icon);
        }
        QVERIFY2(!button.isNull(), "the «Remote PACS» button was not found on the screen");
        const auto xdo = [&](const QStringList& args) { display.runClient(QStringLiteral("xdotool"), args); };
        xdo({QStringLiteral("mousemove"), QString::number(button.x()), QString::number(button.y()),
             QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(kBrowserTitle); }, 20000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        // Its fields are found by where the dialog lays them out at the screen's corner.
        display.runClient(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("for w in $(xdotool search --onlyvisible --name \"^$1\"); do xdotool "
                                          "windowmove \"$w\" 0 0; done"),
                           QStringLiteral("sh"), kBrowserTitle});
        QTest::qWait(700);

        // The connection code, field by field: a click into «Адрес», then Tab through port, token,
        // access key, fingerprint and node id to «Подключиться».
        xdo({QStringLiteral("mousemove"), QStringLiteral("264"), QStringLiteral("54"), QStringLiteral("click"),
             QStringLiteral("1")});
        const auto type = [&](const QString& text) {
            xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
        };
        const auto keys = [&](const QStringList& k) {
            xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + k);
        };
        type(QStringLiteral("127.0.0.1"));
        keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
        type(QString::number(relayPort));
        keys({QStringLiteral("Tab")});
        type(relayToken);
        keys({QStringLiteral("Tab")});
        type(accessKey);
        keys({QStringLiteral("Tab")});
        type(fingerprint);
        keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        QTest::qWait(3000);
        display.screenshot(shots + QStringLiteral("/remote-2-connected.png"));

        // The study's row, double-clicked until the host starts sending its files.
        const bool sending = e2e::waitUntil([&] {
            if (hosting.log().contains("отправка файла"))
                return true;
            xdo({QStringLiteral("mousemove"), QStringLiteral("130"), QStringLiteral("262"), QStringLiteral("click"),
                 QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
            QTest::qWait(1500);
            return hosting.log().contains("отправка файла");
        }, 40000);
        QVERIFY2(sending, qPrintable(QString::fromUtf8(reading.log().right(3000))));
        const QString viewerTitle = QStringLiteral("REMOTE E2E — Fixture study");
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(viewerTitle); }, 90000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        QTest::qWait(1500);
        display.screenshot(shots + QStringLiteral("/remote-3-viewer.png"));

        // Every file came over whole: the downloaded copies name the host's instances.
        const QDir downloads(viewer.data() + QStringLiteral("/Haldemorn/Quarnelwick/remote_downloads/") + study.studyUid);
        QSet<QString> sent, received;
        for (const QString& f : study.files)
            sent.insert(dicom::DicomFile::readSummary(f)->sopInstanceUid);
        for (const QFileInfo& f : downloads.entryInfoList({QStringLiteral("*.dcm")}, QDir::Files))
            if (const auto summary = dicom::DicomFile::readSummary(f.filePath()))
                received.insert(summary->sopInstanceUid);
        QCOMPARE(received, sent);
        QCOMPARE(reading.stop(), 0);
        QCOMPARE(hosting.stop(), 0);
    }
};

QW_TEST_CLASS(E2eRemote)
#include "tst_remote.moc"
