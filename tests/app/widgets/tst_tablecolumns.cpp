#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "pacs/PacsDownloadDialog.h"
#include "shell/MainWindow.h"
#include "widgets/tablecolumns.h"

#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include <functional>

using namespace testsupport;

namespace {

const QString kKey = QStringLiteral("mainWindow/studyColumnVisibility");

// Six columns; the last one has no header item, so the menu lists it by index.
std::unique_ptr<QTableWidget> makeTable()
{
    auto table = std::make_unique<QTableWidget>(2, 6);
    table->setHorizontalHeaderLabels({"Пациент", "ID", "Дата", "Описание", "Модальность"});
    delete table->takeHorizontalHeaderItem(5);
    tablecolumns::installColumnVisibilityMenu(table.get(), kKey);
    return table;
}

// Opens the header menu as a right click does and toggles the entry of `column`; returns the
// menu captions.
QStringList toggleInMenu(QTableView* table, int column)
{
    QStringList captions;
    whenPopup([&captions, column](QWidget* w) {
        auto* menu = qobject_cast<QMenu*>(w);
        for (QAction* a : menu->actions())
            captions << a->text() + (a->isChecked() ? QString() : QStringLiteral("(off)"));
        menu->actions().at(column)->trigger();
        menu->close();
    });
    emit table->horizontalHeader()->customContextMenuRequested(QPoint(5, 5));
    return captions;
}

QList<int> hiddenColumns(const QTableView* table)
{
    QList<int> hidden;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        if (table->isColumnHidden(c))
            hidden << c;
    return hidden;
}

// Every stored list of hidden columns, by its full key.
QMap<QString, QList<int>> storedLists()
{
    QMap<QString, QList<int>> out;
    QSettings settings;
    for (const QString& k : settings.allKeys()) {
        if (!k.endsWith(QStringLiteral("/hiddenColumns")))
            continue;
        QList<int>& list = out[k];
        for (const QVariant& v : settings.value(k).toList())
            list << v.toInt();
    }
    return out;
}

QList<int> storedHidden()
{
    QList<int> out;
    for (const QVariant& v : QSettings().value(kKey + QStringLiteral("/hiddenColumns")).toList())
        out << v.toInt();
    return out;
}

} // namespace

class TestTableColumns : public QObject {
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    void hiddenColumnsPersist()
    {
        {
            auto table = makeTable();
            QVERIFY(hiddenColumns(table.get()).isEmpty());
            QVERIFY(!QSettings().contains(kKey + QStringLiteral("/hiddenColumns")));
            const QStringList captions = toggleInMenu(table.get(), 2);
            QCOMPARE(captions, (QStringList{"Пациент", "ID", "Дата", "Описание", "Модальность", "5"}));
            toggleInMenu(table.get(), 5);
            QCOMPARE(hiddenColumns(table.get()), (QList<int>{2, 5}));
            QCOMPARE(storedHidden(), (QList<int>{2, 5}));
        }
        {
            auto table = makeTable(); // a later start
            QCOMPARE(hiddenColumns(table.get()), (QList<int>{2, 5}));
            QCOMPARE(toggleInMenu(table.get(), 2).at(2), QStringLiteral("Дата(off)"));
            QCOMPARE(storedHidden(), QList<int>{5});
            toggleInMenu(table.get(), 5);
            QCOMPARE(storedHidden(), QList<int>{});
        }
    }

    void lastVisibleColumnStays()
    {
        auto table = makeTable();
        for (int c = 0; c < 5; ++c)
            toggleInMenu(table.get(), c);
        QCOMPARE(hiddenColumns(table.get()), (QList<int>{0, 1, 2, 3, 4}));
        const QList<int> before = storedHidden();
        bool stillChecked = false;
        whenPopup([&stillChecked](QWidget* w) {
            auto* menu = qobject_cast<QMenu*>(w);
            QAction* last = menu->actions().at(5);
            int toggles = 0;
            QObject::connect(last, &QAction::toggled, menu, [&toggles] { ++toggles; });
            last->trigger();
            stillChecked = last->isChecked() && toggles == 1;
            menu->close();
        });
        emit table->horizontalHeader()->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(stillChecked);
        QVERIFY(!table->isColumnHidden(5));
        QCOMPARE(storedHidden(), before);
    }

    // Broken stored lists: out-of-range, negative and non-numeric entries hide nothing; the
    // valid entries among them still apply.
    void brokenStoredLists_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QList<int>>("hidden");
        QTest::newRow("7 and -1") << QVariant(QVariantList{7, -1}) << QList<int>{};
        QTest::newRow("mixed") << QVariant(QVariantList{1, 99, QStringLiteral("x"), 3}) << QList<int>{1, 3};
        QTest::newRow("one bare value") << QVariant(4) << QList<int>{4};
        QTest::newRow("text") << QVariant(QStringLiteral("abc")) << QList<int>{};
        QTest::newRow("all columns") << QVariant(QVariantList{0, 1, 2, 3, 4, 5}) << QList<int>{0, 1, 2, 3, 4, 5};
    }

    void brokenStoredLists()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<int>, hidden);
        QSettings().setValue(kKey + QStringLiteral("/hiddenColumns"), stored);
        auto table = makeTable();
        QCOMPARE(hiddenColumns(table.get()), hidden);
    }

    // The tables that offer the menu keep their columns under their own names: what one start
    // hides through the menu is stored there, and what is stored there the next start hides.
    void windowsUseTheirOwnKeys()
    {
        db::Database archive;
        QVERIFY(archive.open(QStringLiteral(":memory:")));
        struct Window {
            QString key;
            std::function<std::unique_ptr<QWidget>()> make;
            std::function<QTableView*(QWidget*)> table;
        };
        const Window windows[] = {
            {QStringLiteral("mainWindow/studyColumnVisibility"), [] { return std::make_unique<MainWindow>(); },
             [](QWidget* w) { return static_cast<MainWindow*>(w)->studyList()->table(); }},
            {QStringLiteral("pacsDownloadDialog/resultsColumnVisibility"),
             [&archive] { return std::make_unique<PacsDownloadDialog>(&archive); },
             [](QWidget* w) {
                 for (QTableView* t : w->findChildren<QTableView*>())
                     if (t->horizontalHeader()->contextMenuPolicy() == Qt::CustomContextMenu)
                         return t;
                 return static_cast<QTableView*>(nullptr);
             }},
        };
        for (const Window& w : windows) {
            clearSettings();
            const QString full = w.key + QStringLiteral("/hiddenColumns");
            {
                const auto window = w.make();
                QTableView* table = w.table(window.get());
                QVERIFY2(table != nullptr && table->model()->columnCount() > 2, qPrintable(w.key));
                QVERIFY(hiddenColumns(table).isEmpty());
                toggleInMenu(table, 1);
                QCOMPARE(hiddenColumns(table), QList<int>{1});
                QCOMPARE(storedLists(), (QMap<QString, QList<int>>{{full, {1}}}));
            }
            QSettings().setValue(full, QVariantList{2});
            const auto window = w.make();
            QCOMPARE(hiddenColumns(w.table(window.get())), QList<int>{2});
        }
    }
};

QW_TEST_CLASS(TestTableColumns)
#include "tst_tablecolumns.moc"
