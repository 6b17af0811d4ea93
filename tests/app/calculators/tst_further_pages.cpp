#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/DosePages.h"
#include "db/Database.h"
#include "calculators/LungRiskPages.h"
#include "calculators/MusculoskeletalPages.h"
#include "calculators/NeuroExtraPages.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

#include <functional>

using namespace calctest;

class FurtherPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addLocaleRows(); }
    void init() { applyLocaleRow(); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void insallSalvati()
    {
        InsallSalvatiPage page;
        QCOMPARE(calculate(&page), QStringLiteral("🦵 Индекс Insall-Salvati:\n• Длина сухожилия: 45.0 мм\n• Длина надколенника: "
                                                  "40.0 мм\n• 👉 ИС = 1.13\n• ✅ Норма (ИС 0.8–1.2)\n\n"
                                                  "ℹ️ Норма 0.8–1.2; Radiology 1971;101:101–104"));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        const struct {
            double tendon;
            const char* line;
        } rows[] = {{48, "ИС = 1.20\n• ✅ Норма"}, {32, "ИС = 0.80\n• ✅ Норма"}, {50, "ИС = 1.25\n• 🔴 Patella alta"},
                    {30, "ИС = 0.75\n• 🔵 Patella baja"}};
        for (const auto& row : rows) {
            s[0]->setValue(row.tendon);
            QVERIFY(calculate(&page).contains(QString::fromUtf8(row.line)));
        }
    }

    void meyerding()
    {
        MeyerdingPage page;
        QCOMPARE(calculate(&page), QStringLiteral("🦴 Шкала Meyerding:\n• Размер позвонка: 35.0 мм\n• Смещение: 5.0 мм\n"
                                                  "• 👉 % смещения = 14.3%\n• Степень I (0–25%) — лёгкий спондилолистез"));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[1]->setValue(35);
        QVERIFY(calculate(&page).endsWith(QStringLiteral("= 100.0%\n• Степень IV (75–100%) — тяжёлый")));
        s[1]->setValue(0);
        QVERIFY(calculate(&page).endsWith(QStringLiteral("= 0.0%\n• Степень I (0–25%) — лёгкий спондилолистез")));
    }

    void brock()
    {
        BrockPage page;
        const QString first = calculate(&page);
        QVERIFY2(first.startsWith(QStringLiteral("🫁 Модель Brock: вероятность злокачественности ≈ 1.7%\n• 👉 < 10%")), qPrintable(first));
        QVERIFY(first.endsWith(QStringLiteral("\n\nℹ️ Модель построена на скрининговых когортах курильщиков (PanCan/BCCA). "
                                              "Для узлов < 5 мм и для известного онкоанамнеза не применяется.")));
        spins(&page)[0]->setValue(25);
        for (QCheckBox* box : page.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Верхняя доля") || box->text() == QStringLiteral("Спикулы"))
                box->setChecked(true);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("🫁 Модель Brock: вероятность злокачественности ≈ 50.0%\n• 👉 ≥ 10%")));
    }

    void nph()
    {
        NphPage page;
        QCOMPARE(calculate(&page).left(150),
                 QStringLiteral("🧠 Нормотензивная гидроцефалия:\n• Поддерживающих признаков: 0 из 5 оценённых\n  – нет\n"
                                "• DESH: нет\n• 👉 Лучевых данных за НПГ недостаточно\n\nℹ️ Каллезальный угол < 90°")
                     .left(150));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(0.35);
        s[1]->setValue(80);
        const QList<QCheckBox*> boxes = page.findChildren<QCheckBox*>();
        boxes[0]->setChecked(true);
        boxes[1]->setChecked(true);
        const QString text = calculate(&page);
        QVERIFY2(text.contains(QStringLiteral("4 из 7 оценённых")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("• DESH: есть\n• 👉 DESH + острый каллезальный угол")));
    }

    void pneumothorax()
    {
        PneumothoraxPage page;
        const QString notes = QStringLiteral("\nℹ️ Light: % = 100·(1 − DL³/DH³). Collins: % = 4.2 + 4.7·(A+B+C), см.\n"
                                             "ℹ️ Объём по прямому снимку ориентировочный; при сомнениях объём точнее оценивает КТ.");
        QCOMPARE(calculate(&page), QStringLiteral("🫁 Пневмоторакс:\n• Не введено ни одного измерения\n") + notes);
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(20);
        s[1]->setValue(15);
        s[2]->setValue(1);
        s[3]->setValue(1);
        s[4]->setValue(1);
        s[5]->setValue(2.0);
        s[6]->setValue(2.9);
        const QString all = calculate(&page);
        QVERIFY2(all.startsWith(QStringLiteral("🫁 Пневмоторакс:\n• Индекс Light: 58%\n• Collins: 18%\n• BTS 2010: большой")),
                 qPrintable(all));
        QVERIFY(all.contains(QStringLiteral("• ACCP: малый")));
        s[1]->setValue(25); // collapsed lung wider than the hemithorax: no Light line
        QVERIFY(!calculate(&page).contains(QStringLiteral("• Индекс Light")));
    }

    void qanadli()
    {
        QanadliPage page;
        const QList<QComboBox*> c = combos(&page);
        QCOMPARE(c.size(), 20);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("🫁 Индекс Qanadli: 0 из 40\n• Обструкция лёгочного русла: 0%\n"
                                                           "• 👉 Окклюзии сегментарных артерий не отмечено\n\nℹ️ ")));
        for (int i = 0; i < 8; ++i)
            c[i]->setCurrentIndex(2);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("🫁 Индекс Qanadli: 16 из 40\n• Обструкция лёгочного русла: 40%\n")));
        for (QComboBox* combo : c)
            combo->setCurrentIndex(2);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("🫁 Индекс Qanadli: 40 из 40\n• Обструкция лёгочного русла: 100%\n")));
    }

    // The three warnings of the Haller, Mayo and WASID pages: Mayo's is checked with the uro pages.
    void haller()
    {
        HallerIndexPage page;
        QCOMPARE(panelText(&page), QString());
        const QString first = calculate(&page);
        QVERIFY2(first.startsWith(QStringLiteral("🫁 Индекс Галлера: 2.78\n• 👉 Лёгкая/умеренная воронкообразная деформация.\n\n"
                                                 "ℹ️ Норма ≈ 2.5; > 3.25 — традиционный порог для обсуждения коррекции")),
                 qPrintable(first));
        QVERIFY(first.contains(QStringLiteral("Индекс коррекции > 28% — значимая деформация")));
        QCOMPARE(calculate(&page), first); // twice, same text
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(260);
        s[1]->setValue(80);
        s[2]->setValue(120);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("🫁 Индекс Галлера: 3.25\n• Индекс коррекции: 33%\n")));
        s[2]->setValue(70); // not above the smallest: no correction line
        QVERIFY(!calculate(&page).contains(QStringLiteral("Индекс коррекции:")));
        s[1]->setValue(0);
        QCOMPARE(calculate(&page), QStringLiteral("⚠️ Введите поперечный и наименьший переднезадний размеры."));
    }

    void wasid()
    {
        WasidPage page;
        const QString first = calculate(&page);
        QVERIFY2(first.startsWith(QStringLiteral("🩸 Стеноз: Средняя мозговая (M1), проксимальный нормальный сегмент\n"
                                                 "• Степень стеноза: 67%\n• Умеренный стеноз (50–69%)\n• 👉 ")),
                 qPrintable(first));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        auto* occlusion = page.findChild<QCheckBox*>();
        occlusion->setChecked(true);
        QVERIFY(!s[0]->isEnabled() && !s[1]->isEnabled());
        QVERIFY(calculate(&page).contains(QStringLiteral("• Степень стеноза: 100%\n")));
        occlusion->setChecked(false);
        QVERIFY(s[0]->isEnabled() && s[1]->isEnabled());
        s[1]->setValue(0);
        QCOMPARE(calculate(&page), QStringLiteral("⚠️ Проверьте значения: диаметр нормального сегмента должен быть больше нуля."));
    }

    void contrastDose()
    {
        ContrastDosePage page;
        QCOMPARE(calculate(&page), QStringLiteral("💉 Доза контраста:\n• Вес: 70.0 кг  СКФ: 90 мл/мин/1.73м²\n• Стандартная доза "
                                                  "(1.5 мл/кг): 105 мл\n• 👉 Рекомендуемая безопасная доза: 105 мл\n"
                                                  "• Риск КИН: ✅ Низкий риск КИН\n• Рекомендация: Стандартная доза без "
                                                  "ограничений. Профилактическая гидратация не требуется.\n\nℹ️ КИН — "
                                                  "контраст-индуцированная нефропатия\nℹ️ Профилактическая гидратация — по "
                                                  "ESUR 2018 и ACR–NKF 2020\nℹ️ Ориентировочный расчёт — окончательное решение "
                                                  "за лечащим врачом"));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(120);
        s[1]->setValue(10);
        QVERIFY(calculate(&page).contains(QStringLiteral("(1.5 мл/кг): 180 мл\n• 👉 Рекомендуемая безопасная доза: 30 мл\n")));
        // ESUR 2018 / ACR-NKF 2020: at 30-59 intravenous contrast needs no prophylactic hydration.
        for (double rate : {59.9, 45.0, 44.9, 30.0}) {
            s[1]->setValue(rate);
            const QString text = calculate(&page);
            QVERIFY2(text.contains(QStringLiteral("При внутривенном введении профилактическая гидратация не требуется"))
                         || text.contains(QStringLiteral("Профилактическая гидратация не требуется (ESUR 2018")),
                     qPrintable(text));
            QVERIFY(!text.contains(QStringLiteral("бязательн")));
        }
        s[1]->setValue(29.9);
        QVERIFY(calculate(&page).contains(QStringLiteral("Профилактическая гидратация 0.9% NaCl (ESUR 2018, ACR–NKF 2020)")));
    }

    // eGFR from creatinine fills the contrast page's field: CKD-EPI 2021 without race (Inker,
    // NEJM 2021) for adults, bedside Schwartz (JASN 2009) for children. Worked by hand: a man of
    // 50 with 80 µmol/l = 0.9050 mg/dl: 142 × (0.9050/0.9)^-1.2 × 0.9938^50 = 142 × 0.9934 × 0.7327
    // = 103.4; a child 120 cm tall with 0.5 mg/dl: 0.413 × 120 / 0.5 = 99.1.
    void egfrFromCreatinine()
    {
        ContrastDosePage page;
        const QList<LenientDoubleSpinBox*> s = spins(&page); // weight, eGFR, creatinine, age, height
        QCOMPARE(s.size(), 5);
        const QList<QComboBox*> c = combos(&page); // unit, sex
        QPushButton* fill = buttonByText(&page, QStringLiteral("Рассчитать СКФ"));
        QVERIFY(fill);
        // A laboratory sheet gives µmol/l and years as whole numbers.
        QCOMPARE(s[2]->text(), QStringLiteral("80"));
        QCOMPARE(s[3]->text(), QStringLiteral("50 лет"));
        QTest::mouseClick(fill, Qt::LeftButton);
        QCOMPARE(s[1]->value(), 103.4);
        QString text = calculate(&page);
        QVERIFY2(text.startsWith(QStringLiteral("💉 Доза контраста:\n• Вес: 70.0 кг  СКФ: 103 мл/мин/1.73м²\n• СКФ рассчитана: "
                                                "CKD-EPI 2021 без расового коэффициента; креатинин 80 мкмоль/л, 50 лет, "
                                                "мужской\n• Стандартная доза")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("• Риск КИН: ✅ Низкий риск КИН\n")));

        // A woman at κ: 142 × 0.9938^50 × 1.012 = 105.3; mg/dl keep two decimals.
        c[0]->setCurrentIndex(1);
        c[1]->setCurrentIndex(1);
        s[2]->setValue(0.7);
        QCOMPARE(s[2]->text().replace(QLatin1Char(','), QLatin1Char('.')), QStringLiteral("0.70"));
        QTest::mouseClick(fill, Qt::LeftButton);
        QCOMPARE(s[1]->value(), 105.3);

        // Under 18 the height counts and the sex does not.
        s[3]->setValue(8);
        QVERIFY(s[4]->isEnabled() && !c[1]->isEnabled());
        s[4]->setValue(120);
        s[2]->setValue(0.5);
        QTest::mouseClick(fill, Qt::LeftButton);
        QCOMPARE(s[1]->value(), 99.1);
        QVERIFY(calculate(&page).contains(QStringLiteral("• СКФ рассчитана: формула Шварца (прикроватная, 2009); креатинин "
                                                         "0.50 мг/дл, рост 120 см\n")));

        // A value typed over the computed one is the user's own: no formula line.
        s[1]->setValue(40);
        text = calculate(&page);
        QVERIFY(!text.contains(QStringLiteral("СКФ рассчитана")));
        QVERIFY(text.contains(QStringLiteral("СКФ: 40 мл/мин/1.73м²")));
    }

    // A creatinine typed with a fraction keeps it, with a point or a comma: 88.4 µmol/l is
    // 1.00 mg/dl (a man of 50: 142 × (1.00/0.9)^-1.2 × 0.9938^50 = 91.7), not 884; a key the
    // field cannot take is refused aloud.
    void creatinineTakesDecimals()
    {
        for (const QString& typed : {QStringLiteral("88.4"), QStringLiteral("88,4")}) {
            ContrastDosePage page;
            page.show();
            const QList<LenientDoubleSpinBox*> s = spins(&page);
            LenientDoubleSpinBox* creatinine = s[2];
            creatinine->setFocus();
            creatinine->selectAll();
            QTest::keyClicks(creatinine, typed);
            QTest::mouseClick(buttonByText(&page, QStringLiteral("Рассчитать СКФ")), Qt::LeftButton);
            QCOMPARE(creatinine->value(), 88.4);
            QCOMPARE(s[1]->value(), 91.7);
            QVERIFY2(calculate(&page).contains(QStringLiteral("креатинин 88.4 мкмоль/л, 50 лет")), qPrintable(typed));

            QLabel* status = nullptr;
            for (QLabel* label : page.findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("СКФ = 91.7")))
                    status = label;
            QVERIFY(status);
            creatinine->setFocus();
            creatinine->selectAll();
            QTest::keyClicks(creatinine, QStringLiteral("9x"));
            QCOMPARE(creatinine->text(), QStringLiteral("9"));
            QVERIFY2(status->text().startsWith(QStringLiteral("⚠️ Креатинин: введите число")), qPrintable(status->text()));
        }
    }

    // Once any input of the creatinine box changes, the eGFR in the field was not computed from
    // what the box shows: neither the status beside the box nor the result may say it was.
    // A result made from a typed eGFR of 25 (G4) is redone when «Рассчитать СКФ» replaces it, so the
    // field's 103.4 never stands beside a G4 verdict.
    void shownResultFollowsTheComputedEgfr()
    {
        ContrastDosePage page;
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        QTest::mouseClick(buttonByText(&page, QStringLiteral("Рассчитать СКФ")), Qt::LeftButton);
        QCOMPARE(panelText(&page), QString()); // nothing shown yet, nothing computed
        s[1]->setValue(25);
        QVERIFY(calculate(&page).contains(QStringLiteral("СКФ: 25 мл/мин/1.73м²")));
        QTest::mouseClick(buttonByText(&page, QStringLiteral("Рассчитать СКФ")), Qt::LeftButton);
        const QString shown = panelText(&page);
        QVERIFY2(shown.contains(QStringLiteral("СКФ: 103 мл/мин/1.73м²")) &&
                     shown.contains(QStringLiteral("• Риск КИН: ✅ Низкий риск КИН\n")),
                 qPrintable(shown));
    }

    void computedEgfrForgottenOnAnyChange()
    {
        const struct {
            const char* input;
            std::function<void(QList<LenientDoubleSpinBox*>, QList<QComboBox*>)> change;
        } rows[] = {
            {"creatinine", [](auto s, auto) { s[2]->setValue(200); }},
            {"unit", [](auto, auto c) { c[0]->setCurrentIndex(1); }},
            {"age", [](auto s, auto) { s[3]->setValue(70); }},
            {"sex", [](auto, auto c) { c[1]->setCurrentIndex(1); }},
            {"height", [](auto s, auto) { s[4]->setValue(150); }},
        };
        for (const auto& row : rows) {
            ContrastDosePage page;
            const QList<LenientDoubleSpinBox*> s = spins(&page);
            const QList<QComboBox*> c = combos(&page);
            QTest::mouseClick(buttonByText(&page, QStringLiteral("Рассчитать СКФ")), Qt::LeftButton);
            QLabel* status = nullptr;
            for (QLabel* label : page.findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("СКФ = 103.4 мл/мин/1.73м² — CKD-EPI 2021")))
                    status = label;
            QVERIFY(status);
            row.change(s, c);
            const QString text = calculate(&page);
            QVERIFY2(!text.contains(QStringLiteral("СКФ рассчитана")), row.input);
            QVERIFY2(text.contains(QStringLiteral("СКФ: 103 мл/мин/1.73м²")), row.input); // the field keeps its value
            QVERIFY2(status->text().isEmpty(), row.input);
        }
    }

    void dexa()
    {
        DexaScorePage page;
        QCOMPARE(calculate(&page), QStringLiteral("🦴 Денситометрия (DEXA):\n• Область: поясничный отдел позвоночника\n"
                                                  "• T-score: -1.0 → ✅ Норма (T ≥ −1.0)\n"
                                                  "• Z-score: -1.0 → ✅ Соответствует возрастной норме (Z > −2.0)\n"
                                                  "• 👉 Низкий риск перелома (поясничный отдел позвоночника)\n\n"
                                                  "ℹ️ Критерии ВОЗ для T-score (постменопауза/мужчины >50 лет)\n"
                                                  "ℹ️ Z-score — для молодых пациентов и детей"));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(-2.5);
        s[1]->setValue(-2.0);
        combos(&page)[0]->setCurrentIndex(1);
        const QString text = calculate(&page);
        QVERIFY(text.contains(QStringLiteral("• Область: шейка бедра\n• T-score: -2.5 → 🚨 Остеопороз")));
        QVERIFY(text.contains(QStringLiteral("• Z-score: -2.0 → ⚠️ Ниже возрастной нормы (Z ≤ −2.0)")));
        QVERIFY(text.contains(QStringLiteral("• 👉 Высокий риск перелома (шейка бедра) — рассмотреть")));
    }

    void ctDoseWithoutArchive()
    {
        CtDoseFromDlpPage page(nullptr, QStringLiteral("1.2.3"));
        QVERIFY(!buttonByText(&page, QStringLiteral("Найти Total DLP в этом исследовании")));
        const QList<QComboBox*> c = combos(&page); // phantom, region, age
        QCOMPARE(c[1]->count(), 9); // AAPM Report 96 has no legs or whole body
        QCOMPARE(c[2]->currentText(), QStringLiteral("Взрослые"));
        QCOMPARE(spins(&page)[0]->decimals(), 2);
        page.selectPhantomAndRegion(0, 3);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("⚠️ Для комбинации «Грудная клетка» + фантом «16 см (голова/шея)» + "
                                                           "«Взрослые» коэффициент Edlp в AAPM Report 96 не определён")));
        c[0]->setCurrentIndex(1);
        QCOMPARE(c[1]->count(), 6);
        QCOMPARE(c[1]->currentText(), QStringLiteral("Грудная клетка"));
        const QString notes = QStringLiteral("\nℹ️ E = Edlp × DLP, коэффициенты — AAPM Report 96 (2008)\n"
                                             "ℹ️ Расчётная оценка — не заменяет данные из дозового отчёта аппарата, если он "
                                             "указывает эффективную дозу напрямую");
        // AAPM Report 96: 0.014 × 500 = 7.000 mSv, 7 / 2.4 = 2.92 years, a fraction: «года» (Розенталь).
        QCOMPARE(calculate(&page), QStringLiteral("☢️ Эффективная доза КТ:\n• Total DLP: 500.00 мГр·см\n"
                                                  "• Область: Грудная клетка, фантом 32 см (тело)\n• Возрастная группа: Взрослые\n"
                                                  "• Edlp: 0.01400 мЗв/(мГр·см)\n• 👉 Эффективная доза: 7.000 мЗв\n"
                                                  "• ≈ 2.92 года среднегодового природного фона (~2.4 мЗв/год, UNSCEAR)\n")
                                       + notes);
        QCOMPARE(page.effectiveDoseLine(100),
                 QStringLiteral("👉 Эффективная доза для «Грудная клетка», фантом 32 см (тело), Взрослые: ≈ 1.40 мЗв"));
        // A CT's DLP is above 0: 0 is the field not filled in, and gives no dose.
        spins(&page)[0]->setValue(0);
        QCOMPARE(calculate(&page), QStringLiteral("☢️ Эффективная доза КТ:\n• Total DLP: —\n"
                                                  "• Область: Грудная клетка, фантом 32 см (тело)\n• Возрастная группа: Взрослые\n"
                                                  "• Edlp: 0.01400 мЗв/(мГр·см)\n• 👉 Эффективная доза: —\n")
                                       + notes);
        QCOMPARE(page.effectiveDoseLine(0),
                 QStringLiteral("👉 Эффективная доза для «Грудная клетка», фантом 32 см (тело), Взрослые: —"));
        c[0]->setCurrentIndex(0);
        QCOMPARE(c[1]->currentText(), QStringLiteral("Голова"));
        page.selectPhantomAndRegion(0, 3);
        QVERIFY(page.effectiveDoseLine(100).startsWith(QStringLiteral("(эффективную дозу в мЗв")));
        page.selectPhantomAndRegion(1, 0); // the body phantom has no head: the region stays the first one
        QCOMPARE(c[1]->currentText(), QStringLiteral("Грудная клетка"));
        db::Database archive;
        CtDoseFromDlpPage noStudy(&archive, QString());
        QVERIFY(!buttonByText(&noStudy, QStringLiteral("Найти Total DLP в этом исследовании")));
    }
};

QW_TEST_CLASS(FurtherPagesTest)
#include "tst_further_pages.moc"
