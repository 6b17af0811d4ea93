#include "CalculatorPageRig.h"
#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"

#include "calculators/CalculatorsLaunch.h"
#include "calculators/NeuroradiologyPages.h"
#include "calculators/RadiologyCalculatorHub.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTreeWidget>

using namespace calctest;

namespace {

QStringList treeLines(QTreeWidget* tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = tree->topLevelItem(i);
        out << category->text(0);
        for (int j = 0; j < category->childCount(); ++j)
            out << QStringLiteral("  ") + category->child(j)->text(0);
    }
    return out;
}

} // namespace

class CalculatorHubTest : public QObject {
    Q_OBJECT

private slots:
    void catalogue()
    {
        RadiologyCalculatorHub hub(nullptr, nullptr, QString());
        QCOMPARE(hub.windowTitle(), QStringLiteral("Расчёты — рентгенологический калькулятор"));
        QCOMPARE(hub.size(), QSize(920, 640));
        QVERIFY(hub.windowFlags() & Qt::WindowMinimizeButtonHint);
        auto* tree = hub.findChild<QTreeWidget*>();
        auto* stack = hub.findChild<QStackedWidget*>();
        QVERIFY(tree && stack);
        QCOMPARE(treeLines(tree), QStringList({
                                      QStringLiteral("Нейрорадиология"),
                                      QStringLiteral("  Индекс Эванса"),
                                      QStringLiteral("  Стеноз БЦА (NASCET/ECST)"),
                                      QStringLiteral("  Объём ВМГ (ABC/2)"),
                                      QStringLiteral("  Объём субдуральной гематомы"),
                                      QStringLiteral("  Срединное смещение"),
                                      QStringLiteral("  Шкала ASPECTS"),
                                      QStringLiteral("  PHASES (риск разрыва аневризмы)"),
                                      QStringLiteral("  ONSD (внутричерепное давление)"),
                                      QStringLiteral("Пульмонология"),
                                      QStringLiteral("  Поражение лёгких при КТ (%)"),
                                      QStringLiteral("  Гидроторакс (Хазлингер)"),
                                      QStringLiteral("  Лёгочный коэффициент"),
                                      QStringLiteral("  Кардиоторакальный индекс"),
                                      QStringLiteral("  Fleischner 2017 (случайные узлы лёгких)"),
                                      QStringLiteral("  RV/LV ratio (тяжесть ТЭЛА)"),
                                      QStringLiteral("  Wells score (претестовая вероятность ТЭЛА)"),
                                  }));
        QCOMPARE(stack->count(), 16);
        // Entry items carry their stack index; category items are bold, unselectable, expanded.
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* category = tree->topLevelItem(i);
            QVERIFY(category->isExpanded());
            QVERIFY(category->font(0).bold());
            QVERIFY(!(category->flags() & Qt::ItemIsSelectable));
            QVERIFY(!category->data(0, Qt::UserRole).isValid());
        }
        QCOMPARE(tree->topLevelItem(1)->child(0)->data(0, Qt::UserRole).toInt(), 9);
        QVERIFY(qobject_cast<EvansIndexPage*>(stack->widget(1)));
        QVERIFY(qobject_cast<OnsdPage*>(stack->widget(8)));
    }

    void selection()
    {
        RadiologyCalculatorHub hub(nullptr, nullptr, QString());
        hub.show();
        auto* tree = hub.findChild<QTreeWidget*>();
        auto* stack = hub.findChild<QStackedWidget*>();
        auto* placeholder = qobject_cast<QLabel*>(stack->currentWidget());
        QVERIFY(placeholder);
        QCOMPARE(stack->currentIndex(), 0);
        QCOMPARE(placeholder->text(), QStringLiteral("Выберите калькулятор в списке слева."));
        // A category item leaves the placeholder; an entry shows its page; a category again keeps it.
        tree->setCurrentItem(tree->topLevelItem(0));
        QCOMPARE(stack->currentIndex(), 0);
        tree->setCurrentItem(tree->topLevelItem(0)->child(2));
        QCOMPARE(stack->currentIndex(), 3);
        tree->setCurrentItem(tree->topLevelItem(1));
        QCOMPARE(stack->currentIndex(), 3);
        // Keyboard: arrowing down from the last neuro entry crosses the category onto the first chest page.
        tree->setCurrentItem(tree->topLevelItem(0)->child(7));
        tree->setFocus();
        QTest::keyClick(tree->viewport(), Qt::Key_Down);
        if (tree->currentItem() == tree->topLevelItem(1)) {
            QCOMPARE(stack->currentIndex(), 8);
            QTest::keyClick(tree->viewport(), Qt::Key_Down);
        }
        QCOMPARE(tree->currentItem(), tree->topLevelItem(1)->child(0));
        QCOMPARE(stack->currentIndex(), 9);
    }

    void categoryUsedTwice()
    {
        RadiologyCalculatorHub hub(nullptr, nullptr, QString());
        auto* tree = hub.findChild<QTreeWidget*>();
        auto* page = new QWidget;
        hub.addCalculator(QStringLiteral("Нейрорадиология"), QStringLiteral("Ещё один"), page);
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 9);
        QCOMPARE(hub.categoryItem(QStringLiteral("Нейрорадиология")), tree->topLevelItem(0));
        QTreeWidgetItem* fresh = hub.categoryItem(QStringLiteral("Новая"));
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(tree->topLevelItem(2), fresh);
    }

    void hubsAreIndependent()
    {
        RadiologyCalculatorHub first(nullptr, nullptr, QString());
        RadiologyCalculatorHub second(nullptr, nullptr, QString());
        auto* a = first.findChild<IchVolumePage*>();
        auto* b = second.findChild<IchVolumePage*>();
        QVERIFY(a && b && a != b);
        spins(a)[0]->setValue(80);
        QCOMPARE(spins(b)[0]->value(), 30.0);
        QVERIFY(calculate(a).contains(QStringLiteral("A: 80 мм")));
        QCOMPARE(panelText(b), QString());
    }

    void factoryMakesASelfDeletingHub()
    {
        launch::Factories factories;
        QVERIFY(!factories.calculators);
        calculators::registerFactories(factories);
        QVERIFY(bool(factories.calculators));
        QWidget parent;
        QPointer<QWidget> hub = factories.calculators(&parent, nullptr, QStringLiteral("1.2.3"));
        QVERIFY(qobject_cast<RadiologyCalculatorHub*>(hub.data()));
        QCOMPARE(hub->parentWidget(), &parent);
        QVERIFY(hub->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!hub->isVisible());
        hub->show();
        hub->close();
        QTRY_VERIFY(hub.isNull());
    }

    // The viewer's «Расчёты» is enabled once the factory is plugged in, and opens a new
    // non-modal hub on the viewer each time it fires.
    void viewerEnablesCalculators()
    {
        viewertest::Archive archive;
        const QString study = fixtures::newUid();
        const QString ct = archive.add(viewertest::axialPlan(study, 2, QStringLiteral("Axial CT")));
        const auto calculatorsAction = [](QWidget* viewer) -> QAction* {
            for (QAction* a : viewer->findChildren<QAction*>())
                if (a->objectName() == QStringLiteral("calculators"))
                    return a;
            return nullptr;
        };
        {
            ViewerWindow without(&archive.database, study, ct);
            QVERIFY(viewertest::opened(without));
            QVERIFY(calculatorsAction(&without));
            QVERIFY(!calculatorsAction(&without)->isEnabled());
        }
        ViewerServices services;
        calculators::registerFactories(services.factories);
        ViewerWindow viewer(&archive.database, study, ct, services);
        viewer.show();
        QVERIFY(viewertest::opened(viewer));
        QAction* action = calculatorsAction(&viewer);
        QVERIFY(action && action->isEnabled());
        action->trigger();
        action->trigger();
        QList<RadiologyCalculatorHub*> hubs;
        QVERIFY(QTest::qWaitFor([&] {
            hubs = viewer.findChildren<RadiologyCalculatorHub*>();
            return hubs.size() == 2 && hubs[0]->isVisible() && hubs[1]->isVisible();
        }));
        QVERIFY(!hubs[0]->isModal());
        QVERIFY(hubs[0]->testAttribute(Qt::WA_DeleteOnClose));
    }
};

QW_TEST_CLASS(CalculatorHubTest)
#include "tst_calculator_hub.moc"
