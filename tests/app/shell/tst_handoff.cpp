#include "support/TestMain.h"

#include "BridgeClient.h"
#include "shell/HandoffSecret.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

// Two real processes of the run-mode child: the first holds the lock and serves the bridge, the
// second hands over and ends.
class TestHandoff : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    quint16 port = 0;
    std::unique_ptr<QProcess> first;
    QByteArray firstOutput;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home->filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home->filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QUARNELWICK_BRIDGE_PORT"), QString::number(port));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Waits (event loop running) until the first instance printed the line or the time is up.
    bool firstSays(const QByteArray& line, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            firstOutput += first->readAllStandardOutput();
            if (firstOutput.split('\n').contains(line))
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    struct Run {
        int exitCode = -1;
        bool finished = false;
        qint64 ms = 0;
    };
    Run runSecond(const QStringList& args, const std::function<void(QProcess&)>& prepare = {})
    {
        QProcess second;
        second.setProcessEnvironment(environment());
        if (prepare)
            prepare(second);
        QElapsedTimer clock;
        clock.start();
        second.start(QStringLiteral(QW_RUNMODE_CHILD), args);
        const bool finished = second.waitForFinished(15000);
        Run run{second.exitCode(), finished && second.exitStatus() == QProcess::NormalExit, clock.elapsed()};
        if (!finished)
            second.kill();
        return run;
    }

private slots:
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(home->filePath(QStringLiteral("runtime"))));
        QVERIFY(QFile::setPermissions(home->filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        port = bridgetest::freePort();
        first = std::make_unique<QProcess>();
        first->setProcessEnvironment(environment());
        firstOutput.clear();
        first->start(QStringLiteral(QW_RUNMODE_CHILD), {QStringLiteral("kavrilon://open?study=7.7.7")});
        QVERIFY(first->waitForStarted(5000));
        QVERIFY2(firstSays("ready"), firstOutput.constData());
        QVERIFY(firstSays("pending 7.7.7")); // its own open link is served after start-up
    }
    void cleanup()
    {
        first->kill();
        first->waitForFinished(5000);
        first.reset();
        home.reset();
    }

    // A second start with an open link, and one without: each ends with 0 at once and the first
    // instance gets the request.
    void secondInstanceHandsOver()
    {
        const Run withLink = runSecond({QStringLiteral("kavrilon://open?study=1.2.840.99&host=pacs.local&aet=MAIN")});
        QVERIFY(withLink.finished);
        QCOMPARE(withLink.exitCode, 0);
        QVERIFY2(firstSays("open 1.2.840.99 pacs.local 104 MAIN"), firstOutput.constData());
        qInfo("hand-off with a link took %lld ms", withLink.ms);

        const Run bare = runSecond({QStringLiteral("/some/file.dcm")});
        QVERIFY(bare.finished);
        QCOMPARE(bare.exitCode, 0);
        QVERIFY2(firstSays("focus"), firstOutput.constData());
        qInfo("hand-off without a link took %lld ms", bare.ms);
    }

    // A broken link is not forwarded as an open request: the running instance only comes forward.
    void brokenLinkBecomesFocus()
    {
        const Run run = runSecond({QStringLiteral("kavrilon://open?study=1.2&port=70000")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(firstSays("focus"));
        QVERIFY(!firstOutput.contains("open 1.2 "));
    }

    // A wrong key (a file planted with other content) gets the request refused; the second
    // instance still ends with 0 within its time.
    void wrongKeyIsRefused()
    {
        const QString keyFile = handoffsecret::filePath(port);
        const QString realKeyFile = home->filePath(QStringLiteral("runtime/") + QFileInfo(keyFile).fileName());
        QFile file(realKeyFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(64, 'f'));
        file.close();
        const Run run = runSecond({QStringLiteral("kavrilon://open?study=5.5.5")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!firstSays("open 5.5.5  104 ", 1000));
    }

    // Another user cannot read the key in this user's runtime folder: its request is refused.
    void otherUserIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("switching to another user needs root");
        const Run run = runSecond({QStringLiteral("--forward-only"), QStringLiteral("kavrilon://open?study=6.6.6")},
                                  [](QProcess& p) {
                                      p.setChildProcessModifier([] {
                                          if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                                              ::_exit(42);
                                      });
                                  });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!firstSays("open 6.6.6  104 ", 1000));
        // The same request from this user still goes through.
        QCOMPARE(runSecond({QStringLiteral("--forward-only"), QStringLiteral("kavrilon://open?study=6.6.6")}).exitCode, 0);
        QVERIFY(firstSays("open 6.6.6  104 "));
    }

    // With nobody listening, the second instance gives up after its 3 s and still ends with 0.
    void nobodyListening()
    {
        first->kill();
        first->waitForFinished(5000);
        // The dead instance's lock is taken over; its key file, left behind, leads nowhere.
        const Run forwarded = runSecond({QStringLiteral("--forward-only")});
        QVERIFY(forwarded.finished);
        QCOMPARE(forwarded.exitCode, 0);
        QVERIFY2(forwarded.ms < 10000, "bounded wait");

        // A new start after the crash is a first instance again.
        first = std::make_unique<QProcess>();
        first->setProcessEnvironment(environment());
        firstOutput.clear();
        first->start(QStringLiteral(QW_RUNMODE_CHILD), QStringList());
        QVERIFY2(firstSays("ready"), firstOutput.constData());
        QCOMPARE(runSecond({}).exitCode, 0);
        QVERIFY(firstSays("focus"));
    }
};

QW_TEST_CLASS(TestHandoff)
#include "tst_handoff.moc"
