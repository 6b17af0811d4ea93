#include "calculators/RadiologyCalculatorHub.h"

#include "calculators/ChestPages.h"
#include "calculators/NeuroradiologyPages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>

RadiologyCalculatorHub::RadiologyCalculatorHub(QWidget* parent, db::Database* database, const QString& studyUid)
    : QDialog(parent)
{
    // No page built so far looks up the study; the dose page will take both.
    Q_UNUSED(database);
    Q_UNUSED(studyUid);
    hubtree::buildFrame(this, QStringLiteral("Расчёты — рентгенологический калькулятор"),
                        QStringLiteral("Выберите калькулятор в списке слева."), categoryTree, pageStack);

    // Catalogue order: tree order, stack order and creation order agree.
    const QString neuro = QStringLiteral("Нейрорадиология");
    addCalculator(neuro, QStringLiteral("Индекс Эванса"), new EvansIndexPage(this));
    addCalculator(neuro, QStringLiteral("Стеноз БЦА (NASCET/ECST)"), new NascetEcstPage(this));
    addCalculator(neuro, QStringLiteral("Объём ВМГ (ABC/2)"), new IchVolumePage(this));
    addCalculator(neuro, QStringLiteral("Объём субдуральной гематомы"), new SdhVolumePage(this));
    addCalculator(neuro, QStringLiteral("Срединное смещение"), new MidlineShiftPage(this));
    addCalculator(neuro, QStringLiteral("Шкала ASPECTS"), new AspectsPage(this));
    addCalculator(neuro, QStringLiteral("PHASES (риск разрыва аневризмы)"), new PhasesPage(this));
    addCalculator(neuro, QStringLiteral("ONSD (внутричерепное давление)"), new OnsdPage(this));

    const QString chest = QStringLiteral("Пульмонология");
    addCalculator(chest, QStringLiteral("Поражение лёгких при КТ (%)"), new CtLungInvolvementPage(this));
    addCalculator(chest, QStringLiteral("Гидроторакс (Хазлингер)"), new HydrothoraxPage(this));
    addCalculator(chest, QStringLiteral("Лёгочный коэффициент"), new LungCoefficientPage(this));
    addCalculator(chest, QStringLiteral("Кардиоторакальный индекс"), new CardiothoracicIndexPage(this));
    addCalculator(chest, QStringLiteral("Fleischner 2017 (случайные узлы лёгких)"), new FleischnerNodulePage(this));
    addCalculator(chest, QStringLiteral("RV/LV ratio (тяжесть ТЭЛА)"), new RvLvRatioPage(this));
    addCalculator(chest, QStringLiteral("Wells score (претестовая вероятность ТЭЛА)"), new WellsPePage(this));

    categoryTree->expandAll();
}

void RadiologyCalculatorHub::addCalculator(const QString& category, const QString& title, QWidget* page)
{
    hubtree::addPage(categoryTree, pageStack, categoryItems, category, title, page);
}

QTreeWidgetItem* RadiologyCalculatorHub::categoryItem(const QString& category)
{
    return hubtree::categoryItem(categoryTree, categoryItems, category);
}
