#include "MprWindowRig.h"

#include "support/TestMain.h"

#include "render/VolumeCache.h"

#include <QTest>

#include <array>
#include <memory>

using render::VolumeCache;

// Closing MPR windows gives their volumes back: the store keeps what open windows show, however
// far above its budget, and lets go of a closed window's volume at once while it is above it.
class MprVolumeReleaseTest : public QObject {
    Q_OBJECT

private slots:
    void init() { VolumeCache::clearForTesting(); }
    void cleanup()
    {
        VolumeCache::setBudgetForTesting(0);
        VolumeCache::clearForTesting();
    }

    void closedWindowsGiveTheirVolumesBack()
    {
        fixtures::SeriesPlan plan;
        plan.rows = 24;
        plan.columns = 20;
        plan.slices = 10;
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        plan.sliceSpacing = plan.sliceThickness = 1.25;
        plan.pixel = [](int x, int y, int k) { return x + 2 * y + 3 * k; };
        const qint64 bytes = 24 * 20 * 10 * 2; // whole numbers: 16-bit codes
        VolumeCache::setBudgetForTesting(5 * bytes / 2); // two volumes fit, three do not
        std::array<std::unique_ptr<mprrig::WindowRig>, 3> windows;
        for (auto& w : windows) {
            w = std::make_unique<mprrig::WindowRig>(plan);
            QVERIFY(w->ready());
        }
        QCOMPARE(VolumeCache::entryCountForTesting(), 3);

        windows[1]->window->close(); // deletes itself
        QTRY_VERIFY(!windows[1]->window);
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        QCOMPARE(VolumeCache::storedBytesForTesting(), 2 * bytes);
        windows[0]->window->close(); // within the budget now: kept for the next window of the series
        QTRY_VERIFY(!windows[0]->window);
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
    }
};

QW_TEST_CLASS(MprVolumeReleaseTest)
#include "tst_volume_release.moc"
