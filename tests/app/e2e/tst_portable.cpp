#include "ProgramRig.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

// The built program copied onto a "stick" with "portable.marker" and a DICOM folder, started by a
// user whose own folders are empty: one viewer on the study, nothing written outside the stick and
// the temporary location.
class E2ePortable : public QObject {
    Q_OBJECT

private slots:
    void opensTheStudyOnTheStick()
    {
        for (const char* tool : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("Xvfb and xdotool are installed by ./test.sh");
        }
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());

        const QString stick = user.root.filePath(QStringLiteral("stick"));
        QVERIFY(QDir().mkpath(stick));
        // The program is linked against the system's libraries only: the binary alone travels.
        QVERIFY(QFile::copy(QStringLiteral(QW_PROGRAM), stick + QStringLiteral("/quarnelwick")));
        QVERIFY(QFile(stick + QStringLiteral("/portable.marker")).open(QIODevice::WriteOnly));
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("PORTABLE^STICK");
        plan.slices = 3;
        const fixtures::WrittenSeries first = fixtures::writeSeries(stick + QStringLiteral("/DICOM/S1"), plan);
        plan.studyUid = first.studyUid;
        plan.seriesNumber = 2;
        plan.slices = 2;
        const fixtures::WrittenSeries second = fixtures::writeSeries(stick + QStringLiteral("/DICOM/S2/deeper"), plan);
        QVERIFY(first.files.size() == 3 && second.files.size() == 2);

        const QStringList stickBefore = e2e::snapshot(stick);
        const QStringList homeBefore = e2e::snapshot(user.home());
        const QStringList runtimeBefore = e2e::snapshot(user.runtime());
        // A portable run never opens the bridge: the port named for it stays free.
        const quint16 bridgePort = testsupport::freeLoopbackPort();

        e2e::ProgramRun run;
        QVERIFY(run.start(stick + QStringLiteral("/quarnelwick"), {}, user.environment(display.name(), bridgePort)));
        const QString viewerTitle = QStringLiteral("PORTABLE STICK — Fixture study");
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(viewerTitle); }, 60000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n')
                            + QString::fromUtf8(run.log().right(4000))));
        if (qEnvironmentVariableIsSet("QW_E2E_SHOTS"))
            display.screenshot(qEnvironmentVariable("QW_E2E_SHOTS") + QStringLiteral("/portable.png"));
        // One viewer and nothing else: no browser, no second viewer.
        QCOMPARE(display.visibleWindowTitles(), QStringList{viewerTitle});
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, bridgePort));
        probe.close();

        QCOMPARE(run.stop(), 0);
        QCOMPARE(e2e::snapshot(stick), stickBefore);
        QCOMPARE(e2e::snapshot(user.home()), homeBefore);
        QCOMPARE(e2e::snapshot(user.runtime()), runtimeBefore);
    }
};

QW_TEST_CLASS(E2ePortable)
#include "tst_portable.moc"
