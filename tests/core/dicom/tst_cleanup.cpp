// The clean-up policy record and its round trip through the settings store.
#include "support/TestMain.h"

#include "db/Settings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class CleanupSettingsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir store;
    QString oldOrganisation, oldApplication;

private slots:
    void initTestCase()
    {
        QVERIFY(store.isValid());
        oldOrganisation = QCoreApplication::organizationName();
        oldApplication = QCoreApplication::applicationName();
        QCoreApplication::setOrganizationName(QStringLiteral("Haldemorn"));
        QCoreApplication::setApplicationName(QStringLiteral("Quarnelwick"));
        // Never the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store.path());
    }

    void cleanupTestCase()
    {
        QCoreApplication::setOrganizationName(oldOrganisation);
        QCoreApplication::setApplicationName(oldApplication);
    }

    void init() { QSettings().clear(); }

    void freshInstallationDefaults()
    {
        const app::Settings s = app::load();
        QCOMPARE(s.byAgeEnabled, false);
        QCOMPARE(s.maxAgeDays, 90);
        QCOMPARE(s.bySizeEnabled, false);
        QCOMPARE(s.maxSizeBytes, Q_INT64_C(10737418240));
    }

    void roundTripKeepsSixtyFourBits()
    {
        app::Settings s;
        s.byAgeEnabled = true;
        s.maxAgeDays = 365;
        s.bySizeEnabled = true;
        s.maxSizeBytes = Q_INT64_C(5000000000123);
        app::save(s);
        const app::Settings back = app::load();
        QCOMPARE(back.byAgeEnabled, true);
        QCOMPARE(back.maxAgeDays, 365);
        QCOMPARE(back.bySizeEnabled, true);
        QCOMPARE(back.maxSizeBytes, Q_INT64_C(5000000000123));

        // Stored in the group and under the keys other parts of the program read.
        QSettings raw;
        QCOMPARE(raw.value(QStringLiteral("cleanup/maxSizeBytes")).toLongLong(), Q_INT64_C(5000000000123));
        QCOMPARE(raw.value(QStringLiteral("cleanup/byAgeEnabled")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("cleanup/maxAgeDays")).toInt(), 365);
        QCOMPARE(raw.value(QStringLiteral("cleanup/bySizeEnabled")).toBool(), true);
    }

    void unconvertibleValuesLoadAsZero()
    {
        {
            QSettings raw;
            raw.setValue(QStringLiteral("cleanup/maxAgeDays"), QStringLiteral("ninety"));
            raw.setValue(QStringLiteral("cleanup/maxSizeBytes"), QStringLiteral("lots"));
        }
        const app::Settings s = app::load();
        QCOMPARE(s.maxAgeDays, 0);
        QCOMPARE(s.maxSizeBytes, Q_INT64_C(0));
        QCOMPARE(s.byAgeEnabled, false);
    }
};

QW_TEST_CLASS(CleanupSettingsTest)
#include "tst_cleanup.moc"
