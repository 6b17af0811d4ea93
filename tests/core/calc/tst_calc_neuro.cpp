#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace radiocalc;

namespace {
const QString kIchMedium = QStringLiteral("⚠️ Средний объём (10–30 мл) — наблюдение, возможна нейрохирургия");
const QString kIchLarge = QStringLiteral("⚠️ Большой объём (30–60 мл) — высокий риск, часто показана операция");
const QString kIchCritical = QStringLiteral("🚨 Критический объём (>60 мл) — жизнеугрожающий, хирургия");
const QString kN50 = QStringLiteral("Стеноз <50% — консервативное лечение");
const QString kN5069 = QStringLiteral("Стеноз 50–69% — ЭКЭ при симптомах");
const QString kN7089 = QStringLiteral("Стеноз 70–89% — показано ЭКЭ");
const QString kN90 = QStringLiteral("Стеноз ≥90% — критический, показано ЭКЭ");
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

class CalcNeuroTest : public QObject {
    Q_OBJECT

private slots:
    void ratioGuardsItsDivisor()
    {
        QCOMPARE(calculateRatio(3, 0), 0.0);
        QCOMPARE(calculateRatio(3, -1), 0.0);
        QCOMPARE(calculateRatio(0, 2), 0.0);
        QCOMPARE(calculateRatio(3, kNan), 0.0);
        QCOMPARE(calculateRatio(130, 280), 130.0 / 280.0);
    }

    void haematomaVolumes()
    {
        // Worked examples: 3.0 × 2.5 × 4.0 cm → 15.0 ml; 4 × 3 × 10 → 60.0 ml, still "large".
        QCOMPARE(QString::number(calculateHematomaVolumeAbc2(3.0, 2.5, 4.0), 'f', 1), QStringLiteral("15.0"));
        const double v = calculateHematomaVolumeAbc2(4.0, 3.0, 10.0);
        QCOMPARE(QString::number(v, 'f', 1), QStringLiteral("60.0"));
        QCOMPARE(interpretIchVolume(v), kIchLarge);
        QCOMPARE(calculateSdhVolume(1.5, 12, 4), 36.0);
    }

    void ichBands_data()
    {
        QTest::addColumn<double>("ml");
        QTest::addColumn<QString>("text");
        QTest::newRow("9.9") << 9.9 << QStringLiteral("✅ Малый объём (<10 мл) — консервативное лечение");
        QTest::newRow("10") << 10.0 << kIchMedium;
        QTest::newRow("29.9") << 29.9 << kIchMedium;
        QTest::newRow("30") << 30.0 << kIchLarge;
        QTest::newRow("60") << 60.0 << kIchLarge;
        QTest::newRow("60.1") << 60.1 << kIchCritical;
        QTest::newRow("nan") << kNan << QString();
        QTest::newRow("inf") << kInf << QString();
    }
    void ichBands()
    {
        QFETCH(double, ml);
        QFETCH(QString, text);
        QCOMPARE(interpretIchVolume(ml), text);
    }

    void thresholdVerdicts()
    {
        QCOMPARE(interpretSdhVolume(9.9), QStringLiteral("✅ Малый объём (<10 мл) — консервативное лечение при стабильности"));
        QCOMPARE(interpretSdhVolume(24.9), QStringLiteral("⚠️ Средний объём (10–25 мл) — наблюдение, контроль КТ"));
        QCOMPARE(interpretSdhVolume(25), QStringLiteral("🚨 Большой объём (≥25 мл) — показание к хирургическому дренированию"));
        // Evans index: 0.3 itself is enlarged (worked examples 30/130 and 40/130).
        QCOMPARE(evansIndexInterpretation(30.0 / 130.0), QStringLiteral("✅ Норма (EI < 0.3)"));
        QCOMPARE(evansIndexInterpretation(0.3), QStringLiteral("⚠️ Расширение желудочков (гидроцефалия или НПГ)"));
        QCOMPARE(QString::number(40.0 / 130.0, 'f', 2), QStringLiteral("0.31"));
        QCOMPARE(evansIndexInterpretation(40.0 / 130.0), QStringLiteral("⚠️ Расширение желудочков (гидроцефалия или НПГ)"));
        // Midline shift: absolute difference, bands 3/5/10.
        QCOMPARE(calculateMidlineShift(60, 65), 5.0);
        QCOMPARE(calculateMidlineShift(70, 65), 5.0);
        QCOMPARE(calculateMidlineShift(65, 62), 3.0);
        QCOMPARE(interpretMidlineShift(2.9), QStringLiteral("✅ Нет значимого смещения (<3 мм)"));
        QCOMPARE(interpretMidlineShift(3.0), QStringLiteral("⚠️ Незначительное смещение (3–5 мм) — динамический контроль"));
        QCOMPARE(interpretMidlineShift(5.0), QStringLiteral("⚠️ Умеренное смещение (5–10 мм) — нейрохирургическая консультация"));
        QCOMPARE(interpretMidlineShift(10.0), QStringLiteral("🚨 Критическое смещение (≥10 мм) — риск вклинения, экстренная нейрохирургия"));
        // ONSD at 4.9 / 5.0.
        QVERIFY(interpretOnsd(4.9).startsWith(QStringLiteral("< 5.0 мм — признаков повышения ВЧД не выявлено")));
        QVERIFY(interpretOnsd(5.0).startsWith(QStringLiteral("≥ 5.0 мм — заподозрить повышение ВЧД")));
        QVERIFY(interpretOnsd(5.0).endsWith(QStringLiteral("ориентир, не самостоятельный диагностический критерий")));
    }

    void aspects_data()
    {
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("tactics");
        const QString minimal = QStringLiteral("⚠️ Минимальные изменения (ASPECTS 8–9)");
        const QString moderate = QStringLiteral("⚠️ Умеренные изменения (ASPECTS 6–7)");
        const QString good = QStringLiteral("Благоприятный прогноз для реперфузии");
        const QString individual = QStringLiteral("Решение о реперфузии индивидуально");
        QTest::newRow("10") << 10 << QStringLiteral("✅ Нет ранних ишемических изменений")
                            << QStringLiteral("Тромболизис/тромбэкстракция возможны при соответствии критериям");
        QTest::newRow("9") << 9 << minimal << good;
        QTest::newRow("8") << 8 << minimal << good;
        QTest::newRow("7") << 7 << moderate << individual;
        QTest::newRow("6") << 6 << moderate << individual;
        QTest::newRow("5") << 5 << QStringLiteral("🚨 Обширная ишемия (ASPECTS <6)")
                           << QStringLiteral("Реперфузия ассоциирована с высоким риском геморрагической трансформации");
    }
    void aspects()
    {
        QFETCH(int, score);
        QFETCH(QString, verdict);
        QFETCH(QString, tactics);
        QCOMPARE(aspectsInterpretation(score), verdict);
        QCOMPARE(aspectsTactics(score), tactics);
    }

    void phases_data()
    {
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("risk");
        QTest::addColumn<QString>("verdict");
        const QString low = QStringLiteral("✅ Низкий риск — консервативное наблюдение");
        const QString lowMid = QStringLiteral("⚠️ Умеренно низкий риск — наблюдение с периодической нейровизуализацией");
        const QString mid = QStringLiteral("⚠️ Умеренный риск — мультидисциплинарное обсуждение лечения");
        const QString midHigh = QStringLiteral("⚠️ Умеренно высокий риск — рассмотреть хирургическое/эндоваскулярное лечение");
        const QString high = QStringLiteral("🚨 Высокий риск — рекомендовано активное лечение");
        const struct {
            int score;
            const char* risk;
            QString verdict;
        } rows[] = {{-1, "0.4%", low},  {0, "0.4%", low},      {2, "0.4%", low},      {3, "0.7%", lowMid},
                    {4, "0.9%", lowMid}, {5, "1.3%", mid},     {6, "1.7%", mid},      {7, "2.4%", midHigh},
                    {8, "3.2%", midHigh}, {9, "4.3%", midHigh}, {10, "5.3%", high},   {11, "7.2%", high},
                    {12, "17.8%", high}, {20, "17.8%", high},  {22, "17.8%", high}};
        for (const auto& r : rows)
            QTest::addRow("%d", r.score) << r.score << QString::fromUtf8(r.risk) << r.verdict;
    }
    void phases()
    {
        QFETCH(int, score);
        QFETCH(QString, risk);
        QFETCH(QString, verdict);
        QCOMPARE(phasesRisk(score), risk);
        QCOMPARE(phasesInterpret(score), verdict);
    }

    void nph()
    {
        NphResult none = interpretNph(NphInput{});
        QCOMPARE(none.assessedSigns, 5);
        QCOMPARE(none.positiveSigns, 0);
        QVERIFY(none.findings.isEmpty());
        QVERIFY(!none.deshPattern);
        QCOMPARE(none.verdict, QStringLiteral("Лучевых данных за НПГ недостаточно"));

        NphInput desh;
        desh.evansIndex = 0.35;
        desh.callosalAngleDeg = 80;
        desh.narrowHighConvexitySulci = true;
        desh.sylvianFissureDilation = true;
        const NphResult r = interpretNph(desh);
        QCOMPARE(r.assessedSigns, 7);
        QCOMPARE(r.positiveSigns, 4);
        QVERIFY(r.deshPattern);
        QCOMPARE(r.findings, QStringList({QStringLiteral("Индекс Эванса 0.35 > 0.3 — вентрикуломегалия"),
                                          QStringLiteral("Каллезальный угол 80° < 90°"),
                                          QStringLiteral("Узкие борозды высокой выпуклости и медиальной поверхности"),
                                          QStringLiteral("Расширение сильвиевых щелей")}));
        QCOMPARE(r.verdict, QStringLiteral("DESH + острый каллезальный угол — типичная картина идиопатической НПГ"));

        const QString typical = QStringLiteral("Признаки, характерные для НПГ — сопоставьте с клиникой (триада Хакима)");
        desh.callosalAngleDeg = 100; // DESH without an acute angle
        QCOMPARE(interpretNph(desh).verdict, typical);
        NphInput acuteOnly;
        acuteOnly.evansIndex = 0.35;
        acuteOnly.callosalAngleDeg = 85;
        QCOMPARE(interpretNph(acuteOnly).verdict, typical);
        acuteOnly.callosalAngleDeg = 95;
        QCOMPARE(interpretNph(acuteOnly).verdict,
                 QStringLiteral("Вентрикуломегалия без характерных для НПГ признаков — чаще атрофия"));
        acuteOnly.evansIndex = 0.3; // not above 0.3
        QCOMPARE(interpretNph(acuteOnly).verdict, QStringLiteral("Лучевых данных за НПГ недостаточно"));
    }

    void wasid_data()
    {
        QTest::addColumn<double>("ds");
        QTest::addColumn<double>("dn");
        QTest::addColumn<bool>("occlusion");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("grade");
        const QString severe = QStringLiteral("Выраженный стеноз (70–99%)");
        QTest::newRow("66.7") << 1.0 << 3.0 << false << true << "66.7" << QStringLiteral("Умеренный стеноз (50–69%)");
        QTest::newRow("80") << 0.6 << 3.0 << false << true << "80.0" << severe;
        QTest::newRow("zero lumen") << 0.0 << 3.0 << false << true << "99.9" << severe;
        QTest::newRow("equal") << 3.0 << 3.0 << false << true << "0.0" << QStringLiteral("Лёгкий стеноз (< 50%)");
        QTest::newRow("too wide") << 4.6 << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("1.6x") << 4.8 << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("no normal") << 1.0 << 0.0 << false << false << "0.0" << QString();
        QTest::newRow("negative") << -1.0 << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("nan") << kNan << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("inf normal") << 1.0 << kInf << false << false << "0.0" << QString();
        QTest::newRow("occlusion") << 0.0 << 0.0 << true << true << "100.0" << QStringLiteral("Окклюзия (100%)");
    }
    void wasid()
    {
        QFETCH(double, ds);
        QFETCH(double, dn);
        QFETCH(bool, occlusion);
        QFETCH(bool, valid);
        QFETCH(QString, percent);
        QFETCH(QString, grade);
        const WasidResult r = calculateWasid(ds, dn, occlusion);
        QCOMPARE(r.valid, valid);
        QCOMPARE(QString::number(r.stenosisPercent, 'f', 1), percent);
        QCOMPARE(r.grade, grade);
        QCOMPARE(r.text.isEmpty(), !valid);
    }

    void stenosisGrades_data()
    {
        QTest::addColumn<double>("nascet");
        QTest::addColumn<QString>("text");
        QTest::newRow("49.9") << 49.9 << kN50;
        QTest::newRow("50") << 50.0 << kN5069;
        QTest::newRow("69.9") << 69.9 << kN5069;
        QTest::newRow("70") << 70.0 << kN7089;
        QTest::newRow("90") << 90.0 << kN90;
    }
    void stenosisGrades()
    {
        QFETCH(double, nascet);
        QFETCH(QString, text);
        QCOMPARE(interpretNascet(nascet), text);
        // The same plaque measured by ECST (0.6 × NASCET + 40) gets the same grade.
        QCOMPARE(interpretEcst(0.6 * nascet + 40.0 + 1e-9), text);
    }

    void ecstUsesItsNascetEquivalent()
    {
        QCOMPARE(interpretEcst(35.0), kN50);
        QCOMPARE(interpretEcst(70.0), kN5069);
        QCOMPARE(interpretEcst(82.0), kN7089);
        QCOMPARE(interpretEcst(94.0), kN90);
        // The page's default plaque: a 2, b 7, c 6 mm → NASCET 66.7, ECST 71.4 ≈ NASCET 52.4: one grade.
        const double nascet = (1 - 2.0 / 6.0) * 100, ecst = (1 - 2.0 / 7.0) * 100;
        QCOMPARE(QString::number(ecstToNascetEquivalent(ecst), 'f', 1), QStringLiteral("52.4"));
        QCOMPARE(interpretNascet(nascet), kN5069);
        QCOMPARE(interpretEcst(ecst), kN5069);
        QCOMPARE(interpretEcst(kNan), QString());
    }

    void genericStenosis()
    {
        QCOMPARE(interpretGenericVesselStenosis(49.9), QStringLiteral("<50% — гемодинамически незначимый"));
        QCOMPARE(interpretGenericVesselStenosis(50), QStringLiteral("50–69% — умеренный, может быть значимым в зависимости от бассейна и клиники"));
        QCOMPARE(interpretGenericVesselStenosis(70), QStringLiteral("70–89% — выраженный, как правило гемодинамически значимый"));
        QCOMPARE(interpretGenericVesselStenosis(99.9), QStringLiteral("≥90% — критический, субокклюзия"));
        QCOMPARE(interpretGenericVesselStenosis(100), QStringLiteral("100% — окклюзия просвета"));
    }
};

QW_TEST_CLASS(CalcNeuroTest)
#include "tst_calc_neuro.moc"
