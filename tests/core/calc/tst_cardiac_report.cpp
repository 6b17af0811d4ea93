#include "calc/CardiacReport.h"
#include "support/TestMain.h"

#include <QTest>

#include <cmath>

namespace {

// The outline of an ellipse drawn over a w x h pixel rectangle: its two corner points.
QList<QPointF> ellipse(double w, double h) { return {QPointF(10, 10), QPointF(10 + w, 10 + h)}; }

core::CardiacReportInput tenSlices(double edEndoCm2, double esEndoCm2, double edEpiCm2)
{
    core::CardiacReportInput in;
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
        QVERIFY(std::abs(core::cardiacAreaCm2(core::cardiacContourAreaPixels(points, isEllipse), spacing, spacing) - cm2) < 1e-3);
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
        const core::CardiacSliceGeometry g = core::cardiacSliceGeometry(locations, thickness);
        QCOMPARE(g.thicknessMm, expectedThickness);
        QVERIFY(std::abs(g.gapPercent - gap) < 1e-9);
    }

    // A slice without phases has no image: the slices after it keep their own images.
    void sliceToImage()
    {
        QCOMPARE(core::cardiacSliceToImageMap({20, 0, 20, 20}), (QList<int>{0, -1, 1, 2}));
        QCOMPARE(core::cardiacSliceToImageMap({0, 0}), (QList<int>{-1, -1}));
        QCOMPARE(core::cardiacSliceToImageMap({}), QList<int>{});
    }

    // Ellipses of 50, 36 and 70 px at 1 mm on ten slices, 8 mm thick, 25 % gap: disc summation by hand
    // is 10 x pi r^2 x 1 cm.
    void ellipsesOnTenSlices()
    {
        const auto area = [](double d) { return core::cardiacAreaCm2(core::cardiacContourAreaPixels(ellipse(d, d), true), 1, 1); };
        const core::CardiacReport r = core::cardiacBuildReport(tenSlices(area(50), area(36), area(70)));
        QVERIFY(r.missingContoursMessage.isEmpty());
        for (const char* part : {"<b>КДО ЛЖ (EDV):</b> 196.3 мл", "<b>КСО ЛЖ (ESV):</b> 101.8 мл", "<b>УО ЛЖ (SV):</b> 94.6 мл",
                                 "<b>ФВ ЛЖ (LVEF):</b> 48.2%", "<b>Масса ЛЖ:</b> 197.9 г", "BSA (DuBois): 2.00 м²",
                                 "Метод дисков (Simpson) по 10 срезам, толщина 8.0 мм, зазор 25%",
                                 "ED эндо 10/10, ED эпи 10/10, ES эндо 10/10"})
            QVERIFY2(r.html.contains(QString::fromUtf8(part)), part);
        QVERIFY(r.conclusion.startsWith(QStringLiteral("МРТ сердца. ФВ ЛЖ 48%, КДО ЛЖ 196 мл, КСО ЛЖ 102 мл, УО ЛЖ 95 мл.")));
        // No typed EDD and LVPWd: no relative wall thickness at all.
        QVERIFY(!r.html.contains(QStringLiteral("RWT")));
        // No additional measurements: none of their parts.
        for (const char* part : {"Линейные размеры", "Предсердия", "Геометрия ПЖ", "выпот", "тромб", "ПЖ (RV"})
            QVERIFY2(!r.html.contains(QString::fromUtf8(part)), part);
    }

    void relativeWallThickness_data()
    {
        QTest::addColumn<bool>("female");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("man") << false << QStringLiteral("концентрическая геометрия (RWT повышен)");
        QTest::newRow("woman") << true << QStringLiteral("норма");
    }
    void relativeWallThickness()
    {
        QFETCH(bool, female);
        QFETCH(QString, verdict);
        core::CardiacReportInput in = tenSlices(19.6, 10.2, 38.5);
        in.female = female;
        in.extra.eddMm = 50;
        in.extra.ivsdMm = 10;
        in.extra.lvpwdMm = 11;
        const core::CardiacReport r = core::cardiacBuildReport(in);
        QVERIFY2(r.html.contains(QStringLiteral("RWT (2×ЗС-д/КДР) 0.44 — ") + verdict), qPrintable(r.html));
        QCOMPARE(r.html.count(QStringLiteral("RWT (")), 1);
        QVERIFY(r.html.contains(QStringLiteral("КДР 50.0 мм — ")));
        QVERIFY(!r.html.contains(QStringLiteral("КСР"))); // no ESD typed
    }

    // 54.96 % prints as 55.0 and 55, yet reads as reduced: the test uses the unrounded value.
    void efJustBelowPreserved()
    {
        core::CardiacReportInput in;
        in.edEndo = {100.0};
        in.esEndo = {45.04};
        in.edEpi = {0.0};
        in.edRv = {50.0};
        in.esRv = {0.0}; // RV on ED only: no RV part
        in.thicknessMm = 10;
        in.gapPercent = 0;
        const core::CardiacReport r = core::cardiacBuildReport(in);
        QVERIFY(r.html.contains(QStringLiteral("<b>ФВ ЛЖ (LVEF):</b> 55.0%")));
        QVERIFY(r.conclusion.contains(QStringLiteral("ФВ ЛЖ 55%")));
        QVERIFY(r.conclusion.contains(QStringLiteral("Систолическая функция ЛЖ снижена")));
        QVERIFY(!r.html.contains(QStringLiteral("ПЖ")));
        QVERIFY(r.html.contains(QStringLiteral("Масса ЛЖ не считается")));
        QVERIFY(!r.conclusion.contains(QStringLiteral("Масса")) && !r.conclusion.contains(QStringLiteral("Гипертрофия")));
        in.esEndo = {45.0};
        QVERIFY(core::cardiacBuildReport(in).conclusion.contains(QStringLiteral("Систолическая функция ЛЖ сохранена")));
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
        const core::CardiacReport r = core::cardiacBuildReport(tenSlices(ed, es, 0));
        QCOMPARE(r.missingContoursMessage, QStringLiteral("Не найдено ни одного эндокардиального контура на %1. Обведите "
                                                          "хотя бы один срез (в идеале — все 10).")
                                               .arg(named));
        QVERIFY(r.html.isEmpty());
    }

    // Optional parts appear with their values; missing height and weight give BSA 0.
    void optionalParts()
    {
        core::CardiacReportInput in = tenSlices(19.6, 10.2, 38.5);
        in.heightCm = 0;
        in.extra.lavMl = 60;
        in.extra.rvd2Mm = 31;
        in.extra.effusion = true;
        in.extra.effusionLocation = QStringLiteral("Задний <за ЛЖ>");
        in.extra.tamponade = true;
        in.extra.thrombus = {false, true, false, true};
        const core::CardiacReport r = core::cardiacBuildReport(in);
        QVERIFY(r.html.contains(QStringLiteral("BSA (DuBois): 0.00 м²")));
        QVERIFY(r.html.contains(QStringLiteral("ЛП: 60.0 мл (LAVI 0.0 мл/м²)")));
        QVERIFY(r.html.contains(QStringLiteral(":<br>RVD2 31.0 мм<br>")));
        QVERIFY(r.html.contains(QStringLiteral("локализация — Задний &lt;за ЛЖ&gt; — <span style='color:#c55'>ЕСТЬ")));
        QVERIFY(r.html.contains(QStringLiteral("</span></b> ЛП/ушко ЛП, ПЖ<br>")));
        QVERIFY(r.conclusion.contains(QStringLiteral("Перикардиальный выпот (Задний <за ЛЖ>), с признаками тампонады. ")));
        QVERIFY(r.conclusion.endsWith(QStringLiteral("Внутриполостной тромб — см. раздел выше.")));
    }
};

QW_TEST_CLASS(TestCardiacReport)
#include "tst_cardiac_report.moc"
