#include "calc/CardiacReport.h"
#include "support/TestMain.h"

#include <QTest>

#include <cmath>

namespace {

// The outline of an ellipse drawn over a w x h pixel rectangle: its two corner points.
QList<QPointF> ellipse(double w, double h) { return {QPointF(10, 10), QPointF(10 + w, 10 + h)}; }

radiocalc::CardiacReportInput tenSlices(double edEndoCm2, double esEndoCm2, double edEpiCm2)
{
    radiocalc::CardiacReportInput in;
    for (int i = 0; i < 10; ++i) {
        in.edEndo << edEndoCm2;
        in.esEndo << esEndoCm2;
        in.edEpi << edEpiCm2;
        in.edRv << 0.0;
        in.esRv << 0.0;
    }
    in.heightCm = 180;
    in.weightKg = 80;
    in.thicknessMm = 8;
    in.gapPercent = 25;
    return in;
}

} // namespace

class TestCardiacReport : public QObject {
    Q_OBJECT

private slots:
    void contourAreas_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<bool>("isEllipse");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<double>("cm2");
        const QList<QPointF> square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
        QTest::newRow("square 1.5 mm") << square << false << 1.5 << 225.0;
        QTest::newRow("square, spacing 0 counts as 1") << square << false << 0.0 << 100.0;
        QTest::newRow("ellipse 20 x 10") << ellipse(20, 10) << true << 1.0 << 1.5708;
        QTest::newRow("two points of a polygon") << QList<QPointF>{{0, 0}, {5, 5}} << false << 1.0 << 0.0;
        QTest::newRow("one point of an ellipse") << QList<QPointF>{{0, 0}} << true << 1.0 << 0.0;
    }
    void contourAreas()
    {
        QFETCH(QList<QPointF>, points);
        QFETCH(bool, isEllipse);
        QFETCH(double, spacing);
        QFETCH(double, cm2);
        QVERIFY(std::abs(radiocalc::cardiacAreaCm2(radiocalc::cardiacContourAreaPixels(points, isEllipse), spacing, spacing) - cm2) < 1e-3);
    }

    void sliceGeometry_data()
    {
        QTest::addColumn<QList<double>>("locations");
        QTest::addColumn<double>("thickness");
        QTest::addColumn<double>("expectedThickness");
        QTest::addColumn<double>("gap");
        QTest::newRow("10 mm apart, 8 thick") << QList<double>{0, 10, 20, 30} << 8.0 << 8.0 << 25.0;
        QTest::newRow("touching") << QList<double>{0, 8, 16} << 8.0 << 8.0 << 0.0;
        QTest::newRow("median is the upper middle (11)") << QList<double>{0, 9, 19, 30, 42} << 10.0 << 10.0 << 10.0;
        QTest::newRow("overlapping gives 0") << QList<double>{0, 5, 10} << 8.0 << 8.0 << 0.0;
        QTest::newRow("one slice") << QList<double>{4} << 6.0 << 6.0 << 25.0;
        QTest::newRow("same location") << QList<double>{4, 4} << 6.0 << 6.0 << 25.0;
        QTest::newRow("no thickness") << QList<double>{0, 10} << 0.0 << 8.0 << 25.0;
        QTest::newRow("empty stack") << QList<double>{} << 0.0 << 8.0 << 25.0;
    }
    void sliceGeometry()
    {
        QFETCH(QList<double>, locations);
        QFETCH(double, thickness);
        QFETCH(double, expectedThickness);
        QFETCH(double, gap);
        const radiocalc::CardiacSliceGeometry g = radiocalc::cardiacSliceGeometry(locations, thickness);
        QCOMPARE(g.thicknessMm, expectedThickness);
        QVERIFY(std::abs(g.gapPercent - gap) < 1e-9);
    }

    // A slice without phases has no image: the slices after it keep their own images.
    void sliceToImage()
    {
        QCOMPARE(radiocalc::cardiacSliceToImageMap({20, 0, 20, 20}), (QList<int>{0, -1, 1, 2}));
        QCOMPARE(radiocalc::cardiacSliceToImageMap({0, 0}), (QList<int>{-1, -1}));
        QCOMPARE(radiocalc::cardiacSliceToImageMap({}), QList<int>{});
    }

    // Ellipses of 50, 36 and 70 px at 1 mm on ten slices, 8 mm thick, 25 % gap: disc summation by hand
    // is 10 x pi r^2 x 1 cm.
    void ellipsesOnTenSlices()
    {
        const auto area = [](double d) { return radiocalc::cardiacAreaCm2(radiocalc::cardiacContourAreaPixels(ellipse(d, d), true), 1, 1); };
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(tenSlices(area(50), area(36), area(70)));
        QVERIFY(r.missingContoursMessage.isEmpty());
        for (const char* part : {"<b>КДО ЛЖ (EDV):</b> 196.3 мл", "<b>КСО ЛЖ (ESV):</b> 101.8 мл", "<b>УО ЛЖ (SV):</b> 94.6 мл",
                                 "<b>ФВ ЛЖ (LVEF):</b> 48.2%", "<b>Масса ЛЖ:</b> 197.9 г", "BSA (DuBois): 2.00 м²",
                                 "Метод дисков (Simpson) по 10 срезам, толщина 8.0 мм, зазор 25%",
                                 "ED эндо 10/10, ED эпи 10/10, ES эндо 10/10"})
            QVERIFY2(r.html.contains(QString::fromUtf8(part)), part);
        QVERIFY(r.conclusion.startsWith(QStringLiteral("МРТ сердца. ФВ ЛЖ 48%, КДО ЛЖ 196 мл, КСО ЛЖ 102 мл, УО ЛЖ 95 мл.")));
        // No typed EDD and LVPWd: no relative wall thickness at all.
        QVERIFY(!r.html.contains(QStringLiteral("RWT (")));
        // No additional measurements: none of their parts.
        for (const char* part : {"Линейные размеры", "Предсердия", "Геометрия ПЖ", "выпот", "тромб", "ПЖ (RV"})
            QVERIFY2(!r.html.contains(QString::fromUtf8(part)), part);
    }

    // RWT = 2 x LVPWd / EDD, limit 0.42 for both sexes (ASE/EACVI 2015, Lang R.M. et al., J Am Soc
    // Echocardiogr 2015;28:1-39): EDD 50 mm with LVPWd 10.5 gives 0.42, with 11 gives 0.44.
    void relativeWallThickness_data()
    {
        QTest::addColumn<bool>("female");
        QTest::addColumn<double>("lvpwd");
        QTest::addColumn<QString>("line");
        const QString concentric = QStringLiteral("концентрическая геометрия (RWT повышен)");
        QTest::newRow("man 0.42") << false << 10.5 << QStringLiteral("RWT (2×ЗС-д/КДР) 0.42 — норма");
        QTest::newRow("man 0.44") << false << 11.0 << QStringLiteral("RWT (2×ЗС-д/КДР) 0.44 — ") + concentric;
        QTest::newRow("woman 0.42") << true << 10.5 << QStringLiteral("RWT (2×ЗС-д/КДР) 0.42 — норма");
        QTest::newRow("woman 0.44 (was normal up to 0.45)") << true << 11.0 << QStringLiteral("RWT (2×ЗС-д/КДР) 0.44 — ") + concentric;
    }
    void relativeWallThickness()
    {
        QFETCH(bool, female);
        QFETCH(double, lvpwd);
        QFETCH(QString, line);
        radiocalc::CardiacReportInput in = tenSlices(19.6, 10.2, 38.5);
        in.female = female;
        in.extra.eddMm = 50;
        in.extra.ivsdMm = 10;
        in.extra.lvpwdMm = lvpwd;
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(in);
        QVERIFY2(r.html.contains(line), qPrintable(r.html));
        QCOMPARE(r.html.count(QStringLiteral("RWT (")), 1);
        QVERIFY(r.html.contains(QStringLiteral("КДР 50.0 мм — ")));
        QVERIFY(!r.html.contains(QStringLiteral("КСР"))); // no ESD typed
    }

    // CMR volumes and mass graded by their BSA index against CMR limits (Kawel-Boehm N. et al.,
    // J Cardiovasc Magn Reson 2020;22:87: EDVi men 57-105, women 56-96 ml/m2; LVMi men <= 83, women
    // <= 67 g/m2). Ten slices of 8 mm with 25 % gap: an area of A cm2 on each is 10 x A ml.
    // 180 cm, 80 kg: BSA 1.9964 m2; 165 cm, 60 kg: 1.6587 m2 (DuBois).
    void cmrLimitsByIndex_data()
    {
        QTest::addColumn<bool>("female");
        QTest::addColumn<double>("edEndo");
        QTest::addColumn<double>("edEpi");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("conclusion");
        QTest::newRow("man, EDV 180 ml = 90.2 ml/m2 is normal (not «УВЕЛИЧЕН» by 155 ml)")
            << false << 18.0 << 0.0 << QStringLiteral("<b>КДО ЛЖ (EDV):</b> 180.0 мл (иКДО 90.2 мл/м²) — норма<br>")
            << QString();
        QTest::newRow("man, LVMI 99.9 g/m2 is hypertrophy (was normal up to 115)")
            << false << 18.0 << 37.0 << QStringLiteral("<b>Масса ЛЖ:</b> 199.5 г (LVMI 99.9 г/м²) — ГИПЕРТРОФИЯ ЛЖ<br>")
            << QStringLiteral("Гипертрофия миокарда ЛЖ (масса 200 г, LVMI 100 г/м²).");
        QTest::newRow("woman, 180 ml = 108.5 ml/m2: the cavity agrees in gender")
            << true << 18.0 << 0.0 << QStringLiteral("(иКДО 108.5 мл/м²) — УВЕЛИЧЕН<br>")
            << QStringLiteral("Полость ЛЖ увеличена (иКДО 109 мл/м²).");
        QTest::newRow("woman, 80 ml = 48.2 ml/m2: «уменьшена», not «уменьшен»")
            << true << 8.0 << 0.0 << QStringLiteral("(иКДО 48.2 мл/м²) — уменьшен<br>")
            << QStringLiteral("Полость ЛЖ уменьшена (иКДО 48 мл/м²).");
        QTest::newRow("woman, LVMI 66.5 g/m2 just below 67: 1.05 x 10 x 10.5 / 1.6587")
            << true << 10.0 << 20.5 << QStringLiteral("(LVMI 66.5 г/м²) — масса ЛЖ норма<br>")
            << QStringLiteral("Масса миокарда ЛЖ в пределах нормы (110 г, LVMI 66 г/м²).");
        QTest::newRow("woman, LVMI 67.1 g/m2 just above 67: 1.05 x 10 x 10.6 / 1.6587")
            << true << 10.0 << 20.6 << QStringLiteral("(LVMI 67.1 г/м²) — ГИПЕРТРОФИЯ ЛЖ<br>")
            << QStringLiteral("Гипертрофия миокарда ЛЖ (масса 111 г, LVMI 67 г/м²).");
    }
    void cmrLimitsByIndex()
    {
        QFETCH(bool, female);
        QFETCH(double, edEndo);
        QFETCH(double, edEpi);
        QFETCH(QString, body);
        QFETCH(QString, conclusion);
        radiocalc::CardiacReportInput in = tenSlices(edEndo, 5.0, edEpi);
        in.female = female;
        in.heightCm = female ? 165 : 180;
        in.weightKg = female ? 60 : 80;
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(in);
        QVERIFY2(r.html.contains(body), qPrintable(r.html));
        if (conclusion.isEmpty())
            QVERIFY2(!r.conclusion.contains(QStringLiteral("Полость")), qPrintable(r.conclusion));
        else
            QVERIFY2(r.conclusion.contains(conclusion), qPrintable(r.conclusion));
        QVERIFY(!r.conclusion.contains(QStringLiteral("Полость ЛЖ уменьшен ")));
        // The footnote names the sources of the limits used.
        QVERIFY(r.html.contains(QStringLiteral("Kawel-Boehm N. et al., J Cardiovasc Magn Reson 2020;22:87")));
        QVERIFY(r.html.contains(QStringLiteral("Lang R.M. et al. (ASE/EACVI), J Am Soc Echocardiogr 2015")));
        QVERIFY(!r.html.contains(QStringLiteral("UK Biobank")));
    }

    // "Полость" is feminine for the right ventricle too: 10 x 22 cm2 = 220 ml > 210 ml.
    void rvCavityGrammar()
    {
        radiocalc::CardiacReportInput in = tenSlices(15, 6, 0);
        in.edRv = QList<double>(10, 22.0);
        in.esRv = QList<double>(10, 11.0);
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(in);
        QVERIFY2(r.conclusion.contains(QStringLiteral("Полость ПЖ увеличена (КДО).")), qPrintable(r.conclusion));
    }

    // Without height and weight there is no index: «—» in place of each index and its verdict, no
    // cavity sentence, and the mass sentence states the grams alone. An EF below 0 (ES contours
    // larger than ED) gets no verdict and no sentence on function.
    void noIndexNoVerdict()
    {
        radiocalc::CardiacReportInput in = tenSlices(20, 30, 40);
        in.heightCm = 0;
        in.extra.lavMl = 60;
        in.extra.eddMm = 50;
        in.extra.ivsdMm = 10;
        in.extra.lvpwdMm = 10;
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(in);
        for (const char* part : {"<b>КДО ЛЖ (EDV):</b> 200.0 мл (иКДО —) — —<br>", "<b>КСО ЛЖ (ESV):</b> 300.0 мл (иКСО —) — —<br>",
                                 "<b>ФВ ЛЖ (LVEF):</b> -50.0% — —<br>", "<b>Масса ЛЖ:</b> 210.0 г (LVMI —) — —<br>",
                                 "ЛП: 60.0 мл (LAVI —) — —<br>", "Масса ЛЖ (Cube) 182.0 г (LVMI —) — норма<br>",
                                 "BSA (DuBois): —."})
            QVERIFY2(r.html.contains(QString::fromUtf8(part)), part);
        QCOMPARE(r.conclusion, QStringLiteral("МРТ сердца. ФВ ЛЖ -50%, КДО ЛЖ 200 мл, КСО ЛЖ 300 мл, УО ЛЖ -100 мл. "
                                              "Масса миокарда ЛЖ 210 г (LVMI —)."));
    }

    // The LVEF is graded by the CMR limits of the volumes' source (Kawel-Boehm 2020, Table 2:
    // men 49–79 %, women 52–79 %), on the value printed to 0.1 %; echo's 55 % is not CMR's limit.
    void efByCmrLimits_data()
    {
        QTest::addColumn<bool>("female");
        QTest::addColumn<double>("esArea"); // of an ED area of 100: EF = 100 − esArea
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("sentence");
        const QString kept = QStringLiteral("Систолическая функция ЛЖ сохранена. ");
        QTest::newRow("man 52 %") << false << 48.0 << QStringLiteral("НОРМА (49–79%)") << kept;
        QTest::newRow("man 49.0 %") << false << 51.0 << QStringLiteral("НОРМА (49–79%)") << kept;
        QTest::newRow("man 48.96 % prints 49.0") << false << 51.04 << QStringLiteral("НОРМА (49–79%)") << kept;
        QTest::newRow("man 48.9 %") << false << 51.1 << QStringLiteral("легко снижена (41–48%)")
                                     << QStringLiteral("Систолическая функция ЛЖ снижена (легко снижена (41–48%)). ");
        QTest::newRow("woman 52.0 %") << true << 48.0 << QStringLiteral("НОРМА (52–79%)") << kept;
        QTest::newRow("woman 51.9 %") << true << 48.1 << QStringLiteral("легко снижена (41–51%)")
                                       << QStringLiteral("Систолическая функция ЛЖ снижена (легко снижена (41–51%)). ");
        QTest::newRow("woman 35 %") << true << 65.0 << QStringLiteral("умеренно снижена (30–40%)")
                                     << QStringLiteral("Систолическая функция ЛЖ снижена (умеренно снижена (30–40%)). ");
        QTest::newRow("man 79.1 %") << false << 20.9 << QStringLiteral("выше нормы (>79%)")
                                     << QStringLiteral("Систолическая функция ЛЖ сохранена, ФВ выше нормы (выше нормы (>79%)). ");
    }
    void efByCmrLimits()
    {
        QFETCH(bool, female);
        QFETCH(double, esArea);
        QFETCH(QString, verdict);
        QFETCH(QString, sentence);
        radiocalc::CardiacReportInput in;
        in.female = female;
        in.edEndo = {100.0};
        in.esEndo = {esArea};
        in.edEpi = {0.0};
        in.edRv = {50.0};
        in.esRv = {0.0}; // RV on ED only: no RV part
        in.thicknessMm = 10;
        in.gapPercent = 0;
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(in);
        QVERIFY2(r.html.contains(QStringLiteral("% — %1<br>").arg(verdict.toHtmlEscaped())), qPrintable(r.html));
        QVERIFY2(r.conclusion.contains(sentence), qPrintable(r.conclusion));
        QVERIFY(r.html.contains(QStringLiteral("объёмы, масса и ФВ ЛЖ")));
        QVERIFY(!r.html.contains(QStringLiteral("ПЖ")));
        QVERIFY(r.html.contains(QStringLiteral("Масса ЛЖ не считается")));
        QVERIFY(!r.conclusion.contains(QStringLiteral("Масса")) && !r.conclusion.contains(QStringLiteral("Гипертрофия")));
    }

    void missingContours_data()
    {
        QTest::addColumn<double>("ed");
        QTest::addColumn<double>("es");
        QTest::addColumn<QString>("named");
        QTest::newRow("both missing names ED") << 0.0 << 0.0 << QStringLiteral("ED");
        QTest::newRow("ES missing") << 20.0 << 0.0 << QStringLiteral("ES");
    }
    void missingContours()
    {
        QFETCH(double, ed);
        QFETCH(double, es);
        QFETCH(QString, named);
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(tenSlices(ed, es, 0));
        QCOMPARE(r.missingContoursMessage, QStringLiteral("Не найдено ни одного эндокардиального контура на %1. Обведите "
                                                          "хотя бы один срез (в идеале — все 10).")
                                               .arg(named));
        QVERIFY(r.html.isEmpty());
    }

    // Optional parts appear with their values.
    void optionalParts()
    {
        radiocalc::CardiacReportInput in = tenSlices(19.6, 10.2, 38.5);
        in.heightCm = 0;
        in.extra.lavMl = 60;
        in.extra.rvd2Mm = 31;
        in.extra.effusion = true;
        in.extra.effusionLocation = QStringLiteral("Задний <за ЛЖ>");
        in.extra.tamponade = true;
        in.extra.thrombus = {false, true, false, true};
        const radiocalc::CardiacReport r = radiocalc::cardiacBuildReport(in);
        QVERIFY(r.html.contains(QStringLiteral("ЛП: 60.0 мл (LAVI —) — —")));
        QVERIFY(r.html.contains(QStringLiteral(":<br>RVD2 31.0 мм<br>")));
        QVERIFY(r.html.contains(QStringLiteral("локализация — Задний &lt;за ЛЖ&gt; — <span style='color:#c55'>ЕСТЬ")));
        QVERIFY(r.html.contains(QStringLiteral("</span></b> ЛП/ушко ЛП, ПЖ<br>")));
        QVERIFY(r.conclusion.contains(QStringLiteral("Перикардиальный выпот (Задний <за ЛЖ>), с признаками тампонады. ")));
        QVERIFY(r.conclusion.endsWith(QStringLiteral("Внутриполостной тромб — см. раздел выше.")));
    }
};

QW_TEST_CLASS(TestCardiacReport)
#include "tst_cardiac_report.moc"
