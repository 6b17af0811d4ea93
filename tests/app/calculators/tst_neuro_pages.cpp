#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/ClickableZoomLabel.h"
#include "calculators/NeuroradiologyPages.h"

#include <QApplication>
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
        // Extremes of the spin boxes: the smallest divisor and the largest numerator.
        spins(&page)[0]->setValue(1e9);
        spins(&page)[1]->setValue(-5);
        const QString extreme = calculate(&page);
        QVERIFY(extreme.contains(QStringLiteral("• 👉 EI = 2000.00\n")));
        QVERIFY(cleanNumbers(extreme));
    }

    void carotid()
    {
        NascetEcstPage page;
        QCOMPARE(calculate(&page),
                 QStringLiteral("🫀 Стеноз БЦА:\n• a: 2.0 мм  b: 7.0 мм  c: 6.0 мм\n"
                                "• NASCET: 66.7% → Стеноз 50–69% — ЭКЭ при симптомах\n"
                                "• ECST:   71.4% → Стеноз 50–69% — ЭКЭ при симптомах\n\n⚕️ ЭКЭ показана:\n"
                                "• Симптомные: ≥50% (NASCET) / ≥70% (ECST)\n"
                                "• Асимптомные: ≥60% (NASCET) / ≥70% (ECST)"));
        spins(&page)[0]->setValue(0);
        const QString occluded = calculate(&page);
        QVERIFY(occluded.contains(QStringLiteral("• NASCET: 100.0% → Стеноз ≥90% — критический, показано ЭКЭ\n")));
        QVERIFY(occluded.contains(QStringLiteral("• ECST:   100.0% → Стеноз ≥90% — критический, показано ЭКЭ\n")));
        // A lumen wider than the artery gives a negative figure, printed as it is.
        spins(&page)[0]->setValue(50);
        spins(&page)[2]->setValue(0.1);
        const QString negative = calculate(&page);
        QVERIFY(negative.contains(QStringLiteral("• NASCET: -49900.0% → Стеноз <50% — консервативное лечение\n")));
        QVERIFY(cleanNumbers(negative));
    }

    void haematomas()
    {
        IchVolumePage ich;
        QCOMPARE(calculate(&ich), QStringLiteral("🧠 Объём внутримозговой гематомы:\n• A: 30 мм  B: 25 мм  C: 40 мм\n"
                                                 "• 👉 Объём = 15.0 мл\n"
                                                 "• ⚠️ Средний объём (10–30 мл) — наблюдение, возможна нейрохирургия\n\n"
                                                 "ℹ️ Формула ABC/2 (Stroke, 1996;27:1304–1305)\n"
                                                 "ℹ️ Точность ±10% по сравнению с планиметрией"));
        spins(&ich)[0]->setValue(40);
        spins(&ich)[1]->setValue(30);
        spins(&ich)[2]->setValue(100);
        QVERIFY(calculate(&ich).contains(QStringLiteral("• 👉 Объём = 60.0 мл\n• ⚠️ Большой объём (30–60 мл)")));

        SdhVolumePage sdh;
        QCOMPARE(calculate(&sdh), QStringLiteral("🧠 Объём субдуральной гематомы:\n• A (толщина): 15 мм\n"
                                                 "• B (длина): 120 мм\n• C (высота): 40 мм\n• 👉 Объём = 36.0 мл\n"
                                                 "• 🚨 Большой объём (≥25 мл) — показание к хирургическому дренированию\n\n"
                                                 "ℹ️ Показания к хирургии: объём >10 мл\nили толщина >10 мм, или смещение >5 мм"));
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
