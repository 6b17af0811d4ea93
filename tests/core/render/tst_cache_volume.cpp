#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "tst_volume_rows.h"

#include "render/SystemMemory.h"
#include "render/VolumeCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using render::MprSliceInput;
using render::MprVolume;
using render::SourceOrientation;
using render::VolumeCache;

namespace {

const QString kSkippedMpr = QStringLiteral("Пропущено срезов при построении объёма: 1 из %1");

} // namespace

// A hit is told from a build by the series' middle file, removed after the first build: the key
// does not see it, a rebuild reports it as a skipped slice.
class RenderVolumeCacheTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;

    QList<db::InstanceRow> series(int slices)
    {
        fixtures::SeriesPlan plan;
        plan.slices = slices; // 16 x 16: 1 KiB of floats per slice
        plan.pixel = [](int x, int y, int k) { return x + y + k; };
        return volumetest::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("c%1").arg(++counter)), plan).files);
    }

    static void removeMiddle(const QList<db::InstanceRow>& rows)
    {
        QVERIFY(QFile::remove(rows[rows.size() / 2].filePath));
    }

    // Empty message: served from the store; the skipped-slice warning: built again.
    static bool hit(const QList<MprSliceInput>& slices, SourceOrientation o = SourceOrientation::Axial)
    {
        QString error;
        const MprVolume v = VolumeCache::getOrBuildMprVolume(slices, &error, o);
        if (!v.isValid())
            return false;
        if (error.isEmpty())
            return true;
        if (error != kSkippedMpr.arg(slices.size()))
            qWarning() << "unexpected message" << error;
        return false;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }
    void init() { VolumeCache::clearForTesting(); }
    void cleanup()
    {
        VolumeCache::setBudgetForTesting(0);
        VolumeCache::setClockForTesting(-1);
        VolumeCache::clearForTesting();
    }

    void budgetRule_data()
    {
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<qint64>("budget");
        const qint64 gib = qint64(1) << 30;
        QTest::newRow("unknown: 8 GiB") << qint64(0) << 8 * gib / 5;
        QTest::newRow("1 GiB: floor") << gib << gib / 2;
        QTest::newRow("4 GiB") << 4 * gib << 4 * gib / 5;
        QTest::newRow("15 GiB") << 15 * gib << 3 * gib;
        QTest::newRow("64 GiB: ceiling") << 64 * gib << 3 * gib;
    }

    void budgetRule()
    {
        QFETCH(qint64, memory);
        QFETCH(qint64, budget);
        QCOMPARE(VolumeCache::budgetForMemory(memory), budget);
        const qint64 actual = VolumeCache::memoryBudget();
        QVERIFY(actual >= (qint64(1) << 29) && actual <= 3 * (qint64(1) << 30));
    }

    // The machine's size is the installed memory or a smaller cgroup limit, v2 or v1.
    void cgroupLimits()
    {
        QTemporaryDir root;
        auto put = [&](const QString& rel, const QByteArray& text) {
            QDir().mkpath(QFileInfo(root.filePath(rel)).absolutePath());
            QFile f(root.filePath(rel));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        put(QStringLiteral("memory.max"), "max\n");
        put(QStringLiteral("app/memory.max"), "2147483648\n");
        put(QStringLiteral("app/job/memory.max"), "max\n");
        QCOMPARE(render::SystemMemory::cgroupLimitBytes("0::/app/job\n", root.path()), qint64(2147483648));
        put(QStringLiteral("app/job/memory.max"), "1073741824\n");
        QCOMPARE(render::SystemMemory::cgroupLimitBytes("0::/app/job\n", root.path()), qint64(1073741824));
        QCOMPARE(render::SystemMemory::cgroupLimitBytes("0::/\n", root.path()), qint64(-1));
        // v1: "no limit" is a number near 2^63.
        put(QStringLiteral("memory/memory.limit_in_bytes"), "9223372036854771712\n");
        put(QStringLiteral("memory/box/memory.limit_in_bytes"), "3221225472\n");
        QCOMPARE(render::SystemMemory::cgroupLimitBytes("4:memory:/box\n0::/\n", root.path()), qint64(3221225472));
        QCOMPARE(render::SystemMemory::cgroupLimitBytes("4:memory:/\n", root.path()), qint64(-1));
        QVERIFY(render::SystemMemory::physicalBytes() > 0);
    }

    void sameSeriesIsServedFromTheStore()
    {
        const QList<db::InstanceRow> rows = series(5);
        const QList<MprSliceInput> slices = volumetest::sliceInputs(rows);
        QString error;
        const MprVolume first = VolumeCache::getOrBuildMprVolume(slices, &error);
        QVERIFY(first.isValid());
        QVERIFY(error.isEmpty());
        removeMiddle(rows);
        const MprVolume second = VolumeCache::getOrBuildMprVolume(slices, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(second.voxels, first.voxels);
        QCOMPARE(second.origin, first.origin);

        // Another order and another orientation are other keys.
        QList<MprSliceInput> reversed = slices;
        std::reverse(reversed.begin(), reversed.end());
        QVERIFY(VolumeCache::mprKey(reversed, SourceOrientation::Axial) != VolumeCache::mprKey(slices, SourceOrientation::Axial));
        QVERIFY(VolumeCache::mprKey(slices, SourceOrientation::Coronal) != VolumeCache::mprKey(slices, SourceOrientation::Axial));
        QVERIFY(!hit(reversed));
        QVERIFY(!hit(slices, SourceOrientation::Coronal));
        QVERIFY(hit(slices));

        // Touching a middle file changes nothing; touching the last file builds anew.
        QFile middle(rows[1].filePath);
        QVERIFY(middle.open(QIODevice::ReadWrite));
        QVERIFY(middle.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        middle.close();
        QVERIFY(hit(slices));
        QFile last(rows.back().filePath);
        QVERIFY(last.open(QIODevice::ReadWrite));
        QVERIFY(last.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
        last.close();
        QVERIFY(!hit(slices));
    }

    void fusionVolumesAndMessages()
    {
        QList<db::InstanceRow> rows = series(4);
        QString error;
        const render::FusionVolume first = VolumeCache::getOrBuildFusionVolume(rows, &error);
        QVERIFY(first.isValid());
        removeMiddle(rows);
        const render::FusionVolume again = VolumeCache::getOrBuildFusionVolume(rows, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(again.voxels, first.voxels);
        // Reversed rows: another key, built again, now with the missing slice reported; that
        // warning is then replayed to every later caller.
        std::reverse(rows.begin(), rows.end());
        VolumeCache::getOrBuildFusionVolume(rows, &error);
        const QString skipped = QStringLiteral("Пропущено срезов серии для наложения: 1 из 4");
        QCOMPARE(error, skipped);
        error.clear();
        VolumeCache::getOrBuildFusionVolume(rows, &error);
        QCOMPARE(error, skipped);
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);

        // A failing build is reported on every call and never stored.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!VolumeCache::getOrBuildFusionVolume({}, &error).isValid());
            QCOMPARE(error, QStringLiteral("Серия для наложения пуста"));
        }
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
    }

    void budgetAndLeastRecentlyUsed()
    {
        // Budget 20000 bytes: an 8-slice volume (8192 bytes) is stored, a 12-slice one
        // (12288 > 10000) is returned but never stored, a third 8-slice volume evicts the least
        // recently used of the first two.
        VolumeCache::setBudgetForTesting(20000);
        const QList<db::InstanceRow> a = series(8), b = series(8), c = series(8), big = series(12);
        const QList<MprSliceInput> sa = volumetest::sliceInputs(a), sb = volumetest::sliceInputs(b),
                                   sc = volumetest::sliceInputs(c), sbig = volumetest::sliceInputs(big);
        for (const auto* s : {&sa, &sb, &sbig})
            QVERIFY(VolumeCache::getOrBuildMprVolume(*s, nullptr).isValid());
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        for (const auto* r : {&a, &b, &big})
            removeMiddle(*r);
        QVERIFY(!hit(sbig));
        QVERIFY(hit(sa)); // a is now the most recent
        QVERIFY(VolumeCache::getOrBuildMprVolume(sc, nullptr).isValid());
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        removeMiddle(c);
        QVERIFY(hit(sa));
        QVERIFY(hit(sc));
        QVERIFY(!hit(sb));
    }

    void idleEntriesExpire()
    {
        const QList<db::InstanceRow> rows = series(3);
        const QList<MprSliceInput> slices = volumetest::sliceInputs(rows);
        VolumeCache::setClockForTesting(5000);
        QVERIFY(VolumeCache::getOrBuildMprVolume(slices, nullptr).isValid());
        removeMiddle(rows);
        const qint64 twentyMinutes = 20 * 60 * 1000;
        VolumeCache::setClockForTesting(5000 + twentyMinutes);
        QVERIFY(hit(slices)); // exactly 20 minutes idle stays, and the hit renews it
        VolumeCache::setClockForTesting(5000 + 2 * twentyMinutes + 1);
        QVERIFY(!hit(slices));
    }
};

QW_TEST_CLASS(RenderVolumeCacheTest)
#include "tst_cache_volume.moc"
