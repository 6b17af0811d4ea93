/*
 * Checks the classification window: a tree of categories and entries beside a stack of pages. An
 * entry stores the stack index of its page under Qt::UserRole, and choosing it brings that page
 * forward, while index 0 holds a placeholder shown until something is chosen. The helpers find the
 * tree and the stack by type and click real rows, so tests that use choose() first show the window
 * and wait for it to be exposed. The last test reaches the window through the viewer's action and
 * the registered factories instead of constructing it.
 */
#include "CalculatorPageRig.h"
#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"

#include "calculators/AastInteractivePage.h"
#include "calculators/BosniakInteractivePage.h"
#include "calculators/CalculatorsLaunch.h"
#include "calculators/ClassificationHub.h"
#include "calculators/LiradsInteractivePage.h"
#include "calculators/PiradsInteractivePage.h"
#include "calculators/ReferenceCards.h"
#include "calculators/ReferencePageBase.h"
#include "calculators/TiradsInteractivePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QScreen>
#include <QTextBrowser>
#include <QTreeWidget>

using namespace calctest;

namespace {

// Null when the hub has no tree; catalogue() checks for that before using the result.
QTreeWidget* treeOf(QWidget* hub) { return hub->findChild<QTreeWidget*>(); }
// Pages can hold stacks of their own, as the AAST page does. findChild() prefers the match closest
// to the hub, so the stack that contains the pages is returned rather than one nested inside a
// page.
QStackedWidget* stackOf(QWidget* hub) { return hub->findChild<QStackedWidget*>(); }

QTreeWidgetItem* entry(QWidget* hub, const QString& title)
{
    // Entries sit below categories, hence the recursive match. A missing title and a duplicated
    // one both end as null, so a lookup never settles on the wrong one of two equal rows.
    const QList<QTreeWidgetItem*> found = treeOf(hub)->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.first() : nullptr;
}

// Chooses an entry as a user does: a click on its row in the tree.
void choose(QWidget* hub, const QString& title)
{
    // QVERIFY2 returns from this helper only: the test is marked failed, but the calling slot
    // carries on with its next line.
    QTreeWidget* tree = treeOf(hub);
    QTreeWidgetItem* item = entry(hub, title);
    QVERIFY2(item, qPrintable(title));
    // Rows outside the visible part have a rectangle outside the viewport, where the click would
    // miss them.
    tree->scrollToItem(item);
    // Item views take mouse events on their viewport, and visualItemRect() is in viewport
    // coordinates.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// Passed to entry(), which matches exactly, so it has to equal the tree text down to the dash and
// the slashes.
const QString aastTitle = QStringLiteral("AAST 2018 — по выбранным признакам (печень/селезёнка/почка)");
// What the AAST panel shows while no finding is ticked.
const QString prompt = QStringLiteral("Отметьте признаки повреждения — степень рассчитается автоматически.");

// The AAST page's check boxes: 13 findings of the organ in table order.
QList<QCheckBox*> liverChecks(QWidget* page)
{
    // The search is limited to the first widget of the page's stack, so check boxes on its other
    // widgets do not change the positions or the count.
    return page->findChild<QStackedWidget*>()->widget(0)->findChildren<QCheckBox*>();
}

} // namespace

class ClassificationHubTest : public QObject {
    Q_OBJECT

private slots:
    void catalogue()
    {
        ClassificationHub hub(nullptr);
        QCOMPARE(hub.windowTitle(), QStringLiteral("Классификации — RADS и другие системы отчётности"));
        // 920 × 640, or the screen's free area when that is smaller.
        QCOMPARE(hub.size(), QSize(920, 640).boundedTo(hub.screen()->availableGeometry().size()));
        QVERIFY(hub.windowFlags() & Qt::WindowMinimizeButtonHint);
        QTreeWidget* tree = treeOf(&hub);
        QStackedWidget* stack = stackOf(&hub);
        QVERIFY(tree && stack);
        QCOMPARE(tree->minimumWidth(), 260);
        QCOMPARE(tree->maximumWidth(), 320);

        // Category titles in tree order with their number of entries. The counts add up to 46, so
        // a new entry needs its count here changed as well as the stack size and the fixed indices
        // below.
        const QList<QPair<QString, int>> categories = {
            {QStringLiteral("Молочная железа"), 1},   {QStringLiteral("Печень"), 4},
            {QStringLiteral("Простата"), 2},          {QStringLiteral("Яичники"), 1},
            {QStringLiteral("Гинекология"), 3},       {QStringLiteral("Лёгкие"), 2},
            {QStringLiteral("Щитовидная железа"), 2}, {QStringLiteral("Сердце и сосуды"), 3},
            {QStringLiteral("Почки"), 3},             {QStringLiteral("Онкология (общее)"), 3},
            {QStringLiteral("Травма"), 6},            {QStringLiteral("Нейрорадиология"), 6},
            {QStringLiteral("Абдоминальная радиология"), 4}, {QStringLiteral("Костно-мышечная система"), 6}};
        QCOMPARE(tree->topLevelItemCount(), categories.size());
        // Starts at 1 because index 0 is the placeholder. It runs on across categories: the first
        // takes 1, the second 2 to 5, the third 6 and 7.
        int expectedIndex = 1;
        for (int i = 0; i < categories.size(); ++i) {
            QTreeWidgetItem* category = tree->topLevelItem(i);
            QCOMPARE(category->text(0), categories[i].first);
            QCOMPARE(category->childCount(), categories[i].second);
            QVERIFY(category->isExpanded());
            QVERIFY(category->font(0).bold());
            // Category rows are headings: they cannot be selected and, as the next check shows,
            // carry no stack index.
            QVERIFY(!(category->flags() & Qt::ItemIsSelectable));
            QVERIFY(!category->data(0, Qt::UserRole).isValid());
            // Stack indices follow the tree from 1 to 46.
            for (int j = 0; j < category->childCount(); ++j)
                QCOMPARE(category->child(j)->data(0, Qt::UserRole).toInt(), expectedIndex++);
        }
        // 46 pages and the placeholder.
        QCOMPARE(stack->count(), 47);
        // No row is current at the start, so the placeholder is what the user sees first.
        QVERIFY(!tree->currentItem());
        QCOMPARE(stack->currentIndex(), 0);
        auto* placeholder = qobject_cast<QLabel*>(stack->widget(0));
        QVERIFY(placeholder);
        QCOMPARE(placeholder->text(), QStringLiteral("Выберите классификацию в списке слева."));

        // A few entries land on the page class the catalogue names.
        QVERIFY(qobject_cast<BiRadsPage*>(stack->widget(1)));
        QVERIFY(qobject_cast<LiradsInteractivePage*>(stack->widget(3)));
        QVERIFY(qobject_cast<PiradsInteractivePage*>(stack->widget(7)));
        QVERIFY(qobject_cast<TiradsInteractivePage*>(stack->widget(15)));
        QVERIFY(qobject_cast<BosniakPage*>(stack->widget(19)));
        QVERIFY(qobject_cast<BosniakInteractivePage*>(stack->widget(20)));
        QVERIFY(qobject_cast<AastOrganInjuryPage*>(stack->widget(25)));
        QVERIFY(qobject_cast<AastInteractivePage*>(stack->widget(26)));
        QVERIFY(qobject_cast<RisserSignPage*>(stack->widget(46)));
        // The lungs category covers 12 and 13, and this is its second entry.
        QCOMPARE(entry(&hub, QStringLiteral("Бронхолёгочные сегменты (схема)"))->data(0, Qt::UserRole).toInt(), 13);
    }

    void selectionAndCategoryClicks()
    {
        ClassificationHub hub(nullptr);
        hub.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hub));
        QStackedWidget* stack = stackOf(&hub);
        choose(&hub, QStringLiteral("Bosniak v2019"));
        QCOMPARE(stack->currentIndex(), 19);
        // A click on a category item leaves the shown page.
        QTreeWidget* tree = treeOf(&hub);
        QTreeWidgetItem* category = tree->topLevelItem(0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(category).center());
        // Makes the category current from code as well, a route that does not depend on where the
        // click landed.
        tree->setCurrentItem(category);
        QCOMPARE(stack->currentIndex(), 19);
        // The last entry of the tree, chosen while a category is current, shows that switching
        // still works from that state.
        choose(&hub, QStringLiteral("Risser sign (костный возраст, сколиоз)"));
        QCOMPARE(stack->currentIndex(), 46);
    }

    void aastTicksSurviveSwitchingAndHubsAreIndependent()
    {
        ClassificationHub first(nullptr);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        choose(&first, aastTitle);
        auto* page = qobject_cast<AastInteractivePage*>(stackOf(&first)->currentWidget());
        QVERIFY(page);
        const QList<QCheckBox*> checks = liverChecks(page);
        QCOMPARE(checks.size(), 13);
        // Clicks near the left edge, on the indicator. A check box reacts only over its indicator
        // and label, so the centre of a wide one can miss.
        QTest::mouseClick(checks[9], Qt::LeftButton, {}, QPoint(8, checks[9]->height() / 2));
        QVERIFY(checks[9]->isChecked());
        const QString result = panelText(page);
        QVERIFY(result.startsWith(QStringLiteral("🩹 Печень — AAST 2018: степень IV\n")));

        // Leaves for another page and returns. The same page object has to come back with its tick
        // and its result, so pages are kept rather than rebuilt.
        choose(&first, QStringLiteral("BI-RADS"));
        choose(&first, aastTitle);
        QCOMPARE(stackOf(&first)->currentWidget(), page);
        QVERIFY(checks[9]->isChecked());
        QCOMPARE(panelText(page), result);

        // Created while the first hub is still alive with a ticked box, so state shared between
        // hubs would show up here.
        ClassificationHub second(nullptr);
        auto* fresh = second.findChild<AastInteractivePage*>();
        QVERIFY(fresh && fresh != page);
        // Covers the boxes of the whole page, not just those that liverChecks() returns.
        for (QCheckBox* box : fresh->findChildren<QCheckBox*>())
            QVERIFY(!box->isChecked());
        QCOMPARE(panelText(fresh), prompt);
    }

    void tinyAndHugeWindows()
    {
        ClassificationHub hub(nullptr);
        hub.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hub));
        // One hub goes from far too small to very large and back to its usual size, so each page
        // is laid out again at the new size.
        for (const QSize size : {QSize(40, 30), QSize(4000, 3000), QSize(920, 640)}) {
            hub.resize(size);
            for (const QString& title : {QStringLiteral("Бронхолёгочные сегменты (схема)"), aastTitle,
                                         QStringLiteral("LI-RADS v2018 CT/МРТ")}) {
                choose(&hub, title);
                // grab() renders the hub into a pixmap, which makes the chosen page paint at this
                // size.
                QVERIFY(!hub.grab().isNull());
            }
        }
        // Catches a message box or another modal window left open by the resizing.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void viewerEnablesClassifications()
    {
        viewertest::Archive archive;
        const QString study = fixtures::newUid();
        const QString ct = archive.add(viewertest::axialPlan(study, 2, QStringLiteral("Axial CT")));
        // The explicit return type is needed because the two returns, a QAction* and nullptr,
        // would otherwise deduce different types.
        const auto action = [](QWidget* viewer) -> QAction* {
            for (QAction* a : viewer->findChildren<QAction*>())
                if (a->objectName() == QStringLiteral("classifications"))
                    return a;
            return nullptr;
        };
        ViewerServices services;
        // Filled in before the viewer is constructed with these services; the action is expected
        // to be enabled as a result.
        calculators::registerFactories(services.factories);
        QVERIFY(!launch::missingWindows(services.factories).contains(QStringLiteral("ClassificationHub")));
        ViewerWindow viewer(&archive.database, study, ct, services);
        viewer.show();
        QVERIFY(viewertest::opened(viewer));
        QAction* open = action(&viewer);
        QVERIFY(open && open->isEnabled());
        // Triggered twice on purpose: each trigger has to open a hub of its own rather than bring
        // back the first.
        open->trigger();
        open->trigger();
        QList<ClassificationHub*> hubs;
        // The list is read again on each poll, so after success it holds the two visible hubs.
        QVERIFY(QTest::qWaitFor([&] {
            hubs = viewer.findChildren<ClassificationHub*>();
            return hubs.size() == 2 && hubs[0]->isVisible() && hubs[1]->isVisible();
        }));
        QVERIFY(!hubs[0]->isModal());
        QVERIFY(hubs[0]->testAttribute(Qt::WA_DeleteOnClose));
        // close() on a window with WA_DeleteOnClose deletes it later, from the event loop. The
        // QPointer turns null at that moment, while the raw pointer in hubs[0] would be left
        // dangling.
        QPointer<ClassificationHub> closed = hubs[0];
        closed->close();
        QVERIFY(QTest::qWaitFor([&] { return closed.isNull(); }));
    }
};

QW_TEST_CLASS(ClassificationHubTest)
#include "tst_classification_hub.moc"
