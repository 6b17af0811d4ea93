// The application context: a settings store over the program's file or a file of the caller's
// choice, read as the program has always stored it, and caches that belong to one context.
#include "support/DicomFixtures.h"
#include "support/ArchiveRows.h"
#include "support/TestMain.h"

#include "analysis/AirwayLumenGraph.h"
#include "db/Settings.h"
#include "pacs/pacs.h"
#include "render/MprVolume.h"
#include "render/VolumeCache.h"
#include "services/AppContext.h"
#include "services/theme.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using render::VolumeCache;

class TestAppContext : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int written = 0;

    // A small anisotropic series turned off the axes, as the MPR builder reads it.
    QList<render::MprSliceInput> slices()
    {
        fixtures::SeriesPlan plan;
        plan.rowDir = {0.8, 0.6, 0.0};
        plan.colDir = {-0.6, 0.8, 0.0};
        plan.pixel = [](int x, int y, int k) { return 3 * x + y + 7 * k; };
        const QString dir = tmp.filePath(QStringLiteral("s%1").arg(++written));
        QList<render::MprSliceInput> out;
        for (const db::InstanceRow& row : testsupport::archiveRows(fixtures::writeSeries(dir, plan).files))
            out << render::sliceInputFromRow(row);
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Keys and text exactly as the program has stored them: a user's existing file still loads.
    void readsTheStoredFormat()
    {
        const QString path = tmp.filePath(QStringLiteral("stored.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[cleanup]\n"
                   "byAgeEnabled=true\n"
                   "maxAgeDays=30\n"
                   "bySizeEnabled=true\n"
                   "maxSizeBytes=5000000000123\n"
                   "\n"
                   "[pacs]\n"
                   "localPort=4242\n"
                   "localAeTitle=WS1\n"
                   "servers\\1\\host=pacs.local\n"
                   "servers\\1\\port=4100\n"
                   "servers\\1\\aeTitle=ARCHIVE\n"
                   "servers\\1\\retrieveMode=1\n"
                   "servers\\size=1\n"
                   "\n"
                   "[theme]\n"
                   "dark=false\n"
                   "\n"
                   "[ui]\n"
                   "fontScale=1.5\n");
        file.close();

        const services::AppContext context(path);
        const db::cleanup::Settings cleanup = db::cleanup::load();
        QCOMPARE(cleanup.byAgeEnabled, true);
        QCOMPARE(cleanup.maxAgeDays, 30);
        QCOMPARE(cleanup.maxSizeBytes, Q_INT64_C(5000000000123));
        const pacs::Config config = pacs::loadConfig();
        QCOMPARE(config.localPort, 4242);
        QCOMPARE(config.localAeTitle, QStringLiteral("WS1"));
        QCOMPARE(config.servers.size(), 1);
        QCOMPARE(config.servers.at(0).host, QStringLiteral("pacs.local"));
        QCOMPARE(config.servers.at(0).port, 4100);
        QCOMPARE(config.servers.at(0).retrieveMode, 1);
        QCOMPARE(theme::isDarkPreferred(), false);
        QCOMPARE(theme::fontScale(), 1.5);
    }

    // The program's own context writes where the platform's store of organisation "Haldemorn",
    // application "Quarnelwick" lives, under the keys the program has always used.
    void programStoreIsThePlatformStore()
    {
        const services::AppContext context;
        const QSettings platform(QStringLiteral("Haldemorn"), QStringLiteral("Quarnelwick"));
        QCOMPARE(context.settings().fileName(), platform.fileName());
        QVERIFY(context.settings().fileName().endsWith(QStringLiteral("/Haldemorn/Quarnelwick.conf")));

        pacs::Config config;
        config.localPort = 4343;
        QVERIFY(pacs::saveConfig(config, nullptr));
        context.settings().sync();
        QCOMPARE(QSettings(QStringLiteral("Haldemorn"), QStringLiteral("Quarnelwick"))
                     .value(QStringLiteral("pacs/localPort")).toInt(), 4343);
        context.settings().remove(QStringLiteral("pacs"));
    }

    // Each context has its own settings, volume cache with its switches, airway graph and jobs;
    // the newest alive is the one in use, and the older one is back when it ends.
    void contextsShareNothing()
    {
        const QList<render::MprSliceInput> first = slices();
        const QList<render::MprSliceInput> second = slices();
        const QList<render::MprSliceInput> third = slices();
        analysis::LumenVolume lumen;
        lumen.generation = 77;
        lumen.width = lumen.height = lumen.depth = 2;
        lumen.voxelCount = 8;

        services::AppContext outer(tmp.filePath(QStringLiteral("outer.conf")));
        QCOMPARE(&jobs::JobContext::current(), &outer.jobs());
        db::SettingsStore::current().setValue(QStringLiteral("pacs/localAeTitle"), QStringLiteral("OUTER"));
        std::shared_ptr<const render::MprVolume> outerVolume = VolumeCache::getOrBuildSharedMprVolume(first, nullptr);
        QCOMPARE(VolumeCache::entryCountForTesting(), 1);
        analysis::storeAirwayGraph(lumen, std::make_shared<analysis::Graph>());
        QVERIFY(analysis::cachedAirwayGraph(lumen));

        std::shared_ptr<const render::MprVolume> innerVolume;
        {
            services::AppContext inner(tmp.filePath(QStringLiteral("inner.conf")));
            QCOMPARE(&jobs::JobContext::current(), &inner.jobs());
            QCOMPARE(pacs::loadConfig().localAeTitle, QStringLiteral("QUARNELWICK"));
            db::SettingsStore::current().setValue(QStringLiteral("pacs/localAeTitle"), QStringLiteral("INNER"));
            QCOMPARE(VolumeCache::entryCountForTesting(), 0);
            QVERIFY(!analysis::cachedAirwayGraph(lumen));
            // A budget too small for any volume: kept only while held (another window of the
            // series shares it), gone with its last holder.
            VolumeCache::setBudgetForTesting(1);
            innerVolume = VolumeCache::getOrBuildSharedMprVolume(second, nullptr);
            QVERIFY(innerVolume && innerVolume->width > 0);
            QCOMPARE(VolumeCache::entryCountForTesting(), 1);
            innerVolume.reset();
            QCOMPARE(VolumeCache::entryCountForTesting(), 0);
            // Kept by the inner store and still held when it ends.
            VolumeCache::setBudgetForTesting(0);
            innerVolume = VolumeCache::getOrBuildSharedMprVolume(second, nullptr);
            QCOMPARE(VolumeCache::entryCountForTesting(), 1);
        }
        // A reader outlives the store it came from; letting go of it trims that store, not this one.
        innerVolume.reset();

        QCOMPARE(&jobs::JobContext::current(), &outer.jobs());
        QCOMPARE(pacs::loadConfig().localAeTitle, QStringLiteral("OUTER"));
        QCOMPARE(VolumeCache::entryCountForTesting(), 1);
        QVERIFY(analysis::cachedAirwayGraph(lumen));
        // The inner budget switch did not reach this store: a new volume is kept.
        const auto kept = VolumeCache::getOrBuildSharedMprVolume(third, nullptr);
        QCOMPARE(VolumeCache::entryCountForTesting(), 2);
        // The first volume is served from this store, not built again.
        QCOMPARE(VolumeCache::getOrBuildSharedMprVolume(first, nullptr)->generation, outerVolume->generation);
    }
};

QW_TEST_CLASS(TestAppContext)
#include "tst_appcontext.moc"
