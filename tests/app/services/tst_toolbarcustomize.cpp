/*
 * Tests the toolbar customising dialog through its one entry point, which opens it modally and
 * saves on acceptance. The helpers turn an arrangement into one line of text, run the dialog with
 * a scripted answer, and read back the two stored lists, the order and the hidden ids. Tests
 * prepare those lists in QSettings, let the dialog show them, and then check either the line it
 * displayed or what was stored after OK or Cancel.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "services/ToolbarCustomizeDialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace testsupport;

namespace {

// The ids in their default order. Tests rely on the positions: "print" is at 1, "compare" at 4 and
// "calculators" at 9.
const QStringList kCatalogue = {"backToList", "print",       "invert",    "selectAll",   "compare",        "clearMeasurements",
                                "syncSlices", "wheelSeries", "dicomTags", "calculators", "classifications"};

// Joins the ids with spaces and puts a minus before hidden ones, so a visible print followed by a
// hidden invert reads "print -invert".
QString describe(const QList<ToolbarCustomizeDialog::Item>& items)
{
    QStringList parts;
    for (const auto& i : items)
        parts << (i.visible ? QString() : QStringLiteral("-")) + i.id;
    return parts.join(QLatin1Char(' '));
}

// Runs openAndSave; `answer` sees the dialog and ends it.
QString runDialog(std::function<void(ToolbarCustomizeDialog*)> answer)
{
    QString shown;
    // Set up before openAndSave, which blocks until the answer has ended the dialog. The
    // arrangement is noted before the answer runs, so the returned line is what the dialog first
    // showed, not what the answer made of it.
    whenModal([&shown, answer](QWidget* w) {
        auto* dialog = qobject_cast<ToolbarCustomizeDialog*>(w);
        QVERIFY(dialog);
        shown = describe(dialog->result());
        answer(dialog);
    });
    ToolbarCustomizeDialog::openAndSave(nullptr);
    return shown;
}

// A missing key and a stored empty list both come back as an empty list; tests that care about the
// difference ask contains().
QStringList stored(const char* key)
{
    return QSettings().value(QLatin1String(key)).toStringList();
}

} // namespace

class TestToolbarCustomize : public QObject {
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    void firstRunOkStoresTheCatalogue()
    {
        const QString shown = runDialog([](ToolbarCustomizeDialog* d) { d->accept(); });
        QCOMPARE(shown, kCatalogue.join(QLatin1Char(' ')));
        QCOMPARE(stored("toolbar/order"), kCatalogue);
        // The hidden list must be written even when nothing is hidden, which the empty list read
        // below could not show by itself.
        QVERIFY(QSettings().contains(QStringLiteral("toolbar/hidden")));
        QCOMPARE(stored("toolbar/hidden"), QStringList());
        QCOMPARE(ToolbarCustomizeDialog::defaultItems().at(4).label, QStringLiteral("Сравнить с…"));
    }

    // What the dialog shows for stored orders, including broken ones.
    void shownArrangement_data()
    {
        QTest::addColumn<QVariant>("order");
        QTest::addColumn<QVariant>("hidden");
        QTest::addColumn<QString>("expected");
        // The catalogue without print and invert, in its own order; ids absent from a stored order
        // are appended like this.
        const QString rest = QStringLiteral("backToList selectAll compare clearMeasurements syncSlices wheelSeries "
                                            "dicomTags calculators classifications");
        // The unknown id and the second print are dropped, leaving print and invert. The other
        // nine ids follow, and invert keeps its place although hidden.
        QTest::newRow("unknown and repeated ids")
            << QVariant(QStringList{"print", "bogus", "print", "invert"}) << QVariant(QStringList{"invert"})
            << QStringLiteral("print -invert ") + rest;
        QTest::newRow("hidden without order is ignored")
            << QVariant() << QVariant(QStringList{"print", "invert"}) << kCatalogue.join(QLatin1Char(' '));
        // "Print" does not match the id, so print stays visible. It moves to the front and invert
        // returns to its place between backToList and selectAll, hence the cut in the middle of
        // rest.
        QTest::newRow("hidden is case-sensitive")
            << QVariant(QStringList{"print"}) << QVariant(QStringList{"Print"})
            << QStringLiteral("print backToList invert ") + rest.mid(rest.indexOf(QLatin1String("selectAll")));
        // A value that is no list counts as no order at all, so the hidden print is ignored as
        // well.
        QTest::newRow("order is a number") << QVariant(7) << QVariant(QStringList{"print"}) << kCatalogue.join(QLatin1Char(' '));
        QTest::newRow("only unknown ids") << QVariant(QStringList{"x", "y"}) << QVariant() << kCatalogue.join(QLatin1Char(' '));
    }

    void shownArrangement()
    {
        QFETCH(QVariant, order);
        QFETCH(QVariant, hidden);
        QFETCH(QString, expected);
        QSettings s;
        // An invalid variant stands for a key that is not stored, so nothing is written for it.
        if (order.isValid())
            s.setValue(QStringLiteral("toolbar/order"), order);
        if (hidden.isValid())
            s.setValue(QStringLiteral("toolbar/hidden"), hidden);
        s.sync();
        const QString shown = runDialog([](ToolbarCustomizeDialog* d) { d->reject(); });
        QCOMPARE(shown, expected);
        // Rejected: the stored values stay exactly as they were.
        QCOMPARE(QSettings().value(QStringLiteral("toolbar/order")), order);
    }

    void restoreDefaultsThenCancelKeepsSettings()
    {
        QSettings().setValue(QStringLiteral("toolbar/order"), QStringList{"calculators", "print"});
        QSettings().setValue(QStringLiteral("toolbar/hidden"), QStringList{"print"});
        // The dialog opens with calculators first and print hidden, so the comparison inside fails
        // if the button is not found or does nothing.
        runDialog([](ToolbarCustomizeDialog* d) {
            for (QPushButton* b : d->findChildren<QPushButton*>()) {
                if (b->text() == QStringLiteral("Восстановить порядок и видимость по умолчанию"))
                    b->click();
            }
            QCOMPARE(describe(d->result()), kCatalogue.join(QLatin1Char(' ')));
            d->reject();
        });
        QCOMPARE(stored("toolbar/order"), (QStringList{"calculators", "print"}));
        QCOMPARE(stored("toolbar/hidden"), QStringList{"print"});
    }

    void movedAndUncheckedRowsAreStored()
    {
        runDialog([](ToolbarCustomizeDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            QCOMPARE(list->dragDropMode(), QAbstractItemView::InternalMove);
            // What a drag of Расчёты to the top leaves in the list.
            QListWidgetItem* calc = list->takeItem(9);
            // takeItem hands the row over to the caller until insertItem gives it back to the
            // list. The text check confirms that row 9 was the expected one.
            QCOMPARE(calc->text(), QStringLiteral("Расчёты"));
            list->insertItem(0, calc);
            // With calculators now at 0, backToList is at 1 and print at 2.
            list->item(2)->setCheckState(Qt::Unchecked); // Печать
            d->accept();
        });
        const QStringList order = stored("toolbar/order");
        // A hidden id stays in the order list as well, so all 11 are stored and print can return
        // to its old place.
        QCOMPARE(order.size(), 11);
        QCOMPARE(order.first(), QStringLiteral("calculators"));
        QCOMPARE(stored("toolbar/hidden"), QStringList{"print"});

        // The stored arrangement comes back the next time.
        const QString shown = runDialog([](ToolbarCustomizeDialog* d) { d->reject(); });
        QVERIFY2(shown.startsWith(QStringLiteral("calculators backToList -print invert")), qPrintable(shown));
    }
};

QW_TEST_CLASS(TestToolbarCustomize)
#include "tst_toolbarcustomize.moc"
