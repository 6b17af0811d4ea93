// The clean-up policy record and its round trip through the settings store.
#include "support/TestMain.h"

#include "db/Settings.h"
#include "db/SettingsStore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class CleanupSettingsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Never the user's own settings: a store of the test's own, the one the program's code uses
    // while it lives.
    std::unique_ptr<db::SettingsStore> store;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        store = std::make_unique<db::SettingsStore>(dir.filePath(QStringLiteral("settings.conf")));
    }

    void cleanupTestCase() { store.reset(); }

    void init() { store->clear(); }

    void freshInstallationDefaults()
    {
        const db::cleanup::Settings s = db::cleanup::load();
        QCOMPARE(s.byAgeEnabled, false);
        QCOMPARE(s.maxAgeDays, 90);
        QCOMPARE(s.bySizeEnabled, false);
        QCOMPARE(s.maxSizeBytes, Q_INT64_C(10737418240));
    }

    void roundTripKeepsSixtyFourBits()
    {
        db::cleanup::Settings s;
        s.byAgeEnabled = true;
        s.maxAgeDays = 365;
        s.bySizeEnabled = true;
        s.maxSizeBytes = Q_INT64_C(5000000000123);
        db::cleanup::save(s);
        const db::cleanup::Settings back = db::cleanup::load();
        QCOMPARE(back.byAgeEnabled, true);
        QCOMPARE(back.maxAgeDays, 365);
        QCOMPARE(back.bySizeEnabled, true);
        QCOMPARE(back.maxSizeBytes, Q_INT64_C(5000000000123));

        // Stored in the group and under the keys other parts of the program read.
        const auto raw = store->open();
        QCOMPARE(raw->value(QStringLiteral("cleanup/maxSizeBytes")).toLongLong(), Q_INT64_C(5000000000123));
        QCOMPARE(raw->value(QStringLiteral("cleanup/byAgeEnabled")).toBool(), true);
        QCOMPARE(raw->value(QStringLiteral("cleanup/maxAgeDays")).toInt(), 365);
        QCOMPARE(raw->value(QStringLiteral("cleanup/bySizeEnabled")).toBool(), true);
    }

    void unconvertibleValuesLoadAsZero()
    {
        {
            store->setValue(QStringLiteral("cleanup/maxAgeDays"), QStringLiteral("ninety"));
            store->setValue(QStringLiteral("cleanup/maxSizeBytes"), QStringLiteral("lots"));
        }
        const db::cleanup::Settings s = db::cleanup::load();
        QCOMPARE(s.maxAgeDays, 0);
        QCOMPARE(s.maxSizeBytes, Q_INT64_C(0));
        QCOMPARE(s.byAgeEnabled, false);
    }
};

QW_TEST_CLASS(CleanupSettingsTest)
#include "tst_cleanup.moc"
