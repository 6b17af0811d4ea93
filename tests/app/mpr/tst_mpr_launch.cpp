// The viewer opens the MPR window through the launch seam: F2 on a viewer shows "MPR — %1"
// over the active panel's series, with the panel's window, and the window takes what other
// folders plug into it (the 3D cell, the planning sheet) from the viewer's factories.

#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"
#include "mpr/MprLaunch.h"
#include "mpr/MprWindow.h"

#include <QAction>
#include <QLabel>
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
        // Stand-ins for the 3D folder's view and the analysis folder's sheet.
        QPointer<QWidget> cell;
        int cellDepth = 0;
        services.factories.volumeView.create = [&cell](QWidget* parent) {
            cell = new QLabel(QStringLiteral("stand-in"), parent);
            return cell.data();
        };
        services.factories.volumeView.setVolume = [&](QWidget* view, std::shared_ptr<const render::MprVolume> v,
                                                     double, double) {
            if (view == cell && v)
                cellDepth = v->depth;
        };
        services.factories.planning = [](launch::PlanningProvider, const QString&, QWidget* parent) {
            return new QWidget(parent, Qt::Window);
        };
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
        QVERIFY(cell && mpr->volumeView() == cell.data());
        QCOMPARE(cellDepth, 12);
        auto* planning = mpr->findChild<QAction*>(QStringLiteral("planning"));
        QVERIFY(planning && planning->isEnabled());
        // The viewer's window comes along.
        QCOMPARE(mpr->windowCenter(), 500.0);
        QCOMPARE(mpr->windowWidth(), 1000.0);
        mpr->close();
    }
};

QW_TEST_CLASS(MprLaunchTest)
#include "tst_mpr_launch.moc"
