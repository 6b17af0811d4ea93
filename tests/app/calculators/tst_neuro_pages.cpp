#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/ClickableZoomLabel.h"
#include "calculators/NeuroExtraPages.h"
#include "calculators/NeuroradiologyPages.h"
#include "calculators/RadiologyCalculatorHub.h"
#include "calculators/VascularPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLocale>

using namespace calctest;

class NeuroPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addLocaleRows(); }
    void init() { applyLocaleRow(); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void evans()
    {
        EvansIndexPage page;
        QCOMPARE(calculate(&page), QStringLiteral("🧠 Индекс Эванса:\n• A (передние рога): 30.0 мм\n"
                                                  "• B (ширина черепа): 130.0 мм\n• 👉 EI = 0.23\n• ✅ Норма (EI < 0.3)"));
        spins(&page)[0]->setValue(39);
        QCOMPARE(calculate(&page), QStringLiteral("🧠 Индекс Эванса:\n• A (передние рога): 39.0 мм\n"
                                                  "• B (ширина черепа): 130.0 мм\n• 👉 EI = 0.30\n"
                                                  "• ⚠️ Расширение желудочков (гидроцефалия или НПГ)"));
        // Extremes of the spin boxes: horns 200 mm in a skull of 0.1 mm are a slip, not an index.
        spins(&page)[0]->setValue(1e9);
        spins(&page)[1]->setValue(-5);
        const QString extreme = calculate(&page);
        QVERIFY(extreme.endsWith(QStringLiteral("• 👉 EI = —\n• —")));
        QVERIFY(cleanNumbers(extreme));
    }

    // ECST is graded by its NASCET equivalent (Rothwell, Stroke 1994: ECST ≈ 0.6 × NASCET + 40),
    // printed beside it; NASCET 1991 / ESVS 2023: an occlusion is no indication for surgery.
    void carotid_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<QString>("lines");
        // b 7 mm, c 6 mm. a 3: NASCET 1 − 3/6 = 50.0; ECST 1 − 3/7 = 57.1 → (57.1 − 40)/0.6 = 28.5.
        QTest::newRow("a 3") << 3.0
                             << QStringLiteral("• NASCET: 50.0% → Стеноз 50–69% — ЭКЭ при симптомах\n"
                                               "• ECST: 57.1% (≈ NASCET 28.5%) → Стеноз <50% — консервативное лечение\n");
        // a 1.5: NASCET 75.0; ECST 78.6 → 64.3.
        QTest::newRow("a 1.5") << 1.5
                               << QStringLiteral("• NASCET: 75.0% → Стеноз 70–89% — показано ЭКЭ\n"
                                                 "• ECST: 78.6% (≈ NASCET 64.3%) → Стеноз 50–69% — ЭКЭ при симптомах\n");
        QTest::newRow("a 0, occlusion")
            << 0.0
            << QStringLiteral("• NASCET: 100.0% → Окклюзия (100%) — ЭКЭ не показана\n"
                              "• ECST: 100.0% (≈ NASCET 100.0%) → Окклюзия (100%) — ЭКЭ не показана\n");
    }
    void carotid()
    {
        QFETCH(double, a);
        QFETCH(QString, lines);
        NascetEcstPage page;
        // ACAS 1995 / ACST-1 2004 took asymptomatic ≥ 60 % (NASCET) = ECST 0.6 × 60 + 40 = 76 %.
        const QString indications = QStringLiteral("\n⚕️ ЭКЭ показана:\n"
                                                   "• Симптомные: ≥50% (NASCET) / ≥70% (ECST)\n"
                                                   "• Асимптомные: ≥60% (NASCET) / ≥76% (ECST) — при признаках "
                                                   "повышенного риска инсульта (ACAS, ACST-1; ESVS 2023)\n"
                                                   "• Окклюзия (100%) — ЭКЭ не показана");
        // The defaults: NASCET 66.7; ECST 71.4 → 52.3, both 50–69 %.
        QCOMPARE(calculate(&page),
                 QStringLiteral("🫀 Стеноз БЦА:\n• a: 2.0 мм  b: 7.0 мм  c: 6.0 мм\n"
                                "• NASCET: 66.7% → Стеноз 50–69% — ЭКЭ при симптомах\n"
                                "• ECST: 71.4% (≈ NASCET 52.3%) → Стеноз 50–69% — ЭКЭ при симптомах\n") +
                     indications);
        spins(&page)[0]->setValue(a);
        QCOMPARE(calculate(&page), QStringLiteral("🫀 Стеноз БЦА:\n• a: %1 мм  b: 7.0 мм  c: 6.0 мм\n")
                                           .arg(QString::number(a, 'f', 1)) +
                                       lines + indications);
    }

    // A lumen wider than its reference is not a stenosis: no figure, no grade, no indications.
    void carotidNotAStenosis_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("c");
        QTest::addColumn<QString>("sizes");
        // a 6.5 > c 6: NASCET −8.3 although ECST 1 − 6.5/7 = 7.1 % alone looks like a mild plaque.
        QTest::newRow("wider than c only") << 6.5 << 6.0 << QStringLiteral("a: 6.5 мм  b: 7.0 мм  c: 6.0 мм");
        QTest::newRow("wider than b and c") << 8.0 << 6.0 << QStringLiteral("a: 8.0 мм  b: 7.0 мм  c: 6.0 мм");
        QTest::newRow("extreme") << 50.0 << 0.1 << QStringLiteral("a: 50.0 мм  b: 7.0 мм  c: 0.1 мм");
    }
    void carotidNotAStenosis()
    {
        QFETCH(double, a);
        QFETCH(double, c);
        QFETCH(QString, sizes);
        NascetEcstPage page;
        spins(&page)[0]->setValue(a);
        spins(&page)[2]->setValue(c);
        const QString text = calculate(&page);
        QCOMPARE(text, QStringLiteral("🫀 Стеноз БЦА:\n• %1\n• NASCET: —\n• ECST: —\n\n"
                                      "⚠️ Просвет на уровне бляшки шире референсного — это не стеноз, проверьте "
                                      "измерения")
                           .arg(sizes));
        QVERIFY(cleanNumbers(text));
    }

    void haematomas()
    {
        IchVolumePage ich;
        QCOMPARE(calculate(&ich), QStringLiteral("🧠 Объём внутримозговой гематомы:\n• A: 30.0 мм  B: 25.0 мм  C: 40.0 мм\n"
                                                 "• 👉 Объём = 15.0 мл\n"
                                                 "• ⚠️ Средний объём (10–<30 мл) — наблюдение, возможна нейрохирургия\n\n"
                                                 "ℹ️ Формула ABC/2 (Stroke, 1996;27:1304–1305)\n"
                                                 "ℹ️ Точность ±10% по сравнению с планиметрией"));
        spins(&ich)[0]->setValue(40);
        spins(&ich)[1]->setValue(30);
        spins(&ich)[2]->setValue(100);
        QVERIFY(calculate(&ich).contains(QStringLiteral("• 👉 Объём = 60.0 мл\n• ⚠️ Большой объём (30–60 мл)")));
        // Inputs keep their decimal; the volume is graded as printed: 3.33 × 3.6 × 5.0 / 2 = 29.97 → 30.0 ml.
        spins(&ich)[0]->setValue(33.3);
        spins(&ich)[1]->setValue(36);
        spins(&ich)[2]->setValue(49.9);
        // 3.33 × 3.6 × 4.99 / 2 = 29.91 → 29.9.
        QVERIFY(calculate(&ich).contains(QStringLiteral("• A: 33.3 мм  B: 36.0 мм  C: 49.9 мм\n• 👉 Объём = 29.9 мл\n"
                                                        "• ⚠️ Средний объём (10–<30 мл)")));
        spins(&ich)[2]->setValue(50);
        QVERIFY(calculate(&ich).contains(QStringLiteral("• 👉 Объём = 30.0 мл\n• ⚠️ Большой объём (30–60 мл)")));

        // Brain Trauma Foundation 2006 (Bullock): surgery for thickness > 10 mm or shift > 5 mm.
        SdhVolumePage sdh;
        const QString surgery = QStringLiteral("• 👉 🚨 Толщина >10 мм или смещение >5 мм — показано хирургическое "
                                               "удаление независимо от ШКГ\n");
        QCOMPARE(calculate(&sdh), QStringLiteral("🧠 Объём субдуральной гематомы:\n• A (толщина): 15.0 мм\n"
                                                 "• B (длина): 120.0 мм\n• C (высота): 40.0 мм\n• 👉 Объём = 36.0 мл\n"
                                                 "• 🚨 Большой объём (≥25 мл)\n• Срединное смещение: 0.0 мм\n") +
                                      surgery +
                                      QStringLiteral("\nℹ️ Показания к хирургии острой СДГ (Brain Trauma Foundation, "
                                                     "Neurosurgery 2006;58:S16–S24):\nтолщина >10 мм или смещение >5 мм"));
        // A thin but long haematoma of 36 ml: no surgical criterion met until the shift passes 5 mm.
        const QList<LenientDoubleSpinBox*> s = spins(&sdh);
        QCOMPARE(s.size(), 4);
        s[0]->setValue(8);
        s[1]->setValue(150);
        s[2]->setValue(60);
        s[3]->setValue(5);
        const QString thin = calculate(&sdh);
        QVERIFY(thin.contains(QStringLiteral("• 👉 Объём = 36.0 мл\n• 🚨 Большой объём (≥25 мл)\n"
                                             "• Срединное смещение: 5.0 мм\n• 👉 Толщина ≤10 мм и смещение ≤5 мм")));
        s[3]->setValue(5.1);
        QVERIFY(calculate(&sdh).contains(surgery));
        // A 10.4 mm thick haematoma is over 10 mm and reads so; 1.04 × 12 × 4 / 2 = 24.96 → 25.0 ml, large.
        s[0]->setValue(10.4);
        s[1]->setValue(120);
        s[2]->setValue(40);
        s[3]->setValue(0);
        QVERIFY(calculate(&sdh).contains(QStringLiteral("• A (толщина): 10.4 мм\n• B (длина): 120.0 мм\n"
                                                        "• C (высота): 40.0 мм\n• 👉 Объём = 25.0 мл\n"
                                                        "• 🚨 Большой объём (≥25 мл)\n• Срединное смещение: 0.0 мм\n") +
                                         surgery));
    }

    // Hemphill 2001: GCS 3–4 → 2, volume ≥ 30, IVH, infratentorial, age ≥ 80 → 1 each.
    void ichScore()
    {
        IchScorePage page;
        QCOMPARE(calculate(&page),
                 QStringLiteral("🧠 Шкала ICH:\n• ШКГ: 15 · объём: 0.0 мл · возраст: 60 лет\n"
                                "• ВЖК: нет · инфратенториально: нет\n• 👉 Сумма баллов: 0 из 6\n"
                                "• 30-дневная летальность: 0%\n\n"
                                "ℹ️ ШКГ 3–4 — 2 балла, 5–12 — 1; объём ≥30 мл, ВЖК, инфратенториальный источник, "
                                "возраст ≥80 лет — по 1 баллу\nℹ️ Летальность по баллам 0–5: 0, 13, 26, 72, 97, 100% "
                                "(Stroke, 2001;32:891–897)"));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(4);
        s[1]->setValue(30);
        for (QCheckBox* box : page.findChildren<QCheckBox*>())
            box->setChecked(true);
        // 2 + 1 + 1 + 1 = 5; then age 80 makes 6, a score no patient of the cohort had.
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Сумма баллов: 5 из 6\n• 30-дневная летальность: 100%\n")));
        s[2]->setValue(80);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Сумма баллов: 6 из 6\n• 30-дневная летальность: нет данных")));
    }

    // In the hub the ABC/2 page hands its volume on to the ICH score.
    void ichVolumeReachesTheScore()
    {
        RadiologyCalculatorHub hub(nullptr, nullptr, QString());
        auto* volume = hub.findChild<IchVolumePage*>();
        auto* score = hub.findChild<IchScorePage*>();
        QVERIFY(volume && score);
        QVERIFY(calculate(volume).contains(QStringLiteral("Объём = 15.0 мл")));
        QVERIFY(calculate(score).contains(QStringLiteral("объём: 15.0 мл")));
        // A result on screen follows a new volume at once: 3.33 × 3.6 × 5.0 / 2 = 29.97, printed and
        // handed on as 30.0 ml, which scores its point (Hemphill 2001: ≥ 30 ml → 1).
        spins(volume)[0]->setValue(33.3);
        spins(volume)[1]->setValue(36);
        spins(volume)[2]->setValue(50);
        QVERIFY(calculate(volume).contains(QStringLiteral("Объём = 30.0 мл")));
        QVERIFY(panelText(score).contains(QStringLiteral("объём: 30.0 мл")));
        QVERIFY(panelText(score).contains(QStringLiteral("• 👉 Сумма баллов: 1 из 6\n")));
    }

    // Grant et al., Radiology 2003 (SRU consensus).
    void carotidDoppler()
    {
        CarotidDopplerPage page;
        const QString tail = QStringLiteral("\nℹ️ ПСС ВСА <125 см/с — норма (без бляшки) или <50%; 125–230 — 50–69%; >230 — "
                                            "≥70%\nℹ️ Дополнительно: ВСА/ОСА <2.0 / 2.0–4.0 / >4.0; КДС <40 / 40–100 / "
                                            ">100 см/с\nℹ️ Консенсус SRU (Radiology, 2003;229:340–346)");
        QCOMPARE(calculate(&page), QStringLiteral("🩺 Допплерография ВСА:\n• ПСС ВСА: 100 см/с · КДС ВСА: не измерена · "
                                                  "ПСС ОСА: не измерена\n• Бляшка / просвет: Бляшки и утолщения интимы "
                                                  "нет\n• 👉 Норма\n") +
                                       tail);
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(250);
        s[1]->setValue(120);
        s[2]->setValue(50);
        combos(&page)[0]->setCurrentIndex(2);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Стеноз ≥70%, но не субокклюзия\n"
                                                         "• ПСС ВСА/ОСА 5.00 — соответствует ≥70%\n"
                                                         "• КДС ВСА 120 см/с — соответствует ≥70%\n\nℹ️")));
        // PSV 150 with plaque ≥ 50 % is 50–69 %; ratio 150/30 = 5.00 and EDV 120 both point higher.
        s[0]->setValue(150);
        s[2]->setValue(30);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Стеноз 50–69%\n"
                                                         "• ПСС ВСА/ОСА 5.00 — соответствует ≥70%\n"
                                                         "• КДС ВСА 120 см/с — соответствует ≥70%\n"
                                                         "• ⚠️ Дополнительные параметры расходятся с ПСС")));
        combos(&page)[0]->setCurrentIndex(4);
        QVERIFY(calculate(&page).contains(
            QStringLiteral("• 👉 Полная окклюзия — просвет не определяется, кровотока нет\n\nℹ️")));
        // Diastole faster than systole is a slip: no category.
        combos(&page)[0]->setCurrentIndex(0);
        s[0]->setValue(100);
        const QString slip = calculate(&page);
        QVERIFY(slip.contains(QStringLiteral("• 👉 —\n")));
        QVERIFY(cleanNumbers(slip));
    }

    // Davies 2006 (ASI) and Zafar 2018 (AHI); BSA by DuBois.
    void aorticIndexes()
    {
        AorticIndexPage page;
        // 45 mm, 175 cm, 80 kg: BSA 0.007184 × 175^0.725 × 80^0.425 = 1.956 m²; ASI 4.5 / 1.956 = 2.30;
        // AHI 4.5 / 1.75 = 2.57.
        QCOMPARE(calculate(&page),
                 QStringLiteral("🫀 Индексы размера аорты:\n• Диаметр: 45.0 мм · рост: 175.0 см · масса: 80.0 кг\n"
                                "• ППТ (DuBois): 1.96 м²\n"
                                "• ASI = 2.30 см/м² → ✅ Низкий риск (ASI <2.75 см/м²) — разрыв, расслоение или смерть ≈4% "
                                "в год\n"
                                "• AHI = 2.57 см/м → ⚠️ Умеренный риск (AHI 2.44–3.17 см/м) — осложнения ≈7% в год\n\n"
                                "ℹ️ ASI: Ann Thorac Surg, 2006;81:169–177; AHI: J Thorac Cardiovasc Surg, "
                                "2018;155:1938–1950\nℹ️ При ожирении ASI занижает риск — опирайтесь на AHI"));
        // 75 mm at 160 cm: AHI 4.69 → the top band.
        spins(&page)[0]->setValue(75);
        spins(&page)[1]->setValue(160);
        QVERIFY(calculate(&page).contains(QStringLiteral("• AHI = 4.69 см/м → 🚨 Очень высокий риск (AHI ≥4.10 см/м)")));
        // The diameter is printed as the index uses it: 48.6 mm / 1.60 m = 3.04 cm/m.
        spins(&page)[0]->setValue(48.6);
        QVERIFY(calculate(&page).contains(QStringLiteral("• Диаметр: 48.6 мм · рост: 160.0 см")));
        QVERIFY(calculate(&page).contains(QStringLiteral("• AHI = 3.04 см/м")));
    }

    void midline()
    {
        MidlineShiftPage page;
        QCOMPARE(calculate(&page), QStringLiteral("📏 Срединное смещение:\n• Фактическое расстояние: 65.0 мм\n"
                                                  "• Ожидаемое расстояние: 65.0 мм\n• 👉 Смещение = 0.0 мм\n"
                                                  "• ✅ Нет значимого смещения (<3 мм)\n\n"
                                                  "ℹ️ Смещение >5 мм — показание к нейрохирургической консультации\n"
                                                  "ℹ️ Смещение >10 мм — риск транстенториального вклинения"));
        for (double actual : {60.0, 70.0}) {
            spins(&page)[0]->setValue(actual);
            QVERIFY(calculate(&page).contains(
                QStringLiteral("• 👉 Смещение = 5.0 мм\n• ⚠️ Умеренное смещение (5–10 мм) — нейрохирургическая консультация\n")));
        }
    }

    void aspectsMarking()
    {
        AspectsPage page;
        auto* score = [&]() -> QLabel* {
            for (QLabel* l : page.findChildren<QLabel*>())
                if (l->text().startsWith(QStringLiteral("Текущий счёт")))
                    return l;
            return nullptr;
        }();
        QVERIFY(score);
        QCOMPARE(score->text(), QStringLiteral("Текущий счёт: 10/10"));
        QCOMPARE(calculate(&page), QStringLiteral("🧠 ASPECTS:\n• Поражённые зоны: нет\n• 👉 Счёт: 10/10\n"
                                                  "• ✅ Нет ранних ишемических изменений\n"
                                                  "• 💡 Тромболизис/тромбэкстракция возможны при соответствии критериям\n\n"
                                                  "ℹ️ ASPECTS ≥6 — критерий отбора для тромбэкстракции (ESO/ESMINT)\n"
                                                  "ℹ️ Alberta Stroke Program Early CT Score"));
        QPushButton* c = buttonByText(&page, QStringLiteral("C — Хвостатое ядро"));
        QPushButton* l = buttonByText(&page, QStringLiteral("L — Чечевицеобразное ядро"));
        QPushButton* m2 = buttonByText(&page, QStringLiteral("M2 — Средняя кора СМА"));
        QVERIFY(c && l && m2);
        // Marking and unmarking the same region returns the score; a click produces no result.
        QTest::mouseClick(c, Qt::LeftButton);
        QVERIFY(c->isChecked());
        QCOMPARE(score->text(), QStringLiteral("Текущий счёт: 9/10"));
        QTest::mouseClick(c, Qt::LeftButton);
        QVERIFY(!c->isChecked());
        QCOMPARE(score->text(), QStringLiteral("Текущий счёт: 10/10"));
        // Worked example: C, L and M2 → 7.
        for (QPushButton* b : {c, l, m2})
            QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(score->text(), QStringLiteral("Текущий счёт: 7/10"));
        const QString text = calculate(&page);
        QVERIFY(text.contains(QStringLiteral("• 👉 Счёт: 7/10\n• ⚠️ Умеренные изменения (ASPECTS 6–7)\n"
                                             "• 💡 Решение о реперфузии индивидуально\n")));
        const QString marked = text.section(QLatin1Char('\n'), 1, 1).mid(QStringLiteral("• Поражённые зоны: ").size());
        QStringList codes = marked.split(QStringLiteral(", "));
        codes.sort();
        QCOMPARE(codes, QStringList({QStringLiteral("C"), QStringLiteral("L"), QStringLiteral("M2")}));
        // All ten marked: 0.
        for (QPushButton* b : page.findChildren<QPushButton*>())
            if (b->isCheckable() && !b->isChecked())
                QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Счёт: 0/10\n• 🚨 Обширная ишемия (ASPECTS <6)\n")));
    }

    void aspectsDiagramZoom()
    {
        AspectsPage page;
        auto* diagram = page.findChild<ClickableZoomLabel*>();
        QVERIFY(diagram);
        QCOMPARE(diagram->pixmap().width(), 420);
        QCOMPARE(diagram->toolTip(), QStringLiteral("Клик — увеличить/уменьшить схему"));
        QTest::mouseClick(diagram, Qt::RightButton);
        QCOMPARE(diagram->pixmap().width(), 420);
        QTest::mouseClick(diagram, Qt::LeftButton);
        QCOMPARE(diagram->pixmap().width(), 588);
        QTest::mouseClick(diagram, Qt::LeftButton);
        QCOMPARE(diagram->pixmap().width(), 420);
        NascetEcstPage carotid;
        auto* scheme = carotid.findChild<ClickableZoomLabel*>();
        QVERIFY(scheme);
        QCOMPARE(scheme->pixmap().width(), 200);
        QTest::mouseClick(scheme, Qt::LeftButton);
        QCOMPARE(scheme->pixmap().width(), 252);
    }

    void phases()
    {
        PhasesPage page;
        const QString table = QStringLiteral("📊 Шкала риска по баллам:\n  0–2 → 0.4%\n  3 → 0.7%\n  4 → 0.9%\n  5 → 1.3%\n"
                                             "  6 → 1.7%\n  7 → 2.4%\n  8 → 3.2%\n  9 → 4.3%\n  10 → 5.3%\n"
                                             "  11 → 7.2%\n  ≥12 → 17.8%\n\n");
        QCOMPARE(calculate(&page), QStringLiteral("🧠 PHASES score — риск разрыва аневризмы:\n━━━━━━━━━━━━━━━━━━\n"
                                                  "• 👉 Сумма баллов: 0\n• 5-летний риск разрыва: 0.4%\n"
                                                  "• ✅ Низкий риск — консервативное наблюдение\n\n") +
                                       table +
                                       QStringLiteral("ℹ️ Шкала применяется только для бессимптомных случайно "
                                                      "выявленных мешотчатых аневризм\n"
                                                      "ℹ️ Не учитывает: курение, пол, морфологию аневризмы, семейный анамнез\n"
                                                      "ℹ️ Lancet Neurology, 2014;13:59–66"));
        // Worked example: hypertension, 7–9.9 mm, MCA → 6; then every highest item → 22.
        const QList<QComboBox*> c = combos(&page);
        QCOMPARE(c.size(), 6);
        c[1]->setCurrentIndex(1);
        c[3]->setCurrentIndex(1);
        c[5]->setCurrentIndex(1);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Сумма баллов: 6\n• 5-летний риск разрыва: 1.7%\n"
                                                         "• ⚠️ Умеренный риск — мультидисциплинарное обсуждение лечения\n")));
        for (QComboBox* combo : c)
            combo->setCurrentIndex(combo->count() - 1);
        QVERIFY(calculate(&page).contains(QStringLiteral("• 👉 Сумма баллов: 22\n• 5-летний риск разрыва: 17.8%\n"
                                                         "• 🚨 Высокий риск — рекомендовано активное лечение\n")));
    }

    void onsd()
    {
        OnsdPage page;
        const QString text = calculate(&page);
        QVERIFY(text.startsWith(QStringLiteral("👁️ ONSD:\n• Диаметр: 4.5 мм\n• < 5.0 мм — признаков повышения ВЧД не выявлено")));
        QVERIFY(text.endsWith(QStringLiteral("\n\nℹ️ Порог варьирует по модальности/методике (в литературе указывается "
                                             "диапазон ~5.0–6.0 мм) — ориентировочный обобщённый порог 5.0 мм, не "
                                             "жёсткий диагностический критерий")));
        spins(&page)[0]->setValue(5.0);
        QVERIFY(calculate(&page).contains(QStringLiteral("• Диаметр: 5.0 мм\n• ≥ 5.0 мм — заподозрить")));
    }

    void copyButtonFollowsTheText()
    {
        IchVolumePage page;
        QPushButton* copy = buttonByText(&page, QStringLiteral("Копировать"));
        QVERIFY(copy);
        QVERIFY(!copy->isEnabled());
        QCOMPARE(panelText(&page), QString());
        const QString text = calculate(&page);
        QVERIFY(copy->isEnabled());
        QApplication::clipboard()->clear();
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(QClipboard::Clipboard), text);
        auto* panel = page.findChild<CalculatorResultPanel*>();
        panel->setResultText(QString());
        QVERIFY(!copy->isEnabled());
        panel->setResultText(QStringLiteral("x"));
        panel->clearResult();
        QVERIFY(!copy->isEnabled());
    }
};

QW_TEST_CLASS(NeuroPagesTest)
#include "tst_neuro_pages.moc"
