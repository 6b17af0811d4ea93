// The custom window presets' array as a damaged or hostile settings file gives it: its stored size
// is capped, and the elements within the cap still read.
#include "support/TestMain.h"

#include "db/settingsarrays.h"
#include "services/WindowPreset.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>

class WindowPresetsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QSettings().remove(QStringLiteral("customWindowPresets")); }
    void cleanupTestCase() { init(); }

    void hostileStoredSize_data()
    {
        QTest::addColumn<int>("storedSize");
        QTest::addColumn<int>("count");
        const int cap = db::settingsarrays::kMaxCustomWindowPresets;
        // Entries 1, 2 and the cap carry names; the ones between are gaps a damaged store leaves.
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("negative") << -1 << 0;
        QTest::newRow("at the cap") << cap << 3;
        QTest::newRow("past the cap") << cap + 1 << 3;
        QTest::newRow("INT_MAX") << 2147483647 << 3;
    }
    void hostileStoredSize()
    {
        QFETCH(int, storedSize);
        QFETCH(int, count);
        const int cap = db::settingsarrays::kMaxCustomWindowPresets;
        {
            // Keys as the store writes them: 1-based indices under the array's name.
            QSettings s;
            s.setValue(QStringLiteral("customWindowPresets/size"), storedSize);
            s.setValue(QStringLiteral("customWindowPresets/1/name"), QStringLiteral("Печень"));
            s.setValue(QStringLiteral("customWindowPresets/1/center"), 70);
            s.setValue(QStringLiteral("customWindowPresets/1/width"), 150);
            s.setValue(QStringLiteral("customWindowPresets/2/name"), QStringLiteral("Второй"));
            s.setValue(QStringLiteral("customWindowPresets/%1/name").arg(cap), QStringLiteral("Последний"));
            s.setValue(QStringLiteral("customWindowPresets/%1/name").arg(cap + 1), QStringLiteral("За пределом"));
        }
        if (storedSize > cap)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("«customWindowPresets»: объявлено элементов: %1, "
                                                                                 "прочитаны первые %2")
                                                                      .arg(storedSize)
                                                                      .arg(cap)));
        const QList<WindowPreset> presets = loadCustomWindowPresets();
        QCOMPARE(presets.size(), count);
        if (count == 0)
            return;
        QCOMPARE(presets.first().name, QStringLiteral("Печень"));
        QCOMPARE(presets.first().center, 70.0);
        QCOMPARE(presets.first().width, 150.0);
        QCOMPARE(presets.at(1).name, QStringLiteral("Второй"));
        QCOMPARE(presets.last().name, count == 3 ? QStringLiteral("Последний") : QStringLiteral("Второй"));
    }

    void newPresetSurvivesADamagedStore()
    {
        // A preset added after a store that claimed more entries than it held is read back; the
        // gaps are gone from the store.
        {
            QSettings s;
            s.setValue(QStringLiteral("customWindowPresets/size"), 2147483647);
            s.setValue(QStringLiteral("customWindowPresets/1/name"), QStringLiteral("Печень"));
            s.setValue(QStringLiteral("customWindowPresets/1/width"), 150);
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("«customWindowPresets»: объявлено элементов")));
        QList<WindowPreset> presets = loadCustomWindowPresets();
        presets.append({QStringLiteral("Мой"), 40, 400});
        saveCustomWindowPresets(presets);
        const QList<WindowPreset> reread = loadCustomWindowPresets();
        QCOMPARE(reread.size(), 2);
        QCOMPARE(reread.last().name, QStringLiteral("Мой"));
        QCOMPARE(QSettings().value(QStringLiteral("customWindowPresets/size")).toInt(), 2);
    }
};

QW_TEST_CLASS(WindowPresetsTest)
#include "tst_windowpresets.moc"
