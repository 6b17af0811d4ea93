#include "support/TestMain.h"

#include "calc/MeasurementSheets.h"
#include "calc/RadioCalcAorta.h"

#include <QTest>

Q_DECLARE_METATYPE(radiocalc::sheets::EvarFields)

using namespace radiocalc::sheets;
using radiocalc::AortaSegment;

class MeasurementSheetsTest : public QObject {
    Q_OBJECT

private slots:
    // Sizes from the outline, and the category from the mean of the two axes (an 8 × 5 mm
    // nodule grades by 6.5 mm, not by its 8 mm length).
    void noduleFromOutline_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("largest");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("volumeCm3");
        QTest::addColumn<QString>("baseline");
        QTest::addColumn<QString>("followUp");
        QTest::newRow("20x10 px at 0.7") << 20.0 << 10.0 << 0.7 << 0.7 << true << 14.0 << 10.5 << 0.5388
                                         << "Категория 4A" << "Категория 4B";
        QTest::newRow("8x5 mm") << 8.0 << 5.0 << 1.0 << 1.0 << true << 8.0 << 6.5 << 0.1361 << "Категория 3"
                                << "Категория 4A";
        QTest::newRow("tall, unequal spacing") << 4.0 << 10.0 << 2.0 << 0.5 << true << 8.0 << 6.5 << 0.1361
                                               << "Категория 3" << "Категория 4A";
        QTest::newRow("no spacing counts 1 mm") << 5.0 << 5.0 << 0.0 << -1.0 << true << 5.0 << 5.0 << 0.0654
                                                << "Категория 2" << "Категория 3";
        QTest::newRow("16x14 mm") << 16.0 << 14.0 << 1.0 << 1.0 << true << 16.0 << 15.0 << 1.7593 << "Категория 4B"
                                  << "Категория 4B";
        // Lung-RADS v1.1/v2022: the mean diameter is reported to one decimal and graded as reported;
        // 2.8 + 3.159 = 5.959 mm reads 6.0 mm (category 3), 5.941 mm reads 5.9 mm (category 2).
        QTest::newRow("mean 5.959 reads 6.0") << 8.0 << 7.02 << 0.7 << 0.9 << true << 6.318 << 5.959 << 0.1104
                                              << "Категория 3" << "Категория 4A";
        QTest::newRow("mean 5.941 reads 5.9") << 8.0 << 6.98 << 0.7 << 0.9 << true << 6.282 << 5.941 << 0.1094
                                              << "Категория 2" << "Категория 3";
        QTest::newRow("zero width") << 0.0 << 10.0 << 1.0 << 1.0 << false << 0.0 << 0.0 << 0.0 << "" << "";
        QTest::newRow("negative height") << 10.0 << -3.0 << 1.0 << 1.0 << false << 0.0 << 0.0 << 0.0 << "" << "";
    }
    void noduleFromOutline()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(double, sx);
        QFETCH(double, sy);
        QFETCH(bool, valid);
        const NoduleMeasure n = radiocalc::sheets::noduleFromOutline(w, h, sx, sy);
        QCOMPARE(n.valid, valid);
        const QString hint = QStringLiteral("Обведите узел инструментом «ROI (HU)»");
        if (!valid) {
            QVERIFY(noduleSummaryHtml(n, false).contains(hint));
            QVERIFY(noduleSummaryHtml(n, true).contains(hint));
            return;
        }
        QFETCH(double, largest);
        QFETCH(double, mean);
        QFETCH(double, volumeCm3);
        QFETCH(QString, baseline);
        QFETCH(QString, followUp);
        QVERIFY(qAbs(n.largestDiameterMm - largest) < 1e-9);
        QVERIFY(qAbs(n.meanDiameterMm - mean) < 1e-9);
        QVERIFY2(qAbs(n.volumeMm3 / 1000.0 - volumeCm3) < 1e-4, qPrintable(QString::number(n.volumeMm3)));
        const QString base = noduleSummaryHtml(n, false), follow = noduleSummaryHtml(n, true);
        QVERIFY2(base.contains(QStringLiteral("<b>Lung-RADS:</b> ") + baseline + QStringLiteral(" ")), qPrintable(base));
        QVERIFY2(follow.contains(QStringLiteral("<b>Lung-RADS:</b> ") + followUp + QStringLiteral(" ")),
                 qPrintable(follow));
        QVERIFY(base.contains(QStringLiteral("<b>Диаметр (наибольший):</b> %1 мм<br>").arg(largest, 0, 'f', 1)));
        QVERIFY(base.contains(QStringLiteral("%1 мм<br><b>Оценочный объём</b>").arg(mean, 0, 'f', 1)));
        QVERIFY(base.contains(QStringLiteral("(приближение эллипсоидом): %1 см³").arg(volumeCm3, 0, 'f', 2)));
    }

    void aortaVerdictColours()
    {
        const QList<QPair<QString, QString>> cases{
            {QStringLiteral("Аневризма ≥ 55 мм — порог обсуждения операции"), QStringLiteral("#ff6060")},
            {QStringLiteral("Расширение (эктазия)"), QStringLiteral("#ffc040")},
            {QStringLiteral("Норма"), QStringLiteral("#70d070")},
            {QStringLiteral("норма"), QStringLiteral("#aaaaaa")},
            {QString(), QStringLiteral("#aaaaaa")},
        };
        for (const auto& [verdict, colour] : cases)
            QCOMPARE(aortaVerdictColor(verdict), colour);
    }

    // Counts, the first of equal largest in table order, escaping, the re-grade by sex, and the
    // text lines only for measured levels.
    void aortaMapSummary()
    {
        QList<AortaLevel> levels;
        for (AortaSegment s : radiocalc::aortaSegments())
            levels.append({s, 0.0});
        QCOMPARE(aortaMapSummaryHtml(levels, false), QStringLiteral("Уровни ещё не измерены."));
        QCOMPARE(measuredLevelCount(levels), 0);
        QCOMPARE(aortaMapText(QStringLiteral("T"), QStringLiteral("Мужской"), levels, false),
                 QStringLiteral("Аортальная карта (T, пол: мужской)\n"));

        levels[2].diameterMm = 39.0;  // ascending: ectasia for a man (38), ectasia for a woman (35)
        levels[9].diameterMm = 23.0;  // renal: normal for a man (24), ectasia for a woman (22)
        levels[10].diameterMm = 39.0; // infrarenal: aneurysm (30) either way; ties with level 2
        QCOMPARE(aortaMapSummaryHtml(levels, false),
                 QStringLiteral("<b>Измерено уровней:</b> 3. <b>Максимальный диаметр:</b> 39.0 мм (Восходящая аорта "
                                "(уровень ЛА)). <b>Расширение:</b> 1, <b>аневризма:</b> 1."));
        QVERIFY(aortaMapSummaryHtml(levels, true).endsWith(QStringLiteral("<b>Расширение:</b> 2, <b>аневризма:</b> 1.")));
        levels[3].diameterMm = 39.5; // proximal arch, "Дуга — проксимально (до БЦС)"
        QVERIFY(aortaMapSummaryHtml(levels, false).contains(QStringLiteral("39.5 мм (Дуга — проксимально (до БЦС))")));
        QCOMPARE(measuredLevelCount(levels), 4);

        const QString text = aortaMapText(QStringLiteral("КТА"), QStringLiteral("Женский"), levels, true);
        QCOMPARE(text, QStringLiteral("Аортальная карта (КТА, пол: женский)\n"
                                      "- Восходящая аорта (уровень ЛА): 39.0 мм — Расширение (эктазия)\n"
                                      "- Дуга — проксимально (до БЦС): 39.5 мм — Расширение (эктазия)\n"
                                      "- Уровень почечных артерий: 23.0 мм — Расширение (эктазия)\n"
                                      "- Инфраренальный отдел: 39.0 мм — Аневризма\n"));
    }

    void taviLabel_data()
    {
        QTest::addColumn<double>("area");
        QTest::addColumn<double>("perimeter");
        QTest::addColumn<double>("dmin");
        QTest::addColumn<double>("dmax");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("absent");
        QTest::newRow("derived diameters")
            << 452.4 << 75.4 << 0.0 << 0.0
            << QStringList{"• Диаметр по площади: <b>24.0 мм</b><br>", "• Диаметр по периметру: <b>24.0 мм</b><br>"}
            << "Средний диаметр";
        QTest::newRow("22/28") << 0.0 << 0.0 << 22.0 << 28.0
                               << QStringList{"(Dmin+Dmax)/2: 25.0 мм; эксцентриситет 21%<br>",
                                              "• Диаметр по площади: —<br>", "• Диаметр по периметру: —<br>"}
                               << "овальное";
        QTest::newRow("20/28") << 0.0 << 0.0 << 20.0 << 28.0
                               << QStringList{"(Dmin+Dmax)/2: 24.0 мм; эксцентриситет 29% (выраженно овальное кольцо)<br>"}
                               << "";
        QTest::newRow("21/28 exactly 0.25") << 0.0 << 0.0 << 21.0 << 28.0
                                            << QStringList{"(Dmin+Dmax)/2: 24.5 мм; эксцентриситет 25%<br>"}
                                            << "овальное";
        QTest::newRow("empty") << 0.0 << 0.0 << 0.0 << 0.0 << QStringList{"• Диаметр по площади: —<br>"}
                               << "✅";
        QTest::newRow("only Dmax") << 0.0 << 0.0 << 0.0 << 28.0 << QStringList{"• Диаметр по площади: —<br>"}
                                   << "Средний диаметр";
    }
    void taviLabel()
    {
        QFETCH(double, area);
        QFETCH(double, perimeter);
        QFETCH(double, dmin);
        QFETCH(double, dmax);
        QFETCH(QStringList, present);
        QFETCH(QString, absent);
        TaviFields f;
        f.annulusAreaMm2 = area;
        f.annulusPerimeterMm = perimeter;
        f.annulusMinMm = dmin;
        f.annulusMaxMm = dmax;
        const QString html = taviResultsHtml(f);
        QVERIFY(html.startsWith(QStringLiteral("<b>Производные размеры кольца:</b><br>")));
        for (const QString& p : present)
            QVERIFY2(html.contains(p), qPrintable(html));
        if (!absent.isEmpty())
            QVERIFY2(!html.contains(absent), qPrintable(html));
        // Of these fields only the area enters a warning (through its diameter): the all-clear is
        // a verdict on it, and without it there is nothing to judge.
        QCOMPARE(html.contains(QStringLiteral("✅ Неблагоприятных признаков")), area > 0);
        QVERIFY(html.endsWith(QStringLiteral("по таблицам производителя.</span>")));
    }

    void evarLabel_data()
    {
        QTest::addColumn<EvarFields>("fields");
        QTest::addColumn<QString>("expected"); // whole label, or a part of it when it starts with "…"
        const QString clear =
            QStringLiteral("<span style='color:#70d070'>✅ Неблагоприятных признаков по заполненным полям нет</span>");
        QTest::newRow("empty") << EvarFields{} << QString(); // nothing to judge, no all-clear
        EvarFields neck;
        neck.neckDiameterMm = 24;
        QTest::newRow("neck 24") << neck
                                 << QStringLiteral("<b>Размеры:</b><br>• Основной модуль при переразмеривании 10–20%: "
                                                   "<b>26.4–28.8 мм</b><br><br>") + clear;
        EvarFields iliac25;
        iliac25.rightIliacMm = 25;
        QTest::newRow("iliac 25") << iliac25
                                  << QStringLiteral("…• Бранша (правая ОПА) при переразмеривании 10–20%: 27.5–30.0 "
                                                    "мм<br>");
        EvarFields iliac26;
        iliac26.leftIliacMm = 26;
        QTest::newRow("iliac 26") << iliac26
                                  << QStringLiteral("…• Бранша (левая ОПА) при переразмеривании 10–20%: 28.6–31.2 мм — "
                                                    "⚠️ ОПА > 25 мм, может потребоваться посадка в НПА/расширенная "
                                                    "бранша<br>");
        EvarFields aneurysm; // sized, but no field a warning judges
        aneurysm.maxAneurysmMm = 40;
        QTest::newRow("aneurysm only")
            << aneurysm
            << QStringLiteral("<b>Размеры:</b><br>• Аневризма: ") +
                   radiocalc::interpretAaa(4.0, false).toHtmlEscaped() + QStringLiteral("<br><br>");
        EvarFields warn;
        warn.neckLengthMm = 8;
        warn.maxAneurysmMm = 56;
        warn.renalToBifurcationMm = 120.4;
        QTest::newRow("warnings and aneurysm")
            << warn
            << QStringLiteral("<b>Размеры:</b><br>• Аневризма: ≥ 5.5 см (порог для мужчин) — рассмотреть плановое "
                              "оперативное лечение (также — при росте &gt; 1 см/год или симптоматике, независимо от "
                              "диаметра)<br>• Длина нижняя почечная → бифуркация: 120 мм<br><br>"
                              "<span style='color:#ffb040'><b>⚠️ Обратить внимание:</b></span><ul "
                              "style='margin-top:2px'><li>Длина шейки 8.0 мм &lt; 10 мм — враждебная шейка, стандартный "
                              "EVAR обычно не показан (фенестрированный/открытая операция)</li></ul>");
    }
    void evarLabel()
    {
        QFETCH(EvarFields, fields);
        QFETCH(QString, expected);
        const QString html = evarResultsHtml(fields);
        if (expected.startsWith(QStringLiteral("…")))
            QVERIFY2(html.contains(expected.mid(1)) && !html.contains(QStringLiteral("Основной модуль")), qPrintable(html));
        else
            QCOMPARE(html, expected);
    }

    void copiedTexts()
    {
        EvarFields evar;
        evar.neckDiameterMm = 24;
        QCOMPARE(evarPlanningText(QStringLiteral("MPR"), evar),
                 QStringLiteral("Планирование EVAR (MPR)\n"
                                "Шейка: диаметр 24.0 мм, длина —, ангуляция —\n"
                                "Аневризма —, нижняя почечная → бифуркация —\n"
                                "ОПА: правая —, левая —; мин. доступ —\n"));
        evar.neckAngulationDeg = 65;
        QVERIFY(evarPlanningText(QStringLiteral("MPR"), evar)
                    .endsWith(QStringLiteral("ангуляция 65.0°\nАневризма —, нижняя почечная → бифуркация —\nОПА: "
                                             "правая —, левая —; мин. доступ —\n! Ангуляция шейки 65° > 60° — "
                                             "неблагоприятно для фиксации стент-графта\n")));
        TaviFields tavi;
        tavi.annulusAreaMm2 = 452.4;
        tavi.lcaHeightMm = 9;
        tavi.sinotubularMm = 27;
        QCOMPARE(taviPlanningText(QStringLiteral("КТ"), tavi),
                 QStringLiteral("Планирование TAVI (КТ)\n"
                                "Кольцо: площадь 452.4 мм², периметр —, Dmin —, Dmax —\n"
                                "Диаметр по площади 24.0 мм\n"
                                "Синусы —, СТС 27.0 мм, высота устья ЛКА 9.0 мм, ПКА —, мин. доступ —\n"
                                "! Высота устья ЛКА 9.0 мм < 10 мм — риск окклюзии устья коронарной артерии\n"));
    }

    void takeRules_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("angle");
        QTest::addColumn<double>("dmin");
        QTest::addColumn<double>("dmax");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("message");
        const QString unfit = QStringLiteral("Выделенное измерение не подходит для этого поля (нужен отрезок или контур).");
        const QString notAngle = QStringLiteral("Для ангуляции выделите измерение «Угол».");
        const int larger = int(TakeRule::Larger), smaller = int(TakeRule::Smaller), angle = int(TakeRule::Angle);
        QTest::newRow("ruler, larger") << larger << 4 << 15.0 << 0.0 << 0.0 << 0.0 << 15.0 << "";
        QTest::newRow("ellipse, larger") << larger << 14 << 0.0 << 0.0 << 18.0 << 26.0 << 26.0 << "";
        QTest::newRow("ruler, smaller") << smaller << 4 << 6.2 << 0.0 << 0.0 << 0.0 << 6.2 << "";
        QTest::newRow("ellipse, smaller") << smaller << 14 << 0.0 << 0.0 << 18.0 << 26.0 << 18.0 << "";
        QTest::newRow("angle 150") << angle << kAngleTool << 0.0 << 150.0 << 0.0 << 0.0 << 30.0 << "";
        QTest::newRow("angle 180") << angle << kAngleTool << 0.0 << 180.0 << 0.0 << 0.0 << 0.0 << unfit;
        QTest::newRow("ruler for angle") << angle << 4 << 15.0 << 0.0 << 0.0 << 0.0 << 0.0 << notAngle;
        QTest::newRow("angle for length") << larger << kAngleTool << 0.0 << 150.0 << 0.0 << 0.0 << 0.0 << unfit;
    }
    void takeRules()
    {
        QFETCH(int, rule);
        QFETCH(int, type);
        QFETCH(double, length);
        QFETCH(double, angle);
        QFETCH(double, dmin);
        QFETCH(double, dmax);
        QFETCH(double, value);
        QFETCH(QString, message);
        const TakeOutcome out = takeMeasure(TakeRule(rule), {type, length, angle, dmin, dmax});
        QCOMPARE(out.value, value);
        QCOMPARE(out.message, message);
    }
};

QW_TEST_CLASS(MeasurementSheetsTest)
#include "tst_measurement_sheets.moc"
