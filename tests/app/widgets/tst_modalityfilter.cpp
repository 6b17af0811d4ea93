#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "widgets/ModalityFilterButton.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

using namespace testsupport;

namespace {

QListWidgetItem* row(ModalityFilterButton& b, const QString& text)
{
    auto* list = b.findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text)
            return list->item(i);
    }
    return nullptr;
}

// What the user does: toggles one check box of the drop-down list.
void toggle(ModalityFilterButton& b, const QString& text)
{
    QListWidgetItem* item = row(b, text);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

const QString kAny = QStringLiteral("Любая модальность");

} // namespace

class TestModalityFilter : public QObject {
    Q_OBJECT

private slots:
    void freshButton()
    {
        ModalityFilterButton b;
        QCOMPARE(b.text(), kAny);
        QVERIFY(b.selectedModalities().isEmpty());
        QCOMPARE(row(b, kAny)->checkState(), Qt::Checked);
        QCOMPARE(b.popupMode(), QToolButton::InstantPopup);
        auto* list = b.findChild<QListWidget*>();
        QCOMPARE(list->count(), 11);
        QCOMPARE(list->item(10)->text(), QStringLiteral("SC"));
    }

    // Toggles in order; caption, result and signal count after the last one.
    void captions_data()
    {
        QTest::addColumn<QStringList>("toggles");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("anyChecked");
        QTest::newRow("MR") << QStringList{"MR"} << QStringLiteral("MR") << QStringList{"MR"} << false;
        QTest::newRow("list order, not tick order") << QStringList{"MR", "CT"} << QStringLiteral("CT, MR") << QStringList{"CT", "MR"} << false;
        QTest::newRow("three") << QStringList{"CT", "MR", "US"} << QStringLiteral("CT, MR, US") << QStringList{"CT", "MR", "US"} << false;
        QTest::newRow("four counted") << QStringList{"CT", "MR", "US", "DX"} << QStringLiteral("Модальностей: 4")
                                      << QStringList{"CT", "MR", "US", "DX"} << false;
        QTest::newRow("last unticked") << QStringList{"MR", "MR"} << kAny << QStringList{} << true;
        QTest::newRow("any clears codes") << QStringList{"CT", "PT", kAny} << kAny << QStringList{} << true;
        QTest::newRow("any unticked alone") << QStringList{kAny} << kAny << QStringList{} << false;
    }

    void captions()
    {
        QFETCH(QStringList, toggles);
        QFETCH(QString, caption);
        QFETCH(QStringList, selected);
        QFETCH(bool, anyChecked);
        ModalityFilterButton b;
        QSignalSpy spy(&b, &ModalityFilterButton::selectionChanged);
        for (const QString& t : toggles)
            toggle(b, t);
        QCOMPARE(spy.count(), toggles.size());
        QCOMPARE(b.text(), caption);
        QCOMPARE(b.selectedModalities(), selected);
        QCOMPARE(row(b, kAny)->checkState() == Qt::Checked, anyChecked);
    }

    void setSelectedModalities_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("anyChecked");
        QTest::newRow("CT and PT") << QStringList{"PT", "CT"} << QStringLiteral("CT, PT") << QStringList{"CT", "PT"} << false;
        QTest::newRow("empty") << QStringList{} << kAny << QStringList{} << true;
        QTest::newRow("no match") << QStringList{"ct", "XX"} << kAny << QStringList{} << false;
    }

    void setSelectedModalities()
    {
        QFETCH(QStringList, given);
        QFETCH(QString, caption);
        QFETCH(QStringList, selected);
        QFETCH(bool, anyChecked);
        ModalityFilterButton b;
        toggle(b, QStringLiteral("MR"));
        QSignalSpy spy(&b, &ModalityFilterButton::selectionChanged);
        b.setSelectedModalities(given);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(b.text(), caption);
        QCOMPARE(b.selectedModalities(), selected);
        QCOMPARE(row(b, kAny)->checkState() == Qt::Checked, anyChecked);
    }
};

QW_TEST_CLASS(TestModalityFilter)
#include "tst_modalityfilter.moc"
