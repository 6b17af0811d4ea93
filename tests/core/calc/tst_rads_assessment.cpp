// Categories worked by hand from the published tables, at, below and above every cut-off, and the
// rows whose input is not a measurement (no category, «—»).
#include "support/TestMain.h"

#include "calc/RadsAssessment.h"

#include <QTest>

#include <limits>

using namespace radiocalc;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const QString kNone = QStringLiteral("—");

// Echogenic foci as a bit set: 1 comet tails, 2 macro, 4 rim, 8 punctate.
TiradsInput thyroid(int composition, int echo, int shape, int margin, int foci, double sizeCm)
{
    TiradsInput in;
    in.composition = static_cast<ThyroidComposition>(composition);
    in.echogenicity = static_cast<ThyroidEchogenicity>(echo);
    in.shape = static_cast<ThyroidShape>(shape);
    in.margin = static_cast<ThyroidMargin>(margin);
    in.cometTailArtifacts = foci & 1;
    in.macrocalcifications = foci & 2;
    in.peripheralCalcifications = foci & 4;
    in.punctateFoci = foci & 8;
    in.maxSizeCm = sizeCm;
    return in;
}

} // namespace

Q_DECLARE_METATYPE(radiocalc::TiradsInput)

class RadsAssessmentTest : public QObject {
    Q_OBJECT

private slots:
    // ACR TI-RADS (Tessler et al., JACR 2017;14:587–595): points per feature, TR1 0, TR2 2, TR3 3,
    // TR4 4–6, TR5 ≥ 7; FNA / follow-up at 2.5 / 1.5 cm (TR3), 1.5 / 1.0 (TR4), 1.0 / 0.5 (TR5).
    void tirads_data()
    {
        QTest::addColumn<TiradsInput>("input");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("category"); // leading "TRn", empty: none
        QTest::addColumn<QString>("recommendation");

        const QString noFna = QStringLiteral("ТАБ не показана, наблюдение не требуется");
        const int u = -1; // not chosen
        // composition: 0 cystic, 1 spongiform, 2 mixed, 3 solid; echo: 0 anechoic, 1 iso, 2 hypo, 3 very;
        // shape: 0 wider, 1 taller; margin: 0 smooth, 1 ill-defined, 2 lobulated, 3 extrathyroidal.
        QTest::newRow("nothing chosen") << thyroid(u, u, u, u, 0, 2.0) << -1 << "" << kNone;
        QTest::newRow("solid, echogenicity missing") << thyroid(3, u, 0, 0, 0, 2.0) << -1 << "" << kNone;
        QTest::newRow("solid, margin missing") << thyroid(3, 2, 0, u, 0, 2.0) << -1 << "" << kNone;
        QTest::newRow("spongiform alone is complete") << thyroid(1, u, u, u, 0, 3.0) << 0 << "TR1" << noFna;
        QTest::newRow("spongiform: no further points") << thyroid(1, 2, 1, 2, 8, 3.0) << 0 << "TR1" << noFna;
        QTest::newRow("cyst with comet tails 0") << thyroid(0, 0, 0, 0, 1, 3.0) << 0 << "TR1" << noFna;
        QTest::newRow("1 point (no chart row) TR2") << thyroid(0, 1, 0, 1, 0, 3.0) << 1 << "TR2" << noFna;
        QTest::newRow("mixed isoechoic 2 TR2") << thyroid(2, 1, 0, 0, 0, 3.0) << 2 << "TR2" << noFna;
        QTest::newRow("TR3 2.5 cm FNA") << thyroid(3, 1, 0, 0, 0, 2.5) << 3 << "TR3" << "ТАБ показана (узел ≥ 2.5 см)";
        QTest::newRow("TR3 2.4 cm follow")
            << thyroid(3, 1, 0, 0, 0, 2.4) << 3 << "TR3"
            << "Наблюдение: УЗИ через 1, 3 и 5 лет (узел ≥ 1.5 см; ТАБ — с 2.5 см)";
        QTest::newRow("TR3 1.5 cm follow")
            << thyroid(3, 1, 0, 1, 0, 1.5) << 3 << "TR3"
            << "Наблюдение: УЗИ через 1, 3 и 5 лет (узел ≥ 1.5 см; ТАБ — с 2.5 см)";
        QTest::newRow("TR3 1.4 cm nothing")
            << thyroid(3, 1, 0, 0, 0, 1.4) << 3 << "TR3" << "ТАБ и наблюдение не требуются (узел < 1.5 см)";
        QTest::newRow("TR4 4 points 1.5 cm FNA") << thyroid(3, 2, 0, 0, 0, 1.5) << 4 << "TR4" << "ТАБ показана (узел ≥ 1.5 см)";
        QTest::newRow("TR4 1.4 cm follow")
            << thyroid(3, 2, 0, 0, 0, 1.4) << 4 << "TR4"
            << "Наблюдение: УЗИ через 1, 2, 3 и 5 лет (узел ≥ 1.0 см; ТАБ — с 1.5 см)";
        QTest::newRow("TR4 1.0 cm follow")
            << thyroid(3, 2, 0, 0, 0, 1.0) << 4 << "TR4"
            << "Наблюдение: УЗИ через 1, 2, 3 и 5 лет (узел ≥ 1.0 см; ТАБ — с 1.5 см)";
        QTest::newRow("TR4 0.9 cm nothing")
            << thyroid(3, 2, 0, 0, 0, 0.9) << 4 << "TR4" << "ТАБ и наблюдение не требуются (узел < 1.0 см)";
        // 2 + 3 + 1 = 6 (macrocalcifications) stays TR4; rim and macro add up to 3.
        QTest::newRow("6 points TR4") << thyroid(3, 3, 0, 0, 2, 1.5) << 6 << "TR4" << "ТАБ показана (узел ≥ 1.5 см)";
        QTest::newRow("mixed iso, macro + rim: 5 TR4") << thyroid(2, 1, 0, 0, 6, 1.0) << 5 << "TR4"
                                                   << "Наблюдение: УЗИ через 1, 2, 3 и 5 лет (узел ≥ 1.0 см; ТАБ — с 1.5 см)";
        QTest::newRow("7 points TR5 1.0 cm FNA") << thyroid(3, 2, 1, 0, 0, 1.0) << 7 << "TR5" << "ТАБ показана (узел ≥ 1.0 см)";
        QTest::newRow("TR5 0.9 cm follow")
            << thyroid(3, 2, 0, 3, 0, 0.9) << 7 << "TR5"
            << "Наблюдение: УЗИ ежегодно до 5 лет (узел ≥ 0.5 см; ТАБ — с 1.0 см)";
        QTest::newRow("TR5 0.5 cm follow")
            << thyroid(3, 2, 0, 0, 8, 0.5) << 7 << "TR5"
            << "Наблюдение: УЗИ ежегодно до 5 лет (узел ≥ 0.5 см; ТАБ — с 1.0 см)";
        QTest::newRow("TR5 0.4 cm nothing")
            << thyroid(3, 2, 0, 3, 0, 0.4) << 7 << "TR5" << "ТАБ и наблюдение не требуются (узел < 0.5 см)";
        QTest::newRow("all worst 17") << thyroid(3, 3, 1, 3, 15, 0.4) << 17 << "TR5"
                                      << "ТАБ и наблюдение не требуются (узел < 0.5 см)";
        // The level stands on the features; a size that is not a measurement decides nothing, and
        // the advice is the level's own FNA / follow-up limits from the chart.
        const auto limits = [](const char* fna, const char* follow) {
            return QStringLiteral("ТАБ при ≥ %1 см, наблюдение при ≥ %2 см — укажите размер").arg(fna, follow);
        };
        QTest::newRow("TR4 size NaN") << thyroid(3, 2, 0, 0, 0, kNan) << 4 << "TR4" << limits("1.5", "1.0");
        QTest::newRow("TR4 size negative") << thyroid(3, 2, 0, 0, 0, -1.5) << 4 << "TR4" << limits("1.5", "1.0");
        QTest::newRow("TR5 size infinite") << thyroid(3, 3, 1, 0, 0, kInf) << 8 << "TR5" << limits("1.0", "0.5");
        QTest::newRow("TR3 size zero") << thyroid(3, 1, 0, 0, 0, 0.0) << 3 << "TR3" << limits("2.5", "1.5");
        QTest::newRow("echogenicity outside the options") << thyroid(3, 4, 0, 0, 0, 2.0) << -1 << "" << kNone;
        QTest::newRow("margin outside the options") << thyroid(3, 2, 0, 7, 0, 2.0) << -1 << "" << kNone;
        QTest::newRow("TR2 without size") << thyroid(2, 1, 0, 0, 0, kNan) << 2 << "TR2" << noFna;
    }
    void tirads()
    {
        QFETCH(TiradsInput, input);
        QFETCH(int, points);
        QFETCH(QString, category);
        QFETCH(QString, recommendation);
        const TiradsResult r = assessTirads(input);
        QCOMPARE(r.points, points);
        if (category.isEmpty()) {
            QCOMPARE(r.level, 0);
            QVERIFY(r.category.isEmpty());
        } else {
            QCOMPARE(r.category.left(3), category);
            QCOMPARE(r.level, category.right(1).toInt());
        }
        QCOMPARE(r.recommendation, recommendation);
    }

    // PI-RADS v2.1 (Turkbey et al., Eur Urol 2019;76:340–351): peripheral zone by DWI, DCE positive
    // raises 3 to 4; transition zone by T2W, DWI ≥ 4 raises T2W 2 to 3, only DWI 5 raises T2W 3 to 4;
    // a marked (level-4) finding scores 5 at ≥ 1.5 cm or with definite extraprostatic extension.
    void pirads_data()
    {
        QTest::addColumn<int>("zone"); // 0 peripheral, 1 transition
        QTest::addColumn<int>("dwi");
        QTest::addColumn<int>("t2");
        QTest::addColumn<int>("dce"); // 0 not done, 1 negative, 2 positive
        QTest::addColumn<double>("sizeCm");
        QTest::addColumn<bool>("epe");
        // 45 / 34: a marked finding without a size, between 4 and 5 (3 and 4), the size deciding.
        QTest::addColumn<int>("category");

        QTest::newRow("PZ nothing chosen") << 0 << 0 << 0 << 0 << kNan << false << 0;
        QTest::newRow("PZ DWI 1") << 0 << 1 << 0 << 0 << kNan << false << 1;
        QTest::newRow("PZ DWI 2, DCE positive stays 2") << 0 << 2 << 0 << 2 << kNan << false << 2;
        QTest::newRow("PZ DWI 3 DCE negative") << 0 << 3 << 0 << 1 << kNan << false << 3;
        QTest::newRow("PZ DWI 3 DCE not done") << 0 << 3 << 0 << 0 << kNan << false << 3;
        QTest::newRow("PZ DWI 3 DCE positive -> 4") << 0 << 3 << 0 << 2 << kNan << false << 4;
        QTest::newRow("PZ DWI 3 with EPE stays 3") << 0 << 3 << 0 << 1 << 2.0 << true << 3;
        QTest::newRow("PZ marked 1.4 cm -> 4") << 0 << 4 << 0 << 1 << 1.4 << false << 4;
        QTest::newRow("PZ marked 1.5 cm -> 5") << 0 << 4 << 0 << 1 << 1.5 << false << 5;
        QTest::newRow("PZ marked 0.8 cm EPE -> 5") << 0 << 4 << 0 << 1 << 0.8 << true << 5;
        QTest::newRow("PZ marked EPE, no size -> 5") << 0 << 4 << 0 << 0 << kNan << true << 5;
        QTest::newRow("PZ marked size NaN") << 0 << 4 << 0 << 2 << kNan << false << 45;
        QTest::newRow("PZ marked size negative") << 0 << 4 << 0 << 1 << -1.0 << false << 45;
        QTest::newRow("PZ marked size infinite") << 0 << 4 << 0 << 1 << kInf << false << 45;
        QTest::newRow("PZ level outside the scale") << 0 << 5 << 0 << 1 << 1.0 << false << 0;
        QTest::newRow("PZ DCE outside its options") << 0 << 3 << 0 << 3 << kNan << false << 0;
        QTest::newRow("TZ nothing chosen") << 1 << 0 << 0 << 0 << kNan << false << 0;
        QTest::newRow("TZ T2 1 any DWI") << 1 << 4 << 1 << 0 << 2.0 << false << 1;
        QTest::newRow("TZ T2 2 DWI 3 -> 2") << 1 << 3 << 2 << 0 << kNan << false << 2;
        QTest::newRow("TZ T2 2 DWI 4 -> 3") << 1 << 4 << 2 << 0 << 1.0 << false << 3;
        QTest::newRow("TZ T2 2 DWI 5 -> 3") << 1 << 4 << 2 << 0 << 1.5 << false << 3;
        QTest::newRow("TZ T2 2 marked DWI, no size -> 3") << 1 << 4 << 2 << 0 << kNan << false << 3;
        QTest::newRow("TZ T2 2 without DWI") << 1 << 0 << 2 << 0 << kNan << false << 0;
        QTest::newRow("TZ T2 3 DWI 3 DCE positive stays 3") << 1 << 3 << 3 << 2 << kNan << false << 3;
        QTest::newRow("TZ T2 3 DWI 4 stays 3") << 1 << 4 << 3 << 0 << 1.4 << false << 3;
        QTest::newRow("TZ T2 3 DWI 5 (1.5 cm) -> 4") << 1 << 4 << 3 << 0 << 1.5 << false << 4;
        QTest::newRow("TZ T2 3 DWI 5 (EPE) -> 4") << 1 << 4 << 3 << 0 << 1.0 << true << 4;
        QTest::newRow("TZ T2 3 marked DWI, size NaN") << 1 << 4 << 3 << 0 << kNan << false << 34;
        QTest::newRow("TZ T2 marked 1.4 cm -> 4") << 1 << 1 << 4 << 0 << 1.4 << false << 4;
        QTest::newRow("TZ T2 marked 1.5 cm -> 5") << 1 << 1 << 4 << 0 << 1.5 << false << 5;
        QTest::newRow("TZ T2 marked EPE -> 5") << 1 << 0 << 4 << 0 << 1.0 << true << 5;
        QTest::newRow("TZ T2 marked, no size") << 1 << 0 << 4 << 0 << kNan << false << 45;
        QTest::newRow("TZ T2 marked size negative") << 1 << 0 << 4 << 0 << -2.0 << false << 45;
    }
    void pirads()
    {
        QFETCH(int, zone);
        QFETCH(int, dwi);
        QFETCH(int, t2);
        QFETCH(int, dce);
        QFETCH(double, sizeCm);
        QFETCH(bool, epe);
        QFETCH(int, category);
        PiradsInput in;
        in.zone = zone ? ProstateZone::Transition : ProstateZone::Peripheral;
        in.dwiLevel = dwi;
        in.t2Level = t2;
        in.dce = static_cast<DceFinding>(dce);
        in.sizeCm = sizeCm;
        in.extraprostatic = epe;
        const PiradsResult r = assessPirads(in);
        if (category > 5) {
            const int lower = category / 10;
            QCOMPARE(r.category, 0);
            QVERIFY(r.sizeDecides);
            QCOMPARE(r.categoryText,
                     QStringLiteral("PI-RADS %1 или %2 — укажите размер (≥ 1.5 см → %2)").arg(lower).arg(lower + 1));
            // 4 and 5 share the advice; 3 or 4 names both.
            QCOMPARE(r.recommendation.startsWith(QStringLiteral("Рассмотреть прицельную биопсию")), lower == 4);
            QVERIFY(r.recommendation.contains(QStringLiteral("прицельную биопсию")));
            return;
        }
        QCOMPARE(r.category, category);
        QVERIFY(!r.sizeDecides);
        if (category == 0) {
            QCOMPARE(r.categoryText, kNone);
            QCOMPARE(r.recommendation, kNone);
            return;
        }
        QVERIFY(r.categoryText.startsWith(QStringLiteral("PI-RADS %1 — ").arg(category)));
        const QString expected = category <= 2 ? QStringLiteral("Биопсия по данным МРТ не показана")
                                 : category == 3 ? QStringLiteral("Решение о биопсии")
                                                 : QStringLiteral("Рассмотреть прицельную биопсию");
        QVERIFY2(r.recommendation.startsWith(expected), qPrintable(r.recommendation));
    }

    // LI-RADS v2018 CT/MRI: the algorithm's steps in order (NC, TIV, LR-1, LR-2, LR-M), then the
    // diagnostic table by APHE, size (< 10 / 10–19 / ≥ 20 mm; < 20 / ≥ 20 without APHE) and the
    // count of washout, capsule, threshold growth.
    void lirads_data()
    {
        QTest::addColumn<QString>("steps"); // letters: N nc, V tiv, 1, 2, M
        QTest::addColumn<bool>("aphe");
        QTest::addColumn<double>("sizeMm");
        QTest::addColumn<QString>("features"); // letters: w washout, c capsule, g growth
        QTest::addColumn<QString>("category");

        QTest::newRow("nothing, no size") << "" << false << kNan << "" << "";
        QTest::newRow("NC before TIV") << "NV" << false << kNan << "" << "LR-NC";
        QTest::newRow("TIV before LR-M") << "VM" << true << 25.0 << "w" << "LR-TIV";
        QTest::newRow("LR-1 before LR-2") << "12" << false << kNan << "" << "LR-1";
        QTest::newRow("LR-2 before LR-M") << "2M" << false << 12.0 << "" << "LR-2";
        QTest::newRow("LR-M before the table") << "M" << true << 25.0 << "wcg" << "LR-M";
        QTest::newRow("no APHE 19.9 mm, 1 feature") << "" << false << 19.9 << "w" << "LR-3";
        QTest::newRow("no APHE 19.9 mm, 2 features") << "" << false << 19.9 << "cg" << "LR-4";
        QTest::newRow("no APHE 5 mm, none") << "" << false << 5.0 << "" << "LR-3";
        QTest::newRow("no APHE 20 mm, none") << "" << false << 20.0 << "" << "LR-3";
        QTest::newRow("no APHE 20 mm, 1 feature") << "" << false << 20.0 << "c" << "LR-4";
        QTest::newRow("no APHE 40 mm, 3 features") << "" << false << 40.0 << "wcg" << "LR-4";
        QTest::newRow("APHE 9.9 mm, none") << "" << true << 9.9 << "" << "LR-3";
        QTest::newRow("APHE 9.9 mm, washout") << "" << true << 9.9 << "w" << "LR-4";
        QTest::newRow("APHE 9.9 mm, 3 features") << "" << true << 9.9 << "wcg" << "LR-4";
        QTest::newRow("APHE 10 mm, none") << "" << true << 10.0 << "" << "LR-3";
        QTest::newRow("APHE 10 mm, capsule alone") << "" << true << 10.0 << "c" << "LR-4";
        QTest::newRow("APHE 10 mm, washout alone") << "" << true << 10.0 << "w" << "LR-5";
        QTest::newRow("APHE 19.9 mm, growth alone") << "" << true << 19.9 << "g" << "LR-5";
        QTest::newRow("APHE 19.9 mm, capsule + growth") << "" << true << 19.9 << "cg" << "LR-5";
        QTest::newRow("APHE 19.9 mm, capsule + washout") << "" << true << 19.9 << "wc" << "LR-5";
        QTest::newRow("APHE 20 mm, none") << "" << true << 20.0 << "" << "LR-4";
        QTest::newRow("APHE 20 mm, capsule") << "" << true << 20.0 << "c" << "LR-5";
        QTest::newRow("size zero") << "" << true << 0.0 << "w" << "";
        QTest::newRow("size negative") << "" << true << -15.0 << "w" << "";
        QTest::newRow("size infinite") << "" << true << kInf << "w" << "";
        QTest::newRow("size NaN") << "" << false << kNan << "cg" << "";
    }
    void lirads()
    {
        QFETCH(QString, steps);
        QFETCH(bool, aphe);
        QFETCH(double, sizeMm);
        QFETCH(QString, features);
        QFETCH(QString, category);
        LiradsInput in;
        in.notCategorizable = steps.contains(QLatin1Char('N'));
        in.tumorInVein = steps.contains(QLatin1Char('V'));
        in.definitelyBenign = steps.contains(QLatin1Char('1'));
        in.probablyBenign = steps.contains(QLatin1Char('2'));
        in.lrmFeatures = steps.contains(QLatin1Char('M'));
        in.nonrimAphe = aphe;
        in.sizeMm = sizeMm;
        in.nonperipheralWashout = features.contains(QLatin1Char('w'));
        in.enhancingCapsule = features.contains(QLatin1Char('c'));
        in.thresholdGrowth = features.contains(QLatin1Char('g'));
        const LiradsResult r = assessLirads(in);
        QCOMPARE(r.category, category);
        if (category.isEmpty()) {
            QCOMPARE(r.meaning, kNone);
            QCOMPARE(r.recommendation, kNone);
        } else {
            QVERIFY(!r.meaning.isEmpty() && r.recommendation != kNone);
        }
        if (category == QLatin1String("LR-5"))
            QVERIFY(r.recommendation.startsWith(QStringLiteral("Диагноз ГЦК без биопсии")));
    }

    // Bosniak 2019 (Silverman et al., Radiology 2019;292:475–488): thin ≤ 2 mm, minimally thickened
    // 3 mm (IIF), thick ≥ 4 mm (III); 1–3 thin septa II, ≥ 4 IIF; obtuse protrusion ≤ 3 mm III,
    // ≥ 4 mm IV; acute margins IV at any size.
    void bosniak_data()
    {
        QTest::addColumn<int>("content"); // BosniakContent
        QTest::addColumn<double>("thickness");
        QTest::addColumn<int>("septa");
        QTest::addColumn<bool>("calcification");
        QTest::addColumn<int>("protrusion"); // 0 none, 1 obtuse, 2 acute
        QTest::addColumn<double>("protrusionMm");
        QTest::addColumn<bool>("solid");
        QTest::addColumn<QString>("expected");

        const int unset = int(BosniakContent::Unset);
        const int fluid = int(BosniakContent::SimpleFluid);
        QTest::newRow("nothing chosen") << unset << 0.0 << 0 << false << 0 << kNan << false << "";
        QTest::newRow("simple cyst, 2 mm wall") << fluid << 2.0 << 0 << false << 0 << kNan << false << "I";
        QTest::newRow("2.4 mm is thin") << fluid << 2.4 << 0 << false << 0 << kNan << false << "I";
        QTest::newRow("2.5 mm is 3 mm") << fluid << 2.5 << 0 << false << 0 << kNan << false << "IIF";
        QTest::newRow("3 mm wall") << unset << 3.0 << 0 << false << 0 << kNan << false << "IIF";
        QTest::newRow("3.4 mm still 3 mm") << fluid << 3.4 << 2 << false << 0 << kNan << false << "IIF";
        QTest::newRow("3.5 mm is thick") << fluid << 3.5 << 0 << false << 0 << kNan << false << "III";
        QTest::newRow("4 mm thick") << unset << 4.0 << 0 << false << 0 << kNan << false << "III";
        QTest::newRow("1 thin septum") << fluid << 1.0 << 1 << false << 0 << kNan << false << "II";
        QTest::newRow("3 thin septa") << unset << 2.0 << 3 << false << 0 << kNan << false << "II";
        QTest::newRow("4 thin septa") << fluid << 2.0 << 4 << false << 0 << kNan << false << "IIF";
        QTest::newRow("calcification") << fluid << 1.0 << 0 << true << 0 << kNan << false << "II";
        QTest::newRow("CT >= 70 HU") << int(BosniakContent::CtHyperattenuating) << 0.0 << 0 << false << 0 << kNan
                                     << false << "II";
        QTest::newRow("CT 21-30 HU portal") << int(BosniakContent::CtPortalVenous21To30) << 1.0 << 0 << false << 0
                                            << kNan << false << "II";
        QTest::newRow("MRI T1 heterogeneous") << int(BosniakContent::MriT1Heterogeneous) << 1.0 << 0 << false << 0
                                              << kNan << false << "IIF";
        QTest::newRow("indeterminate content") << int(BosniakContent::Indeterminate) << 1.0 << 0 << false << 0
                                               << kNan << false << "";
        QTest::newRow("obtuse 3 mm irregular") << fluid << 2.0 << 0 << false << 1 << 3.0 << false << "III";
        QTest::newRow("obtuse 3.4 mm irregular") << fluid << 2.0 << 0 << false << 1 << 3.4 << false << "III";
        QTest::newRow("obtuse 3.5 mm nodule") << fluid << 2.0 << 0 << false << 1 << 3.5 << false << "IV";
        QTest::newRow("obtuse 4 mm nodule") << unset << 2.0 << 0 << false << 1 << 4.0 << false << "IV";
        QTest::newRow("acute 1 mm nodule") << fluid << 2.0 << 0 << false << 2 << 1.0 << false << "IV";
        QTest::newRow("acute, height not read") << unset << 0.0 << 0 << false << 2 << kNan << false << "IV";
        QTest::newRow("mostly solid: not Bosniak") << fluid << 5.0 << 0 << false << 2 << 5.0 << true << "";
        QTest::newRow("obtuse height NaN") << fluid << 2.0 << 0 << false << 1 << kNan << false << "";
        QTest::newRow("obtuse height negative") << fluid << 2.0 << 0 << false << 1 << -4.0 << false << "";
        QTest::newRow("thickness NaN") << fluid << kNan << 0 << false << 0 << kNan << false << "";
        QTest::newRow("thickness negative") << fluid << -3.0 << 0 << false << 0 << kNan << false << "";
        QTest::newRow("thickness infinite") << fluid << kInf << 0 << false << 0 << kNan << false << "";
        QTest::newRow("protrusion outside its options") << fluid << 1.0 << 0 << false << 3 << 5.0 << false << "";
        QTest::newRow("septa negative") << fluid << 1.0 << -1 << false << 0 << kNan << false << "";
    }
    void bosniak()
    {
        QFETCH(int, content);
        QFETCH(double, thickness);
        QFETCH(int, septa);
        QFETCH(bool, calcification);
        QFETCH(int, protrusion);
        QFETCH(double, protrusionMm);
        QFETCH(bool, solid);
        QFETCH(QString, expected);
        BosniakInput in;
        in.content = static_cast<BosniakContent>(content);
        in.thicknessMm = thickness;
        in.enhancingSepta = septa;
        in.calcification = calcification;
        in.protrusion = static_cast<BosniakProtrusion>(protrusion);
        in.protrusionMm = protrusionMm;
        in.mostlySolid = solid;
        const BosniakResult r = assessBosniak(in);
        QCOMPARE(r.bosniakClass, expected);
        const QHash<QString, QString> advice = {
            {QStringLiteral("I"), QStringLiteral("Злокачественность ≈ 0% — наблюдение не требуется")},
            {QStringLiteral("II"), QStringLiteral("Злокачественность ≈ 0% — наблюдение не требуется")},
            {QStringLiteral("IIF"), QStringLiteral("Злокачественность ≈ 10% — наблюдение: КТ или МРТ через 6 и 12 "
                                                   "мес., затем ежегодно до 5 лет")},
            {QStringLiteral("III"), QStringLiteral("Злокачественность ≈ 50% — хирургическое лечение или активное "
                                                   "наблюдение")},
            {QStringLiteral("IV"), QStringLiteral("Злокачественность ≈ 90% — хирургическое лечение")}};
        if (!expected.isEmpty())
            QCOMPARE(r.recommendation, advice.value(expected));
        else if (solid)
            QCOMPARE(r.recommendation, QStringLiteral("Оценка как солидного образования почки"));
        else if (content == int(BosniakContent::Indeterminate))
            QCOMPARE(r.recommendation, QStringLiteral("КТ по почечному протоколу или МРТ с контрастированием"));
        else
            QCOMPARE(r.recommendation, kNone);
    }
};

QW_TEST_CLASS(RadsAssessmentTest)
#include "tst_rads_assessment.moc"
