/*
 * Compares table pages made by free builder functions with expected structure, with literal HTML
 * and with selected cells, then tests the segments scheme and the widget that shows it. Text
 * checks go through the shared parser, or through a second QTextDocument that rewrites the
 * expected HTML the way Qt does. Picture checks grab widgets and judge colours and painted bounds,
 * since the scheme may be painted after the page is already open. Tests that depend on late
 * painting clear the pixmap cache first and then wait in the event loop for colours to appear.
 */
#include "ReferencePageParse.h"
#include "support/TestMain.h"

#include "calculators/ExtraClassPages.h"
#include "calculators/FitImageWidget.h"
#include "calculators/SegmentsDiagram.h"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QPixmapCache>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace calctest;

namespace {

using Builder = QWidget* (*)(QWidget*);

// Fits the two-argument builder to the Builder signature. A null pixmap selects the page without
// the picture, so this version can be tested like the other text pages.
QWidget* segmentsTextOnly(QWidget* parent) { return extraclass::bronchopulmonarySegmentsPageWith(QPixmap(), parent); }

// The same HTML read by the same reader, with the page's style sheet.
QString normalised(const QString& html, const QTextDocument* like)
{
    QTextDocument doc;
    // The style sheet has to be set before the HTML, because a QTextDocument applies it only to
    // HTML that is set afterwards.
    doc.setDefaultStyleSheet(like->defaultStyleSheet());
    doc.setHtml(html);
    // Both sides of a comparison pass through toHtml(), so differences in how the source markup
    // was written disappear and only differences in the resulting document remain.
    return doc.toHtml();
}

// Opening tag for the expected tables in literals(). The segments table uses a cell padding of 5,
// not 6, and is checked separately.
const char* const open6 = "<table border='1' cellspacing='0' cellpadding='6' width='100%'>";

// Builds the expected header row; the grey background belongs to the row and not to the single
// cells.
QString header(const QStringList& cells)
{
    QString s = QStringLiteral("<tr bgcolor='#2a2a2a'>");
    for (const QString& c : cells)
        s += QStringLiteral("<th>%1</th>").arg(c);
    return s + QStringLiteral("</tr>");
}

// Builds an expected body row with the first cell in bold. The list must not be empty. Cells go in
// unescaped, so a caller writes "&lt; 50%" for a less-than sign. Each cell is an argument to its
// own small template and is never used as a template itself, so a percent sign in the text is
// harmless.
QString body(const QStringList& cells)
{
    QString s = QStringLiteral("<tr><td><b>%1</b></td>").arg(cells.first());
    for (int i = 1; i < cells.size(); ++i)
        s += QStringLiteral("<td>%1</td>").arg(cells[i]);
    return s + QStringLiteral("</tr>");
}

// Top-level widgets include hidden ones, so only visible dialogs count as open. The tests use this
// to show both that a click opened a dialog and that it did nothing.
QList<QDialog*> openDialogs()
{
    QList<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            out << d;
    return out;
}

// Searches all descendants, but not root itself, and returns the first match or null. The
// dynamic_cast works whether or not the class declares Q_OBJECT. A null result is itself an
// expected outcome for pages without a picture.
FitImageWidget* fitImage(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* f = dynamic_cast<FitImageWidget*>(w))
            return f;
    return nullptr;
}

// How many colours the widget shows: a painted scheme has many, a blank sheet one.
int colourCount(QWidget* widget)
{
    const QImage shot = widget->grab().toImage();
    QSet<QRgb> seen;
    // Every fifth pixel in both directions is enough to tell a painted scheme from a flat one, and
    // keeps the repeated calls inside qWaitFor cheap.
    for (int y = 0; y < shot.height(); y += 5)
        for (int x = 0; x < shot.width(); x += 5)
            seen.insert(shot.pixel(x, y));
    return int(seen.size());
}

// Bounds of what the widget painted over its window colour, along its middle row and column.
QRect paintedBounds(QWidget* widget)
{
    const QImage shot = widget->grab().toImage();
    const QColor background = widget->palette().color(QPalette::Window);
    // Starting values lie outside the image. If nothing was painted they stay as they are, and the
    // rectangle gets a negative width and height, which the caller tests for.
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    const int midY = shot.height() / 2, midX = shot.width() / 2;
    for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, midY) != background) {
            // The scan goes left to right, so the minimum keeps the first painted column while
            // right is overwritten up to the last one.
            left = qMin(left, x);
            right = x;
        }
    for (int y = 0; y < shot.height(); ++y)
        if (shot.pixelColor(midX, y) != background) {
            top = qMin(top, y);
            bottom = y;
        }
    // Both corners are inclusive: painted columns 100 to 899 give a width of 800.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

// Each test creates its own parent widget or window, which owns the pages built in it, so no page
// outlives its test.
class TablePagesTest : public QObject {
    Q_OBJECT

private slots:
    void structure_data()
    {
        // Function pointers travel as void*, a type that Qt's meta type system already knows;
        // structure() casts them back to Builder before the call.
        QTest::addColumn<void*>("builder");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("sections");
        QTest::addColumn<QString>("heads");
        QTest::addColumn<QString>("codes");
        // Converts the UTF-8 literals in one place. In heads and codes ';' separates tables and
        // '|' separates cells; sections are already a list.
        const auto row = [](const char* name, Builder b, const char* title, QStringList sections, const char* heads,
                            const char* codes) {
            QTest::newRow(name) << reinterpret_cast<void*>(b) << QString::fromUtf8(title) << sections
                                << QString::fromUtf8(heads) << QString::fromUtf8(codes);
        };
        row("aortic dissection", extraclass::aorticDissectionPage, "Расслоение аорты — Stanford и DeBakey", {},
            "Тип|Протяжённость|Обычная тактика",
            "Stanford A|Stanford B|DeBakey I|DeBakey II|DeBakey IIIa|DeBakey IIIb");
        row("endoleak", extraclass::endoleakPage, "Эндолики после EVAR/TEVAR — типы I–V", {},
            "Тип|Источник|Обычная тактика", "Ia / Ib / Ic|IIa / IIb|IIIa / IIIb|IV|V");
        // Three codes stand for seven body rows, because a lobe name that spans several rows is
        // expected once. The spans themselves are checked in entitiesAndSpans().
        row("segments without picture", segmentsTextOnly, "Бронхолёгочные сегменты", {QStringLiteral("Ориентиры на КТ")},
            "Доля|Правое лёгкое (10 сегментов)|Левое лёгкое (8–10 сегментов)", "Верхняя|Средняя (справа)|Нижняя");
        row("PALM-COEIN", extraclass::figoPalmCoeinPage, "FIGO PALM-COEIN — классификация миом (типы 0–8)", {},
            "Тип|Расположение", "0|1|2|3|4|5|6|7|8|2–5");
        row("FIGO cervix", extraclass::figoCervixPage, "FIGO 2018 — рак шейки матки", {}, "Стадия|Описание",
            "IA1 / IA2|IB1 / IB2 / IB3|IIA1 / IIA2|IIB|IIIA|IIIB|IIIC1 / IIIC2|IVA|IVB");
        row("FIGO endometrium", extraclass::figoEndometriumPage, "FIGO — рак эндометрия", {},
            "Стадия|Описание|МРТ-признак", "IA|IB|II|IIIA|IIIB|IIIC1 / IIIC2|IVA|IVB");
        // Three sections, three header groups and three code groups: the groups must stay in the
        // order of the tables on the page.
        row("Node-RADS", extraclass::nodeRadsPage, "Node-RADS v1.0 — вовлечение лимфоузлов",
            {QStringLiteral("Размер (по короткой оси)"), QStringLiteral("Конфигурация (сумма баллов)"),
             QStringLiteral("Итоговая категория")},
            "Категория|Критерий;Признак|Баллы;Node-RADS|Вероятность вовлечения",
            "Нормальный|Увеличенный|Массивный (bulky);Структура|Контур|Форма;1|2|3|4|5");
        row("Fazekas", extraclass::fazekasPage, "Шкала Fazekas — гиперинтенсивность белого вещества", {},
            "Балл|Перивентрикулярно|Глубокое белое вещество", "0|1|2|3");
        row("MTA", extraclass::mtaScheltensPage, "MTA по Scheltens — атрофия медиальных височных долей", {},
            "Балл|Хориоидальная щель|Височный рог|Высота гиппокампа", "0|1|2|3|4");
        row("GCA", extraclass::gcaPasquierPage, "GCA по Pasquier — глобальная кортикальная атрофия", {},
            "Балл|Описание", "0|1|2|3");
        row("rectal cancer", extraclass::rectalCancerMriPage, "МРТ-стадирование рака прямой кишки (mrT, CRM, EMVI)",
            {QStringLiteral("mrT"), QStringLiteral("CRM и EMVI")}, "Стадия|Критерий;Признак|Критерий",
            "T1|T2|T3a / T3b / T3c / T3d|T4a|T4b;CRM+|EMVI 0–2|EMVI 3–4");
    }

    // Runs once per builder. It checks ownership and page type first, then the parsed text in the
    // same order as the expected columns.
    void structure()
    {
        QFETCH(void*, builder);
        QFETCH(QString, title);
        QFETCH(QStringList, sections);
        QFETCH(QString, heads);
        QFETCH(QString, codes);
        QWidget parent;
        // The cast must name the same function type that was stored, otherwise the call would be
        // undefined.
        QWidget* page = reinterpret_cast<Builder>(builder)(&parent);
        QCOMPARE(page->parentWidget(), &parent);
        QVERIFY(qobject_cast<ReferencePageBase*>(page));
        QTextBrowser* browser = browserOf(page);
        QVERIFY(!browser->openExternalLinks());
        QVERIFY(!browser->toHtml().contains(QLatin1String("<a "), Qt::CaseInsensitive));
        const ParsedPage parsed = parse(browser->document());
        QCOMPARE(parsed.title, title);
        QCOMPARE(parsed.sections, sections);
        const QStringList tableHeads = heads.split(QLatin1Char(';'));
        const QStringList tableCodes = codes.split(QLatin1Char(';'));
        // Must come before the loop, which indexes the expected lists by the table number of the
        // page.
        QCOMPARE(parsed.tables.size(), tableHeads.size());
        for (int t = 0; t < parsed.tables.size(); ++t) {
            QCOMPARE(parsed.tables[t].heads, tableHeads[t].split(QLatin1Char('|')));
            QCOMPARE(parsed.tables[t].codes, tableCodes[t].split(QLatin1Char('|')));
            QVERIFY(parsed.tables[t].headDark);
            QVERIFY(parsed.tables[t].headLight);
            QVERIFY(parsed.tables[t].codesBold);
        }
    }

    // Two pages against the literal HTML they are assembled to, read by the same reader.
    void literals()
    {
        QWidget parent;
        const QString aortic =
            QStringLiteral("<h2>Расслоение аорты — Stanford и DeBakey</h2><p>Классификация по вовлечению восходящей "
                           "аорты определяет тактику: тип A — экстренная операция, тип B — чаще консервативно или "
                           "TEVAR при осложнениях.</p>") +
            QString::fromUtf8(open6) + header({"Тип", "Протяжённость", "Обычная тактика"}) +
            body({"Stanford A", "Вовлечена восходящая аорта (независимо от места фенестрации)", "Экстренная хирургия"}) +
            body({"Stanford B", "Восходящая аорта не вовлечена (дистальнее левой подключичной артерии)",
                  "Консервативно; TEVAR при мальперфузии, разрыве, быстром росте"}) +
            body({"DeBakey I", "Начинается в восходящей аорте и распространяется на дугу и далее", "Как тип A"}) +
            body({"DeBakey II", "Ограничено восходящей аортой", "Как тип A"}) +
            body({"DeBakey IIIa", "Нисходящая грудная аорта, выше диафрагмы", "Как тип B"}) +
            body({"DeBakey IIIb", "Нисходящая аорта с распространением ниже диафрагмы", "Как тип B"}) +
            QStringLiteral("</table><p><b>Что указать в заключении:</b> место первичной фенестрации, протяжённость, "
                           "ветви, отходящие от ложного просвета, признаки мальперфузии (почки, кишечник, "
                           "конечности), тромбоз ложного просвета, максимальный диаметр аорты, "
                           "гемоперикард/гемомедиастинум.</p><p>Точнее протяжённость описывает классификация SVS/STS "
                           "2020: тип B, тип A и «неопределённый» (фенестрация в дуге), с указанием проксимальной и "
                           "дистальной зон аорты 0–12.</p>");
        // The style sheet is taken from the page's own document, so expected and actual HTML are
        // read under the same rules.
        QTextDocument* doc = browserOf(extraclass::aorticDissectionPage(&parent))->document();
        QCOMPARE(doc->toHtml(), normalised(aortic, doc));

        const QString endometrium =
            QStringLiteral("<h2>FIGO — рак эндометрия</h2><p>Анатомические стадии FIGO 2009 (основа и для пересмотра "
                           "2023, где добавлены гистологический тип, LVSI и молекулярные подгруппы — определяются "
                           "морфологически).</p>") +
            QString::fromUtf8(open6) + header({"Стадия", "Описание", "МРТ-признак"}) +
            body({"IA", "Инвазия &lt; 50% миометрия", "Сохранена наружная половина миометрия"}) +
            body({"IB", "Инвазия ≥ 50% миометрия", "Опухоль в наружной половине миометрия"}) +
            body({"II", "Строма шейки матки", "Разрыв стромы шейки на T2"}) +
            body({"IIIA", "Сероза и/или придатки", ""}) + body({"IIIB", "Влагалище и/или параметрий", ""}) +
            body({"IIIC1 / IIIC2", "Тазовые / парааортальные лимфоузлы", ""}) +
            body({"IVA", "Слизистая мочевого пузыря или кишки", ""}) +
            body({"IVB", "Отдалённые метастазы, включая паховые узлы и брюшину", ""}) +
            QStringLiteral("</table><p>Глубину инвазии лучше всего оценивать по T2 и динамическому "
                           "контрастированию в плоскости, перпендикулярной полости матки, и по ДВИ.</p>");
        // The pointer now refers to the second page. Both pages belong to parent, so neither
        // document goes away before the test ends.
        doc = browserOf(extraclass::figoEndometriumPage(&parent))->document();
        QCOMPARE(doc->toHtml(), normalised(endometrium, doc));
        const ParsedTable table = parse(doc).tables.first();
        // Parsed rows do not include the header, so IA is row 0 and rows 3 to 7 run from IIIA to
        // IVB. They have no MRI sign, yet the third cell must still exist, empty, so that the
        // columns line up.
        for (int r = 3; r < 8; ++r) {
            QCOMPARE(table.rows[r].size(), 3);
            QVERIFY(table.rows[r][2].isEmpty());
        }
    }

    void entitiesAndSpans()
    {
        QWidget parent;
        // Builds a new page on each call and returns the body rows of table t. In the checks below
        // the first index is the row without the header and the second is the column.
        const auto rows = [&](Builder b, int t) { return parse(browserOf(b(&parent))->document()).tables[t].rows; };
        // The expected text has a real '<', so this fails if the entity is shown literally or if
        // the rest of the cell is swallowed as a tag.
        QCOMPARE(rows(extraclass::figoPalmCoeinPage, 0)[1][1], QStringLiteral("Субмукозная, интрамуральная часть < 50%"));
        QCOMPARE(rows(extraclass::endoleakPage, 0)[1][2],
                 QStringLiteral("Наблюдение при стабильном мешке; эмболизация при росте > 5 мм"));
        QCOMPARE(rows(extraclass::rectalCancerMriPage, 0)[2][1],
                 QStringLiteral("Выход в мезоректум: < 1 мм / 1–5 мм / 5–15 мм / > 15 мм"));
        QCOMPARE(rows(extraclass::figoCervixPage, 0)[0][1], QStringLiteral("Микроинвазивный: глубина ≤ 3 мм / > 3 и ≤ 5 мм"));

        // The segments table: the upper and lower lobes span three rows each; only lobe names are bold.
        auto* table = qobject_cast<QTextTable*>(
            browserOf(segmentsTextOnly(&parent))->document()->rootFrame()->childFrames().first());
        QVERIFY(table);
        // One header row, three for the upper lobe, one for the middle and three for the lower.
        // QTextTable counts the header, so body rows start at 1 here, unlike the parsed rows
        // above.
        QCOMPARE(table->rows(), 8);
        QCOMPARE(table->format().cellPadding(), 5.0);
        QCOMPARE(table->cellAt(1, 0).rowSpan(), 3);
        // Asking for a position covered by a span gives the spanning cell, so row 3 reports row 1,
        // where the upper lobe starts.
        QCOMPARE(table->cellAt(3, 0).row(), 1);
        QCOMPARE(table->cellAt(4, 0).rowSpan(), 1);
        QCOMPARE(table->cellAt(5, 0).rowSpan(), 3);
        // Row 7 is the last row covered by the span that begins in row 5, so it still reads as the
        // lower lobe.
        QCOMPARE(cellText(table->cellAt(7, 0)), QStringLiteral("Нижняя"));
        QVERIFY(cellBold(table->cellAt(1, 0)));
        QVERIFY(!cellBold(table->cellAt(1, 1)));
        // A line break inside a cell must come back as a newline, not as a separate row.
        QCOMPARE(cellText(table->cellAt(4, 1)), QStringLiteral("S4 — латеральный\nS5 — медиальный"));
    }

    void scheme()
    {
        const QPixmap picture = calculators::segmentsPicture();
        QCOMPARE(picture.size(), QSize(1520, 746));
        // Our drawing: coloured segments, not a blank sheet.
        const QImage image = picture.toImage();
        QSet<QRgb> colours;
        // Samples every seventh pixel each way, which is plenty for a picture of this size.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 30);

        FitImageWidget ours(picture, true, nullptr);
        QCOMPARE(ours.heightForWidth(1520), 746);
        // Half the width gives half the height: 760 × 746 / 1520 = 373.
        QCOMPARE(ours.heightForWidth(760), 373);
        // The hint takes the same ratio at a width of 800: 800 × 746 / 1520 is 392.6, and the
        // fraction is dropped.
        QCOMPARE(ours.sizeHint(), QSize(800, 392));
        QVERIFY(ours.hasHeightForWidth());
        // The cap limits the height only. On a wide page the widget may therefore be wider than
        // the scaled picture, which pageKeepsAspect() relies on.
        QCOMPARE(ours.maximumHeight(), 460);
        QCOMPARE(ours.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(ours.toolTip(), QStringLiteral("Нажмите, чтобы открыть схему крупно"));

        FitImageWidget none(QPixmap(), true, nullptr);
        // With a null pixmap there is no width to divide by, and the height must come out as 0.
        QCOMPARE(none.heightForWidth(1520), 0);
        none.resize(300, 200);
        // The grab runs the paint code with no picture, which has to get through without one.
        QVERIFY(!none.grab().isNull());
        // With false the widget is the view used in the dialog: no height tied to the width, no
        // hand cursor and no hint to click.
        FitImageWidget enlarged(picture, false, nullptr);
        QVERIFY(!enlarged.hasHeightForWidth());
        QCOMPARE(enlarged.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(enlarged.toolTip().isEmpty());
    }

    void pageKeepsAspect()
    {
        // Nothing painted yet: the page opens at once and the pool paints the scheme.
        QPixmapCache::clear();
        QWidget parent;
        QWidget* container = extraclass::bronchopulmonarySegmentsPage(&parent);
        QCOMPARE(container->parentWidget(), &parent);
        // With a picture the builder returns a plain container that holds both the text page and
        // the image. Without one it returns the text page itself, as missingOrCorruptPicture()
        // checks.
        QVERIFY(!qobject_cast<ReferencePageBase*>(container));
        QCOMPARE(container->layout()->spacing(), 4);
        QCOMPARE(container->layout()->contentsMargins(), QMargins());
        FitImageWidget* image = fitImage(container);
        QVERIFY(image && container->findChild<ReferencePageBase*>());
        parent.show();
        container->resize(1000, 900);
        // Waits up to ten seconds while events are processed. A plain sleep would not do, because
        // the finished scheme reaches the widget through the event loop.
        QVERIFY(QTest::qWaitFor([&] { return colourCount(image) > 30; }, 10000));
        // The sizes cover both limits. At a width of 1200 the picture would need 588 pixels of
        // height, so the cap of 460 applies and it shrinks to about 937 wide; at 500 the width
        // decides and the height is about 245.
        for (const QSize size : {QSize(1200, 1000), QSize(500, 700), QSize(1800, 600)}) {
            container->resize(size);
            // Lets the layout and pending paint events finish before the image is measured.
            QApplication::processEvents();
            QVERIFY(image->height() <= 460);
            const QRect painted = paintedBounds(image);
            // Rejects the negative rectangle that paintedBounds() returns for an empty widget,
            // which would make the ratio below meaningless.
            QVERIFY(painted.width() > 0 && painted.height() > 0);
            // The picture keeps its aspect and sits in the middle of its area.
            QVERIFY2(qAbs(painted.width() * 746.0 / 1520.0 - painted.height()) <= 2.5,
                     qPrintable(QStringLiteral("%1x%2").arg(painted.width()).arg(painted.height())));
            // Left and right margins may differ by one pixel when the spare width is odd. A
            // picture 937 wide in 1200 covers columns 131 to 1067, leaving 131 on one side and 132
            // on the other.
            QVERIFY(qAbs(painted.left() - (image->width() - 1 - painted.right())) <= 1);
        }
    }

    void clicksOpenAndCloseTheEnlargedScheme()
    {
        // Opened while the scheme may still be painting: the enlarged view gets it when it comes.
        QPixmapCache::clear();
        QWidget window;
        window.resize(900, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(extraclass::bronchopulmonarySegmentsPage(&window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FitImageWidget* small = fitImage(&window);
        QVERIFY(small);

        // Only the left button may open the enlarged view.
        QTest::mouseClick(small, Qt::RightButton);
        QVERIFY(openDialogs().isEmpty());
        // A click on the text does nothing either.
        QTextBrowser* text = browserOf(&window);
        // The click goes to the viewport, since that is the widget which receives mouse events in
        // a scroll area.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, QPoint(40, 20));
        QVERIFY(openDialogs().isEmpty());

        // The dialog is looked for straight after the click, so the handler has to return while it
        // is still open; a blocking exec() would hold the test here.
        QTest::mouseClick(small, Qt::LeftButton);
        QList<QDialog*> dialogs = openDialogs();
        QCOMPARE(dialogs.size(), 1);
        // Becomes null when the dialog is destroyed, which lets the end of the test tell deletion
        // from mere hiding.
        QPointer<QDialog> dialog = dialogs.first();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Бронхолёгочные сегменты"));
        QCOMPARE(dialog->parentWidget(), &window);
        QVERIFY(dialog->isModal());
        QVERIFY(dialog->windowState() & Qt::WindowMaximized);
        QCOMPARE(dialog->styleSheet(), QStringLiteral("QDialog { background: #0f1720; }"));
        FitImageWidget* big = fitImage(dialog);
        QVERIFY(big && big != small);
        // The enlarged view may open before the scheme exists, so it gets the same waiting time as
        // the small one.
        QVERIFY(QTest::qWaitFor([&] { return colourCount(big) > 30; }, 10000));

        QTest::mouseClick(big, Qt::RightButton);
        QVERIFY(dialog && dialog->isVisible());
        QTest::mouseClick(big, Qt::LeftButton);
        // Deletion may be deferred to the event loop, so the test waits for the pointer to clear
        // instead of checking it at once.
        QVERIFY(QTest::qWaitFor([&] { return dialog.isNull(); }));
        QVERIFY(openDialogs().isEmpty());
    }

    void missingOrCorruptPicture()
    {
        QTemporaryDir dir;
        const QString corrupt = dir.filePath(QStringLiteral("segments.jpg"));
        QFile file(corrupt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The name promises a JPEG but the content cannot be decoded, so QPixmap loads it as a
        // null pixmap.
        file.write("\xff\xd8\xff\xe0 not a picture");
        // Closing flushes the bytes to disk before QPixmap opens the same path.
        file.close();
        // A picture that was never there and one that failed to load must lead to the same text
        // page, with no empty image area left in it.
        for (const QPixmap& picture : {QPixmap(), QPixmap(corrupt)}) {
            QWidget parent;
            QWidget* page = extraclass::bronchopulmonarySegmentsPageWith(picture, &parent);
            QVERIFY(qobject_cast<ReferencePageBase*>(page));
            QCOMPARE(page->parentWidget(), &parent);
            QVERIFY(!fitImage(&parent));
        }
    }
};

QW_TEST_CLASS(TablePagesTest)
#include "tst_table_pages.moc"
