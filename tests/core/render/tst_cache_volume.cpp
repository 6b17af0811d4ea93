#include "support/DicomFixtures.h"
#include "dicom/MachineMemory.h"
#include "support/TestMain.h"
#include "tst_volume_rows.h"

#include "dicom/DicomFile.h"
#include "render/SystemMemory.h"
#include "render/VolumeCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

using render::MprSliceInput;
using render::MprVolume;
using render::SourceOrientation;
using render::VolumeCache;

// A hit is told from a build by the volume's generation: every build stamps a new one; the store
// shares what it holds, or hands out copies to by-value callers.
class RenderVolumeCacheTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;
    std::unique_ptr<render::VolumeCacheStore> store;

    QList<db::InstanceRow> series(int slices, double intercept = 0.0)
    {
        fixtures::SeriesPlan plan;
        plan.slices = slices; // 16 x 16 whole numbers: 512 bytes of 16-bit codes per slice
        plan.rescaleIntercept = intercept;
        plan.pixel = [](int x, int y, int k) { return x + y + k; };
        return volumetest::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("c%1").arg(++counter)), plan).files);
    }

    static void setModified(const QString& path, const QDateTime& when)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

    static quint64 mpr(const QList<MprSliceInput>& slices, SourceOrientation o = SourceOrientation::Axial)
    {
        return VolumeCache::getOrBuildMprVolume(slices, nullptr, o).generation;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }
    // Each case on a store of its own: empty, with the budget and the clock unpinned.
    void init() { store = std::make_unique<render::VolumeCacheStore>(); }
    void cleanup()
    {
        dicom::MachineMemory::setAvailableOverride(-1);
        store.reset();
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
        QCOMPARE(dicom::MachineMemory::cgroupLimitBytes("0::/app/job\n", root.path()), qint64(2147483648));
        put(QStringLiteral("app/job/memory.max"), "1073741824\n");
        QCOMPARE(dicom::MachineMemory::cgroupLimitBytes("0::/app/job\n", root.path()), qint64(1073741824));
        QCOMPARE(dicom::MachineMemory::cgroupLimitBytes("0::/\n", root.path()), qint64(-1));
        // v1: "no limit" is a number near 2^63.
        put(QStringLiteral("memory/memory.limit_in_bytes"), "9223372036854771712\n");
        put(QStringLiteral("memory/box/memory.limit_in_bytes"), "3221225472\n");
        QCOMPARE(dicom::MachineMemory::cgroupLimitBytes("4:memory:/box\n0::/\n", root.path()), qint64(3221225472));
        QCOMPARE(dicom::MachineMemory::cgroupLimitBytes("4:memory:/\n", root.path()), qint64(-1));
        QVERIFY(dicom::MachineMemory::physicalBytes() > 0);
    }

    void sameSeriesIsServedFromTheStore()
    {
        const QList<db::InstanceRow> rows = series(5);
        const QList<MprSliceInput> slices = volumetest::sliceInputs(rows);
        QString error;
        const MprVolume first = VolumeCache::getOrBuildMprVolume(slices, &error);
        QVERIFY(first.isValid());
        QVERIFY(error.isEmpty());
        const MprVolume second = VolumeCache::getOrBuildMprVolume(slices, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(second.generation, first.generation);
        QCOMPARE(second.codes, first.codes);
        QCOMPARE(second.origin, first.origin);

        // Another order and another orientation are other keys.
        QList<MprSliceInput> reversed = slices;
        std::reverse(reversed.begin(), reversed.end());
        QVERIFY(VolumeCache::mprKey(reversed, SourceOrientation::Axial) != VolumeCache::mprKey(slices, SourceOrientation::Axial));
        QVERIFY(VolumeCache::mprKey(slices, SourceOrientation::Coronal) != VolumeCache::mprKey(slices, SourceOrientation::Axial));
        QVERIFY(mpr(reversed) != first.generation);
        QVERIFY(mpr(slices, SourceOrientation::Coronal) != first.generation);
        QCOMPARE(mpr(slices), first.generation);

        // Touching any file of the series, a middle one as much as an end, builds anew once.
        quint64 last = first.generation;
        const QDateTime now = QDateTime::currentDateTime();
        int minutes = 0;
        for (const qsizetype i : {rows.size() / 2, qsizetype(1), rows.size() - 1, qsizetype(0)}) {
            setModified(rows[i].filePath, now.addSecs(60 * ++minutes));
            const quint64 rebuilt = mpr(slices);
            QVERIFY2(rebuilt != last, qPrintable(QStringLiteral("file %1 touched, volume served stale").arg(i)));
            QCOMPARE(mpr(slices), rebuilt);
            last = rebuilt;
        }
    }

    // A tag edit rewrites one middle slice at the same size, and the file is then given back its
    // old modification time (as copy tools that keep times do). Both kinds of volume show the new
    // values after it.
    void rewrittenMiddleSliceIsServedFresh()
    {
        const QList<db::InstanceRow> rows = series(5, -1000.0);
        const QList<MprSliceInput> slices = volumetest::sliceInputs(rows);
        const QDateTime written = QDateTime::currentDateTime().addSecs(-120);
        for (const db::InstanceRow& row : rows)
            setModified(row.filePath, written);
        const MprVolume mprBefore = VolumeCache::getOrBuildMprVolume(slices, nullptr);
        const render::FusionVolume fusionBefore = VolumeCache::getOrBuildFusionVolume(rows, nullptr);
        QCOMPARE(mprBefore.depth, 5);
        QCOMPARE(fusionBefore.geometry.depth, 5);

        const QString middle = rows[2].filePath;
        const qint64 size = QFileInfo(middle).size();
        QString error;
        const dicom::DicomTagEntry intercept{0x0028, 0x1052, QStringLiteral("DS"), QString(), QStringLiteral("-1024")};
        QVERIFY2(dicom::DicomFile::saveTagValues(middle, {intercept}, &error), qPrintable(error));
        QCOMPARE(QFileInfo(middle).size(), size);
        setModified(middle, written);
        QCOMPARE(QFileInfo(middle).lastModified(), written);

        const MprVolume mprAfter = VolumeCache::getOrBuildMprVolume(slices, nullptr);
        const render::FusionVolume fusionAfter = VolumeCache::getOrBuildFusionVolume(rows, nullptr);
        QVERIFY(mprAfter.generation != mprBefore.generation);
        QVERIFY(fusionAfter.generation != fusionBefore.generation);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{7, 3}, std::pair{15, 15}}) {
            const float stored = float(x + y + 2);
            QCOMPARE(mprBefore.valueAt(x, y, 2), stored - 1000.0f);
            QCOMPARE(mprAfter.valueAt(x, y, 2), stored - 1024.0f);
            QCOMPARE(mprAfter.valueAt(x, y, 1), mprBefore.valueAt(x, y, 1));
            QCOMPARE(fusionBefore.nearestVoxelValue(x, y, 2), stored - 1000.0f);
            QCOMPARE(fusionAfter.nearestVoxelValue(x, y, 2), stored - 1024.0f);
            QCOMPARE(fusionAfter.nearestVoxelValue(x, y, 3), fusionBefore.nearestVoxelValue(x, y, 3));
        }
    }

    void fusionVolumesAndMessages()
    {
        const QList<db::InstanceRow> rows = series(4);
        QString error;
        const render::FusionVolume first = VolumeCache::getOrBuildFusionVolume(rows, &error);
        QVERIFY(first.isValid());
        QVERIFY(error.isEmpty());
        const render::FusionVolume again = VolumeCache::getOrBuildFusionVolume(rows, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(again.generation, first.generation);
        QCOMPARE(again.voxels, first.voxels);
        // A file gone is another key: built again with the missing slice reported, and that
        // warning is replayed to every later caller of the entry.
        QVERIFY(QFile::remove(rows[1].filePath));
        const render::FusionVolume partial = VolumeCache::getOrBuildFusionVolume(rows, &error);
        const QString skipped = QStringLiteral("Пропущено срезов серии для наложения: 1 из 4");
        QCOMPARE(error, skipped);
        QVERIFY(partial.generation != first.generation);
        error.clear();
        QCOMPARE(VolumeCache::getOrBuildFusionVolume(rows, &error).generation, partial.generation);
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
        // Budget 10000 bytes: two 8-slice volumes (4096 bytes each) are stored, a third evicts the
        // least recently used of them.
        VolumeCache::setBudgetForTesting(10000);
        const QList<db::InstanceRow> a = series(8), b = series(8), c = series(8);
        const QList<MprSliceInput> sa = volumetest::sliceInputs(a), sb = volumetest::sliceInputs(b),
                                   sc = volumetest::sliceInputs(c);
        const quint64 ga = mpr(sa), gb = mpr(sb);
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        QCOMPARE(VolumeCache::storedBytesForTesting(), 2 * 4096);
        QCOMPARE(mpr(sa), ga); // a is now the most recent
        const quint64 gc = mpr(sc);
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        QCOMPARE(mpr(sa), ga);
        QCOMPARE(mpr(sc), gc);
        QVERIFY(mpr(sb) != gb);
    }

    // Readers share the stored volume itself and keep it after the store let go of it; a by-value
    // caller owns a copy it may change without touching what others are served.
    void sharedVolumes()
    {
        VolumeCache::setBudgetForTesting(10000); // two 8-slice volumes of 4096 bytes fit, not three
        const QList<db::InstanceRow> a = series(8), b = series(8), c = series(8), big = series(24);
        const QList<MprSliceInput> sa = volumetest::sliceInputs(a);
        QString error = QStringLiteral("stale");
        const std::shared_ptr<const MprVolume> first = VolumeCache::getOrBuildSharedMprVolume(sa, &error);
        QVERIFY(first && first->isValid());
        QVERIFY(error.isEmpty());
        QCOMPARE(VolumeCache::getOrBuildSharedMprVolume(sa, nullptr).get(), first.get());

        MprVolume own = VolumeCache::getOrBuildMprVolume(sa, nullptr);
        QCOMPARE(own.generation, first->generation);
        QVERIFY(own.isInteger());
        QVERIFY(own.codes.data() != first->codes.data());
        own.codes[0] = 12345;
        QCOMPARE(first->valueAt(0, 0, 0), 0.0f);
        QCOMPARE(VolumeCache::getOrBuildMprVolume(sa, nullptr).valueAt(0, 0, 0), 0.0f);

        mpr(volumetest::sliceInputs(b));
        mpr(volumetest::sliceInputs(c));
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        VolumeCache::clearForTesting();
        const std::shared_ptr<const MprVolume> rebuilt = VolumeCache::getOrBuildSharedMprVolume(sa, nullptr);
        QVERIFY(rebuilt->generation != first->generation);
        QCOMPARE(first->codes, rebuilt->codes);
        QCOMPARE(first->valueAt(15, 15, 7), 15.0f + 15.0f + 7.0f);

        // Above the whole budget, for a caller that takes a copy: the caller still gets the whole
        // volume, and the store does not keep what nobody holds.
        const int entries = VolumeCache::entryCountForTesting();
        const MprVolume unstored = VolumeCache::getOrBuildMprVolume(volumetest::sliceInputs(big), nullptr);
        QCOMPARE(unstored.depth, 24);
        QCOMPARE(unstored.valueAt(15, 15, 23), 15.0f + 15.0f + 23.0f);
        QCOMPARE(VolumeCache::entryCountForTesting(), entries);

        const auto fusion = VolumeCache::getOrBuildSharedFusionVolume(a, nullptr);
        QVERIFY(fusion->isValid());
        QCOMPARE(VolumeCache::getOrBuildSharedFusionVolume(a, nullptr).get(), fusion.get());
        QCOMPARE(VolumeCache::getOrBuildFusionVolume(a, nullptr).voxels, fusion->voxels);
    }

    // Volumes windows hold stay stored whatever the budget (dropping them frees nothing); one that
    // nobody holds any more leaves as soon as the store is above its budget, or the machine is short
    // of memory, without waiting for the next build.
    void unheldVolumesLeave()
    {
        VolumeCache::setBudgetForTesting(10000); // two 8-slice volumes of 4096 bytes fit, not three
        const QList<MprSliceInput> sa = volumetest::sliceInputs(series(8)), sb = volumetest::sliceInputs(series(8)),
                                   sc = volumetest::sliceInputs(series(8)), sd = volumetest::sliceInputs(series(8));
        std::shared_ptr<const MprVolume> a = VolumeCache::getOrBuildSharedMprVolume(sa, nullptr);
        std::shared_ptr<const MprVolume> b = VolumeCache::getOrBuildSharedMprVolume(sb, nullptr);
        std::shared_ptr<const MprVolume> c = VolumeCache::getOrBuildSharedMprVolume(sc, nullptr);
        QCOMPARE(VolumeCache::entryCountForTesting(), 3);
        QCOMPARE(VolumeCache::getOrBuildSharedMprVolume(sa, nullptr).get(), a.get()); // the oldest, held
        QCOMPARE(VolumeCache::storedBytesForTesting(), 3 * 4096);

        c.reset(); // its window closes: above the budget, it leaves at once
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        QCOMPARE(VolumeCache::storedBytesForTesting(), 2 * 4096);
        a.reset(); // within the budget: kept for the next window of the series
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        const quint64 kept = VolumeCache::getOrBuildSharedMprVolume(sa, nullptr)->generation;
        QCOMPARE(mpr(sa), kept);

        // An unheld volume goes before a held one, however recently it was used.
        QVERIFY(mpr(sd) != 0);
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        QVERIFY(mpr(sa) != kept);
        QCOMPARE(VolumeCache::getOrBuildSharedMprVolume(sb, nullptr).get(), b.get());

        // A by-value caller's copy leaves the stored volume whole for the next reader.
        const MprVolume copy = VolumeCache::getOrBuildMprVolume(sd, nullptr);
        QCOMPARE(VolumeCache::getOrBuildSharedMprVolume(sd, nullptr)->codes, copy.codes);

        // Short of memory (less available than the budget): nothing unheld stays.
        dicom::MachineMemory::setAvailableOverride(5000);
        b.reset();
        QCOMPARE(VolumeCache::entryCountForTesting(), 0);
        QCOMPARE(VolumeCache::storedBytesForTesting(), 0);
    }

    // A volume larger than the whole budget (a 2,000-slice CT) is stored while windows hold it,
    // shared by all of them, and leaves when the last lets go; the store counts the bytes the
    // voxels really take: 2 a voxel for whole numbers, 4 for a fractional rescale and for fusion.
    void largeHeldVolumesAndRealBytes()
    {
        VolumeCache::setBudgetForTesting(10000);
        const QList<MprSliceInput> big = volumetest::sliceInputs(series(24)); // 12288 bytes
        std::shared_ptr<const MprVolume> mprWindow = VolumeCache::getOrBuildSharedMprVolume(big, nullptr);
        std::shared_ptr<const MprVolume> window3d = VolumeCache::getOrBuildSharedMprVolume(big, nullptr);
        QCOMPARE(window3d.get(), mprWindow.get());
        QCOMPARE(VolumeCache::entryCountForTesting(), 1);
        QCOMPARE(VolumeCache::storedBytesForTesting(), 24 * 16 * 16 * 2);
        QCOMPARE(mprWindow->voxelBytes(), VolumeCache::storedBytesForTesting());
        mprWindow.reset();
        QCOMPARE(VolumeCache::entryCountForTesting(), 1); // still held by the other window
        window3d.reset();
        QCOMPARE(VolumeCache::entryCountForTesting(), 0);

        VolumeCache::setBudgetForTesting(0);
        const QList<db::InstanceRow> fractional = series(4, 0.5);
        const auto floats = VolumeCache::getOrBuildSharedMprVolume(volumetest::sliceInputs(fractional), nullptr);
        QVERIFY(!floats->isInteger());
        QCOMPARE(VolumeCache::storedBytesForTesting(), 4 * 16 * 16 * 4);
        const auto fusion = VolumeCache::getOrBuildSharedFusionVolume(fractional, nullptr);
        QCOMPARE(VolumeCache::storedBytesForTesting(), 2 * 4 * 16 * 16 * 4);
        QCOMPARE(floats->valueAt(3, 2, 1), 3.5f + 2.0f + 1.0f);
    }

    void idleEntriesExpire()
    {
        const QList<MprSliceInput> slices = volumetest::sliceInputs(series(3));
        VolumeCache::setClockForTesting(5000);
        const quint64 built = mpr(slices);
        QVERIFY(built != 0);
        const qint64 twentyMinutes = 20 * 60 * 1000;
        VolumeCache::setClockForTesting(5000 + twentyMinutes);
        QCOMPARE(mpr(slices), built); // exactly 20 minutes idle stays, and the hit renews it
        VolumeCache::setClockForTesting(5000 + 2 * twentyMinutes + 1);
        QVERIFY(mpr(slices) != built);
    }
};

QW_TEST_CLASS(RenderVolumeCacheTest)
#include "tst_cache_volume.moc"
