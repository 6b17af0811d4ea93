#include "calculators/ClassificationHub.h"

#include "calculators/AastInteractivePage.h"
#include "calculators/BosniakInteractivePage.h"
#include "calculators/ExtraClassPages.h"
#include "calculators/HubPageTree.h"
#include "calculators/LiradsInteractivePage.h"
#include "calculators/PiradsInteractivePage.h"
#include "calculators/ReferenceCards.h"
#include "calculators/TiradsInteractivePage.h"

#include <QTreeWidget>

ClassificationHub::ClassificationHub(QWidget* parent)
    : QDialog(parent)
{
    hubtree::buildFrame(this, QStringLiteral("Классификации — RADS и другие системы отчётности"),
                        QStringLiteral("Выберите классификацию в списке слева."), categoryTree, pageStack);

    // Catalogue order: tree order, stack order and creation order agree.
    auto add = [this](const char* category, const char* title, QWidget* page) {
        addClassification(QString::fromUtf8(category), QString::fromUtf8(title), page);
    };
    add("Молочная железа", "BI-RADS", new BiRadsPage(this));
    add("Печень", "LI-RADS v2018 CT/МРТ", new LiRadsPage(this));
    add("Печень", "LI-RADS v2018 — по выбранным признакам", new LiradsInteractivePage(this));
    add("Печень", "Milan criteria (трансплантация при ГЦК)", new MilanCriteriaPage(this));
    add("Печень", "Bismuth-Corlette (опухоль Клацкина)", new BismuthCorlettePage(this));
    add("Простата", "PI-RADS v2.1", new PiRadsPage(this));
    add("Простата", "PI-RADS v2.1 — по выбранным признакам", new PiradsInteractivePage(this));
    add("Яичники", "O-RADS US (ACR 2020)", new OradsUsPage(this));
    add("Гинекология", "FIGO PALM-COEIN (миомы 0–8)", extraclass::figoPalmCoeinPage(this));
    add("Гинекология", "FIGO 2018 — рак шейки матки", extraclass::figoCervixPage(this));
    add("Гинекология", "FIGO — рак эндометрия", extraclass::figoEndometriumPage(this));
    add("Лёгкие", "Lung-RADS v2022", new LungRadsPage(this));
    add("Лёгкие", "Бронхолёгочные сегменты (схема)", extraclass::bronchopulmonarySegmentsPage(this));
    add("Щитовидная железа", "ACR TI-RADS", new TiRadsPage(this));
    add("Щитовидная железа", "ACR TI-RADS — по выбранным признакам", new TiradsInteractivePage(this));
    add("Сердце и сосуды", "CAD-RADS 2.0", new CadRadsPage(this));
    add("Сердце и сосуды", "Расслоение аорты (Stanford/DeBakey)", extraclass::aorticDissectionPage(this));
    add("Сердце и сосуды", "Эндолики после EVAR (I–V)", extraclass::endoleakPage(this));
    add("Почки", "Bosniak v2019", new BosniakPage(this));
    add("Почки", "Bosniak 2019 — по выбранным признакам", new BosniakInteractivePage(this));
    add("Почки", "SFU/UTD (гидронефроз)", new SfuUtdPage(this));
    add("Онкология (общее)", "RECIST 1.1 (ответ на лечение)", new RecistPage(this));
    add("Онкология (общее)", "Deauville (ПЭТ при лимфоме)", new DeauvillePage(this));
    add("Онкология (общее)", "Node-RADS (лимфоузлы)", extraclass::nodeRadsPage(this));
    add("Травма", "AAST (селезёнка/печень/почка)", new AastOrganInjuryPage(this));
    add("Травма", "AAST 2018 — по выбранным признакам (печень/селезёнка/почка)", new AastInteractivePage(this));
    add("Травма", "Salter-Harris (детские переломы)", new SalterHarrisPage(this));
    add("Травма", "Garden (шейка бедренной кости)", new GardenPage(this));
    add("Травма", "Tile/AO (тазовое кольцо)", new TileAoPage(this));
    add("Травма", "Denver criteria (травма сосудов шеи, BCVI)", new DenverCriteriaPage(this));
    add("Нейрорадиология", "Модифицированная шкала Фишера (САК)", new ModifiedFisherPage(this));
    add("Нейрорадиология", "Hunt-Hess/WFNS (тяжесть САК)", new HuntHessWfnsPage(this));
    add("Нейрорадиология", "Spetzler-Martin (АВМ)", new SpetzlerMartinPage(this));
    add("Нейрорадиология", "Fazekas (белое вещество)", extraclass::fazekasPage(this));
    add("Нейрорадиология", "MTA по Scheltens (атрофия гиппокампа)", extraclass::mtaScheltensPage(this));
    add("Нейрорадиология", "GCA по Pasquier (атрофия коры)", extraclass::gcaPasquierPage(this));
    add("Абдоминальная радиология", "Balthazar/CTSI (панкреатит)", new BalthazarCtsiPage(this));
    add("Абдоминальная радиология", "Hinchey (дивертикулит)", new HincheyPage(this));
    add("Абдоминальная радиология", "C-RADS (КТ-колонография)", new CradsPage(this));
    add("Абдоминальная радиология", "Рак прямой кишки: МРТ (mrT, CRM, EMVI)", extraclass::rectalCancerMriPage(this));
    add("Костно-мышечная система", "Pfirrmann (дегенерация дисков)", new PfirrmannPage(this));
    add("Костно-мышечная система", "Kellgren-Lawrence (гонартроз)", new KellgrenLawrencePage(this));
    add("Костно-мышечная система", "Goutallier (ротаторная манжета)", new GoutallierPage(this));
    add("Костно-мышечная система", "Ficat (асептический некроз головки бедра)", new FicatPage(this));
    add("Костно-мышечная система", "Modic changes (позвонки)", new ModicChangesPage(this));
    add("Костно-мышечная система", "Risser sign (костный возраст, сколиоз)", new RisserSignPage(this));

    categoryTree->expandAll();
}

void ClassificationHub::addClassification(const QString& category, const QString& title, QWidget* page)
{
    hubtree::addPage(categoryTree, pageStack, categoryItems, category, title, page);
}

QTreeWidgetItem* ClassificationHub::categoryItem(const QString& category)
{
    return hubtree::categoryItem(categoryTree, categoryItems, category);
}
