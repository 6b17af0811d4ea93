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
    setWindowTitle(QStringLiteral("Расчёты — рентгенологический калькулятор"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    resize(920, 640);

    auto* layout = new QHBoxLayout(this);
    categoryTree = new QTreeWidget(this);
    categoryTree->setHeaderHidden(true);
    categoryTree->setMinimumWidth(260);
    categoryTree->setMaximumWidth(320);
    layout->addWidget(categoryTree, 0);

    pageStack = new QStackedWidget(this);
    auto* placeholder = new QLabel(QStringLiteral("Выберите калькулятор в списке слева."), pageStack);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setStyleSheet(QStringLiteral("color: #888; font-size: 14px;"));
    pageStack->addWidget(placeholder);
    layout->addWidget(pageStack, 1);

    connect(categoryTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { showItemPage(current); });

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
    QTreeWidgetItem* parentItem = categoryItem(category);
    const int index = pageStack->addWidget(page);
    // Style sheets and fonts resolved now, while the dialog opens, so that a page's first show
    // stays within a frame.
    page->ensurePolished();
    auto* entry = new QTreeWidgetItem(parentItem, QStringList{title});
    entry->setData(0, Qt::UserRole, index);
}

QTreeWidgetItem* RadiologyCalculatorHub::categoryItem(const QString& category)
{
    if (QTreeWidgetItem* existing = categoryItems.value(category))
        return existing;
    auto* item = new QTreeWidgetItem(QStringList{category});
    QFont font = item->font(0);
    font.setWeight(QFont::Bold);
    item->setFont(0, font);
    item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    categoryTree->addTopLevelItem(item);
    categoryItems.insert(category, item);
    return item;
}

void RadiologyCalculatorHub::showItemPage(QTreeWidgetItem* current)
{
    if (!current)
        return;
    // A category item carries no index: the shown page stays.
    const QVariant index = current->data(0, Qt::UserRole);
    if (index.isValid())
        pageStack->setCurrentIndex(index.toInt());
}
