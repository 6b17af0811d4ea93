/*
 * Drives the chest calculator pages through their widgets and compares the Russian text they
 * produce with expected strings. A test builds its own page, sets spin boxes, combo boxes, radio
 * buttons or check boxes found by position, then checks what calculate() returns. Position is the
 * contract: the lists from combos(), spins() and findChildren() are indexed directly, so
 * reordering the inputs of a page changes what a test sets. Many inputs sit on the edge between
 * two verdicts, which pins the band that an edge value belongs to. The default locale is switched
 * before a test and put back after it.
 */
#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/ChestPages.h"

#include <QCheckBox>
#include <QLocale>
#include <QRadioButton>
#include <QStackedWidget>

using namespace calctest;

namespace {
// Appended to a complete expected text, so it begins with the blank line that separates the notes
// from the verdict.
const QString kLungFooter = QStringLiteral("\n\nℹ️ Взвешенная оценка по относительному объёму долей\n"
                                           "ℹ️ Используется при COVID-19, пневмониях, ИЛФ");
const QString kWellsFooter = QStringLiteral("\n\nℹ️ Двухуровневая (Christopher study): ≤4 маловероятна / >4 вероятна\n"
                                            "ℹ️ Трёхуровневая (оригинал Wells): <2 низкая / 2–6 умеренная / >6 высокая");
} // namespace

class ChestPagesTest : public QObject {
    Q_OBJECT

private slots:
    // QTest treats this as the global data table: the test slots below run once for each row added
    // here, multiplied by their own rows where they have a _data slot. The expected strings do not
    // vary with the row, so page output has to keep its decimal point under whichever default
    // locale is set.
    void initTestCase_data() { addLocaleRows(); }
    // Runs before the test body, so a page constructed there already sees the row's locale.
    void init() { applyLocaleRow(); }
    // QTest calls this after a failed test too, so a changed default locale does not leak into the
    // next one.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void lungInvolvement()
    {
        CtLungInvolvementPage page;
        const QList<QComboBox*> lobes = combos(&page);
        // QCOMPARE leaves the test on a mismatch, so the fixed indexes below are reached with five
        // boxes present.
        QCOMPARE(lobes.size(), 5);
        QCOMPARE(lobes[0]->count(), 6);
        QCOMPARE(lobes[0]->itemText(5), QStringLiteral("5 — >75%"));
        // Nothing has been set yet, so this fixes the defaults as well as the complete layout of
        // the report.
        QCOMPARE(calculate(&page),
                 QStringLiteral("🫁 КТ-поражение лёгких:\n• Верхняя доля правого лёгкого: 0 б. (0%)\n"
                                "• Средняя доля правого лёгкого: 0 б. (0%)\n• Нижняя доля правого лёгкого: 0 б. (0%)\n"
                                "• Верхняя доля левого лёгкого: 0 б. (0%)\n• Нижняя доля левого лёгкого: 0 б. (0%)\n"
                                "━━━━━━━━━━━━━━━━━━\n• 👉 Общее поражение: 0%\n"
                                "• ✅ Лёгкие без патологических изменений") +
                     kLungFooter);
        for (QComboBox* c : lobes)
            c->setCurrentIndex(5);
        const QString all = calculate(&page);
        // Grade 5 counts as 87.5%, the midpoint of 75 and 100. With all lobes equal the weights
        // cancel out and the total is 87.5% too.
        QVERIFY(all.contains(QStringLiteral("• Нижняя доля левого лёгкого: 5 б. (87.5%)\n")));
        QVERIFY(all.contains(QStringLiteral("• 👉 Общее поражение: 87.5%\n• 🚨 Критическое поражение (>75%)\n")));
        // Back to zero first, so that the next total comes from the middle lobe alone.
        for (QComboBox* c : lobes)
            c->setCurrentIndex(0);
        lobes[1]->setCurrentIndex(1);
        const QString middle = calculate(&page);
        QVERIFY(middle.contains(QStringLiteral("• Средняя доля правого лёгкого: 1 б. (2.5%)\n")));
        // A plain mean would give 2.5 / 5 = 0.5%. The expected 0.3% shows that the middle lobe
        // weighs less than a fifth of the whole.
        QVERIFY(middle.contains(QStringLiteral("• 👉 Общее поражение: 0.3%\n• ⚠️ Лёгкое поражение (<25%)\n")));
        // A mix of grades 5 and 4 whose weighted total is shown as 75%, the upper edge of the
        // 50–75% band, which must not tip over into the critical verdict.
        const QList<int> seventyFive = {5, 5, 4, 5, 4};
        for (int i = 0; i < 5; ++i)
            lobes[i]->setCurrentIndex(seventyFive[i]);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Общее поражение: 75%\n• 🚨 Тяжёлое поражение (50–75%)\n")));
    }

    void hydrothorax_data()
    {
        QTest::addColumn<double>("mm");
        QTest::addColumn<QString>("text");
        // Builds the whole expected report from three varying parts. The numbers are passed as
        // text, so the rounding to one decimal is part of what is checked.
        const auto text = [](const char* mm, const char* ml, const char* grade) {
            return QStringLiteral("💧 Гидроторакс (Хазлингер):\n• Толщина: %1 мм\n• 👉 Объём: %2 мл\n• %3")
                .arg(QString::fromUtf8(mm), QString::fromUtf8(ml), QString::fromUtf8(grade));
        };
        QTest::newRow("default 20") << 20.0 << text("20.0", "215.9", "Небольшой (<500 мл)");
        // A thin layer has to give 0.0 ml, not a negative volume.
        QTest::newRow("5") << 5.0 << text("5.0", "0.0", "Небольшой (<500 мл)");
        QTest::newRow("50") << 50.0 << text("50.0", "642.6", "Умеренный (500–1000 мл)");
        QTest::newRow("100") << 100.0 << text("100.0", "1421.0", "Большой (>1000 мл)");
        // Entering 0 is expected to read back as 0.1 mm: the box raises the value to its minimum.
        QTest::newRow("minimum") << 0.0 << text("0.1", "0.0", "Небольшой (<500 мл)");
    }
    void hydrothorax()
    {
        QFETCH(double, mm);
        QFETCH(QString, text);
        HydrothoraxPage page;
        // The 20 mm row leaves the box alone, so it checks the default of the page rather than a
        // value that was typed in.
        if (mm != 20.0)
            spins(&page)[0]->setValue(mm);
        QCOMPARE(calculate(&page), text);
    }

    void lungCoefficientModes()
    {
        LungCoefficientPage page;
        auto* stack = page.findChild<QStackedWidget*>();
        const QList<QRadioButton*> modes = page.findChildren<QRadioButton*>();
        // The pointer is tested before the next line dereferences it.
        QVERIFY(stack && modes.size() == 2);
        QCOMPARE(stack->currentIndex(), 0);
        // 300 / 2000 = 15.0%.
        QCOMPARE(calculate(&page), QStringLiteral("💨 Лёгочный коэффициент:\n• Объём выпота: 300.0 мл\n"
                                                  "• Объём гемиторакса: 2000.0 мл\n• 👉 ЛК = 15.0%\n"
                                                  "• ✅ Малый выпот (<25%) — компрессия лёгкого минимальна"));
        QTest::mouseClick(modes[1], Qt::LeftButton);
        QCOMPARE(stack->currentIndex(), 1);
        // The same effusion against the volume worked out from the second mode's inputs: 300 /
        // 2824.2 = 10.6%.
        QCOMPARE(calculate(&page), QStringLiteral("💨 Лёгочный коэффициент:\n• Объём выпота: 300.0 мл\n"
                                                  "• Объём гемиторакса: 2824.2 мл\n• 👉 ЛК = 10.6%\n"
                                                  "• ✅ Малый выпот (<25%) — компрессия лёгкого минимальна"));
        // Back to direct entry: the direct value was kept.
        QTest::mouseClick(modes[0], Qt::LeftButton);
        QCOMPARE(stack->currentIndex(), 0);
        const QList<LenientDoubleSpinBox*> s = spins(&page); // the effusion first, then the hemithorax inputs
        QCOMPARE(s.size(), 5);
        s[0]->setValue(2500);
        // 2500 is above the 2000.0 ml entered directly, so a message replaces the coefficient. It
        // also shows that the ellipsoid volume did not overwrite the direct one.
        QCOMPARE(calculate(&page), QStringLiteral("⚠️ Объём выпота (2500.0 мл) не может превышать объём гемиторакса "
                                                  "(2000.0 мл). Проверьте введённые значения."));
        // Equal volumes are accepted as 100.0%; the refusal needs an effusion strictly larger than
        // the hemithorax.
        s[0]->setValue(2000);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 ЛК = 100.0%\n• 🚨 Массивный выпот (>75%)")));
        // 1500 / 2000 = 75.0%, which still belongs to the 50–75% band.
        s[0]->setValue(1500);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 ЛК = 75.0%\n• ⚠️ Большой выпот (50–75%)")));
        // The smallest ellipsoid is refused against any effusion above it.
        QTest::mouseClick(modes[1], Qt::LeftButton);
        for (LenientDoubleSpinBox* box : s.mid(1))
            box->setValue(0);
        s[0]->setValue(1);
        const QString tiny = calculate(&page);
        QVERIFY2(tiny.startsWith(QStringLiteral("⚠️ Объём выпота (1.0 мл) не может превышать объём гемиторакса (0.0 мл)")), qPrintable(tiny));
        QVERIFY(cleanNumbers(tiny));
    }

    void cardiothoracic()
    {
        CardiothoracicIndexPage page;
        // 130 / 280 = 0.464, shown as 0.46.
        QCOMPARE(calculate(&page), QStringLiteral("❤️ Кардиоторакальный индекс:\n• Поперечник сердца: 130.0 мм\n"
                                                  "• Поперечник грудной клетки: 280.0 мм\n• 👉 КТИ = 0.46\n"
                                                  "• ✅ Норма (КТИ < 0.5, для PA-проекции взрослого)\n\n"
                                                  "ℹ️ КТИ = ширина сердца / ширина грудной клетки, порог для "
                                                  "PA-проекции взрослого — 0.5"));
        // 140 / 280 = 0.50 and, below, 154 / 280 = 0.55. Both edges belong to the higher band,
        // unlike the lung coefficient, where 75% stays in the lower one.
        spins(&page)[0]->setValue(140);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 КТИ = 0.50\n• ⚠️ Погранично увеличен (0.50–0.55)")));
        spins(&page)[0]->setValue(154);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 КТИ = 0.55\n• 🚨 Кардиомегалия (КТИ ≥ 0.55) на PA-проекции\n")));
    }

    void fleischner()
    {
        FleischnerNodulePage page;
        const QList<QComboBox*> c = combos(&page); // type, count, risk
        QCOMPARE(c.size(), 3);
        QCOMPARE(c[0]->itemText(2), QStringLiteral("\"Матовое стекло\""));
        QCOMPARE(calculate(&page),
                 QStringLiteral("🫁 Fleischner 2017:\n• Тип: Солидный\n• Количество: Единичный\n• Диаметр: 5.0 мм\n"
                                "• Риск рака лёгкого: Низкий (мало/нет факторов риска рака лёгкого)\n"
                                "• 👉 Солидный узел <6 мм, единичный, низкий риск — рутинное наблюдение НЕ требуется\n\n"
                                "ℹ️ Рекомендации Fleischner Society 2017 (Radiology, 2017;284:228–243)"));
        // Cut off before the risk wording, so it matches the 6–8 mm band without fixing the advice
        // that follows.
        const QString middleBand = QStringLiteral("• 👉 Солидный узел 6–8 мм, единичный");
        // 6 mm is the lower edge and already leaves the <6 mm band.
        spins(&page)[0]->setValue(6.0);
        QVERIFY(calculate(&page).contains(middleBand));
        spins(&page)[0]->setValue(8.0); // 8 mm belongs to the 6–8 mm band
        QVERIFY(calculate(&page).contains(middleBand));
        // Fleischner 2017, single solid 6-8 mm, high risk: "CT at 6-12 months, then CT at 18-24 months".
        c[2]->setCurrentIndex(1);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Солидный узел 6–8 мм, единичный, высокий риск — КТ через "
                                                         "6–12 мес., затем КТ через 18–24 мес.\n")));
        c[2]->setCurrentIndex(0);
        // One step of 0.1 past the edge is enough to change the band.
        spins(&page)[0]->setValue(8.1);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Солидный узел >8 мм, единичный")));
        // Ground glass, multiple, high risk. The diameter stays at 8.1 from the step above, which
        // is why the report shows it.
        c[0]->setCurrentIndex(2);
        c[1]->setCurrentIndex(1);
        c[2]->setCurrentIndex(1);
        const QString ggn = calculate(&page);
        QVERIFY(ggn.contains(QStringLiteral("• Тип: \"Матовое стекло\"\n• Количество: Множественные\n• Диаметр: 8.1 мм\n"
                                            "• Риск рака лёгкого: Высокий (курение, семейный анамнез, спикулы и т.п.)\n"
                                            "• 👉 Множественные узлы \"матового стекла\" ≥6 мм")));
    }

    void rvLv()
    {
        RvLvRatioPage page;
        const QString text = calculate(&page);
        // 40 / 40 = 1.00 already counts as overload, so the threshold is inclusive.
        QVERIFY(text.startsWith(QStringLiteral("🫀 RV/LV ratio:\n• ПЖ: 40.0 мм\n• ЛЖ: 40.0 мм\n• 👉 RV/LV = 1.00\n"
                                               "• ⚠️ RV/LV ≥ 1.0 — признак перегрузки/дисфункции правого желудочка")));
        QVERIFY(text.endsWith(QStringLiteral("\n\nℹ️ Порог 1.0 — по данным PIOPED II и последующих исследований")));
        // The first box is the right ventricle: 36 / 40 = 0.90. Setting the other one would give
        // 1.11.
        spins(&page)[0]->setValue(36);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 RV/LV = 0.90\n• ✅ RV/LV < 1.0")));
    }

    void wells_data()
    {
        QTest::addColumn<QList<int>>("checked");
        QTest::addColumn<QString>("text");
        // Takes the sum and the verdict; the footer is added here, so all rows check it as well.
        const auto text = [](const char* sum, const char* verdict) {
            return QStringLiteral("🎯 Wells score:\n• 👉 Сумма баллов: %1\n• %2")
                       .arg(QString::fromUtf8(sum), QString::fromUtf8(verdict)) +
                   kWellsFooter;
        };
        QTest::newRow("none") << QList<int>{} << text("0.0", "≤4 — ТЭЛА маловероятна (двухуровневая шкала) / низкая (трёхуровневая шкала)");
        // Each row lists the positions of the boxes to tick. 4.0 is the last sum called unlikely
        // on the two-level scale, though already moderate on the three-level one; 4.5 in the next
        // row turns to likely.
        QTest::newRow("4.0") << QList<int>{1, 5} << text("4.0", "≤4 — ТЭЛА маловероятна (двухуровневая шкала) / умеренная (трёхуровневая шкала)");
        QTest::newRow("4.5") << QList<int>{0, 2} << text("4.5", ">4 — ТЭЛА вероятна (двухуровневая шкала) / умеренная (трёхуровневая шкала)");
        // 6.0 is still moderate on the three-level scale, which turns high above 6.
        QTest::newRow("6.0") << QList<int>{1, 2, 3} << text("6.0", ">4 — ТЭЛА вероятна (двухуровневая шкала) / умеренная (трёхуровневая шкала)");
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4, 5, 6} << text("12.5", ">4 — ТЭЛА вероятна (двухуровневая шкала) / высокая (трёхуровневая шкала)");
    }
    void wells()
    {
        QFETCH(QList<int>, checked);
        QFETCH(QString, text);
        WellsPePage page;
        const QList<QCheckBox*> boxes = page.findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 7);
        // The boxes start unticked, so one click on each listed box ticks it.
        for (int i : checked)
            QTest::mouseClick(boxes[i], Qt::LeftButton);
        QCOMPARE(calculate(&page), text);
    }
};

// The Q_OBJECT class lives in a .cpp, so the .moc include after this line has to stay: it supplies
// the meta-object code the class needs to link.
QW_TEST_CLASS(ChestPagesTest)
#include "tst_chest_pages.moc"
