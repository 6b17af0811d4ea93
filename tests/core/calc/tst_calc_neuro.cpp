/*
 * Pins the numbers and the exact Russian texts that the radiocalc neuro functions return for
 * haemorrhage, midline shift, stenosis, stroke, hydrocephalus and carotid Doppler inputs.
 * Table-driven slots take their rows from the companion slot with the _data suffix, while the
 * plain slots chain a calculation into its interpretation. Rows cluster on both sides of band
 * edges, because a shifted bound or a changed rounding step shows up only there. Input that cannot
 * be a measurement must come back as a sentinel: a dash, -1, or a result with valid unset. The
 * slots keep no state between them, so each can run alone.
 */
#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <array>
#include <cmath>
#include <limits>

using namespace radiocalc;

namespace {
// Texts are compared whole, dashes and emoji included, so rewording a verdict in the calculator
// means changing it here too. These constants sit at file scope because several slots or many rows
// share them.
const QString kIchMedium = QStringLiteral("⚠️ Средний объём (10–<30 мл) — наблюдение, возможна нейрохирургия");
const QString kIchLarge = QStringLiteral("⚠️ Большой объём (30–60 мл) — высокий риск, часто показана операция");
const QString kIchCritical = QStringLiteral("🚨 Критический объём (>60 мл) — жизнеугрожающий, хирургия");
const QString kN50 = QStringLiteral("Стеноз <50% — консервативное лечение");
const QString kN5069 = QStringLiteral("Стеноз 50–69% — ЭКЭ при симптомах");
const QString kN7089 = QStringLiteral("Стеноз 70–89% — показано ЭКЭ");
const QString kN90 = QStringLiteral("Стеноз ≥90% — критический, показано ЭКЭ");
const QString kOcclusion = QStringLiteral("Окклюзия (100%) — ЭКЭ не показана");
// The dash stands for "no verdict". The interpreters return it instead of an empty string, and
// carotidDoppler() also derives the expected validity from it.
const QString kNone = QStringLiteral("—");
// Every ordered comparison with NaN is false, so a check written as "x < 0 means bad" lets it
// through. Infinity passes such a check too and would land in the top band. That is why both are
// fed to nearly all the functions.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

// Qt Test runs the private slots in declaration order. A slot with a _data companion runs once per
// row of it, and the companion itself is not counted as a test. A new pair needs exactly matching
// names, or the test slot finds no rows to fetch.
class CalcNeuroTest : public QObject {
    Q_OBJECT

private slots:
    // A divisor that is zero, negative or NaN yields 0.0 rather than an infinity or a negative
    // ratio. The caller cannot tell this from a true zero such as 0/2, so 0.0 alone does not prove
    // that the input was good.
    void ratioGuardsItsDivisor()
    {
        QCOMPARE(calculateRatio(3, 0), 0.0);
        QCOMPARE(calculateRatio(3, -1), 0.0);
        QCOMPARE(calculateRatio(0, 2), 0.0);
        QCOMPARE(calculateRatio(3, kNan), 0.0);
        QCOMPARE(calculateRatio(130, 280), 130.0 / 280.0);
    }

    // Both volume functions halve the product of three sizes: 3.0 × 2.5 × 4.0 = 30, so 15.0 ml.
    // The same bad triples go through both, which keeps their rejection rules alike.
    void haematomaVolumes()
    {
        // Worked examples: 3.0 × 2.5 × 4.0 cm → 15.0 ml; 4 × 3 × 10 → 60.0 ml, still "large".
        QCOMPARE(QString::number(calculateHematomaVolumeAbc2(3.0, 2.5, 4.0), 'f', 1), QStringLiteral("15.0"));
        // The computed value, not a literal 60.0, is passed on to the interpreter. This proves
        // that the product of the three sizes still lands on the inclusive upper edge of the 30–60
        // ml band.
        const double v = calculateHematomaVolumeAbc2(4.0, 3.0, 10.0);
        QCOMPARE(QString::number(v, 'f', 1), QStringLiteral("60.0"));
        QCOMPARE(interpretIchVolume(v), kIchLarge);
        // 1.5 × 12 × 4 = 72, halved to 36 ml.
        QCOMPARE(calculateSdhVolume(1.5, 12, 4), 36.0);
        // Two negative sizes would multiply into 15 ml: sizes that are not measurements give no volume.
        for (const auto& abc : {std::array<double, 3>{-3.0, -2.5, 4.0}, {3.0, 2.5, kNan}, {3.0, kInf, 4.0}}) {
            // -1.0 is the error value. It cannot be confused with a real volume, and it needs no
            // special handling by the caller, since the interpreters below turn any negative
            // volume into the dash.
            QCOMPARE(calculateHematomaVolumeAbc2(abc[0], abc[1], abc[2]), -1.0);
            QCOMPARE(calculateSdhVolume(abc[0], abc[1], abc[2]), -1.0);
        }
        QCOMPARE(interpretIchVolume(-1.0), kNone);
        QCOMPARE(interpretSdhVolume(-1.0), kNone);
    }

    // The volume is rounded to one decimal before its band is chosen, so the number a reader sees
    // always agrees with the text beside it. The row names give the printed value wherever it
    // differs from the raw one.
    void ichBands_data()
    {
        QTest::addColumn<double>("ml");
        QTest::addColumn<QString>("text");
        QTest::newRow("9.9") << 9.9 << QStringLiteral("✅ Малый объём (<10 мл) — консервативное лечение");
        QTest::newRow("10") << 10.0 << kIchMedium;
        // The raw value is under 10, but it prints as 10.0 and is graded as such. Comparing the
        // raw number would show "10.0" next to a text that says "<10".
        QTest::newRow("9.96, printed 10.0") << 9.96 << kIchMedium;
        QTest::newRow("29.9") << 29.9 << kIchMedium;
        QTest::newRow("29.94, printed 29.9") << 29.94 << kIchMedium;
        // Together with the row above this fixes the rounding point: 29.94 goes down to 29.9 and
        // stays medium, 29.97 goes up to 30.0 and becomes large.
        QTest::newRow("29.97, printed 30.0") << 29.97 << kIchLarge;
        QTest::newRow("30") << 30.0 << kIchLarge;
        QTest::newRow("60") << 60.0 << kIchLarge;
        // The top edge is inclusive, unlike the lower ones: 60.0 is still large, and the critical
        // band begins at a printed 60.1.
        QTest::newRow("60.04, printed 60.0") << 60.04 << kIchLarge;
        QTest::newRow("60.06, printed 60.1") << 60.06 << kIchCritical;
        QTest::newRow("60.1") << 60.1 << kIchCritical;
        QTest::newRow("negative") << -0.1 << kNone;
        QTest::newRow("nan") << kNan << kNone;
        QTest::newRow("inf") << kInf << kNone;
    }
    void ichBands()
    {
        // QFETCH finds a column by the variable's name and checks its type, so renaming or
        // retyping one side without the other fails at run time, not at compile time.
        QFETCH(double, ml);
        QFETCH(QString, text);
        QCOMPARE(interpretIchVolume(ml), text);
    }

    // The subdural volume bands carry no treatment advice (Bullock 2006: the criterion is thickness
    // and shift); the volume is graded as printed, one decimal, and the bands do not share a bound.
    void sdhBands_data()
    {
        QTest::addColumn<double>("ml");
        QTest::addColumn<QString>("text");
        // These texts differ from the intracerebral ones even where the numbers match, as for "<10
        // мл", so the two sets must not be merged.
        const QString small = QStringLiteral("✅ Малый объём (<10 мл)");
        const QString medium = QStringLiteral("⚠️ Средний объём (10–<25 мл)");
        const QString large = QStringLiteral("🚨 Большой объём (≥25 мл)");
        QTest::newRow("9.9") << 9.9 << small;
        QTest::newRow("9.96, printed 10.0") << 9.96 << medium;
        QTest::newRow("24.9") << 24.9 << medium;
        QTest::newRow("24.94, printed 24.9") << 24.94 << medium;
        // 24.96 prints as 25.0 and so reaches the top band, while 24.94 in the row above prints as
        // 24.9 and does not.
        QTest::newRow("24.96, printed 25.0") << 24.96 << large;
        QTest::newRow("25") << 25.0 << large;
        QTest::newRow("negative") << -0.1 << kNone;
        QTest::newRow("nan") << kNan << kNone;
        QTest::newRow("inf") << kInf << kNone;
    }
    void sdhBands()
    {
        QFETCH(double, ml);
        QFETCH(QString, text);
        QCOMPARE(interpretSdhVolume(ml), text);
    }

    // Single-threshold and few-band verdicts, checked at the edge values themselves and without a
    // table.
    void thresholdVerdicts()
    {
        // Evans index: 0.3 itself is enlarged (worked examples 30/130 and 40/130).
        QCOMPARE(evansIndexInterpretation(30.0 / 130.0), QStringLiteral("✅ Норма (EI < 0.3)"));
        QCOMPARE(evansIndexInterpretation(0.3), QStringLiteral("⚠️ Расширение желудочков (гидроцефалия или НПГ)"));
        // 30/130 is about 0.23 and 40/130 about 0.31, so the two worked examples fall on either
        // side of 0.3.
        QCOMPARE(QString::number(40.0 / 130.0, 'f', 2), QStringLiteral("0.31"));
        QCOMPARE(evansIndexInterpretation(40.0 / 130.0), QStringLiteral("⚠️ Расширение желудочков (гидроцефалия или НПГ)"));
        // Midline shift: absolute difference, bands 3/5/10.
        QCOMPARE(calculateMidlineShift(60, 65), 5.0);
        // Swapping the two distances gives the same 5.0, so the caller need not know which side is
        // the larger.
        QCOMPARE(calculateMidlineShift(70, 65), 5.0);
        QCOMPARE(calculateMidlineShift(65, 62), 3.0);
        // Each edge belongs to the band above it: 3.0 is already "3–5", 5.0 is "5–10" and 10.0 is
        // critical. The texts name 5 in two bands, so only these rows say which one wins.
        QCOMPARE(interpretMidlineShift(2.9), QStringLiteral("✅ Нет значимого смещения (<3 мм)"));
        QCOMPARE(interpretMidlineShift(3.0), QStringLiteral("⚠️ Незначительное смещение (3–5 мм) — динамический контроль"));
        QCOMPARE(interpretMidlineShift(5.0), QStringLiteral("⚠️ Умеренное смещение (5–10 мм) — нейрохирургическая консультация"));
        QCOMPARE(interpretMidlineShift(10.0), QStringLiteral("🚨 Критическое смещение (≥10 мм) — риск вклинения, экстренная нейрохирургия"));
        // ONSD at 4.9 / 5.0.
        QVERIFY(interpretOnsd(4.9).startsWith(QStringLiteral("< 5.0 мм — признаков повышения ВЧД не выявлено")));
        // Only the beginning and the end of the ONSD text are fixed. The wording between them may
        // change without breaking this test, but the closing caveat has to stay last.
        QVERIFY(interpretOnsd(5.0).startsWith(QStringLiteral("≥ 5.0 мм — заподозрить повышение ВЧД")));
        QVERIFY(interpretOnsd(5.0).endsWith(QStringLiteral("ориентир, не самостоятельный диагностический критерий")));
    }

    // Values that are not measurements get no verdict, never a confident band.
    void notMeasurements()
    {
        // The Evans index is a ratio of a part to the whole, so a value below 0 or above 1 points
        // to a slip in the input and not to very wide ventricles.
        for (double x : {-0.01, 1.01, kNan, kInf})
            QCOMPARE(evansIndexInterpretation(x), kNone);
        // As with the volumes, -1.0 marks refused input. Feeding it to interpretMidlineShift()
        // gives the dash, which the next loop checks.
        QCOMPARE(calculateMidlineShift(-1, 65), -1.0);
        QCOMPARE(calculateMidlineShift(65, kNan), -1.0);
        for (double x : {-1.0, kNan, kInf})
            QCOMPARE(interpretMidlineShift(x), kNone);
        // Zero is refused here together with the negatives; otherwise a field left at 0 would read
        // as a normal finding under 5.0 mm.
        for (double x : {0.0, -4.0, kNan, kInf})
            QCOMPARE(interpretOnsd(x), kNone);
        // A percentage must lie within 0 to 100. 100.1 is refused rather than clamped, so it never
        // turns into an occlusion.
        for (double x : {-0.1, 100.1, kNan, kInf})
            QCOMPARE(interpretGenericVesselStenosis(x), kNone);
    }

    // Bullock et al., Neurosurgery 2006 (Brain Trauma Foundation, surgical management of acute SDH):
    // thickness > 10 mm or midline shift > 5 mm is evacuated whatever the GCS; volume plays no part.
    void acuteSdhSurgery_data()
    {
        QTest::addColumn<double>("thickness");
        QTest::addColumn<double>("shift");
        QTest::addColumn<QString>("text");
        // There are just two outcomes for valid input, and each text states its own condition, so
        // the bounds in the text and in the calculator have to move together.
        const QString surgery = QStringLiteral("🚨 Толщина >10 мм или смещение >5 мм — показано хирургическое удаление "
                                               "независимо от ШКГ");
        const QString watch = QStringLiteral("Толщина ≤10 мм и смещение ≤5 мм — операция при ШКГ <9 и снижении ШКГ на ≥2 "
                                             "балла, асимметрии или фиксации зрачков, ВЧД >20 мм рт. ст.");
        QTest::newRow("9.9 mm, 4.9 mm") << 9.9 << 4.9 << watch;
        // Both limits are exclusive: exactly 10 mm with exactly 5 mm still means watching. The
        // next two rows exceed one limit each, which shows that either is enough.
        QTest::newRow("10 mm, 5 mm") << 10.0 << 5.0 << watch;
        QTest::newRow("10.1 mm, no shift") << 10.1 << 0.0 << surgery;
        QTest::newRow("thin, shift 5.1 mm") << 3.0 << 5.1 << surgery;
        // The size of the number would exceed the 10 mm limit if its sign were dropped, so this
        // row catches a calculator that takes the absolute value.
        QTest::newRow("negative thickness") << -11.0 << 0.0 << kNone;
        // 12 mm alone would already call for surgery, yet an unknown shift voids the verdict. Both
        // inputs therefore have to be checked before either limit is applied.
        QTest::newRow("shift nan") << 12.0 << kNan << kNone;
        QTest::newRow("thickness inf") << kInf << 0.0 << kNone;
    }
    void acuteSdhSurgery()
    {
        QFETCH(double, thickness);
        QFETCH(double, shift);
        QFETCH(QString, text);
        // Both parameters are doubles, so swapping them compiles without complaint. The row with
        // 3.0 and 5.1 would expose it: read as thickness 5.1 and shift 3.0, it would give the
        // watching text.
        QCOMPARE(interpretAcuteSdhSurgery(thickness, shift), text);
    }

    // Hemphill et al., Stroke 2001: GCS 3–4 → 2, 5–12 → 1, 13–15 → 0; volume ≥ 30 ml, IVH,
    // infratentorial origin, age ≥ 80 → 1 each; 30-day mortality 0, 13, 26, 72, 97, 100 % for 0–5.
    void ichScore_data()
    {
        QTest::addColumn<int>("gcs");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("ivh");
        QTest::addColumn<bool>("infra");
        QTest::addColumn<double>("age");
        QTest::addColumn<int>("score"); // -1: not valid
        QTest::addColumn<QString>("mortality");
        // Qt Test turns a plain string literal into a QString when it is streamed into a row,
        // which is why short ASCII percentages need no QStringLiteral.
        QTest::newRow("gcs 15, nothing") << 15 << 0.0 << false << false << 60.0 << 0 << "0%";
        // Every graded item sits just below its threshold: GCS 13, 29.9 ml, 79 years. The total is
        // 0, and the next row changes only the GCS to gain one point.
        QTest::newRow("gcs 13") << 13 << 29.9 << false << false << 79.0 << 0 << "0%";
        QTest::newRow("gcs 12") << 12 << 29.9 << false << false << 79.0 << 1 << "13%";
        // Zero volume and zero age are accepted as real values; only negatives and NaN are refused
        // further down.
        QTest::newRow("gcs 5") << 5 << 0.0 << false << false << 0.0 << 1 << "13%";
        QTest::newRow("gcs 4") << 4 << 0.0 << false << false << 0.0 << 2 << "26%";
        QTest::newRow("volume 30") << 15 << 30.0 << false << false << 60.0 << 1 << "13%";
        QTest::newRow("age 80") << 15 << 0.0 << false << false << 80.0 << 1 << "13%";
        QTest::newRow("ivh + infra") << 15 << 0.0 << true << true << 60.0 << 2 << "26%";
        // One point for GCS 8, one for 40 ml and one for the ventricular blood make 3.
        QTest::newRow("gcs 8, 40 ml, ivh") << 8 << 40.0 << true << false << 70.0 << 3 << "72%";
        QTest::newRow("gcs 3, 30 ml, ivh") << 3 << 30.0 << true << false << 50.0 << 4 << "97%";
        QTest::newRow("gcs 3, 30 ml, ivh, infra") << 3 << 30.0 << true << true << 50.0 << 5 << "100%";
        // GCS 3 gives 2 points and the other four items 1 each, so 6 is the maximum. The
        // percentages end at 5, so this score gets a sentence in place of a number.
        QTest::newRow("all six") << 3 << 30.0 << true << true << 80.0 << 6
                                 << QStringLiteral("нет данных (в исходной когорте не было больных с 6 баллами; "
                                                   "ожидается очень высокая)");
        // The next row and this one fence the GCS range at 3 to 15. A value of 2 must not slip
        // into the "3–4" group and earn two points.
        QTest::newRow("gcs 2") << 2 << 10.0 << false << false << 60.0 << -1 << kNone;
        QTest::newRow("gcs 16") << 16 << 10.0 << false << false << 60.0 << -1 << kNone;
        QTest::newRow("negative volume") << 10 << -5.0 << false << false << 60.0 << -1 << kNone;
        QTest::newRow("volume nan") << 10 << kNan << false << false << 60.0 << -1 << kNone;
        QTest::newRow("age nan") << 10 << 10.0 << false << false << kNan << -1 << kNone;
        QTest::newRow("negative age") << 10 << 10.0 << false << false << -1.0 << -1 << kNone;
    }
    void ichScore()
    {
        QFETCH(int, gcs);
        QFETCH(double, volume);
        QFETCH(bool, ivh);
        QFETCH(bool, infra);
        QFETCH(double, age);
        QFETCH(int, score);
        QFETCH(QString, mortality);
        IchScoreInput in;
        in.gcs = gcs;
        in.volumeMl = volume;
        in.intraventricular = ivh;
        in.infratentorial = infra;
        in.ageYears = age;
        const IchScoreResult r = calculateIchScore(in);
        // The table has no validity column: a score of -1 means that the result must be flagged
        // invalid.
        QCOMPARE(r.valid, score >= 0);
        // On invalid input the score field is left unchecked, so callers must look at valid first.
        // The mortality text is compared in both cases and has to be the dash when the input was
        // refused.
        if (r.valid)
            QCOMPARE(r.score, score);
        QCOMPARE(r.mortality, mortality);
    }

    // The verdict and the tactics come from two separate functions. Giving both in one row keeps
    // their bands in step, so that one cannot move an edge without the other.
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
        QTest::newRow("0") << 0 << QStringLiteral("🚨 Обширная ишемия (ASPECTS <6)")
                           << QStringLiteral("Реперфузия ассоциирована с высоким риском геморрагической трансформации");
        // The scale runs from 0 to 10. Without a lower check, -1 would satisfy "<6" and be
        // reported as extensive ischaemia.
        QTest::newRow("-1") << -1 << kNone << kNone;
        QTest::newRow("11") << 11 << kNone << kNone;
    }
    void aspects()
    {
        QFETCH(int, score);
        QFETCH(QString, verdict);
        QFETCH(QString, tactics);
        QCOMPARE(aspectsInterpretation(score), verdict);
        QCOMPARE(aspectsTactics(score), tactics);
    }

    // Risk and verdict are looked up separately and change at different scores: 10, 11 and 12
    // share one verdict but have risks of 5.3%, 7.2% and 17.8%. From 12 up to 22 the risk stays
    // the same.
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
        } rows[] = {{0, "0.4%", low},      {2, "0.4%", low},      {3, "0.7%", lowMid},
                    {4, "0.9%", lowMid}, {5, "1.3%", mid},     {6, "1.7%", mid},      {7, "2.4%", midHigh},
                    {8, "3.2%", midHigh}, {9, "4.3%", midHigh}, {10, "5.3%", high},   {11, "7.2%", high},
                    {12, "17.8%", high}, {20, "17.8%", high},  {22, "17.8%", high}};
        // addRow() takes a printf-style format and so can name each row after its score, which
        // makes a failure easy to trace; newRow() takes a ready name.
        for (const auto& r : rows)
            QTest::addRow("%d", r.score) << r.score << QString::fromUtf8(r.risk) << r.verdict;
        // Off the 0–22 scale: no risk, no verdict.
        QTest::newRow("-1") << -1 << kNone << kNone;
        QTest::newRow("23") << 23 << kNone << kNone;
    }
    void phases()
    {
        QFETCH(int, score);
        QFETCH(QString, risk);
        QFETCH(QString, verdict);
        QCOMPARE(phasesRisk(score), risk);
        QCOMPARE(phasesInterpret(score), verdict);
    }

    // Walks the verdicts from no evidence to the full picture, changing one input at a time. The
    // order of the steps matters, because desh and acuteOnly are modified and used again.
    void nph()
    {
        // With nothing filled in, five signs still count as assessed. Each usable measurement, the
        // Evans index or the callosal angle, adds one, which gives the 7 and the 6 expected below.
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
        // Four signs are positive: the index of 0.35, the angle of 80°, the narrow sulci and the
        // wide Sylvian fissures. The findings list must name the same four in this order, since
        // list comparison is order-sensitive.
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
        // No DESH signs are set here, so the verdict depends on the two measurements alone: 0.35
        // with 85° is typical, 0.35 with 95° suggests atrophy.
        NphInput acuteOnly;
        acuteOnly.evansIndex = 0.35;
        acuteOnly.callosalAngleDeg = 85;
        QCOMPARE(interpretNph(acuteOnly).verdict, typical);
        acuteOnly.callosalAngleDeg = 95;
        QCOMPARE(interpretNph(acuteOnly).verdict,
                 QStringLiteral("Вентрикуломегалия без характерных для НПГ признаков — чаще атрофия"));
        // The bound is exclusive here, while evansIndexInterpretation() already calls 0.3
        // enlarged. The two functions differ at exactly this value.
        acuteOnly.evansIndex = 0.3; // not above 0.3
        QCOMPARE(interpretNph(acuteOnly).verdict, QStringLiteral("Лучевых данных за НПГ недостаточно"));
        // Values that cannot be measured add no sign: horns wider than the skull, a straight angle, NaN.
        const QString scant = QStringLiteral("Лучевых данных за НПГ недостаточно");
        // Without a usable Evans index the verdict falls to "not enough", even with an acute angle
        // and both DESH signs set. Without a usable angle the DESH signs still carry the typical
        // verdict, but not the strongest one.
        const struct {
            double evans, angle;
            QString verdict;
        } slips[] = {{1.2, 80.0, scant}, {kNan, 80.0, scant}, {0.35, 180.0, typical}, {0.35, kInf, typical}};
        for (const auto& slip : slips) {
            // The copy keeps the two DESH signs and replaces both measurements, so the 100° left
            // in desh by the earlier step has no effect.
            NphInput in = desh;
            in.evansIndex = slip.evans;
            in.callosalAngleDeg = slip.angle;
            const NphResult bad = interpretNph(in);
            // One of the two measurements is refused in each row, hence 5 + 1. A bad value is left
            // out of the count, not counted as a negative sign.
            QCOMPARE(bad.assessedSigns, 6);
            QCOMPARE(bad.verdict, slip.verdict);
        }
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
        // The percentage is (1 − ds/dn) × 100: 1.0 over 3.0 leaves 66.7, and 0.6 over 3.0 leaves
        // 80.0.
        QTest::newRow("66.7") << 1.0 << 3.0 << false << true << "66.7" << QStringLiteral("Умеренный стеноз (50–69%)");
        QTest::newRow("80") << 0.6 << 3.0 << false << true << "80.0" << severe;
        // The formula would give 100 here, but the result is held at 99.9 and graded as severe.
        // 100% is reserved for the explicit occlusion flag.
        QTest::newRow("zero lumen") << 0.0 << 3.0 << false << true << "99.9" << severe;
        // Equal diameters are a valid 0.0%, not an error. Invalid rows also carry 0.0, so the
        // percentage alone cannot tell the two apart.
        QTest::newRow("equal") << 3.0 << 3.0 << false << true << "0.0" << QStringLiteral("Лёгкий стеноз (< 50%)");
        QTest::newRow("too wide") << 4.6 << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("1.6x") << 4.8 << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("no normal") << 1.0 << 0.0 << false << false << "0.0" << QString();
        QTest::newRow("negative") << -1.0 << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("nan") << kNan << 3.0 << false << false << "0.0" << QString();
        QTest::newRow("inf normal") << 1.0 << kInf << false << false << "0.0" << QString();
        // The flag takes priority over the diameters: a reference of 0 is refused in the "no
        // normal" row but is accepted here.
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
        // Comparing the printed form lets 66.666… match "66.7" and checks what a reader would see.
        QCOMPARE(QString::number(r.stenosisPercent, 'f', 1), percent);
        QCOMPARE(r.grade, grade);
        // The explanatory text is filled exactly when the result is valid.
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
        QTest::newRow("99.9") << 99.9 << kN90;
    }
    // Each NASCET value is also converted to ECST and graded there: 70 becomes 0.6 × 70 + 40 = 82.
    // The tiny 1e-9 added in the conversion keeps floating-point error from dropping an edge value
    // just under its band.
    void stenosisGrades()
    {
        QFETCH(double, nascet);
        QFETCH(QString, text);
        QCOMPARE(interpretNascet(nascet), text);
        // The same plaque measured by ECST (0.6 × NASCET + 40) gets the same grade.
        QCOMPARE(interpretEcst(0.6 * nascet + 40.0 + 1e-9), text);
    }

    // NASCET 1991 excluded occluded arteries and ESVS 2023 advises against revascularising an
    // occlusion: a residual lumen of 0 (100 % by both methods) is not "≥90 % — показано ЭКЭ". A lumen
    // wider than its reference (a negative figure) is no stenosis at all.
    void occlusionAndNonStenosis_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("nascet");
        QTest::addColumn<QString>("ecst");
        QTest::newRow("100") << 100.0 << kOcclusion << kOcclusion;
        // The equivalent would be (30 − 40) / 0.6, about -16.7. That is treated as 0 and graded
        // "<50%", because 30 itself is a proper ECST percentage; only a negative input is refused.
        QTest::newRow("ECST 30 (equivalent below 0)") << 30.0 << kN50 << kN50;
        QTest::newRow("0") << 0.0 << kN50 << kN50;
        QTest::newRow("-0.1") << -0.1 << kNone << kNone;
        // Such a figure arises when the lumen is entered 500 times wider than its reference: (1 −
        // 500) × 100. It must not be read as a mild stenosis.
        QTest::newRow("-49900") << -49900.0 << kNone << kNone;
        QTest::newRow("100.1") << 100.1 << kNone << kNone;
        QTest::newRow("nan") << kNan << kNone << kNone;
        QTest::newRow("inf") << kInf << kNone << kNone;
    }
    void occlusionAndNonStenosis()
    {
        QFETCH(double, percent);
        QFETCH(QString, nascet);
        QFETCH(QString, ecst);
        QCOMPARE(interpretNascet(percent), nascet);
        QCOMPARE(interpretEcst(percent), ecst);
    }

    // Rothwell et al., Stroke 1994: ECST ≈ 0.6 × NASCET + 40, so NASCET = (ECST − 40) / 0.6, worked
    // by hand and printed in one decimal; the grade is the band of that printed equivalent.
    void ecstGradedByPrintedEquivalent_data()
    {
        QTest::addColumn<double>("ecst");
        QTest::addColumn<double>("equivalent");
        QTest::addColumn<QString>("text");
        QTest::newRow("57.1 → 28.5") << 57.1 << 28.5 << kN50;
        QTest::newRow("39.9 → below 0, shown 0") << 39.9 << 0.0 << kN50;
        QTest::newRow("69.9 → 49.8") << 69.9 << 49.8 << kN50;
        // (69.98 − 40) / 0.6 is 49.97, which prints as 50.0 and moves up a band. In the row above,
        // 49.83 prints as 49.8 and stays below.
        QTest::newRow("69.98 → 49.97, printed 50.0") << 69.98 << 50.0 << kN5069;
        QTest::newRow("70 → 50") << 70.0 << 50.0 << kN5069;
        QTest::newRow("78.6 → 64.3") << 78.6 << 64.3 << kN5069;
        QTest::newRow("81.9 → 69.8") << 81.9 << 69.8 << kN5069;
        QTest::newRow("82 → 70") << 82.0 << 70.0 << kN7089;
        QTest::newRow("93.9 → 89.8") << 93.9 << 89.8 << kN7089;
        QTest::newRow("94 → 90") << 94.0 << 90.0 << kN90;
        // Plain rounding would print 100.0 and suggest an occlusion, so any input under 100 is
        // capped at 99.9.
        QTest::newRow("99.99 → 99.98, shown 99.9: lumen open") << 99.99 << 99.9 << kN90;
        QTest::newRow("100 → occlusion") << 100.0 << 100.0 << kOcclusion;
        // Refused input gives -1.0 as the equivalent, which sets it apart from 39.9, whose
        // equivalent is a valid 0.
        QTest::newRow("-0.1") << -0.1 << -1.0 << kNone;
        QTest::newRow("100.1") << 100.1 << -1.0 << kNone;
        QTest::newRow("nan") << kNan << -1.0 << kNone;
        QTest::newRow("inf") << kInf << -1.0 << kNone;
    }
    void ecstGradedByPrintedEquivalent()
    {
        QFETCH(double, ecst);
        QFETCH(double, equivalent);
        QFETCH(QString, text);
        // The returned number itself has to be rounded already: an unrounded 49.97 would not match
        // 50.0.
        QCOMPARE(ecstToNascetEquivalent(ecst), equivalent);
        QCOMPARE(interpretEcst(ecst), text);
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
        // Read directly against the NASCET bands, 71.4 would fall into 70–89%. Converting it first
        // keeps both methods on one grade for the same plaque.
        QCOMPARE(interpretEcst(ecst), kN5069);
        QCOMPARE(interpretEcst(kNan), kNone);
    }

    // Grant et al., Radiology 2003 (SRU consensus): ICA PSV < 125 cm/s normal (no plaque) or < 50 %;
    // 125–230 50–69 %; > 230 ≥ 70 %; additional ICA/CCA < 2.0 / 2.0–4.0 / > 4.0 and EDV < 40 /
    // 40–100 / > 100 cm/s; a markedly narrowed lumen is near occlusion, no lumen is occlusion.
    void carotidDoppler_data()
    {
        // For edv and cca, 0 means "not measured": the result stays valid and no note is made from
        // that parameter. For psv it depends on the plaque, as the "no lumen" and "psv not
        // measured" rows show.
        QTest::addColumn<double>("psv");
        QTest::addColumn<double>("edv");
        QTest::addColumn<double>("cca");
        // The plaque is stored as an int and cast back in the test, so the enum does not have to
        // be registered with Qt's meta-type system.
        QTest::addColumn<int>("plaque");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("notes");
        const QString normal = QStringLiteral("Норма"), below = QStringLiteral("Стеноз <50%"),
                      mid = QStringLiteral("Стеноз 50–69%"), high = QStringLiteral("Стеноз ≥70%, но не субокклюзия");
        const QString near = QStringLiteral("Субокклюзия — скорости высокие, низкие или не определяются");
        const QString occluded = QStringLiteral("Полная окклюзия — просвет не определяется, кровотока нет");
        // The two warnings have separate triggers: this one reports a plaque estimate that
        // contradicts the PSV, the other a ratio and EDV that do. Neither changes the category.
        const QString plaqueNote = QStringLiteral("⚠️ Оценка бляшки не согласуется с ПСС — проверьте угол инсонации; "
                                                  "при расхождении опирайтесь на дополнительные параметры");
        const QString extraNote = QStringLiteral("⚠️ Дополнительные параметры расходятся с ПСС — учтите "
                                                 "контралатеральный стеноз или окклюзию, нарушения ритма и сердечного "
                                                 "выброса, технические факторы");
        const int none = int(CarotidPlaque::None), small = int(CarotidPlaque::BelowHalf),
                  big = int(CarotidPlaque::HalfOrMore);
        // Below 125 the PSV cannot tell normal from "<50%", so the plaque decides. In the third
        // row a plaque of at least half contradicts the PSV; the category stays at "<50%" and a
        // note is added.
        QTest::newRow("124, no plaque") << 124.0 << 0.0 << 0.0 << none << normal << QStringList();
        QTest::newRow("124, plaque < 50") << 124.0 << 0.0 << 0.0 << small << below << QStringList();
        QTest::newRow("124, plaque >= 50") << 124.0 << 0.0 << 0.0 << big << below << QStringList{plaqueNote};
        // The velocity is rounded to a whole number before grading, so 124.5 counts as 125.
        QTest::newRow("124.5 printed 125") << 124.5 << 0.0 << 0.0 << big << mid << QStringList();
        QTest::newRow("125") << 125.0 << 0.0 << 0.0 << big << mid << QStringList();
        QTest::newRow("230") << 230.0 << 0.0 << 0.0 << big << mid << QStringList();
        QTest::newRow("231") << 231.0 << 0.0 << 0.0 << big << high << QStringList();
        QTest::newRow("150 without plaque") << 150.0 << 0.0 << 0.0 << none << mid << QStringList{plaqueNote};
        // 150 / 75 = 2.00 and EDV 40 are the lowest values of the middle band. They agree with the
        // PSV, so each gets its note but no warning follows.
        QTest::newRow("ratio 2.00, edv 40")
            << 150.0 << 40.0 << 75.0 << big << mid
            << QStringList{QStringLiteral("ПСС ВСА/ОСА 2.00 — соответствует 50–69%"),
                           QStringLiteral("КДС ВСА 40 см/с — соответствует 50–69%")};
        // 150 / 76 is about 1.97, just under 2, and EDV 39 is just under 40. Both now point lower
        // than the PSV, so the warning is appended as the last note.
        QTest::newRow("ratio 1.97, edv 39")
            << 150.0 << 39.0 << 76.0 << big << mid
            << QStringList{QStringLiteral("ПСС ВСА/ОСА 1.97 — соответствует <50%"),
                           QStringLiteral("КДС ВСА 39 см/с — соответствует <50%"), extraNote};
        // 240 / 60 = 4.00 and EDV 100 still belong to the middle band, as its upper edges are
        // inclusive, while a PSV of 240 is already above 230.
        QTest::newRow("ratio 4.00, edv 100")
            << 240.0 << 100.0 << 60.0 << big << high
            << QStringList{QStringLiteral("ПСС ВСА/ОСА 4.00 — соответствует 50–69%"),
                           QStringLiteral("КДС ВСА 100 см/с — соответствует 50–69%"), extraNote};
        // The primary PSV says 50–69 %, ratio and EDV say ≥ 70 %: the same discordance, from above.
        QTest::newRow("psv 150, ratio 5.00, edv 120")
            << 150.0 << 120.0 << 30.0 << big << mid
            << QStringList{QStringLiteral("ПСС ВСА/ОСА 5.00 — соответствует ≥70%"),
                           QStringLiteral("КДС ВСА 120 см/с — соответствует ≥70%"), extraNote};
        // 241 / 60 is about 4.02, the first step past 4.00, and EDV 101 passes 100. All three
        // parameters now agree and the warning goes away.
        QTest::newRow("ratio 4.02, edv 101")
            << 241.0 << 101.0 << 60.0 << big << high
            << QStringList{QStringLiteral("ПСС ВСА/ОСА 4.02 — соответствует ≥70%"),
                           QStringLiteral("КДС ВСА 101 см/с — соответствует ≥70%")};
        // With no lumen there is no flow to measure, so a PSV of 0 is valid here. The same zeros
        // with no plaque are refused further down.
        QTest::newRow("no lumen") << 0.0 << 0.0 << 0.0 << int(CarotidPlaque::NoLumen) << occluded << QStringList();
        // For near occlusion the category ignores the velocity bands: 30 and 400 give the same
        // text.
        QTest::newRow("near, low") << 30.0 << 0.0 << 0.0 << int(CarotidPlaque::NearOcclusion) << near << QStringList();
        QTest::newRow("near, high") << 400.0 << 0.0 << 0.0 << int(CarotidPlaque::NearOcclusion) << near
                                    << QStringList();
        QTest::newRow("psv not measured") << 0.0 << 0.0 << 0.0 << none << kNone << QStringList();
        QTest::newRow("psv nan") << kNan << 0.0 << 0.0 << big << kNone << QStringList();
        QTest::newRow("psv inf") << kInf << 0.0 << 0.0 << big << kNone << QStringList();
        QTest::newRow("negative cca") << 150.0 << 0.0 << -10.0 << big << kNone << QStringList();
        // The end-diastolic velocity cannot exceed the peak, so such a pair is treated as an entry
        // error, even though each number is plausible alone.
        QTest::newRow("edv above psv") << 100.0 << 120.0 << 0.0 << none << kNone << QStringList();
        // The numbers are checked before the plaque is considered; otherwise the occlusion branch
        // would hide a NaN.
        QTest::newRow("nan with occlusion") << kNan << 0.0 << 0.0 << int(CarotidPlaque::NoLumen) << kNone
                                            << QStringList();
    }
    void carotidDoppler()
    {
        QFETCH(double, psv);
        QFETCH(double, edv);
        QFETCH(double, cca);
        QFETCH(int, plaque);
        QFETCH(QString, category);
        QFETCH(QStringList, notes);
        // The braces fill the input by position: psv, edv, cca, plaque. The first three are
        // doubles, so a changed field order would compile and mix them up.
        const CarotidDopplerResult r = gradeCarotidDoppler({psv, edv, cca, CarotidPlaque(plaque)});
        QCOMPARE(r.valid, category != kNone);
        QCOMPARE(r.category, category);
        QCOMPARE(r.notes, notes);
    }

    // Edges belong to the upper band, and only exactly 100 is an occlusion: 99.9 keeps the "≥90%"
    // text. Values above 100 are covered in notMeasurements().
    void genericStenosis()
    {
        QCOMPARE(interpretGenericVesselStenosis(49.9), QStringLiteral("<50% — гемодинамически незначимый"));
        QCOMPARE(interpretGenericVesselStenosis(50), QStringLiteral("50–69% — умеренный, может быть значимым в зависимости от бассейна и клиники"));
        QCOMPARE(interpretGenericVesselStenosis(70), QStringLiteral("70–89% — выраженный, как правило гемодинамически значимый"));
        QCOMPARE(interpretGenericVesselStenosis(99.9), QStringLiteral("≥90% — критический, субокклюзия"));
        QCOMPARE(interpretGenericVesselStenosis(100), QStringLiteral("100% — окклюзия просвета"));
    }
};

// The class carries Q_OBJECT inside a .cpp, so moc's output has to be included after its
// definition, as the last line does. Without it the meta-object code is never compiled and the
// link fails.
QW_TEST_CLASS(CalcNeuroTest)
#include "tst_calc_neuro.moc"
