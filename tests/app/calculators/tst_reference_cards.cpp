/*
 * Builds each reference card page, reads its text browser back into titles, sections and tables,
 * and compares these with one expected record per page. The records sit in a single static list; a
 * data function passes their indices to one test body, which creates the page, parses its document
 * and checks structure first and selected rows and phrases after that. Expected text is packed
 * into delimited strings that are split just before comparison, so the separators are part of the
 * data format. A separate check shows one page in a window and inspects its pixels, because
 * colours stored in a document do not prove what is drawn.
 */
#include "ReferencePageParse.h"
#include "support/TestMain.h"

#include "calculators/ReferenceCards.h"

#include <QTest>

#include <functional>

using namespace calctest;

namespace {

using Make = std::function<QWidget*()>;

// What a card shows, read back through QTextDocument. Tables are separated by ';', cells by '|',
// required rows and phrases by '\n'.
struct Card {
    // Builds a fresh page on each call. The page has no parent, so the caller owns it.
    Make make;
    const char* title;
    // Section headings in page order. The whole list is compared, so an extra, missing or
    // reordered heading fails. Empty means the page must have no sections.
    const char* sections;
    // Header cells of each table. The number of ';' groups also fixes how many tables the page
    // must have; an empty string means none.
    const char* heads;
    // Row codes of each table, in row order. It needs as many ';' groups as heads, because both
    // lists are indexed by the same table number.
    const char* codes;
    QList<int> plainTables; // lookup tables, whose first cells are not bold
    // A sample of rows that must occur, not the full table. Each is matched as a whole row, so
    // every cell the parser returns for that row has to be written out.
    const char* rows;
    // Substrings looked for in the plain text of the page, so unlike rows they may be fragments of
    // a sentence or of a cell.
    const char* phrases;
};

// Turns a page type into a Make value, so pages of different classes can share one list. Nothing
// is constructed until the returned function is called, which matters because widgets need a
// running application.
template <class Page>
Make maker()
{
    return [] { return new Page(nullptr); };
}

// Returns an empty list for empty text. QString::split would give a list holding one empty string,
// which would not equal a page without sections and would make an empty heads field count as one
// table.
QStringList split(const char* text, const char* separator)
{
    const QString s = QString::fromUtf8(text);
    return s.isEmpty() ? QStringList() : s.split(QString::fromUtf8(separator));
}

// Built once, on the first call, and returned by reference. The test rows store only positions in
// this list, so the data function and the test body must see the same order.
const QList<Card>& cards()
{
    // Values follow the field order of Card. BI-RADS has no ';' in its heads, so it expects one
    // table with four header cells and nine codes. In LI-RADS the row "< 10 мм|есть|нет|LR-3" is
    // followed by "есть|≥ 1|LR-4": the second row belongs to the same size, which is listed once
    // in the codes and left out of the shorter row.
    static const QList<Card> all = {
        {maker<BiRadsPage>(), "BI-RADS (молочная железа)", "", "Категория|Смысл|Риск малигнизации|Тактика",
         "0|1|2|3|4A|4B|4C|5|6", {}, "",
         "≤ 2%\n> 2% и ≤ 10%\n> 10% и ≤ 50%\n> 50% и < 95%\n≥ 95%\nКатегория 0 применяется только при скрининге"},
        {maker<LiRadsPage>(), "LI-RADS v2018 CT/МРТ (печень)",
         "Основная сетка (наблюдение без специфичных для не-ГЦК признаков)\nПрочие категории",
         "Размер|APHE|Доп. признаки*|Категория;Категория|Смысл|Тактика",
         "< 10 мм|10–19 мм|≥ 20 мм|< 20 мм|≥ 20 мм;LR-1|LR-2|LR-M|LR-TIV", {0},
         "< 10 мм|есть|нет|LR-3\nесть|≥ 1|LR-4\n10–19 мм|есть|нет|LR-3\nесть|только «капсула»|LR-4\n"
         "≥ 20 мм|есть|нет|LR-4\nесть|≥ 1|LR-5\n< 20 мм|нет|0–1|LR-3\nнет|≥ 2|LR-4\n≥ 20 мм|нет|0|LR-3\nнет|≥ 1|LR-4",
         "«вымывание» или пороговый рост; либо ≥ 2 признака"},
        {maker<MilanCriteriaPage>(),
         "Milan criteria — критерии трансплантации печени при гепатоцеллюлярной карциноме (ГЦК)", "",
         "Критерий|Значение", "Единичный узел|До трёх узлов|Сосудистая инвазия|Внепечёночное распространение", {0},
         "Единичный узел|Диаметр ≤ 5 см\nДо трёх узлов|Каждый ≤ 3 см", "N Engl J Med 1996"},
        {maker<BismuthCorlettePage>(),
         "Классификация Bismuth-Corlette — опухоли/стриктуры в области конфлюенса печёночных протоков (опухоль "
         "Клацкина)",
         "", "Тип|Уровень поражения", "I|II|IIIa|IIIb|IV", {}, "", ""},
        {maker<PiRadsPage>(), "PI-RADS v2.1 (простата, мпМРТ)",
         "Периферическая зона (ДВИ — основная)\nПереходная зона (T2ВИ — основная)\nСмысл категорий",
         "ДВИ/ADC|Критерии|Категория;T2ВИ|Критерии|Категория;Категория|Смысл|Тактика",
         "1|2|3|4|5;1|2|3|4|5;1|2|3|4|5", {0, 1},
         "3|DCE отрицательное|3\nDCE положительное|4\n2|ДВИ ≤ 3|2\nДВИ ≥ 4|3\n3|ДВИ ≤ 4|3\nДВИ = 5|4", "Eur Urol 2019"},
        {maker<OradsUsPage>(), "O-RADS US (ACR 2020) — образования яичников/придатков по УЗИ", "",
         "Категория|Риск малигнизации|Критерии/тактика",
         "O-RADS US 1|O-RADS US 2|O-RADS US 3|O-RADS US 4|O-RADS US 5", {}, "", "< 1%\n1 – < 10%\n10 – < 50%\n≥ 50%"},
        {maker<LungRadsPage>(), "Lung-RADS v2022 (скрининговая НДКТ лёгких)",
         "Солидные узлы\nЧастично-солидные узлы\nПрочее",
         "Категория|На базовом исследовании|Новый узел;Категория|Критерии;Категория|Критерии|Тактика",
         "2|3|4A|4B;2|3|4A|4B;1|2|3|4A|4B|4X", {},
         "2|< 6 мм|< 4 мм\n3|6 – < 8 мм|4 – < 6 мм\n4A|8 – < 15 мм|6 – < 8 мм\n4B|≥ 15 мм|≥ 8 мм",
         // Lung-RADS v1.1/v2022: the mean diameter is reported to one decimal, not rounded to whole mm.
         "солидный компонент < 6 мм\nСолидный компонент 6 – < 8 мм\nСолидный компонент ≥ 8 мм\n"
         "средний диаметр (полусумма длинной и короткой осей) с точностью до 0.1 мм"},
        {maker<TiRadsPage>(), "ACR TI-RADS (щитовидная железа, УЗИ)", "Итоговый уровень",
         "Категория|Варианты (баллы);Сумма баллов|Уровень|Риск малигнизации|Порог ТАБ|Порог наблюдения",
         "Состав|Эхогенность|Форма|Контур|Эхогенные включения;0|2|3|4–6|≥ 7", {1},
         "3|TR3 — слабо подозрительный|≈ 4,8%|≥ 2,5 см|≥ 1,5 см\n4–6|TR4 — умеренно подозрительный|≈ 9,1%|≥ 1,5 см|≥ 1,0 см\n"
         "≥ 7|TR5 — высоко подозрительный|≈ 35%|≥ 1,0 см|≥ 0,5 см",
         "кистозный 0 · губчатый 0 · смешанный кистозно-солидный 1 · солидный 2\n"
         "анэхогенный 0 · гипер- или изоэхогенный 1 · гипоэхогенный 2 · выраженно гипоэхогенный 3\n"
         "выше, чем шире 3\nдольчатый или неровный 2 · экстратиреоидное распространение 3\n"
         "макрокальцинаты 1 · периферические (ободковые) 2 · точечные 3"},
        {maker<CadRadsPage>(), "CAD-RADS 2.0 (коронарная КТ-ангиография)", "", "Категория|Стеноз|Тактика",
         "0|1|2|3|4A|4B|5|N", {}, "",
         "1–24%\n25–49%\n50–69%\n70–99%\nСтвол левой коронарной артерии ≥ 50% или трёхсосудистое поражение ≥ 70%\n"
         "100%\nНагрузка бляшкой"},
        {maker<BosniakPage>(), "Классификация Bosniak v2019 (кистозные образования почек)", "",
         "Категория|Типичные признаки|Риск малигнизации|Тактика", "I|II|IIF|III|IV", {}, "",
         "≤ 2 мм\n−9…20 HU\n1–3 тонкие перегородки\n(3 мм)\n≥ 4 тонких перегородок\n(≥ 4 мм)\n"
         "выпячивание ≤ 3 мм с тупым углом\n≥ 4 мм с тупым углом или любого размера с острым углом"},
        {maker<SfuUtdPage>(),
         "Градация гидронефроза — Society for Fetal Urology (SFU) и Urinary Tract Dilation (UTD)",
         "SFU (классическая, 0–4)\nUTD (антенатально/постнатально, A1/A2-3/P1-3)",
         "Степень|Критерии;Категория|Риск|Ключевые признаки", "0|1|2|3|4;UTD A1 / P1|UTD A2-3 / P2|UTD P3", {}, "",
         ""},
        {maker<RecistPage>(), "RECIST 1.1 (критерии ответа опухоли на лечение)",
         "Целевые очаги (target lesions)\nНецелевые очаги (non-target lesions)", "Ответ|Критерий;Ответ|Критерий",
         "CR|PR|PD|SD;Полный ответ|Неполный ответ / стабилизация|Прогрессирование", {}, "",
         "< 10 мм по короткой оси\n≥ 30%\n≥ 20%\n≥ 5 мм\nновые очаги\nDeauville"},
        {maker<DeauvillePage>(), "Шкала Deauville (5-балльная, ПЭТ/КТ при лимфоме)", "", "Балл|Критерий",
         "1|2|3|4|5|X", {}, "",
         "Нет накопления\n≤ средостения\n> средостения, но ≤ печени\nумеренно > печени\nзначительно > печени\n"
         "Интерпретация:"},
        {maker<AastOrganInjuryPage>(), "AAST Organ Injury Scale (2018) — травма органов брюшной полости",
         "Селезёнка\nПечень\nПочка", "Степень|Критерии;Степень|Критерии;Степень|Критерии",
         "I|II|III|IV|V;I|II|III|IV|V;I|II|III|IV|V", {}, "",
         "по наиболее тяжёлому критерию\nстепень I–II повышается на одну, но не выше III\nразрыв капсулы\n"
         "J Trauma Acute Care Surg 2018"},
        {maker<SalterHarrisPage>(), "Классификация Salter-Harris (переломы через зону роста)", "",
         "Тип|Линия перелома|Прогноз", "I|II|III|IV|V", {}, "", "SALTR"},
        {maker<GardenPage>(), "Классификация Garden — субкапитальный перелом шейки бедренной кости", "",
         "Тип|Критерии|Смещение|Обычная тактика", "I|II|III|IV", {}, "", "(I–II)\n(III–IV)"},
        {maker<TileAoPage>(), "Классификация Tile / AO (перелом тазового кольца)", "", "Тип|Стабильность|Критерии",
         "A|B|C", {}, "", "B1\nB2\nB3"},
        {maker<DenverCriteriaPage>(),
         "Расширенные критерии Denver — показания к КТ-ангиографии шеи при тупой травме (скрининг BCVI — Blunt "
         "Cerebrovascular Injury)",
         "Признаки/симптомы, указывающие на BCVI\nФакторы риска (расширенные Denver-критерии) — показание к скринингу",
         "", "", {}, "", ""},
        {maker<ModifiedFisherPage>(), "Модифицированная шкала Фишера (субарахноидальное кровоизлияние)", "",
         "Степень|Критерии|Риск симптомного вазоспазма", "0|1|2|3|4", {}, "", "ВЖК — внутрижелудочковое"},
        {maker<HuntHessWfnsPage>(),
         "Шкалы Hunt-Hess и WFNS — клиническая тяжесть субарахноидального кровоизлияния (САК)",
         "Hunt-Hess (1968)\nWFNS (World Federation of Neurosurgical Societies, 1988)",
         "Степень|Клиническая картина;Степень|ШКГ|Очаговый дефицит", "0|I|II|III|IV|V;I|II|III|IV|V", {},
         "I|15|Нет\nII|14–13|Нет\nIII|14–13|Есть\nIV|12–7|Есть или нет\nV|6–3|Есть или нет", ""},
        {maker<SpetzlerMartinPage>(),
         "Шкала Spetzler-Martin — градация артериовенозных мальформаций (АВМ) головного мозга", "",
         "Признак|Градация|Баллы",
         "Размер клубка (наибольший)|Функциональная значимость прилежащего мозга*|Венозный дренаж", {0},
         "Размер клубка (наибольший)|Малый — < 3 см|1\nСредний — 3–6 см|2\nБольшой — > 6 см|3\n"
         "Функционально значимая зона|1\nГлубокий (любой)|1",
         "Степень VI\n* Функционально значимые зоны"},
        {maker<BalthazarCtsiPage>(), "Индекс тяжести КТ (CTSI, шкала Balthazar) — острый панкреатит",
         "Степень по Balthazar\nНекроз железы\nИнтерпретация суммы",
         "Степень|Критерии|Баллы;Объём некроза|Баллы;CTSI|Тяжесть", "A|B|C|D|E;Нет|< 30%|30–50%|> 50%;0–3|4–6|7–10",
         {1, 2}, "Нет|0\n< 30%|2\n30–50%|4\n> 50%|6", "72 часов"},
        {maker<HincheyPage>(), "Классификация Hinchey (модифицированная) — острый дивертикулит", "",
         "Стадия|Критерии на КТ|Обычная тактика", "0|Ia|Ib|II|III|IV", {}, "", ""},
        {maker<CradsPage>(), "C-RADS — система отчётности при КТ-колонографии",
         "Категория по толстой кишке (C)\nКатегория внекишечных находок (E)",
         "Категория|Критерии|Тактика;Категория|Значимость", "C0|C1|C2|C3|C4;E0|E1|E2|E3|E4", {}, "", ""},
        {maker<PfirrmannPage>(), "Классификация Pfirrmann (дегенерация межпозвонковых дисков)", "",
         "Степень|Структура|Ядро/кольцо|Сигнал (T2)|Высота диска", "I|II|III|IV|V", {}, "", ""},
        {maker<KellgrenLawrencePage>(),
         "Шкала Kellgren-Lawrence — рентгенологическая степень остеоартроза коленного сустава", "",
         "Степень|Критерии", "0|I|II|III|IV", {}, "", ""},
        {maker<GoutallierPage>(), "Классификация Goutallier — жировая дегенерация мышц ротаторной манжеты плеча", "",
         "Степень|Критерии", "0|1|2|3|4", {}, "", "Степень 3 и выше"},
        {maker<FicatPage>(),
         "Классификация Ficat (модифицированная Ficat-Arlet) — асептический некроз головки бедренной кости", "",
         "Стадия|Рентген|МРТ", "0|I|II|III|IV", {}, "", "Стадии 0–II\nСтадии III–IV — обычно эндопротезирование"},
        {maker<ModicChangesPage>(),
         "Изменения Modic — изменения костного мозга замыкательных пластинок позвонков на МРТ", "",
         "Тип|T1|T2|Патоморфология", "1|2|3", {}, "", "смешанные типы"},
        {maker<RisserSignPage>(), "Признак Risser — оссификация апофиза гребня подвздошной кости", "",
         "Степень|Оссификация апофиза", "0|1|2|3|4|5", {}, "", ""},
    };
    return all;
}

} // namespace

// Runs content() once per card and the screen check once. Q_OBJECT is used in a .cpp file, so the
// generated .moc has to be included after the class.
class ReferenceCardsTest : public QObject {
    Q_OBJECT

private slots:
    // Names each row by the card title, so a failure report tells which page broke. Only the index
    // travels through the test table, which avoids registering Card as a meta type.
    void content_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < cards().size(); ++i)
            QTest::newRow(cards()[i].title) << i;
    }

    // Checks run from coarse to fine. A failed QVERIFY or QCOMPARE returns from the function, so
    // later lines may rely on what earlier ones established.
    void content()
    {
        QFETCH(int, index);
        const Card& card = cards()[index];
        // Owns the parentless page. The browser and its document are used only while this pointer
        // is in scope.
        std::unique_ptr<QWidget> page(card.make());
        QTextBrowser* browser = browserOf(page.get());
        QVERIFY(browser);
        QVERIFY(!browser->openExternalLinks());
        QVERIFY(browser->isReadOnly());
        const QString html = browser->toHtml();
        // An anchor may carry only a name, and a link shows by its href, so both spellings are
        // looked for in the HTML that Qt writes back.
        QVERIFY(!html.contains(QLatin1String("<a "), Qt::CaseInsensitive));
        QVERIFY(!html.contains(QLatin1String("href"), Qt::CaseInsensitive));

        const ParsedPage parsed = parse(browser->document());
        QCOMPARE(parsed.title, QString::fromUtf8(card.title));
        // The title must be the very first text, with nothing before it, not merely present as a
        // heading.
        QVERIFY(parsed.plain.startsWith(parsed.title));
        QCOMPARE(parsed.sections, split(card.sections, "\n"));

        const QStringList heads = split(card.heads, ";");
        const QStringList codes = split(card.codes, ";");
        // Guards the indexing of heads below: once the counts agree, t stays inside both lists.
        QCOMPARE(parsed.tables.size(), heads.size());
        // Collects the rows of all tables, so a required row may come from whichever table holds
        // it.
        QStringList allRows;
        for (int t = 0; t < parsed.tables.size(); ++t) {
            const ParsedTable& table = parsed.tables[t];
            // Compared as lists, so the number and order of the columns count as well as their
            // wording.
            QCOMPARE(table.heads, heads[t].split(QLatin1Char('|')));
            QCOMPARE(table.codes, codes[t].split(QLatin1Char('|')));
            QVERIFY(table.headDark);
            QVERIFY(table.headLight);
            // Table numbers start at 0. PI-RADS lists 0 and 1, so its first two tables must have
            // plain first cells, while the third, which explains the categories, must have bold
            // ones.
            if (card.plainTables.contains(t))
                QVERIFY2(table.codesPlain, qPrintable(QStringLiteral("table %1").arg(t)));
            else
                QVERIFY2(table.codesBold, qPrintable(QStringLiteral("table %1").arg(t)));
            // Cells are joined with the same '|' that the expected rows use, which lets a whole
            // row be compared as one string.
            for (const QStringList& row : table.rows)
                allRows << row.join(QLatin1Char('|'));
        }
        // An empty rows field gives an empty list, so the loop does nothing for cards without
        // sample rows. On failure the message is the row that was not found.
        for (const QString& row : split(card.rows, "\n"))
            QVERIFY2(allRows.contains(row), qPrintable(row));
        for (const QString& phrase : split(card.phrases, "\n"))
            QVERIFY2(parsed.plain.contains(phrase), qPrintable(phrase));

        // The source closes the page, in italics, named by a body, journal or year.
        const QString lastHtml = html.mid(html.lastIndexOf(QLatin1String("<p")));
        // Qt writes italics as an inline style on the text, so the style is searched for from the
        // last paragraph onwards.
        QVERIFY(lastHtml.contains(QLatin1String("font-style:italic")));
        // Accepts four digits from 1900 to 2099 anywhere in the text, such as the 1996 in the
        // Milan card.
        QVERIFY(parsed.plain.trimmed().contains(QRegularExpression(QStringLiteral("(19|20)\\d\\d"))));
    }

    // Header cells are light text on dark grey in the light theme, as a user sees them.
    void headerReadableOnScreen()
    {
        // The size is fixed so that the pixel counts below do not depend on the size hint of the
        // page.
        GoutallierPage page(nullptr);
        page.resize(700, 500);
        page.show();
        // The window has to be exposed first, so that layout and polishing are done before the
        // grab.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage shot = page.grab().toImage();
        int dark = 0, light = 0;
        for (int y = 0; y < shot.height(); ++y) {
            // Counts pixels of exactly the header grey; each comparison adds 0 or 1.
            int rowDark = 0;
            for (int x = 0; x < shot.width(); ++x)
                rowDark += shot.pixelColor(x, y) == QColor(0x2a, 0x2a, 0x2a);
            // A pixel row belongs to a header when at least a third of it is that grey. In a shot
            // 700 pixels wide the limit is 233, low enough for rows where letters cover part of
            // the background.
            if (rowDark < shot.width() / 3)
                continue;
            ++dark;
            for (int x = 0; x < shot.width(); ++x)
                light += shot.pixelColor(x, y).lightness() > 170;
        }
        // At least 11 such pixel rows are needed, so a thin dark line does not pass for a header.
        QVERIFY2(dark > 10, "no header row on screen");
        QVERIFY2(light > 20, "header text is not light");
    }
};

QW_TEST_CLASS(ReferenceCardsTest)
#include "tst_reference_cards.moc"
