#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/ClickableZoomLabel.h"
#include "calculators/UroOncologyPages.h"

#include <QCheckBox>

using namespace calctest;

class UroPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addLocaleRows(); }
    void init() { applyLocaleRow(); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void kidneyStone()
    {
        KidneyStonePage page;
        QCOMPARE(calculate(&page),
                 QStringLiteral("🪨 Конкремент:\n• Размеры: 8.0 × 6.0 × 6.0 мм (наибольший 8.0 мм)\n• 👉 Объём (эллипсоид): 151 мм³\n"
                                "• Плотность: 900 HU — Промежуточная плотность (500–1000 HU) — оксалат кальция дигидрат, "
                                "струвит, цистин и смешанные камни\n• Расстояние кожа–камень: 90 мм\n\n"
                                "Дистанционная литотрипсия (ДЛТ):\n• Неблагоприятные факторы:\n  – нет\n"
                                "• 👉 ✅ Неблагоприятных для ДЛТ факторов по КТ нет\n\n"
                                "ℹ️ Пороги: > 1000 HU, кожа–камень > 100 мм, размер > 20 мм (EAU Guidelines on Urolithiasis).\n"
                                "ℹ️ Состав по плотности — лишь ориентир; точный состав определяет только анализ камня."));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        QCOMPARE(s[3]->decimals(), 0);
        s[3]->setValue(1000);
        QVERIFY(calculate(&page).contains(QStringLiteral("  – нет\n")));
        s[3]->setValue(1001);
        const QString one = calculate(&page);
        QVERIFY(one.contains(QStringLiteral("  – плотность 1001 HU > 1000 HU\n• 👉 ⚠️ Один неблагоприятный")));
        QVERIFY(one.contains(QStringLiteral("1001 HU — Высокая плотность (> 1000 HU)")));
    }

    void prostate()
    {
        ProstateVolumePage page;
        QCOMPARE(calculate(&page), QStringLiteral("🔵 Объём простаты:\n• A: 45.0 мм  B: 35.0 мм  C: 40.0 мм\n• 👉 Объём = 32.8 см³\n"
                                                  "• ⚠️ Умеренная гиперплазия\n\nℹ️ Формула: V = 0.52 × A × B × C"));
        spins(&page)[3]->setValue(4.0);
        QVERIFY(calculate(&page).contains(QStringLiteral("• ⚠️ Умеренная гиперплазия\n• PSA: 4.00 нг/мл\n• 👉 PSA density: 0.122\n"
                                                         "• ✅ Ниже порога 0.15 нг/мл/см³, при котором "
                                                         "рассматривают биопсию\n\n")));
    }

    void renal()
    {
        RenalScorePage page;
        auto* diagram = page.findChild<ClickableZoomLabel*>();
        QVERIFY(diagram && !diagram->pixmap().isNull());
        QCOMPARE(diagram->pixmap().width(), 180);
        const QString first = calculate(&page);
        QVERIFY(first.startsWith(QStringLiteral("🎯 Шкала RENAL:\n• R=1  E=1  N=1  A=a  L=1\n• 👉 Сумма: 4 (RENAL 4a)\n"
                                                "• Сложность: Низкая (Low)\n• Наиболее подходящий вариант")));
        QVERIFY(first.contains(QStringLiteral("\n\nℹ️ J Urol 2009;182:844–853")));
        const QList<QComboBox*> c = combos(&page);
        c[3]->setCurrentIndex(1);
        QVERIFY(calculate(&page).contains(QStringLiteral("A=p  L=1\n• 👉 Сумма: 4 (RENAL 4p)")));
        for (QComboBox* combo : c)
            combo->setCurrentIndex(2);
        QVERIFY(calculate(&page).contains(QStringLiteral("R=3  E=3  N=3  A=x  L=3\n• 👉 Сумма: 12 (RENAL 12x)\n• Сложность: Высокая (High)")));
    }

    void padua_data()
    {
        QTest::addColumn<QList<int>>("items"); // polar, rim, exophytic, sinus, collecting system, size
        QTest::addColumn<QString>("sum");
        QTest::newRow("all lowest") << QList<int>{0, 0, 0, 0, 0, 0} << QStringLiteral("6\n• Сложность: Низкая (Low)");
        QTest::newRow("medial rim") << QList<int>{0, 1, 1, 0, 0, 0} << QStringLiteral("8\n• Сложность: Умеренная (Intermediate)");
        QTest::newRow("all highest") << QList<int>{1, 1, 2, 1, 1, 2} << QStringLiteral("14\n• Сложность: Высокая (High)");
    }
    void padua()
    {
        QFETCH(QList<int>, items);
        QFETCH(QString, sum);
        PaduaScorePage page;
        const QList<QComboBox*> c = combos(&page);
        QCOMPARE(c.size(), 6);
        QCOMPARE(c[0]->itemText(0), QStringLiteral("Верхний или нижний полюс — 1 балл"));
        QCOMPARE(c[0]->itemText(1), QStringLiteral("Средний сегмент — 2 балла"));
        QCOMPARE(c[1]->itemText(1), QStringLiteral("Медиальный — 2 балла"));
        for (int i = 0; i < 6; ++i)
            c[i]->setCurrentIndex(items[i]);
        const QString text = calculate(&page);
        QVERIFY2(text.startsWith(QStringLiteral("🎯 Шкала PADUA:\n• 👉 Сумма: ") + sum), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("\n\nℹ️ Eur Urol 2009;56:786–793")));
    }

    // ACR O-RADS MRI risk score (JAMA Netw Open 2020;3:e1919896; Radiology 2022 lexicon): a follicle or
    // haemorrhagic cyst <= 3 cm before menopause is a normal ovary (1), a simple cyst is 2 at any size,
    // a lipid lesion with a large amount of enhancing solid tissue is 4, and peritoneal nodularity, not
    // ascites, is 5.
    void oradsPaths_data()
    {
        QTest::addColumn<QString>("finding");
        QTest::addColumn<QString>("solid"); // empty: not a solid lesion
        QTest::addColumn<int>("score");
        QTest::newRow("normal") << "normal" << "" << 1;
        QTest::newRow("follicle <= 3 cm premenopausal") << "physiological" << "" << 1;
        QTest::newRow("simple cyst, any size") << "simple_cyst" << "" << 2;
        QTest::newRow("specific") << "specific" << "" << 2;
        QTest::newRow("mostly cystic") << "mostly_cystic" << "" << 2;
        QTest::newRow("multilocular") << "multicystic" << "" << 3;
        QTest::newRow("lipid with large solid tissue") << "lipid_solid" << "" << 4;
        QTest::newRow("solid t2 high") << "solid" << "t2high" << 3;
        QTest::newRow("solid low-risk curve") << "solid" << "no_early" << 3;
        QTest::newRow("intermediate curve") << "solid" << "intermediate" << 4;
        QTest::newRow("high-risk curve") << "solid" << "high" << 5;
        QTest::newRow("peritoneal nodularity") << "solid" << "peritoneal" << 5;
        QTest::newRow("dark T2 and DWI") << "solid" << "dark" << 2;
    }
    void oradsPaths()
    {
        QFETCH(QString, finding);
        QFETCH(QString, solid);
        QFETCH(int, score);
        static const char* const kCategories[] = {"O-RADS MRI 1 — Норма", "O-RADS MRI 2 — Почти наверняка доброкачественное",
                                                  "O-RADS MRI 3 — Низкий риск", "O-RADS MRI 4 — Умеренный риск",
                                                  "O-RADS MRI 5 — Высокий риск"};
        OradsMriPage page;
        page.show();
        const QList<QComboBox*> c = combos(&page);
        QCOMPARE(c.size(), 2); // the diffusion step is gone: no hidden choice is read
        QVERIFY(c[0]->isVisible() && !c[1]->isVisible());
        QVERIFY(c[0]->findData(finding) >= 0);
        c[0]->setCurrentIndex(c[0]->findData(finding));
        QCOMPARE(c[1]->isVisible(), finding == QLatin1String("solid"));
        if (!solid.isEmpty()) {
            QVERIFY(c[1]->findData(solid) >= 0);
            c[1]->setCurrentIndex(c[1]->findData(solid));
        }
        const QString text = calculate(&page);
        const QString description = solid.isEmpty() ? c[0]->currentText() : c[0]->currentText() + QStringLiteral(" · ") + c[1]->currentText();
        QVERIFY2(text.startsWith(QStringLiteral("🥚 O-RADS МРТ (ACR 2020):\n• Характеристика: %1\n• 👉 %2\n• Риск малигнизации: ")
                                     .arg(description, QString::fromUtf8(kCategories[score - 1]))),
                 qPrintable(text));
        c[0]->setCurrentIndex(0);
        QVERIFY(!c[1]->isVisible());
    }

    // The peritoneal choice names nodularity; no choice scores ascites by itself.
    void oradsAscitesAloneIsNotFive()
    {
        OradsMriPage page;
        const QList<QComboBox*> c = combos(&page);
        for (QComboBox* combo : c) {
            for (int i = 0; i < combo->count(); ++i) {
                const QString item = combo->itemText(i);
                QVERIFY2(!item.contains(QStringLiteral("асцит"), Qt::CaseInsensitive) || item.contains(QStringLiteral("узлы")),
                         qPrintable(item));
            }
        }
    }

    void oradsDefaults()
    {
        OradsMriPage page;
        QCOMPARE(calculate(&page), QStringLiteral("🥚 O-RADS МРТ (ACR 2020):\n• Характеристика: Нормальный яичник\n"
                                                  "• 👉 O-RADS MRI 1 — Норма\n• Риск малигнизации: 0%\n"
                                                  "• Тактика: Наблюдение не требуется\n\n"
                                                  "ℹ️ ACR O-RADS MRI 2020 (JAMA Netw Open 2020;3:e1919896)"));
        page.calculate(6, QStringLiteral("x")); // outside 1..5: empty texts
        QVERIFY(panelText(&page).contains(QStringLiteral("• Характеристика: x\n• 👉 \n• Риск малигнизации: \n• Тактика: \n")));
    }

    void ovary()
    {
        OvarianVolumePage page;
        QCOMPARE(calculate(&page), QStringLiteral("🥚 Объём яичника:\n• L: 3.0 см  W: 2.0 см  H: 1.5 см\n• 👉 Объём = 4.7 см³\n"
                                                  "• Норма (в т.ч. типично для постменопаузы)\n\n"
                                                  "ℹ️ Формула: V = 0.523 × L × W × H"));
    }

    void mayo()
    {
        MayoAdpkdPage page;
        QCOMPARE(calculate(&page), QStringLiteral("⚠️ Введите три размера хотя бы одной почки."));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        QCOMPARE(s.size(), 9);
        for (int i : {0, 3})
            s[i]->setValue(150);
        for (int i : {1, 4})
            s[i]->setValue(80);
        for (int i : {2, 5})
            s[i]->setValue(70);
        const QString footer = QStringLiteral("\n\nℹ️ Классификация Mayo: J Am Soc Nephrol, 2015. Подкласс считается от условного "
                                              "исходного htTKV 150 мл/м; при пограничных значениях сверьте с официальным "
                                              "калькулятором классификации.");
        QCOMPARE(calculate(&page), QStringLiteral("🫘 Поликистоз почек:\n• Объём правой почки: 440 мл\n• Объём левой почки: 440 мл\n"
                                                  "• Общий объём почек (TKV): 880 мл\n• TKV, скорректированный на рост (htTKV): 517 мл/м\n"
                                                  "• Расчётный рост htTKV: 3.1% в год\n• Класс Mayo: 1C\n"
                                                  "• 👉 Высокий риск быстрого прогрессирования (классы 1C–1E — быстро "
                                                  "прогрессирующее течение).") +
                                       footer);
        s[8]->setValue(220); // cysts: a quarter of the volume
        QVERIFY(calculate(&page).contains(QStringLiteral("• Класс Mayo: 1C\n• Доля паренхимы (без кист): 75% (кисты — 25%)\n")));
        page.findChild<QCheckBox*>()->setChecked(true);
        const QString atypical = calculate(&page);
        QVERIFY(!atypical.contains(QStringLiteral("Расчётный рост")));
        QVERIFY(atypical.contains(QStringLiteral("• Класс Mayo: 2 (атипичная картина)\n")));
        // Only the right kidney measured: TKV is the right volume.
        page.findChild<QCheckBox*>()->setChecked(false);
        s[5]->setValue(0);
        s[8]->setValue(0);
        const QString right = calculate(&page);
        QVERIFY(right.contains(QStringLiteral("• Объём левой почки: 0 мл\n• Общий объём почек (TKV): 440 мл\n")));
        QVERIFY(!right.contains(QStringLiteral("Доля паренхимы")));
    }
};

QW_TEST_CLASS(UroPagesTest)
#include "tst_uro_pages.moc"
