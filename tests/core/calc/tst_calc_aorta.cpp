#include "support/TestMain.h"

#include "calc/radiocalc.h"

#include <QTest>

#include <limits>

using namespace radiocalc;

namespace {
const QString kEctasia = QStringLiteral("Расширение (эктазия)");
const QString kAneurysm = QStringLiteral("Аневризма");
const QString kNone = QStringLiteral("—");
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

class CalcAortaTest : public QObject {
    Q_OBJECT

private slots:
    void levelTable()
    {
        const QList<AortaSegment> all = aortaSegments();
        QCOMPARE(all.size(), 12);
        QCOMPARE(int(all.first()), 0);
        QCOMPARE(int(all.last()), 11);
        QCOMPARE(aortaSegmentName(AortaSegment(0)), QStringLiteral("Синусы Вальсальвы"));
        QCOMPARE(aortaSegmentName(AortaSegment(11)), QStringLiteral("Над бифуркацией"));
        QCOMPARE(aortaSegmentName(AortaSegment(12)), QString());
        QCOMPARE(aortaSegmentName(AortaSegment(-1)), QString());
        const AortaSegmentLimits renalF = aortaSegmentNormalLimits(AortaSegment(9), true);
        QCOMPARE(renalF.normalUpperMm, 22.0);
        QCOMPARE(renalF.aneurysmMm, 30.0);
        QCOMPARE(aortaSegmentNormalLimits(AortaSegment(4), false).normalUpperMm, 32.0);
        QCOMPARE(aortaSegmentNormalLimits(AortaSegment(12), false).normalUpperMm, 0.0);
        QCOMPARE(aortaSegmentNormalLimits(AortaSegment(12), false).aneurysmMm, 0.0);
    }

    void diameterVerdicts_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("female");
        QTest::addColumn<double>("mm");
        QTest::addColumn<QString>("text");
        const QString operation55 = QStringLiteral("Аневризма ≥ 55 мм — порог обсуждения операции");
        QTest::newRow("root man 40") << 0 << false << 40.0 << QStringLiteral("Норма");
        QTest::newRow("root man 40.5") << 0 << false << 40.5 << kEctasia;
        QTest::newRow("root man 45") << 0 << false << 45.0 << kAneurysm;
        QTest::newRow("root man 55") << 0 << false << 55.0 << operation55;
        QTest::newRow("renal woman 22") << 9 << true << 22.0 << QStringLiteral("Норма");
        QTest::newRow("renal woman 29.9") << 9 << true << 29.9 << kEctasia;
        QTest::newRow("renal woman 30") << 9 << true << 30.0 << kAneurysm;
        QTest::newRow("renal woman 50") << 9 << true << 50.0 << QStringLiteral("Аневризма ≥ 50 мм — порог обсуждения вмешательства");
        QTest::newRow("renal man 50") << 9 << false << 50.0 << kAneurysm;
        QTest::newRow("diaphragm woman 50") << 7 << true << 50.0 << kAneurysm;
        QTest::newRow("diaphragm woman 55") << 7 << true << 55.0 << QStringLiteral("Аневризма ≥ 55 мм — порог обсуждения вмешательства");
        // 0 is a level not yet measured (left blank); what is not a measurement reads "—".
        QTest::newRow("zero") << 3 << false << 0.0 << QString();
        QTest::newRow("negative") << 3 << false << -4.0 << kNone;
        QTest::newRow("nan") << 3 << false << kNan << kNone;
        QTest::newRow("inf") << 3 << false << kInf << kNone;
        QTest::newRow("unknown level") << 12 << false << 60.0 << QString();
    }
    void diameterVerdicts()
    {
        QFETCH(int, level);
        QFETCH(bool, female);
        QFETCH(double, mm);
        QFETCH(QString, text);
        QCOMPARE(interpretAortaDiameter(AortaSegment(level), mm, female), text);
    }

    void aaa_data()
    {
        QTest::addColumn<double>("cm");
        QTest::addColumn<bool>("female");
        QTest::addColumn<QString>("text");
        QTest::newRow("2.9") << 2.9 << false << QStringLiteral("Норма (< 3.0 см) — аневризма не диагностируется");
        QTest::newRow("3.0") << 3.0 << false << QStringLiteral("Малая аневризма (3.0–3.9 см) — УЗИ-контроль обычно раз в 2–3 года");
        QTest::newRow("4.4") << 4.4 << false << QStringLiteral("Аневризма 4.0–4.4 см — контроль ежегодно");
        QTest::newRow("4.5 woman") << 4.5 << true << QStringLiteral("Аневризма 4.5 см — 5.0 см — контроль каждые 6 мес.");
        QTest::newRow("5.0 woman") << 5.0 << true
                                   << QStringLiteral("≥ 5.0 см (порог для женщин) — рассмотреть плановое оперативное лечение (также — при росте > 1 см/год или симптоматике, независимо от диаметра)");
        QTest::newRow("5.0 man") << 5.0 << false << QStringLiteral("Аневризма 4.5 см — 5.5 см — контроль каждые 6 мес.");
        QTest::newRow("5.5 man") << 5.5 << false
                                 << QStringLiteral("≥ 5.5 см (порог для мужчин) — рассмотреть плановое оперативное лечение (также — при росте > 1 см/год или симптоматике, независимо от диаметра)");
        QTest::newRow("zero") << 0.0 << false << kNone;
        QTest::newRow("negative") << -6.0 << false << kNone;
        QTest::newRow("nan") << kNan << true << kNone;
        QTest::newRow("inf") << kInf << false << kNone;
    }
    void aaa()
    {
        QFETCH(double, cm);
        QFETCH(bool, female);
        QFETCH(QString, text);
        QCOMPARE(interpretAaa(cm, female), text);
    }

    // Davies et al., Ann Thorac Surg 2006: ASI < 2.75 cm/m² ≈ 4 %/year, 2.75–4.24 ≈ 8 %, ≥ 4.25
    // ≈ 20–25 %. Zafar et al., J Thorac Cardiovasc Surg 2018: AHI ≤ 2.43 cm/m ≈ 4 %, 2.44–3.17 ≈ 7 %,
    // 3.21–4.06 ≈ 12 %, ≥ 4.10 ≈ 18 %, nothing published between. Worked by hand with BSA 2.00 m² and
    // height 2.00 m.
    void aorticIndexes_data()
    {
        QTest::addColumn<bool>("height"); // false: size index over BSA, true: height index
        QTest::addColumn<double>("diameterCm");
        QTest::addColumn<double>("divisor");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("risk");
        const QString asiLow = QStringLiteral("✅ Низкий риск (ASI <2.75 см/м²) — разрыв, расслоение или смерть ≈4% в год");
        const QString asiMid = QStringLiteral("⚠️ Умеренный риск (ASI 2.75–4.24 см/м²) — разрыв, расслоение или смерть ≈8% в год");
        const QString asiHigh = QStringLiteral("🚨 Высокий риск (ASI ≥4.25 см/м²) — разрыв, расслоение или смерть ≈20–25% в год");
        const QString ahiLow = QStringLiteral("✅ Низкий риск (AHI ≤2.43 см/м) — осложнения ≈4% в год");
        const QString ahiMid = QStringLiteral("⚠️ Умеренный риск (AHI 2.44–3.17 см/м) — осложнения ≈7% в год");
        const QString ahiMidHigh = QStringLiteral("⚠️ Между умеренным и высоким риском (AHI 3.18–3.20 см/м, между "
                                                  "категориями источника) — осложнения ≈7–12% в год");
        const QString ahiHigh = QStringLiteral("🚨 Высокий риск (AHI 3.21–4.06 см/м) — осложнения ≈12% в год");
        const QString ahiHighSevere = QStringLiteral("🚨 Между высоким и очень высоким риском (AHI 4.07–4.09 см/м, между "
                                                     "категориями источника) — осложнения ≈12–18% в год");
        const QString ahiSevere = QStringLiteral("🚨 Очень высокий риск (AHI ≥4.10 см/м) — осложнения ≈18% в год");
        QTest::newRow("ASI 2.74") << false << 5.48 << 2.0 << "2.74" << asiLow;
        QTest::newRow("ASI 2.75") << false << 5.5 << 2.0 << "2.75" << asiMid;
        QTest::newRow("ASI 2.749 printed 2.75") << false << 5.498 << 2.0 << "2.75" << asiMid;
        QTest::newRow("ASI 4.24") << false << 8.48 << 2.0 << "4.24" << asiMid;
        QTest::newRow("ASI 4.25") << false << 8.5 << 2.0 << "4.25" << asiHigh;
        QTest::newRow("AHI 2.42") << true << 4.84 << 2.0 << "2.42" << ahiLow;
        QTest::newRow("AHI 2.43") << true << 4.86 << 2.0 << "2.43" << ahiLow;
        QTest::newRow("AHI 2.434 printed 2.43") << true << 4.868 << 2.0 << "2.43" << ahiLow;
        QTest::newRow("AHI 2.44") << true << 4.88 << 2.0 << "2.44" << ahiMid;
        QTest::newRow("AHI 3.17") << true << 6.34 << 2.0 << "3.17" << ahiMid;
        QTest::newRow("AHI 3.18") << true << 6.36 << 2.0 << "3.18" << ahiMidHigh;
        QTest::newRow("AHI 3.20") << true << 6.4 << 2.0 << "3.20" << ahiMidHigh;
        QTest::newRow("AHI 3.21") << true << 6.42 << 2.0 << "3.21" << ahiHigh;
        QTest::newRow("AHI 4.06") << true << 8.12 << 2.0 << "4.06" << ahiHigh;
        QTest::newRow("AHI 4.07") << true << 8.14 << 2.0 << "4.07" << ahiHighSevere;
        QTest::newRow("AHI 4.09") << true << 8.18 << 2.0 << "4.09" << ahiHighSevere;
        QTest::newRow("AHI 4.10") << true << 8.2 << 2.0 << "4.10" << ahiSevere;
        QTest::newRow("AHI 4.11") << true << 8.22 << 2.0 << "4.11" << ahiSevere;
        for (bool h : {false, true}) {
            const char* tag = h ? "AHI" : "ASI";
            QTest::addRow("%s zero divisor", tag) << h << 5.0 << 0.0 << "-" << kNone;
            QTest::addRow("%s negative diameter", tag) << h << -5.0 << 2.0 << "-" << kNone;
            QTest::addRow("%s nan diameter", tag) << h << kNan << 2.0 << "-" << kNone;
            QTest::addRow("%s inf divisor", tag) << h << 5.0 << kInf << "-" << kNone;
        }
    }
    void aorticIndexes()
    {
        QFETCH(bool, height);
        QFETCH(double, diameterCm);
        QFETCH(double, divisor);
        QFETCH(QString, index);
        QFETCH(QString, risk);
        const AorticIndexResult r =
            height ? calculateAorticHeightIndex(diameterCm, divisor) : calculateAorticSizeIndex(diameterCm, divisor);
        QCOMPARE(r.valid, risk != kNone);
        if (r.valid)
            QCOMPARE(QString::number(r.index, 'f', 2), index);
        QCOMPARE(r.risk, risk);
    }

    void taviAnnulus()
    {
        const TaviAnnulusResult r = calculateTaviAnnulus(452.4, 75.4, 22, 27);
        QCOMPARE(r.areaMm2, 452.4);
        QCOMPARE(r.maxDiameterMm, 27.0);
        QCOMPARE(QString::number(r.areaDerivedDiameterMm, 'f', 1), QStringLiteral("24.0"));
        QCOMPARE(QString::number(r.perimeterDerivedDiameterMm, 'f', 1), QStringLiteral("24.0"));
        QCOMPARE(QString::number(r.eccentricity, 'f', 3), QStringLiteral("0.185"));
        const TaviAnnulusResult none = calculateTaviAnnulus(0, 0, 0, 27);
        QCOMPARE(none.areaDerivedDiameterMm, 0.0);
        QCOMPARE(none.perimeterDerivedDiameterMm, 0.0);
        QCOMPARE(none.eccentricity, 0.0);
    }

    void taviWarningList()
    {
        QCOMPARE(taviWarnings(0, 0, 0, 0, 0), QStringList());
        QCOMPARE(taviWarnings(10, 10, 30, 18, 5.5), QStringList());
        QCOMPARE(taviWarnings(10, 10, 30, 30, 5.5), QStringList());
        const QStringList all = taviWarnings(9.9, 8, 29, 17.9, 5.4);
        QCOMPARE(all, QStringList({
                          QStringLiteral("Высота устья ЛКА 9.9 мм < 10 мм — риск окклюзии устья коронарной артерии"),
                          QStringLiteral("Высота устья ПКА 8.0 мм < 10 мм — риск окклюзии устья коронарной артерии"),
                          QStringLiteral("Диаметр синусов 29.0 мм < 30 мм — узкий корень, повышен риск окклюзии устьев"),
                          QStringLiteral("Диаметр кольца по площади 17.9 мм вне типичного диапазона транскатетерных протезов (≈18–30 мм)"),
                          QStringLiteral("Минимальный подвздошно-бедренный диаметр 5.4 мм < 5.5 мм — трансфеморальный доступ затруднён, рассмотреть альтернативный"),
                      }));
        QCOMPARE(taviWarnings(0, 0, 0, 30.1, 0).size(), 1);
    }

    void evarWarningList()
    {
        QCOMPARE(evarWarnings(0, 0, 0, 0), QStringList());
        QCOMPARE(evarWarnings(25, 15, 60, 7), QStringList());
        QCOMPARE(evarWarnings(32.1, 9.9, 61, 6.9),
                 QStringList({
                     QStringLiteral("Диаметр шейки 32.1 мм > 32 мм — вне инструкций большинства стент-графтов"),
                     QStringLiteral("Длина шейки 9.9 мм < 10 мм — враждебная шейка, стандартный EVAR обычно не показан (фенестрированный/открытая операция)"),
                     QStringLiteral("Ангуляция шейки 61° > 60° — неблагоприятно для фиксации стент-графта"),
                     QStringLiteral("Минимальный диаметр подвздошного доступа 6.9 мм < 7 мм — доставка системы затруднена"),
                 }));
        QCOMPARE(evarWarnings(17.9, 10.0, 0, 0),
                 QStringList({
                     QStringLiteral("Диаметр шейки 17.9 мм < 18 мм — вне инструкций большинства стент-графтов"),
                     QStringLiteral("Длина шейки 10.0 мм < 15 мм — короткая шейка, допустима не для всех систем"),
                 }));
    }
};

QW_TEST_CLASS(CalcAortaTest)
#include "tst_calc_aorta.moc"
