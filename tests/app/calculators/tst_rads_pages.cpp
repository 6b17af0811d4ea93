// The TI-RADS, PI-RADS, LI-RADS and Bosniak pages driven as a reader does: choices clicked, sizes
// typed, the category and advice read from the result and copied.
#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/BosniakInteractivePage.h"
#include "calculators/LiradsInteractivePage.h"
#include "calculators/PiradsInteractivePage.h"
#include "calculators/TiradsInteractivePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>

#include <functional>

using namespace calctest;

namespace {

const QString note = QStringLiteral("\n\nℹ️ ");

// A click where a user clicks: on the indicator.
void click(QAbstractButton* button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

QString plain(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')); }

// The n-th radio button of the box titled `group`.
QRadioButton* radio(QWidget* page, const QString& group, int n)
{
    for (QGroupBox* box : page->findChildren<QGroupBox*>())
        if (box->title() == group) {
            const QList<QRadioButton*> radios = box->findChildren<QRadioButton*>();
            return n < radios.size() ? radios.at(n) : nullptr;
        }
    return nullptr;
}

// The check box whose text (line breaks read as spaces) starts with `start`.
QCheckBox* tick(QWidget* page, const QString& start)
{
    for (QCheckBox* box : page->findChildren<QCheckBox*>())
        if (plain(box->text()).startsWith(start))
            return box;
    return nullptr;
}

// The result without its closing notes.
QString body(QWidget* page)
{
    const QString text = panelText(page);
    const int at = text.indexOf(note);
    return at < 0 ? text : text.left(at);
}

template <class Page>
struct Shown {
    Shown()
    {
        page.resize(620, 900);
        page.show();
    }
    Page page{nullptr};
};

using Steps = std::function<void(QWidget*)>;

} // namespace

Q_DECLARE_METATYPE(Steps)

class RadsPagesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // ACR TI-RADS (Tessler et al., JACR 2017): points add up to TR1..TR5; FNA / follow-up by size.
    void tirads_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("expected");
        const auto choose = [](QList<int> picks) {
            // Composition, echogenicity, shape, margin in that order; -1 leaves a group unchosen.
            return [picks](QWidget* page) {
                const QStringList groups = {QStringLiteral("Состав"), QStringLiteral("Эхогенность"),
                                            QStringLiteral("Форма"), QStringLiteral("Контур")};
                for (int i = 0; i < picks.size(); ++i)
                    if (picks[i] >= 0)
                        click(radio(page, groups[i], picks[i]));
            };
        };
        QTest::newRow("nothing chosen") << Steps([](QWidget*) {})
                                        << QStringLiteral("🦋 ACR TI-RADS: —\n• Выберите состав, эхогенность, форму и "
                                                          "контур узла.\n• 👉 —");
        QTest::newRow("margin missing") << Steps([=](QWidget* p) {
            choose({3, 2, 1, -1})(p);
            spins(p).at(0)->setValue(2.0);
        }) << QStringLiteral("🦋 ACR TI-RADS: —\n• Выберите состав, эхогенность, форму и контур узла.\n• 👉 —");
        QTest::newRow("spongiform, nothing more") << Steps([=](QWidget* p) { choose({1})(p); })
                                                  << QStringLiteral("🦋 ACR TI-RADS: TR1 — доброкачественный\n• Сумма "
                                                                    "баллов: 0\n• Наибольший размер узла: —\n• 👉 ТАБ не "
                                                                    "показана, наблюдение не требуется");
        // 2 + 2 + 0 + 0 + 1 (macrocalcifications) = 5: TR4, 1.2 cm between 1.0 and 1.5.
        QTest::newRow("TR4 1.2 cm follow-up") << Steps([=](QWidget* p) {
            choose({3, 2, 0, 0})(p);
            click(tick(p, QStringLiteral("Макрокальцинаты")));
            spins(p).at(0)->setValue(1.2);
        }) << QStringLiteral("🦋 ACR TI-RADS: TR4 — умеренно подозрительный\n• Сумма баллов: 5\n• Наибольший размер "
                             "узла: 1.2 см\n• 👉 Наблюдение: УЗИ через 1, 2, 3 и 5 лет (узел ≥ 1.0 см; ТАБ — с 1.5 см)");
        // 2 + 2 + 3 = 7: TR5, FNA from 1.0 cm.
        QTest::newRow("TR5 1.0 cm FNA") << Steps([=](QWidget* p) {
            choose({3, 2, 1, 0})(p);
            spins(p).at(0)->setValue(1.0);
        }) << QStringLiteral("🦋 ACR TI-RADS: TR5 — высоко подозрительный\n• Сумма баллов: 7\n• Наибольший размер "
                             "узла: 1.0 см\n• 👉 ТАБ показана (узел ≥ 1.0 см)");
        // Without a size the chart's limits of the level stand in for the advice.
        QTest::newRow("TR5 without size") << Steps([=](QWidget* p) { choose({3, 3, 1, 0})(p); })
                                          << QStringLiteral("🦋 ACR TI-RADS: TR5 — высоко подозрительный\n• Сумма "
                                                            "баллов: 8\n• Наибольший размер узла: —\n• 👉 ТАБ при ≥ 1.0 см, "
                                                            "наблюдение при ≥ 0.5 см — укажите размер");
    }
    void tirads()
    {
        QFETCH(Steps, steps);
        QFETCH(QString, expected);
        Shown<TiradsInteractivePage> shown;
        steps(&shown.page);
        QCOMPARE(body(&shown.page), expected);
        QVERIFY(panelText(&shown.page).endsWith(QStringLiteral("J Am Coll Radiol 2017;14:587–595).")));
    }

    // PI-RADS v2.1 (Turkbey et al., Eur Urol 2019).
    void pirads_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("expected");
        const QString zone = QStringLiteral("Зона");
        const QString dwi = QStringLiteral("ДВИ / ADC");
        const QString t2 = QStringLiteral("T2ВИ (для переходной зоны)");
        const QString dce = QStringLiteral("DCE (для периферической зоны)");
        QTest::newRow("nothing chosen")
            << Steps([](QWidget*) {})
            << QStringLiteral("🔬 PI-RADS v2.1: —\n• Выберите зону и признаки на ДВИ (для переходной зоны — и на "
                              "T2ВИ); для выраженного очага укажите размер или экстрапростатическое "
                              "распространение.\n• 👉 —");
        QTest::newRow("PZ DWI 3, DCE positive -> 4") << Steps([=](QWidget* p) {
            click(radio(p, zone, 0));
            click(radio(p, dwi, 2));
            click(radio(p, dce, 2));
        }) << QStringLiteral("🔬 PI-RADS v2.1: PI-RADS 4 — высокая вероятность клинически значимого рака\n"
                             "• Периферическая зона: ДВИ 3, DCE положительное → 4\n• Размер очага: —; "
                             "экстрапростатическое распространение: нет\n• 👉 Рассмотреть прицельную биопсию");
        // A marked finding is 4 or 5 by its size (≥ 1.5 cm → 5): without one both are named.
        QTest::newRow("PZ marked, size missing") << Steps([=](QWidget* p) {
            click(radio(p, zone, 0));
            click(radio(p, dwi, 3));
        }) << QStringLiteral("🔬 PI-RADS v2.1: PI-RADS 4 или 5 — укажите размер (≥ 1.5 см → 5)\n"
                             "• Периферическая зона: по ДВИ (балл 4 или 5)\n• Размер очага: —; экстрапростатическое "
                             "распространение: нет\n• 👉 Рассмотреть прицельную биопсию");
        QTest::newRow("TZ T2 3, marked DWI, size missing") << Steps([=](QWidget* p) {
            click(radio(p, zone, 1));
            click(radio(p, t2, 2));
            click(radio(p, dwi, 3));
        }) << QStringLiteral("🔬 PI-RADS v2.1: PI-RADS 3 или 4 — укажите размер (≥ 1.5 см → 4)\n"
                             "• Переходная зона: T2ВИ 3, ДВИ 4 или 5\n• Размер очага: —; экстрапростатическое "
                             "распространение: нет\n• 👉 При 3 — решение о биопсии с учётом ПСА, плотности ПСА и "
                             "клинических данных; при 4 — рассмотреть прицельную биопсию");
        QTest::newRow("TZ T2 3, marked DWI 1.5 cm -> 4") << Steps([=](QWidget* p) {
            click(radio(p, zone, 1));
            click(radio(p, t2, 2));
            click(radio(p, dwi, 3));
            spins(p).at(0)->setValue(1.5);
        }) << QStringLiteral("🔬 PI-RADS v2.1: PI-RADS 4 — высокая вероятность клинически значимого рака\n"
                             "• Переходная зона: T2ВИ 3, ДВИ 5 → 4\n• Размер очага: 1.5 см; экстрапростатическое "
                             "распространение: нет\n• 👉 Рассмотреть прицельную биопсию");
        QTest::newRow("TZ T2 3, marked DWI 1.4 cm stays 3") << Steps([=](QWidget* p) {
            click(radio(p, zone, 1));
            click(radio(p, t2, 2));
            click(radio(p, dwi, 3));
            spins(p).at(0)->setValue(1.4);
        }) << QStringLiteral("🔬 PI-RADS v2.1: PI-RADS 3 — промежуточная вероятность клинически значимого рака\n"
                             "• Переходная зона: T2ВИ 3, ДВИ 4 → 3\n• Размер очага: 1.4 см; экстрапростатическое "
                             "распространение: нет\n• 👉 Решение о биопсии — с учётом ПСА, плотности ПСА и "
                             "клинических данных");
        QTest::newRow("TZ marked T2 with extension -> 5") << Steps([=](QWidget* p) {
            click(radio(p, zone, 1));
            click(radio(p, t2, 3));
            click(tick(p, QStringLiteral("Определённое экстрапростатическое")));
        }) << QStringLiteral("🔬 PI-RADS v2.1: PI-RADS 5 — очень высокая вероятность клинически значимого рака\n"
                             "• Переходная зона: по T2ВИ (балл 5)\n• Размер очага: —; экстрапростатическое "
                             "распространение: есть\n• 👉 Рассмотреть прицельную биопсию");
    }
    void pirads()
    {
        QFETCH(Steps, steps);
        QFETCH(QString, expected);
        Shown<PiradsInteractivePage> shown;
        steps(&shown.page);
        QCOMPARE(body(&shown.page), expected);
    }

    // LI-RADS v2018 CT/MRI: the steps before the table, then the diagnostic table.
    void lirads_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("expected");
        const auto size = [](double mm) { return [mm](QWidget* p) { spins(p).at(0)->setValue(mm); }; };
        QTest::newRow("nothing, no size") << Steps([=](QWidget* p) { click(tick(p, QStringLiteral("Неободковое артер"))); })
                                          << QStringLiteral("🩺 LI-RADS v2018: —\n• Укажите размер наблюдения и отметьте "
                                                            "признаки.\n• 👉 —");
        QTest::newRow("APHE 15 mm, washout -> LR-5") << Steps([=](QWidget* p) {
            click(tick(p, QStringLiteral("Неободковое артер")));
            size(15.0)(p);
            click(tick(p, QStringLiteral("Непериферическое «вымывание»")));
        }) << QStringLiteral("🩺 LI-RADS v2018: LR-5 — Определённо ГЦК\n• Размер: 15.0 мм; неободковое APHE: есть\n"
                             "• Дополнительные основные признаки: вымывание\n• 👉 Диагноз ГЦК без биопсии; "
                             "мультидисциплинарное обсуждение для выбора лечения");
        QTest::newRow("APHE 15 mm, capsule -> LR-4") << Steps([=](QWidget* p) {
            click(tick(p, QStringLiteral("Неободковое артер")));
            size(15.0)(p);
            click(tick(p, QStringLiteral("«Капсула»")));
        }) << QStringLiteral("🩺 LI-RADS v2018: LR-4 — Вероятно ГЦК\n• Размер: 15.0 мм; неободковое APHE: есть\n"
                             "• Дополнительные основные признаки: капсула\n• 👉 Мультидисциплинарное обсуждение; "
                             "возможна биопсия; повторное или другое диагностическое исследование через ≤ 3 мес.");
        QTest::newRow("no APHE 25 mm -> LR-3") << Steps(size(25.0))
                                               << QStringLiteral("🩺 LI-RADS v2018: LR-3 — Промежуточная вероятность "
                                                                 "злокачественности\n• Размер: 25.0 мм; неободковое "
                                                                 "APHE: нет\n• Дополнительные основные признаки: нет\n"
                                                                 "• 👉 Повторное или другое диагностическое "
                                                                 "исследование через 3–6 мес.");
        QTest::newRow("tumour in vein wins over the table") << Steps([=](QWidget* p) {
            size(30.0)(p);
            click(tick(p, QStringLiteral("Неободковое артер")));
            click(tick(p, QStringLiteral("Признаки LR-M")));
            click(tick(p, QStringLiteral("Мягкотканый компонент")));
        }) << QStringLiteral("🩺 LI-RADS v2018: LR-TIV — Опухоль в просвете вены\n• 👉 Мультидисциплинарное "
                             "обсуждение; может потребоваться биопсия");
    }
    void lirads()
    {
        QFETCH(Steps, steps);
        QFETCH(QString, expected);
        Shown<LiradsInteractivePage> shown;
        steps(&shown.page);
        QCOMPARE(body(&shown.page), expected);
        const QString text = panelText(&shown.page);
        QVERIFY(text.contains(QStringLiteral("ℹ️ После локорегионарного лечения применяется алгоритм LI-RADS "
                                             "Treatment Response — здесь не оценивается.")));
        QCOMPARE(text.contains(QStringLiteral("Вспомогательные признаки")), expected.contains(QStringLiteral("• Размер")));
    }

    // Bosniak 2019 (Silverman et al., Radiology 2019): wall and septa ≤ 2 / 3 / ≥ 4 mm, septa count,
    // nodules by their margins.
    void bosniak_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("expected");
        const auto content = [](int index) {
            return [index](QWidget* p) { combos(p).at(1)->setCurrentIndex(index); };
        };
        const QString incomplete = QStringLiteral("🫘 Bosniak 2019 (КТ): —\n• Выберите содержимое образования; для "
                                                  "выпячивания с тупым углом укажите его высоту.\n• 👉 —");
        QTest::newRow("nothing chosen") << Steps([](QWidget*) {}) << incomplete;
        QTest::newRow("simple cyst -> I") << Steps(content(1))
                                          << QStringLiteral("🫘 Bosniak 2019 (КТ): класс I\n• Тонкая (≤ 2 мм) ровная "
                                                            "стенка, однородная жидкость, без перегородок и "
                                                            "кальцинатов\n• 👉 Злокачественность ≈ 0% — наблюдение "
                                                            "не требуется");
        QTest::newRow("3 mm wall -> IIF") << Steps([](QWidget* p) { spins(p).at(0)->setValue(3.0); })
                                          << QStringLiteral("🫘 Bosniak 2019 (КТ): класс IIF\n• Гладкая минимально "
                                                            "утолщённая (3 мм) стенка или перегородка с усилением\n"
                                                            "• 👉 Злокачественность ≈ 10% — наблюдение: КТ или МРТ "
                                                            "через 6 и 12 мес., затем ежегодно до 5 лет");
        QTest::newRow("2 thin septa -> II") << Steps([](QWidget* p) { p->findChild<QSpinBox*>()->setValue(2); })
                                            << QStringLiteral("🫘 Bosniak 2019 (КТ): класс II\n• 1–3 тонкие (≤ 2 мм) "
                                                              "перегородки с усилением\n• 👉 Злокачественность ≈ 0% — "
                                                              "наблюдение не требуется");
        QTest::newRow("obtuse, height missing") << Steps([=](QWidget* p) {
            content(1)(p);
            combos(p).at(2)->setCurrentIndex(1);
        }) << incomplete;
        QTest::newRow("obtuse 4 mm -> IV") << Steps([=](QWidget* p) {
            content(1)(p);
            combos(p).at(2)->setCurrentIndex(1);
            spins(p).at(1)->setValue(4.0);
        }) << QStringLiteral("🫘 Bosniak 2019 (КТ): класс IV\n• Узел с усилением ≥ 4 мм с тупым углом\n"
                             "• 👉 Злокачественность ≈ 90% — хирургическое лечение");
        QTest::newRow("MRI asks for the content again") << Steps([=](QWidget* p) {
            content(1)(p);
            combos(p).at(0)->setCurrentIndex(1);
        }) << QStringLiteral("🫘 Bosniak 2019 (МРТ): —\n• Выберите содержимое образования; для выпячивания с тупым "
                             "углом укажите его высоту.\n• 👉 —");
        QTest::newRow("MRI heterogeneous T1 -> IIF") << Steps([=](QWidget* p) {
            combos(p).at(0)->setCurrentIndex(1);
            content(4)(p);
        }) << QStringLiteral("🫘 Bosniak 2019 (МРТ): класс IIF\n• Неоднородно гиперинтенсивное содержимое на T1 с "
                             "подавлением жира\n• 👉 Злокачественность ≈ 10% — наблюдение: КТ или МРТ через 6 и 12 "
                             "мес., затем ежегодно до 5 лет");
        QTest::newRow("mostly solid") << Steps([=](QWidget* p) {
            content(1)(p);
            click(tick(p, QStringLiteral("Преимущественно солидное")));
        }) << QStringLiteral("🫘 Bosniak 2019 (КТ): —\n• Более 25% усиливающейся ткани — образование не кистозное, "
                             "классификация Bosniak не применяется\n• 👉 Оценка как солидного образования почки");
    }
    void bosniak()
    {
        QFETCH(Steps, steps);
        QFETCH(QString, expected);
        Shown<BosniakInteractivePage> shown;
        steps(&shown.page);
        QCOMPARE(body(&shown.page), expected);
    }

    // At the hub's page size (about 620 × 560) every page's findings fit without sideways scrolling.
    void fitsTheHubWidth()
    {
        const QList<QWidget*> pages = {new TiradsInteractivePage(nullptr), new PiradsInteractivePage(nullptr),
                                       new LiradsInteractivePage(nullptr), new BosniakInteractivePage(nullptr)};
        for (QWidget* page : pages) {
            page->resize(620, 560);
            page->show();
            QApplication::processEvents();
            const auto* scroll = page->findChild<QScrollArea*>();
            QVERIFY(scroll);
            QVERIFY2(scroll->horizontalScrollBar()->maximum() == 0, page->metaObject()->className());
            delete page;
        }
    }

    // Copy puts the whole text shown on the clipboard; numbers keep a point under the Russian locale.
    void copyUnderRussianLocale()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        Shown<TiradsInteractivePage> shown;
        QWidget* page = &shown.page;
        QVERIFY(buttonByText(page, QStringLiteral("Копировать"))->isEnabled());
        click(radio(page, QStringLiteral("Состав"), 3));
        click(radio(page, QStringLiteral("Эхогенность"), 1));
        click(radio(page, QStringLiteral("Форма"), 0));
        click(radio(page, QStringLiteral("Контур"), 1));
        LenientDoubleSpinBox* size = spins(page).at(0);
        size->setFocus();
        size->selectAll();
        QTest::keyClicks(size, QStringLiteral("2,5"));
        QCOMPARE(size->value(), 2.5);
        const QString text = panelText(page);
        QVERIFY2(text.contains(QStringLiteral("TR3 — слабо подозрительный")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("• 👉 ТАБ показана (узел ≥ 2.5 см)")));
        QVERIFY(cleanNumbers(text));
        QApplication::clipboard()->clear();
        QTest::mouseClick(buttonByText(page, QStringLiteral("Копировать")), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), text);
    }
};

QW_TEST_CLASS(RadsPagesTest)
#include "tst_rads_pages.moc"
