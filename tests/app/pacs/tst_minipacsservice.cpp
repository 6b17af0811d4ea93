#include "support/TestMain.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "pacs/MiniPacsService.h"

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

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

    QTemporaryDir tmp_;
    db::Database archive_;
    QString archivePath() const { return tmp_.filePath(QStringLiteral("index.sqlite3")); }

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
        QVERIFY(archive_.open(archivePath()));
    }
    void init() { testsupport::clearSettings(); }

    void defaultsAndDisabledStart()
    {
        const MiniPacsService::Settings s = MiniPacsService::loadSettings();
        QCOMPARE(s.enabled, false);
        QCOMPARE(s.aeTitle, QStringLiteral("KAVRILON"));
        QCOMPARE(s.port, 11113);
        MiniPacsService service(&archive_, archivePath());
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
        MiniPacsService service(&archive_, archivePath());
        QSignalSpy running(&service, &MiniPacsService::runningChanged);
        QSignalSpy changed(&service, &MiniPacsService::archiveChanged);
        service.restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(service.isRunning(), 10000);
        QVERIFY(echo(port1, QStringLiteral("MINI")));

        // Received files are imported into the archive; one refresh after the burst.
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const auto written = fixtures::writeSeries(tmp_.filePath(QStringLiteral("src")), plan);
        QVERIFY(runDcmtkTool(QStringLiteral("storescu"),
                             {QStringLiteral("-aec"), QStringLiteral("MINI"), QStringLiteral("+sd"),
                              QStringLiteral("127.0.0.1"), QString::number(port1), tmp_.filePath(QStringLiteral("src"))}));
        QTRY_COMPARE_WITH_TIMEOUT(archive_.instanceFilePathsForStudy(written.studyUid).size(), 3, 10000);
        const QString root = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                 .filePath(QStringLiteral("minipacs_received"));
        for (const QString& path : archive_.instanceFilePathsForStudy(written.studyUid))
            QVERIFY2(path.startsWith(root + QLatin1Char('/')), qPrintable(path));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);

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

    void failedStartsAreNotRunning()
    {
        // A port someone else holds.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        configure(true, QStringLiteral("MINI"), holder.serverPort());
        MiniPacsService busy(&archive_, archivePath());
        busy.restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(!busy.logLines().filter(QStringLiteral("Ошибка сервера")).isEmpty(), 10000);
        QVERIFY(!busy.isRunning());
        busy.stop();

        // An archive that cannot be opened.
        configure(true, QStringLiteral("MINI"), testsupport::freeLoopbackPort());
        MiniPacsService broken(&archive_, tmp_.filePath(QStringLiteral("no/such/index.sqlite3")));
        broken.restartFromSettings();
        QTRY_VERIFY_WITH_TIMEOUT(!broken.logLines().filter(QStringLiteral("не удалось открыть базу")).isEmpty(), 10000);
        QVERIFY(!broken.isRunning());
    }
};

QW_TEST_CLASS(MiniPacsServiceTest)
#include "tst_minipacsservice.moc"
