#include "CalculatorPageRig.h"
#include "support/TestMain.h"

#include "calculators/AbdominalPages.h"

#include <QLabel>

using namespace calctest;

namespace {
QString liverText(const char* sizes, const char* volume, const char* verdict)
{
    return QStringLiteral("🫘 Объём печени:\n• %1\n• 👉 Объём = %2 см³\n• %3\n\nℹ️ Формула: V = L × D × T × 0.31 (см³)")
        .arg(QString::fromUtf8(sizes), QString::fromUtf8(volume), QString::fromUtf8(verdict));
}
const QString kSteatosisFooter = QStringLiteral(
    "\n\nℹ️ Нативная КТ: печень ≤ 40 HU — специфично для ≥30% жира; печень − селезёнка < −10 HU и печень/селезёнка "
    "< 1.0 — признаки стеатоза.\nℹ️ Для количественной оценки жира — МРТ PDFF или эластография/CAP.");
const QString kPdffNote = QStringLiteral("ℹ️ Пороги MRI-PDFF: S0 < 6.4%, S1 6.4–17.4%, S2 17.4–22.1%, S3 ≥ 22.1% "
                                         "(Radiology 2013;267:422–431).");
} // namespace

class AbdominalPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addLocaleRows(); }
    void init() { applyLocaleRow(); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void liverVolume()
    {
        LiverVolumePage page;
        QCOMPARE(panelText(&page), QString()); // nothing computed at construction
        QCOMPARE(calculate(&page), liverText("L: 150.0 мм  D: 120.0 мм  T: 200.0 мм", "1116",
                                             "✅ В пределах нормы (взрослые: ~1200–1800 см³)"));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        // The class follows the printed whole number: 1199.7 reads "1200" as normal, 1800.5 reads "1800"
        // as normal too; 1199.1 and 1801.4 fall outside.
        const struct {
            double l, d, t;
            const char* volume;
            const char* verdict;
        } rows[] = {{200, 100, 193.4, "1199", "✅ В пределах нормы (взрослые: ~1200–1800 см³)"},
                    {200, 100, 193.5, "1200", "✅ Норма (~1200–1800 см³)"},
                    {200, 100, 193.6, "1200", "✅ Норма (~1200–1800 см³)"},
                    {200, 150, 193.5, "1800", "✅ Норма (~1200–1800 см³)"},
                    {200, 150, 193.6, "1800", "✅ Норма (~1200–1800 см³)"},
                    {200, 150, 193.7, "1801", "⚠️ Увеличена (гепатомегалия) — сопоставить с клиникой"}};
        for (const auto& row : rows) {
            s[0]->setValue(row.l);
            s[1]->setValue(row.d);
            s[2]->setValue(row.t);
            const QString text = calculate(&page);
            QVERIFY2(text.contains(QStringLiteral("Объём = %1 см³\n• %2").arg(QString::fromUtf8(row.volume),
                                                                              QString::fromUtf8(row.verdict))),
                     qPrintable(text));
        }
    }

    void spleen()
    {
        SpleenPage page;
        QCOMPARE(calculate(&page), QStringLiteral("🩸 Селезёнка:\n• L: 110 мм  D: 50 мм  H: 80 мм\n• Индекс селезёнки (L×D×H): "
                                                  "440 см³\n• 👉 Объём: 285 см³\n• Расчётная масса: 299 г\n"
                                                  "• ✅ Норма (индекс <480 см³)"));
        spins(&page)[0]->setValue(120); // 12 × 5 × 8 = 480
        QVERIFY(calculate(&page).endsWith(QStringLiteral("• ⚠️ Спленомегалия (индекс ≥480 см³)")));
    }

    void adrenalWashout()
    {
        AdrenalWashoutPage page;
        QVERIFY(page.findChildren<QLabel*>().first()->text().contains(
            QStringLiteral("Абсолютное вымывание ≥60% или относительное ≥40% — характерно для аденомы.")));
        QCOMPARE(calculate(&page),
                 QStringLiteral("🔬 Вымывание контраста надпочечников:\n• Нативная: 15 HU  Венозная: 90 HU  Отсроченная: 35 HU\n"
                                "• 👉 Абсолютное вымывание (APW): 73.3% → ✅ Аденома\n"
                                "• 👉 Относительное вымывание (RPW): 61.1% → ✅ Аденома\n\n"
                                "ℹ️ Абсолютное вымывание ≥60% или относительное ≥40% — характерно для аденомы\n"
                                "ℹ️ Абсолютное вымывание применимо только если нативная фаза выполнена"));
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(90);
        QCOMPARE(calculate(&page), QStringLiteral("⚠️ Венозная фаза (90 HU) должна быть выше нативной (90 HU) — проверьте значения."));
        // Venous 0 HU: no relative washout, no "inf".
        s[0]->setValue(-20);
        s[1]->setValue(0);
        s[2]->setValue(-5);
        const QString zero = calculate(&page);
        QVERIFY2(zero.contains(QStringLiteral("(APW): 25.0% → ❌ Не аденома\n• 👉 Относительное вымывание (RPW): — → —\n")),
                 qPrintable(zero));
        QVERIFY(cleanNumbers(zero));

        // Graded as printed (absolute >= 60 %): 149.9 / 250 = 59.96 % prints "60.0%".
        s[0]->setValue(0);
        s[1]->setValue(250);
        s[2]->setValue(100.1);
        QVERIFY(calculate(&page).contains(QStringLiteral("(APW): 60.0% → ✅ Аденома\n")));
    }

    // Unenhanced <= 10 HU is a lipid-rich adenoma whatever the washout (ACR white paper, JACR
    // 2017;14:1038-1044): the note stands beside the three-phase result, read on the printed HU.
    void adrenalLipidRich_data()
    {
        QTest::addColumn<double>("native");
        QTest::addColumn<double>("venous");
        QTest::addColumn<bool>("note");
        QTest::newRow("8 HU, washout computed") << 8.0 << 90.0 << true;
        QTest::newRow("10.4 HU prints 10") << 10.4 << 90.0 << true;
        QTest::newRow("10.6 HU prints 11") << 10.6 << 90.0 << false;
        QTest::newRow("15 HU") << 15.0 << 90.0 << false;
        QTest::newRow("5 HU, venous not above") << 5.0 << 5.0 << true;
    }
    void adrenalLipidRich()
    {
        QFETCH(double, native);
        QFETCH(double, venous);
        QFETCH(bool, note);
        AdrenalWashoutPage page;
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        s[0]->setValue(native);
        s[1]->setValue(venous);
        const QString text = calculate(&page);
        const QString line = QStringLiteral("\n• 👉 Нативная плотность ≤ 10 HU — богатая липидами аденома (вымывание для "
                                            "диагноза не требуется)");
        QCOMPARE(text.contains(line), note);
        if (note && native < venous)
            QVERIFY(text.contains(QStringLiteral("(RPW): 61.1% → ✅ Аденома") + line + QStringLiteral("\n\n")));
    }

    void aaa()
    {
        AaaPage page;
        QCOMPARE(calculate(&page),
                 QStringLiteral("🩸 Аневризма брюшной аорты:\n• Диаметр: 4.0 см (Мужской)\n• Аневризма 4.0–4.4 см — контроль "
                                "ежегодно\n\nℹ️ Также показание к операции — рост >1 см/год или симптоматика, независимо от "
                                "диаметра.\nℹ️ Society for Vascular Surgery / European Society for Vascular Surgery, консенсус"));
        spins(&page)[0]->setValue(5.0);
        combos(&page)[0]->setCurrentIndex(1);
        QVERIFY(calculate(&page).contains(QStringLiteral("• Диаметр: 5.0 см (Женский)\n• ")));
    }

    void childPugh()
    {
        ChildPughPage page;
        const QList<QComboBox*> c = combos(&page);
        QCOMPARE(c.size(), 5);
        QCOMPARE(calculate(&page), QStringLiteral("🫘 Шкала Child-Pugh:\n• 👉 Сумма баллов: 5\n• 👉 Класс: A\n"
                                                  "• 1-годичная выживаемость ≈100%"));
        for (QComboBox* combo : c)
            combo->setCurrentIndex(2);
        QCOMPARE(calculate(&page), QStringLiteral("🫘 Шкала Child-Pugh:\n• 👉 Сумма баллов: 15\n• 👉 Класс: C\n"
                                                  "• 1-годичная выживаемость ≈45%"));
        const QList<QList<int>> sums = {{1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {2, 1, 1, 0, 0}, {2, 2, 1, 0, 0}};
        const QStringList classes = {QStringLiteral("6\n• 👉 Класс: A"), QStringLiteral("7\n• 👉 Класс: B"),
                                     QStringLiteral("9\n• 👉 Класс: B"), QStringLiteral("10\n• 👉 Класс: C")};
        for (int i = 0; i < sums.size(); ++i) {
            for (int j = 0; j < 5; ++j)
                c[j]->setCurrentIndex(sums[i][j]);
            QVERIFY(calculate(&page).contains(classes[i]));
        }
    }

    void steatosis()
    {
        LiverSteatosisPage page;
        QCOMPARE(calculate(&page), QStringLiteral("🫘 Стеатоз печени (Нативная КТ):\n• Печень: 55 HU  Селезёнка: 50 HU\n"
                                                  "• Печень − селезёнка: 5 HU\n• Печень / селезёнка: 1.10\n"
                                                  "• Выполненные критерии:\n  – нет\n• 👉 ✅ КТ-признаков стеатоза нет") +
                                       kSteatosisFooter);
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        // Liver 40, spleen 45: both the density and the ratio criterion hold.
        s[0]->setValue(40);
        s[1]->setValue(45);
        QVERIFY(calculate(&page).contains(QStringLiteral(
            "• Печень / селезёнка: 0.89\n• Выполненные критерии:\n  – Плотность печени 40 HU (≤ 40 HU)\n"
            "  – Печень / селезёнка 0.89 (< 1.0)\n• 👉 ⚠️ Признаки умеренного/выраженного стеатоза печени")));
        s[1]->setValue(0);
        QVERIFY(calculate(&page).contains(QStringLiteral("• Печень / селезёнка: —\n")));
        combos(&page)[0]->setCurrentIndex(1);
        s[0]->setValue(60);
        s[1]->setValue(85);
        const QString contrast = calculate(&page);
        QVERIFY(contrast.startsWith(QStringLiteral("🫘 Стеатоз печени (С контрастом (портальная фаза)):")));
        QVERIFY(contrast.contains(QStringLiteral("  – Печень − селезёнка -25 HU (< −20 HU)\n• 👉 ⚠️ Контрастная фаза")));
    }

    void fatFraction()
    {
        LiverFatFractionPage page;
        const QList<LenientDoubleSpinBox*> s = spins(&page);
        QVERIFY(s[0]->isEnabled() && s[1]->isEnabled() && !s[2]->isEnabled());
        const QString dixon = calculate(&page);
        QVERIFY(dixon.startsWith(QStringLiteral("🫘 Жировая фракция печени: 5.0%\n• 👉 S0 — нет стеатоза (< 6.4%)\n\n"
                                                "ℹ️ FF = (SI_in − SI_opp) / (2·SI_in).")));
        QVERIFY(dixon.endsWith(QStringLiteral("становится неточной.\n") + kPdffNote));
        s[1]->setValue(0);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("🫘 Жировая фракция печени: 50.0%\n• 👉 S3")));
        // Opposed-phase above in-phase: the clamped 0 % comes with the reason it cannot be read as fat.
        s[1]->setValue(500);
        const QString swapped = calculate(&page);
        QVERIFY2(swapped.startsWith(QStringLiteral("🫘 Жировая фракция печени: 0.0%\n• 👉 S0 — нет стеатоза (< 6.4%)\n"
                                                   "⚠️ Сигнал opposed-phase выше in-phase")),
                 qPrintable(swapped));
        s[1]->setValue(400);
        QVERIFY(!calculate(&page).contains(QStringLiteral("⚠️")));
        // No in-phase signal: a zero denominator, no fraction and no grade (was "0.0%", S0).
        s[0]->setValue(0);
        QVERIFY(calculate(&page).startsWith(QStringLiteral("🫘 Жировая фракция печени: —\n• 👉 —\n\n")));
        s[0]->setValue(400);
        combos(&page)[0]->setCurrentIndex(1);
        QVERIFY(!s[0]->isEnabled() && !s[1]->isEnabled() && s[2]->isEnabled());
        QCOMPARE(calculate(&page), QStringLiteral("🫘 Жировая фракция печени: 5.0%\n• 👉 S0 — нет стеатоза (< 6.4%)\n\n") + kPdffNote);
    }
};

QW_TEST_CLASS(AbdominalPagesTest)
#include "tst_abdominal_pages.moc"
