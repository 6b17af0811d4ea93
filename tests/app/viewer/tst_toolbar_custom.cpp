#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/ViewerWindow.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QListWidget>
#include <QSettings>
#include <QTest>
#include <QToolBar>

namespace {

const QStringList kCatalogue{"backToList", "print",       "invert",     "selectAll",   "compare",        "clearMeasurements",
                             "syncSlices", "wheelSeries", "dicomTags", "calculators", "classifications"};

// The toolbar as a line: named actions by id ("-id" when hidden), "|" for a separator, "." for a
// button that stands for a menu or a widget.
QString layoutOf(QToolBar* bar)
{
    QStringList parts;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator())
            parts << QStringLiteral("|");
        else if (a->objectName().isEmpty())
            parts << QStringLiteral(".");
        else
            parts << (a->isVisible() ? a->objectName() : QLatin1Char('-') + a->objectName());
    }
    return parts.join(QLatin1Char(' '));
}

const QString kBuilt = QStringLiteral(
    "backToList . | . . | . print | invert | selectAll | compare . clearMeasurements | . syncSlices . | wheelSeries . | "
    "dicomTags | . | calculators classifications");

QString replaced(QString layout, const QString& from, const QString& to)
{
    return layout.replace(from, to);
}

// A right click as the window system reports it: the context-menu event of the toolbar.
void rightClick(QToolBar* bar)
{
    const QPoint at(bar->width() - 5, bar->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &event);
}

QStringList stored(const char* key)
{
    return QSettings().value(QLatin1String(key)).toStringList();
}

} // namespace

class TestToolbarCustom : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Saved orders and hidden lists as the dialog (or a hand-edited file) leaves them, applied when
    // the toolbar is built. The reset flag is set unless the case is about the one-time reset.
    void savedOrdersApplied_data()
    {
        QTest::addColumn<bool>("resetDone");
        QTest::addColumn<QVariant>("order");
        QTest::addColumn<QVariant>("hidden");
        QTest::addColumn<QString>("expected");

        QStringList swapped = kCatalogue;
        swapped.swapItemsAt(9, 10);
        QStringList withoutWheel = kCatalogue;
        withoutWheel.removeAll(QStringLiteral("wheelSeries"));

        QTest::newRow("fresh store: defaults replace what was saved")
            << false << QVariant(QStringList{"classifications", "calculators"}) << QVariant(QStringList{"print"})
            << kBuilt;
        QTest::newRow("hidden print and tags") << true << QVariant(kCatalogue)
                                               << QVariant(QStringList{"print", "dicomTags"})
                                               << replaced(replaced(kBuilt, " print ", " -print "), "dicomTags", "-dicomTags");
        QTest::newRow("hidden without order hides nothing")
            << true << QVariant() << QVariant(QStringList{"print", "invert"}) << kBuilt;
        QTest::newRow("swapped pair moves only inside its run")
            << true << QVariant(swapped) << QVariant(QStringList{}) << replaced(kBuilt, "calculators classifications", "classifications calculators");
        QTest::newRow("order moving buttons across groups moves nothing")
            << true << QVariant(QStringList{"dicomTags", "print", "backToList"}) << QVariant(QStringList{}) << kBuilt;
        QTest::newRow("missing id keeps place and visibility")
            << true << QVariant(withoutWheel) << QVariant(QStringList{"wheelSeries", "invert"})
            << replaced(kBuilt, "invert", "-invert");
        QTest::newRow("unknown, empty and repeated ids")
            << true << QVariant(QStringList{"nope", "", "calculators", "classifications", "calculators"})
            << QVariant(QStringList{"nope", "classifications"})
            << replaced(kBuilt, "calculators classifications", "-classifications calculators");
    }

    void savedOrdersApplied()
    {
        QFETCH(bool, resetDone);
        QFETCH(QVariant, order);
        QFETCH(QVariant, hidden);
        QFETCH(QString, expected);
        {
            QSettings s;
            if (resetDone)
                s.setValue(QStringLiteral("toolbar/resetToDefaultDone_v3"), true);
            if (order.isValid())
                s.setValue(QStringLiteral("toolbar/order"), order);
            s.setValue(QStringLiteral("toolbar/hidden"), hidden);
        }
        ViewerWindow w(nullptr, QString(), QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(layoutOf(w.viewerToolbar()), expected);
        QVERIFY(QSettings().value(QStringLiteral("toolbar/resetToDefaultDone_v3")).toBool());
        if (!resetDone) {
            QCOMPARE(stored("toolbar/order"), kCatalogue);
            QVERIFY(!QSettings().contains(QStringLiteral("toolbar/hidden")));
        }
    }

    // A right click on the toolbar opens the dialog; what it saves shows at once, and a second
    // window built later reads the same choice without resetting it.
    void contextMenuAppliesTheDialogsChoice()
    {
        ViewerWindow w(nullptr, QString(), QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QToolBar* bar = w.viewerToolbar();
        QCOMPARE(bar->contextMenuPolicy(), Qt::CustomContextMenu);
        testsupport::whenModal([](QWidget* dialog) {
            auto* list = dialog->findChild<QListWidget*>();
            QVERIFY(list);
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* row = list->item(i);
                if (row->data(Qt::UserRole).toString() == QLatin1String("selectAll"))
                    row->setCheckState(Qt::Unchecked);
                if (row->data(Qt::UserRole).toString() == QLatin1String("classifications"))
                    list->insertItem(0, list->takeItem(i));
            }
            qobject_cast<QDialog*>(dialog)->accept();
        });
        rightClick(bar);
        const QString expected = replaced(replaced(kBuilt, "selectAll", "-selectAll"), "calculators classifications",
                                          "classifications calculators");
        QCOMPARE(layoutOf(bar), expected);

        // Cancelled: nothing is stored, and the toolbar stays as it is. A disabled button (the
        // calculators have no window yet) does not swallow the right click.
        bool asked = false;
        testsupport::whenModal([&asked](QWidget* dialog) {
            asked = true;
            qobject_cast<QDialog*>(dialog)->reject();
        });
        QAction* disabled = bar->findChild<QAction*>(QStringLiteral("calculators"));
        QVERIFY(disabled && !disabled->isEnabled());
        disabled->setVisible(true);
        QTest::mousePress(bar->widgetForAction(disabled), Qt::RightButton);
        QTRY_VERIFY(asked);
        QCOMPARE(layoutOf(bar), expected);

        ViewerWindow later(nullptr, QString(), QString());
        later.setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(layoutOf(later.viewerToolbar()), expected);
    }
};

QW_TEST_CLASS(TestToolbarCustom)
#include "tst_toolbar_custom.moc"
