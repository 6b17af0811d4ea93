#include "support/TestMain.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "pacs/MiniPacsService.h"
#include "shell/ManagedStorage.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testsupport::runDcmtkTool;

namespace {

bool echo(quint16 port, const QString& ae)
{
    return runDcmtkTool(QStringLiteral("echoscu"),
                        {QStringLiteral("-aec"), ae, QStringLiteral("127.0.0.1"), QString::number(port)}, nullptr, 30000);
}

} // namespace

class MiniPacsServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    db::Database m_archive;
    QString archivePath() const { return m_tmp.filePath(QStringLiteral("index.sqlite3")); }

    static void configure(bool enabled, const QString& ae, int port)
    {
        MiniPacsService::Settings s;
        s.enabled = enabled;
        s.aeTitle = ae;
        s.port = port;
        MiniPacsService::saveSettings(s);
    }

private slots:
    void initTestCase()
    {
        testsupport::isolateUserFolders();
        QVERIFY(m_archive.open(archivePath()));
    }
    void init() { testsupport::clearSettings(); }

    void defaultsAndDisabledStart()
    {
        const MiniPacsService::Settings s = MiniPacsService::loadSettings();
        QCOMPARE(s.enabled, false);
        QCOMPARE(s.aeTitle, QStringLiteral("KAVRILON"));
        QCOMPARE(s.port, 11113);
        MiniPacsService service(&m_archive, archivePath());
        service.restartFromSettings();
        QVERIFY(!service.isRunning());
        QVERIFY(service.logLines().isEmpty());
        for (int i = 0; i < 301; ++i)
            service.appendLog(QString::number(i));
        QCOMPARE(service.logLines().size(), 300);
        QVERIFY(service.logLines().constFirst().endsWith(QStringLiteral("  1")));
    }

    void storeImportsRestartOnSettingsChange()
    {
        const quint16 port1 = testsupport::freeLoopbackPort();
        configure(true, QStringLiteral("MINI"), port1);
        MiniPacsService service(&m_archive, archivePath());
        QSignalSpy running(&service, &MiniPacsService::runningChanged);
        QSignalSpy changed(&service, &MiniPacsService::archiveChanged);
        service.restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(service.isRunning(), 10000);
        QVERIFY(echo(port1, QStringLiteral("MINI")));

        // Received files are imported into the archive; one refresh after the burst.
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const auto written = fixtures::writeSeries(m_tmp.filePath(QStringLiteral("src")), plan);
        QVERIFY(runDcmtkTool(QStringLiteral("storescu"),
                             {QStringLiteral("-aec"), QStringLiteral("MINI"), QStringLiteral("+sd"),
                              QStringLiteral("127.0.0.1"), QString::number(port1), m_tmp.filePath(QStringLiteral("src"))}));
        QTRY_COMPARE_WITH_TIMEOUT(m_archive.instanceFilePathsForStudy(written.studyUid).size(), 3, 10000);
        const QString root = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                 .filePath(QStringLiteral("minipacs_received"));
        for (const QString& path : m_archive.instanceFilePathsForStudy(written.studyUid))
            QVERIFY2(path.startsWith(root + QLatin1Char('/')), qPrintable(path));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);

        // The same study sent again keeps one file per instance, and a complete deletion (records,
        // then the managed files, as "Удалить полностью" does) leaves none behind.
        QVERIFY(runDcmtkTool(QStringLiteral("storescu"),
                             {QStringLiteral("-aec"), QStringLiteral("MINI"), QStringLiteral("+sd"),
                              QStringLiteral("127.0.0.1"), QString::number(port1), m_tmp.filePath(QStringLiteral("src"))}));
        const auto filesUnderRoot = [&root] {
            QStringList files;
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            return files;
        };
        QCOMPARE(filesUnderRoot().size(), 3);
        QStringList files;
        QVERIFY(m_archive.deleteStudies({written.studyUid}, &files));
        QCOMPARE(managedstorage::removeManagedFiles(
                     files, managedstorage::roots(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))),
                 3);
        QCOMPARE(filesUnderRoot(), QStringList());

        // A settings change takes effect on restart: the old port closes, the new one serves.
        const quint16 port2 = testsupport::freeLoopbackPort();
        configure(true, QStringLiteral("MINI2"), port2);
        service.restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(service.isRunning(), 10000);
        QVERIFY(echo(port2, QStringLiteral("MINI2")));
        QVERIFY(!echo(port1, QStringLiteral("MINI")));
        const QStringList log = service.logLines();
        QVERIFY(log.filter(QStringLiteral("Мини-PACS остановлен")).size() == 1);
        QVERIFY(log.filter(QStringLiteral("Мини-PACS запущен: AE «MINI2», порт %1").arg(port2)).size() == 1);

        configure(false, QStringLiteral("MINI2"), port2);
        service.restartFromSettings();
        QVERIFY(!service.isRunning());
        QCOMPARE(running.constLast().at(0).toBool(), false);
    }

    void stopDuringTransferReturnsAtOnceAndRestartWaitsForThePort()
    {
        const quint16 port = testsupport::freeLoopbackPort();
        configure(true, QStringLiteral("MINI"), port);
        auto service = std::make_unique<MiniPacsService>(&m_archive, archivePath());
        service->restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(service->isRunning(), 10000);

        // A sender that keeps Nagle's algorithm on waits for a delayed ACK on every exchange: its
        // one association lasts seconds, long enough to stop the service in the middle of it.
        fixtures::SeriesPlan plan;
        plan.slices = 40;
        const QString source = m_tmp.filePath(QStringLiteral("slow"));
        const auto written = fixtures::writeSeries(source, plan);
        QProcess sender;
        QProcessEnvironment env = testsupport::peerEnvironment();
        env.remove(QStringLiteral("TCP_NODELAY"));
        sender.setProcessEnvironment(env);
        sender.start(QStringLiteral("storescu"), {QStringLiteral("-aec"), QStringLiteral("MINI"), QStringLiteral("+sd"),
                                                  QStringLiteral("127.0.0.1"), QString::number(port), source});
        QVERIFY(sender.waitForStarted(5000));
        const QString received = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                     .filePath(QStringLiteral("minipacs_received"));
        auto receivedFiles = [&] {
            int n = 0;
            for (const QString& path : m_archive.instanceFilePathsForStudy(written.studyUid))
                n += path.startsWith(received) ? 1 : 0;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(receivedFiles() > 0, 20000);

        // The stop returns while the association is still in progress: nothing waited for it.
        service->stop();
        QVERIFY(!service->isRunning());
        QVERIFY2(receivedFiles() < plan.slices, "stop waited for the transfer");

        // A restart on the same port starts once the stopped service has let go of it, after the
        // association in hand has been served and imported in full.
        service->restartFromSettings();
        QVERIFY(sender.waitForFinished(60000));
        QCOMPARE(sender.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(service->isRunning(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(receivedFiles(), plan.slices, 10000);
        QVERIFY(echo(port, QStringLiteral("MINI")));
        const QStringList log = service->logLines();
        const int stopped = int(log.indexOf(QRegularExpression(QStringLiteral(".*Мини-PACS остановлен$"))));
        const int started = int(log.lastIndexOf(QRegularExpression(QStringLiteral(".*Мини-PACS запущен.*"))));
        QVERIFY2(stopped >= 0 && started > stopped, qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(log.filter(QStringLiteral("Ошибка сервера")).isEmpty());

        // Destroyed while it serves, with no event loop to delete its thread: it still ends it.
        service.reset();
        QVERIFY(!echo(port, QStringLiteral("MINI")));
    }

    void failedStartsAreNotRunning()
    {
        // A port someone else holds.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        configure(true, QStringLiteral("MINI"), holder.serverPort());
        MiniPacsService busy(&m_archive, archivePath());
        busy.restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(!busy.logLines().filter(QStringLiteral("Ошибка сервера")).isEmpty(), 10000);
        QVERIFY(!busy.isRunning());
        busy.stop();

        // An archive that cannot be opened.
        configure(true, QStringLiteral("MINI"), testsupport::freeLoopbackPort());
        MiniPacsService broken(&m_archive, m_tmp.filePath(QStringLiteral("no/such/index.sqlite3")));
        broken.restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(!broken.logLines().filter(QStringLiteral("не удалось открыть базу")).isEmpty(), 10000);
        QVERIFY(!broken.isRunning());
    }
};

QW_TEST_CLASS(MiniPacsServiceTest)
#include "tst_minipacsservice.moc"
