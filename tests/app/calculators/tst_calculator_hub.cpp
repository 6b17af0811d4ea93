#include "CalculatorPageRig.h"
#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"

#include "calculators/AbdominalPages.h"
#include "calculators/CalculatorsLaunch.h"
#include "calculators/DosePages.h"
#include "calculators/LungRiskPages.h"
#include "calculators/MusculoskeletalPages.h"
#include "calculators/NeuroExtraPages.h"
#include "calculators/NeuroradiologyPages.h"
#include "calculators/PetResponsePages.h"
#include "calculators/UroOncologyPages.h"
#include "calculators/VascularPages.h"
#include "calculators/RadiologyCalculatorHub.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QScreen>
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
        // 920 × 640, or the screen's free area when that is smaller.
        QCOMPARE(hub.size(), QSize(920, 640).boundedTo(hub.screen()->availableGeometry().size()));
        QVERIFY(hub.windowFlags() & Qt::WindowMinimizeButtonHint);
        auto* tree = hub.findChild<QTreeWidget*>();
        auto* stack = hub.findChild<QStackedWidget*>();
        QVERIFY(tree && stack);
        const char* const expected[] = {
            "Нейрорадиология",
            "  Индекс Эванса",
            "  Стеноз БЦА (NASCET/ECST)",
            "  Объём ВМГ (ABC/2)",
            "  Объём субдуральной гематомы",
            "  Срединное смещение",
            "  Шкала ASPECTS",
            "  PHASES (риск разрыва аневризмы)",
            "  ONSD (внутричерепное давление)",
            "  Нормотензивная гидроцефалия (каллезальный угол, DESH)",
            "  Стеноз интракраниальных артерий (WASID)",
            "  Шкала ICH (летальность при ВМГ)",
            "Пульмонология",
            "  Поражение лёгких при КТ (%)",
            "  Гидроторакс (Хазлингер)",
            "  Лёгочный коэффициент",
            "  Кардиоторакальный индекс",
            "  Fleischner 2017 (случайные узлы лёгких)",
            "  RV/LV ratio (тяжесть ТЭЛА)",
            "  Wells score (претестовая вероятность ТЭЛА)",
            "  Индекс Qanadli (обструкция при ТЭЛА)",
            "  Модель Brock (узел лёгкого)",
            "  Размер пневмоторакса (Light/Collins/BTS)",
            "  Индекс Галлера (воронкообразная грудная клетка)",
            "Абдоминальная радиология",
            "  Объём печени",
            "  Селезёнка (индекс/объём/масса)",
            "  Вымывание контраста надпочечников",
            "  Аневризма брюшной аорты",
            "  Child-Pugh (тяжесть цирроза)",
            "  Стеатоз печени по КТ",
            "  Жировая фракция печени по МРТ (Dixon/PDFF)",
            "Уро-онкорадиология",
            "  Конкременты — ручной ввод (размер, плотность, ДЛТ)",
            "  Объём простаты + PSA density",
            "  Шкала RENAL",
            "  Шкала PADUA",
            "  O-RADS МРТ (яичники)",
            "  Объём яичника",
            "  Поликистоз почек: объём и классификация Mayo",
            "DEXA",
            "  T-score / Z-score",
            "Контраст",
            "  Доза контраста (учёт СКФ)",
            "Дозиметрия",
            "  Эффективная доза КТ по Total DLP",
            "Костно-мышечная система",
            "  Шкала Meyerding (спондилолистез)",
            "  Индекс Insall-Salvati",
            "Сердце",
            "  ФВ ЛЖ (площадь-длина)",
            "  Площадь поверхности тела (Mosteller/DuBois)",
            "Сосуды",
            "  Допплерография ВСА (критерии SRU)",
            "  Индексы размера аорты (ASI, AHI)",
            "ПЭТ/КТ",
            "  Шкала Deauville (лимфомы)",
            "  PERCIST 1.0 (ответ по ПЭТ)",
        };
        QStringList lines;
        for (const char* line : expected)
            lines << QString::fromUtf8(line);
        QCOMPARE(treeLines(tree), lines);
        QCOMPARE(stack->count(), 48);
        // Entry items carry their stack index; category items are bold, unselectable, expanded.
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* category = tree->topLevelItem(i);
            QVERIFY(category->isExpanded());
            QVERIFY(category->font(0).bold());
            QVERIFY(!(category->flags() & Qt::ItemIsSelectable));
            QVERIFY(!category->data(0, Qt::UserRole).isValid());
        }
        QCOMPARE(tree->topLevelItem(1)->child(0)->data(0, Qt::UserRole).toInt(), 12);
        QCOMPARE(tree->topLevelItem(7)->child(1)->data(0, Qt::UserRole).toInt(), 41);
        // Tree order, stack order and creation order agree.
        QVERIFY(qobject_cast<EvansIndexPage*>(stack->widget(1)));
        QVERIFY(qobject_cast<OnsdPage*>(stack->widget(8)));
        QVERIFY(qobject_cast<WasidPage*>(stack->widget(10)));
        QVERIFY(qobject_cast<IchScorePage*>(stack->widget(11)));
        QVERIFY(qobject_cast<HallerIndexPage*>(stack->widget(22)));
        QVERIFY(qobject_cast<LiverFatFractionPage*>(stack->widget(29)));
        QVERIFY(qobject_cast<MayoAdpkdPage*>(stack->widget(36)));
        QVERIFY(qobject_cast<CtDoseFromDlpPage*>(stack->widget(39)));
        QVERIFY(qobject_cast<InsallSalvatiPage*>(stack->widget(41)));
        QVERIFY(qobject_cast<AorticIndexPage*>(stack->widget(45)));
        QVERIFY(qobject_cast<DeauvilleScorePage*>(stack->widget(46)));
        QVERIFY(qobject_cast<PercistResponsePage*>(stack->widget(47)));
        // Without archive and study the dose page has no search row.
        QVERIFY(!buttonByText(stack->widget(39), QStringLiteral("Найти Total DLP в этом исследовании")));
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
        tree->setCurrentItem(tree->topLevelItem(0)->child(10));
        tree->setFocus();
        QTest::keyClick(tree->viewport(), Qt::Key_Down);
        if (tree->currentItem() == tree->topLevelItem(1)) {
            QCOMPARE(stack->currentIndex(), 11);
            QTest::keyClick(tree->viewport(), Qt::Key_Down);
        }
        QCOMPARE(tree->currentItem(), tree->topLevelItem(1)->child(0));
        QCOMPARE(stack->currentIndex(), 12);
    }

    void categoryUsedTwice()
    {
        RadiologyCalculatorHub hub(nullptr, nullptr, QString());
        auto* tree = hub.findChild<QTreeWidget*>();
        auto* page = new QWidget;
        const int categories = tree->topLevelItemCount();
        hub.addCalculator(QStringLiteral("Нейрорадиология"), QStringLiteral("Ещё один"), page);
        QCOMPARE(tree->topLevelItemCount(), categories);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 12);
        QCOMPARE(hub.categoryItem(QStringLiteral("Нейрорадиология")), tree->topLevelItem(0));
        QTreeWidgetItem* fresh = hub.categoryItem(QStringLiteral("Новая"));
        QCOMPARE(tree->topLevelItemCount(), categories + 1);
        QCOMPARE(tree->topLevelItem(categories), fresh);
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
        QVERIFY(calculate(a).contains(QStringLiteral("A: 80.0 мм")));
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
        // The viewer's archive and study reach the dose page: it offers the search.
        QVERIFY(buttonByText(hubs[0]->findChild<CtDoseFromDlpPage*>(), QStringLiteral("Найти Total DLP в этом исследовании")));
        QVERIFY(hubs[0]->testAttribute(Qt::WA_DeleteOnClose));
    }
};

QW_TEST_CLASS(CalculatorHubTest)
#include "tst_calculator_hub.moc"
