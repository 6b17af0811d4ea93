#include "calculators/RadiologyCalculatorHub.h"

#include "calculators/AbdominalPages.h"
#include "calculators/CardiacPages.h"
#include "calculators/ChestPages.h"
#include "calculators/DosePages.h"
#include "calculators/LungRiskPages.h"
#include "calculators/MusculoskeletalPages.h"
#include "calculators/NeuroExtraPages.h"
#include "calculators/NeuroradiologyPages.h"
#include "calculators/PetResponsePages.h"
#include "calculators/UroOncologyPages.h"
#include "calculators/VascularPages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>

RadiologyCalculatorHub::RadiologyCalculatorHub(QWidget* parent, db::Database* database, const QString& studyUid)
    : QDialog(parent)
{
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
    addCalculator(neuro, QStringLiteral("Нормотензивная гидроцефалия (каллезальный угол, DESH)"), new NphPage(this));
    addCalculator(neuro, QStringLiteral("Стеноз интракраниальных артерий (WASID)"), new WasidPage(this));
    auto* ichScore = new IchScorePage(this);
    addCalculator(neuro, QStringLiteral("Шкала ICH (летальность при ВМГ)"), ichScore);
    // The ABC/2 page's volume goes on to the score.
    connect(findChild<IchVolumePage*>(), &IchVolumePage::volumeCalculated, ichScore, &IchScorePage::setVolumeMl);

    const QString chest = QStringLiteral("Пульмонология");
    addCalculator(chest, QStringLiteral("Поражение лёгких при КТ (%)"), new CtLungInvolvementPage(this));
    addCalculator(chest, QStringLiteral("Гидроторакс (Хазлингер)"), new HydrothoraxPage(this));
    addCalculator(chest, QStringLiteral("Лёгочный коэффициент"), new LungCoefficientPage(this));
    addCalculator(chest, QStringLiteral("Кардиоторакальный индекс"), new CardiothoracicIndexPage(this));
    addCalculator(chest, QStringLiteral("Fleischner 2017 (случайные узлы лёгких)"), new FleischnerNodulePage(this));
    addCalculator(chest, QStringLiteral("RV/LV ratio (тяжесть ТЭЛА)"), new RvLvRatioPage(this));
    addCalculator(chest, QStringLiteral("Wells score (претестовая вероятность ТЭЛА)"), new WellsPePage(this));
    addCalculator(chest, QStringLiteral("Индекс Qanadli (обструкция при ТЭЛА)"), new QanadliPage(this));
    addCalculator(chest, QStringLiteral("Модель Brock (узел лёгкого)"), new BrockPage(this));
    addCalculator(chest, QStringLiteral("Размер пневмоторакса (Light/Collins/BTS)"), new PneumothoraxPage(this));
    addCalculator(chest, QStringLiteral("Индекс Галлера (воронкообразная грудная клетка)"), new HallerIndexPage(this));

    const QString abdomen = QStringLiteral("Абдоминальная радиология");
    addCalculator(abdomen, QStringLiteral("Объём печени"), new LiverVolumePage(this));
    addCalculator(abdomen, QStringLiteral("Селезёнка (индекс/объём/масса)"), new SpleenPage(this));
    addCalculator(abdomen, QStringLiteral("Вымывание контраста надпочечников"), new AdrenalWashoutPage(this));
    addCalculator(abdomen, QStringLiteral("Аневризма брюшной аорты"), new AaaPage(this));
    addCalculator(abdomen, QStringLiteral("Child-Pugh (тяжесть цирроза)"), new ChildPughPage(this));
    addCalculator(abdomen, QStringLiteral("Стеатоз печени по КТ"), new LiverSteatosisPage(this));
    addCalculator(abdomen, QStringLiteral("Жировая фракция печени по МРТ (Dixon/PDFF)"), new LiverFatFractionPage(this));

    const QString uro = QStringLiteral("Уро-онкорадиология");
    addCalculator(uro, QStringLiteral("Конкременты — ручной ввод (размер, плотность, ДЛТ)"), new KidneyStonePage(this));
    addCalculator(uro, QStringLiteral("Объём простаты + PSA density"), new ProstateVolumePage(this));
    addCalculator(uro, QStringLiteral("Шкала RENAL"), new RenalScorePage(this));
    addCalculator(uro, QStringLiteral("Шкала PADUA"), new PaduaScorePage(this));
    addCalculator(uro, QStringLiteral("O-RADS МРТ (яичники)"), new OradsMriPage(this));
    addCalculator(uro, QStringLiteral("Объём яичника"), new OvarianVolumePage(this));
    addCalculator(uro, QStringLiteral("Поликистоз почек: объём и классификация Mayo"), new MayoAdpkdPage(this));

    addCalculator(QStringLiteral("DEXA"), QStringLiteral("T-score / Z-score"), new DexaScorePage(this));
    addCalculator(QStringLiteral("Контраст"), QStringLiteral("Доза контраста (учёт СКФ)"), new ContrastDosePage(this));
    // The one page that reads the archive: the viewer's archive and study go to it alone.
    addCalculator(QStringLiteral("Дозиметрия"), QStringLiteral("Эффективная доза КТ по Total DLP"),
                  new CtDoseFromDlpPage(database, studyUid, this));
    const QString bones = QStringLiteral("Костно-мышечная система");
    addCalculator(bones, QStringLiteral("Шкала Meyerding (спондилолистез)"), new MeyerdingPage(this));
    addCalculator(bones, QStringLiteral("Индекс Insall-Salvati"), new InsallSalvatiPage(this));
    const QString heart = QStringLiteral("Сердце");
    addCalculator(heart, QStringLiteral("ФВ ЛЖ (площадь-длина)"), new LvAreaLengthPage(this));
    addCalculator(heart, QStringLiteral("Площадь поверхности тела (Mosteller/DuBois)"), new BodySurfaceAreaPage(this));
    const QString vessels = QStringLiteral("Сосуды");
    addCalculator(vessels, QStringLiteral("Допплерография ВСА (критерии SRU)"), new CarotidDopplerPage(this));
    addCalculator(vessels, QStringLiteral("Индексы размера аорты (ASI, AHI)"), new AorticIndexPage(this));
    const QString nuclear = QStringLiteral("ПЭТ/КТ");
    addCalculator(nuclear, QStringLiteral("Шкала Deauville (лимфомы)"), new DeauvilleScorePage(this));
    addCalculator(nuclear, QStringLiteral("PERCIST 1.0 (ответ по ПЭТ)"), new PercistResponsePage(this));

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
