// The viewer opens the MPR window through the launch seam: F2 on a viewer shows "MPR — %1"
// over the active panel's series, with the panel's window.

#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"
#include "mpr/MprLaunch.h"
#include "mpr/MprWindow.h"

#include <QSignalSpy>
#include <QtTest>

class MprLaunchTest : public QObject {
    Q_OBJECT
private slots:
    void f2OpensTheWindowOnTheShownSeries()
    {
        viewertest::Archive archive;
        const QString study = fixtures::newUid();
        const QString series = archive.add(viewertest::axialPlan(study, 12, QStringLiteral("Chest sag")));
        ViewerServices services;
        mprlaunch::registerFactories(services.factories);
        QVERIFY(!launch::missingWindows(services.factories).contains(QStringLiteral("MprWindow")));
        ViewerWindow viewer(&archive.database, study, series, services);
        viewer.show();
        QVERIFY(viewertest::opened(viewer));
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        viewer.activateWindow();
        QTest::keyClick(&viewer, Qt::Key_F2);
        MprWindow* mpr = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            const QList<MprWindow*> all = viewer.findChildren<MprWindow*>();
            mpr = all.isEmpty() ? nullptr : all.first();
            return mpr && mpr->isVisible();
        }));
        QVERIFY(mpr->windowTitle().startsWith(QStringLiteral("MPR — ")));
        QVERIFY(mpr->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(mpr->isWindow());
        QSignalSpy ready(mpr, &MprWindow::volumeReady);
        QVERIFY(mpr->volume() || ready.wait(20000));
        QCOMPARE(mpr->volume()->depth, 12);
        // The viewer's window comes along.
        QCOMPARE(mpr->windowCenter(), 500.0);
        QCOMPARE(mpr->windowWidth(), 1000.0);
        mpr->close();
    }
};

QW_TEST_CLASS(MprLaunchTest)
#include "tst_mpr_launch.moc"
