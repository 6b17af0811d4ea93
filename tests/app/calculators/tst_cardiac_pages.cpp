#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/CardiacPages.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLocale>

using namespace calctest;

class CardiacPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addLocaleRows(); }
    void init() { applyLocaleRow(); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Ellipsoid area-length, ASE/EACVI 2015 (Lang R.M. et al., J Am Soc Echocardiogr 2015;28:1-39):
    // V = 8/(3 pi) x A4 x A2 / L = 0.84883 x A4 x A2 / L, L the shorter long axis; single-plane
    // 0.84883 x A4^2 / L4. Worked by hand.
    void areaLength_data()
    {
        QTest::addColumn<QList<double>>("typed"); // ED A4, L4, A2, L2, then ES A4, L4, A2, L2
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("sex"); // 0 not given, 1 man, 2 woman
        QTest::newRow("biplane: 0.84883 x 1440 / 8.5 = 143.8; 0.84883 x 360 / 7 = 43.7; EF 69.6 %")
            << QList<double>{40, 9, 36, 8.5, 20, 7, 18, 7.5}
            << QStringLiteral("• КД: 4К 40.0 см², L 9.0 см; 2К 36.0 см², L 8.5 см\n"
                              "• КС: 4К 20.0 см², L 7.0 см; 2К 18.0 см², L 7.5 см\n"
                              "• КДО = 143.8 мл  КСО = 43.7 мл  УО = 100.1 мл\n• 👉 ФВ ЛЖ = 69.6%\n• НОРМА (54–72%; мужчины 52–72%, женщины 54–74%)\n\nℹ️") << 0;
        QTest::newRow("single-plane: 0.84883 x 1600 / 9 = 150.9; 0.84883 x 400 / 7 = 48.5; EF 67.9 %")
            << QList<double>{40, 9, 0, 0, 20, 7, 0, 0}
            << QStringLiteral("• КД: 4К 40.0 см², L 9.0 см; 2К не введена (по одной 4К)\n"
                              "• КС: 4К 20.0 см², L 7.0 см; 2К не введена (по одной 4К)\n"
                              "• КДО = 150.9 мл  КСО = 48.5 мл  УО = 102.4 мл\n• 👉 ФВ ЛЖ = 67.9%\n• НОРМА (54–72%; мужчины 52–72%, женщины 54–74%)\n\nℹ️") << 0;
        QTest::newRow("single-plane, same L: EF = 1 - (27/40)^2 = 54.4 %, normal for both sexes")
            << QList<double>{40, 9, 0, 0, 27, 9, 0, 0} << QStringLiteral("• 👉 ФВ ЛЖ = 54.4%\n• НОРМА (54–72%; мужчины 52–72%, женщины 54–74%)\n")
            << 0;
        // The end-systolic cavity is the smaller (SV = EDV − ESV ≥ 0): a larger ESV is a typing slip.
        QTest::newRow("ES larger than ED: no EF, the reason given")
            << QList<double>{20, 7, 18, 7.5, 40, 9, 36, 8.5}
            << QStringLiteral("• КДО = 43.7 мл  КСО = 143.8 мл  УО = —\n• 👉 ФВ ЛЖ = —\n"
                              "• ⚠️ КСО больше КДО — проверьте площади и длины\n\nℹ️") << 0;
        QTest::newRow("single-plane ES area 45 > ED 40: 0.84883 x 2025 / 7 = 245.6 > 150.9")
            << QList<double>{40, 9, 0, 0, 45, 7, 0, 0}
            << QStringLiteral("• КДО = 150.9 мл  КСО = 245.6 мл  УО = —\n• 👉 ФВ ЛЖ = —\n"
                              "• ⚠️ КСО больше КДО — проверьте площади и длины\n\nℹ️") << 0;
        // Lang 2015 takes both volumes by one method: a biplane EDV with a single-plane ESV is flagged.
        QTest::newRow("biplane ED 143.8, single-plane ES 0.84883 x 400 / 7 = 48.5: EF 66.3 %, flagged")
            << QList<double>{40, 9, 36, 8.5, 20, 7, 0, 0}
            << QStringLiteral("• КДО = 143.8 мл  КСО = 48.5 мл  УО = 95.3 мл\n• 👉 ФВ ЛЖ = 66.3%\n• НОРМА (54–72%; мужчины 52–72%, женщины 54–74%)\n"
                              "• ⚠️ Фазы измерены по-разному: КД — по 4К и 2К, КС — по одной 4К; ФВ ориентировочная\n\nℹ️") << 0;
        QTest::newRow("single-plane ED 150.9, biplane ES 43.7: EF 71.1 %, flagged")
            << QList<double>{40, 9, 0, 0, 20, 7, 18, 7.5}
            << QStringLiteral("• КДО = 150.9 мл  КСО = 43.7 мл  УО = 107.2 мл\n• 👉 ФВ ЛЖ = 71.1%\n• НОРМА (54–72%; мужчины 52–72%, женщины 54–74%)\n"
                              "• ⚠️ Фазы измерены по-разному: КД — по одной 4К, КС — по 4К и 2К; ФВ ориентировочная\n\nℹ️") << 0;
        QTest::newRow("no 4-chamber area in diastole")
            << QList<double>{0, 9, 36, 8.5, 20, 7, 18, 7.5}
            << QStringLiteral("• КДО = —  КСО = 43.7 мл  УО = —\n• 👉 ФВ ЛЖ = —\n• —\n") << 0;
        QTest::newRow("2-chamber area without its length")
            << QList<double>{40, 9, 36, 8.5, 20, 7, 18, 0}
            << QStringLiteral("• КДО = 143.8 мл  КСО = —  УО = —\n• 👉 ФВ ЛЖ = —\n• —\n") << 0;
        // ASE/EACVI 2015: men 52–72 %, women 54–74 %. EF = 1 - (27.4/40)^2 = 53.1 %.
        QTest::newRow("53.1 %, man: normal") << QList<double>{40, 9, 0, 0, 27.4, 9, 0, 0}
                                             << QStringLiteral("• 👉 ФВ ЛЖ = 53.1%\n• НОРМА (52–72%)\n") << 1;
        QTest::newRow("53.1 %, woman: mildly reduced") << QList<double>{40, 9, 0, 0, 27.4, 9, 0, 0}
                                                       << QStringLiteral("• 👉 ФВ ЛЖ = 53.1%\n• легко снижена (41–53%)\n") << 2;
        QTest::newRow("53.1 %, sex not given: both readings")
            << QList<double>{40, 9, 0, 0, 27.4, 9, 0, 0}
            << QStringLiteral("• 👉 ФВ ЛЖ = 53.1%\n• пол не указан: у мужчин — НОРМА (52–72%), у женщин — легко снижена (41–53%)\n")
            << 0;
        // EF = 1 - (28/40)^2 = 51.0 %: below a man's range too.
        QTest::newRow("51 %, man: mildly reduced") << QList<double>{40, 9, 0, 0, 28, 9, 0, 0}
                                                   << QStringLiteral("• 👉 ФВ ЛЖ = 51.0%\n• легко снижена (41–51%)\n") << 1;
    }

    void areaLength()
    {
        QFETCH(QList<double>, typed);
        QFETCH(QString, lines);
        QFETCH(int, sex);
        LvAreaLengthPage page;
        auto* sexBox = page.findChild<QComboBox*>();
        QVERIFY(sexBox);
        sexBox->setCurrentIndex(sex);
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        QCOMPARE(s.size(), 8);
        for (int i = 0; i < 8; ++i)
            s[i]->setValue(typed[i]);
        const QString text = calculate(&page);
        QVERIFY2(text.startsWith(QStringLiteral("🫀 ФВ ЛЖ (площадь-длина):\n")), qPrintable(text));
        QVERIFY2(text.contains(lines), qPrintable(text));
        QVERIFY(cleanNumbers(text));
    }

    // Mosteller R.D., N Engl J Med 1987;317:1098: sqrt(h x w / 3600); DuBois 1916:
    // 0.007184 x h^0.725 x w^0.425. Worked by hand.
    void bodySurface_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("lines");
        QTest::newRow("180 cm 80 kg: sqrt(4) = 2.00; DuBois 1.9964")
            << 180.0 << 80.0 << QStringLiteral("• Рост: 180.0 см  Вес: 80.0 кг\n• 👉 BSA (Mosteller) = 2.00 м²\n• BSA (DuBois) = 2.00 м²\n");
        QTest::newRow("160 cm 50 kg: sqrt(2.2222) = 1.49; DuBois 1.5011")
            << 160.0 << 50.0 << QStringLiteral("• 👉 BSA (Mosteller) = 1.49 м²\n• BSA (DuBois) = 1.50 м²\n");
        QTest::newRow("no height: no BSA") << 0.0 << 80.0 << QStringLiteral("• 👉 BSA (Mosteller) = —\n• BSA (DuBois) = —\n");
        QTest::newRow("no weight: no BSA") << 170.0 << 0.0 << QStringLiteral("• 👉 BSA (Mosteller) = —\n• BSA (DuBois) = —\n");
    }
    void bodySurface()
    {
        QFETCH(double, height);
        QFETCH(double, weight);
        QFETCH(QString, lines);
        BodySurfaceAreaPage page;
        spins(&page)[0]->setValue(height);
        spins(&page)[1]->setValue(weight);
        const QString text = calculate(&page);
        QVERIFY2(text.startsWith(QStringLiteral("🧍 Площадь поверхности тела:\n")), qPrintable(text));
        QVERIFY2(text.contains(lines), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Mosteller R.D., N Engl J Med 1987;317:1098")));
    }

    // What the user copies is what the page shows.
    void copy()
    {
        LvAreaLengthPage page;
        const QString text = calculate(&page);
        QApplication::clipboard()->clear();
        QTest::mouseClick(buttonByText(&page, QStringLiteral("Копировать")), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(QClipboard::Clipboard), text);
    }
};

QW_TEST_CLASS(CardiacPagesTest)
#include "tst_cardiac_pages.moc"
