#include "support/TestMain.h"

#include "analysis/ContrastPhases.h"
#include "db/InstanceRow.h"
#include "render/FusionVolume.h"

#include <QTest>

using analysis::PhaseSamples;

Q_DECLARE_METATYPE(QList<PhaseSamples>)

namespace {

PhaseSamples column(int phase, std::vector<double> values)
{
    PhaseSamples s;
    s.phase = phase;
    s.values = std::move(values);
    return s;
}

} // namespace

class ContrastPhasesTest : public QObject {
    Q_OBJECT

private slots:
    void guess_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("phase");
        const QList<QPair<QString, int>> cases = {
            {"Portal venous", 2}, {"Venous phase", 2}, {"PORTAL", 2}, {"Early portal", 1}, {"Late arterial", 1},
            {"Поздняя артериальная", 1}, {"ПОРТАЛЬНАЯ", 2}, {"Prep", 0}, {"Presentation", 0}, {"CT Angio", 1},
            {"Octal", 1}, {"Non-contrast", 4}, {"Non contrast", 0}, {"Delayed 10 min", 3}, {"Excretory", 3},
            {"Отсроченная", 3}, {"Без контраста", 0}, {"Бесконтрастная", 0}, {"", 4}, {"Abdomen 5 mm", 4},
        };
        for (const auto& c : cases)
            QTest::newRow(qPrintable(c.first.isEmpty() ? QStringLiteral("empty") : c.first)) << c.first << c.second;
    }
    void guess()
    {
        QFETCH(QString, description);
        QFETCH(int, phase);
        QCOMPARE(analysis::guessContrastPhase(description), phase);
    }

    void names()
    {
        const QStringList expected = {"Нативная", "Артериальная", "Портальная", "Отсроченная", "Другая", "Другая"};
        for (int i = -1; i <= 4; ++i)
            QCOMPARE(analysis::contrastPhaseName(i), expected[i < 0 ? 5 : i]);
    }

    void fallback_data()
    {
        QTest::addColumn<QList<int>>("guesses");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("gaps filled top down") << QList<int>{4, 1, 4, 4} << QList<int>{0, 1, 2, 3};
        QTest::newRow("held later in the list") << QList<int>{4, 0} << QList<int>{1, 0};
        QTest::newRow("five unknown") << QList<int>{4, 4, 4, 4, 4} << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("twice recognised") << QList<int>{2, 2, 4} << QList<int>{2, 2, 0};
        QTest::newRow("cursor not reset") << QList<int>{4, 3, 4, 0, 4} << QList<int>{1, 3, 2, 0, 4};
        QTest::newRow("nothing to do") << QList<int>{3, 1} << QList<int>{3, 1};
    }
    void fallback()
    {
        QFETCH(QList<int>, guesses);
        QFETCH(QList<int>, expected);
        analysis::assignFallbackPhases(guesses);
        QCOMPARE(guesses, expected);
    }

    void pixels_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QList<QPoint>>("expected");
        // Radius 1 about (2, 2): the plus sign, row by row.
        QTest::newRow("ellipse") << 13 << QList<QPointF>{{1, 1}, {3, 3}}
                                 << QList<QPoint>{{2, 1}, {1, 2}, {2, 2}, {3, 2}, {2, 3}};
        QTest::newRow("ellipse drawn backwards") << 13 << QList<QPointF>{{3, 3}, {1, 1}}
                                                 << QList<QPoint>{{2, 1}, {1, 2}, {2, 2}, {3, 2}, {2, 3}};
        QTest::newRow("ellipse of no height") << 13 << QList<QPointF>{{1, 2}, {3, 2}} << QList<QPoint>{};
        QTest::newRow("ellipse clipped at the corner")
            << 13 << QList<QPointF>{{-1, -1}, {1, 1}} << QList<QPoint>{{0, 0}, {1, 0}, {0, 1}};
        // Integer points inside (odd-even): the square's far edges are outside.
        QTest::newRow("polygon") << 11 << QList<QPointF>{{0.5, 0.5}, {2.5, 0.5}, {2.5, 2.5}, {0.5, 2.5}}
                                 << QList<QPoint>{{1, 1}, {2, 1}, {1, 2}, {2, 2}};
        QTest::newRow("smoothed contour by its vertices")
            << 12 << QList<QPointF>{{0.5, 0.5}, {3.2, 0.5}, {0.5, 3.2}} << QList<QPoint>{{1, 1}, {2, 1}, {1, 2}};
        QTest::newRow("polygon clipped") << 11 << QList<QPointF>{{5.5, 5.5}, {9, 5.5}, {9, 9}, {5.5, 9}}
                                         << QList<QPoint>{{6, 6}, {7, 6}, {6, 7}, {7, 7}};
        QTest::newRow("another tool") << 3 << QList<QPointF>{{1, 1}, {3, 3}} << QList<QPoint>{};
        QTest::newRow("one point") << 13 << QList<QPointF>{{1, 1}} << QList<QPoint>{};
    }
    void pixels()
    {
        QFETCH(int, mode);
        QFETCH(QList<QPointF>, points);
        QFETCH(QList<QPoint>, expected);
        QCOMPARE(analysis::roiPixels(mode, points, 8, 8), expected);
    }

    // ROI pixels of a base slice carried into a phase: a ramp 2x + 3y + 4z on a 10 × 10 × 4 grid
    // whose origin sits half a voxel off, so every sample interpolates.
    void carried_data()
    {
        QTest::addColumn<bool>("spatial");
        QTest::addColumn<double>("pixelSpacing");
        QTest::addColumn<double>("baseZ");
        QTest::addColumn<QList<QPoint>>("pixels");
        QTest::addColumn<QList<double>>("expected");
        // Patient (x, y, z) is voxel (x - 0.5, y - 0.5, (z - 1) / 2).
        QTest::newRow("inside") << true << 1.0 << 3.0 << QList<QPoint>{{2, 3}, {5, 5}}
                                << QList<double>{2 * 1.5 + 3 * 2.5 + 4 * 1.0, 2 * 4.5 + 3 * 4.5 + 4 * 1.0};
        QTest::newRow("spacing 0 counts as 1 mm") << true << 0.0 << 3.0 << QList<QPoint>{{2, 3}}
                                                  << QList<double>{2 * 1.5 + 3 * 2.5 + 4 * 1.0};
        QTest::newRow("half spacing") << true << 0.5 << 3.0 << QList<QPoint>{{4, 6}}
                                      << QList<double>{2 * 1.5 + 3 * 2.5 + 4 * 1.0};
        QTest::newRow("outside skipped") << true << 1.0 << 3.0 << QList<QPoint>{{2, 3}, {40, 3}}
                                         << QList<double>{2 * 1.5 + 3 * 2.5 + 4 * 1.0};
        QTest::newRow("another scan length") << true << 1.0 << 40.0 << QList<QPoint>{{2, 3}} << QList<double>{};
        QTest::newRow("no position on the base slice") << false << 1.0 << 3.0 << QList<QPoint>{{2, 3}}
                                                       << QList<double>{};
    }
    void carried()
    {
        QFETCH(bool, spatial);
        QFETCH(double, pixelSpacing);
        QFETCH(double, baseZ);
        QFETCH(QList<QPoint>, pixels);
        QFETCH(QList<double>, expected);
        render::FusionVolume volume;
        auto& g = volume.geometry;
        g.width = g.height = 10;
        g.depth = 4;
        g.origin[0] = g.origin[1] = 0.5;
        g.origin[2] = 1.0;
        g.spacing[2] = 2.0;
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    volume.voxels.push_back(float(2 * x + 3 * y + 4 * z));
        db::InstanceRow base;
        base.hasSpatialInfo = spatial;
        base.imagePositionZ = baseZ;
        base.orientationRowX = base.orientationColY = 1.0;
        base.pixelSpacingX = base.pixelSpacingY = pixelSpacing;
        const std::vector<double> values = analysis::carriedValues(volume, base, pixels);
        QCOMPARE(int(values.size()), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(std::abs(values[size_t(i)] - expected[i]) < 1e-4, qPrintable(QString::number(values[size_t(i)])));
    }

    void tableRow_data()
    {
        QTest::addColumn<QList<PhaseSamples>>("columns");
        QTest::addColumn<int>("roiPixels");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("derived");
        QTest::addColumn<QStringList>("notes");
        const QString gainNote = "прирост ≥ 20 HU — накапливает контраст";
        QTest::newRow("four phases, washout")
            << QList<PhaseSamples>{column(0, {30, 30}), column(1, {150, 150}), column(2, {110, 110}), column(3, {55, 55})}
            << 2 << QStringList{"30 ± 0", "150 ± 0", "110 ± 0", "55 ± 0"} << QStringList{"+120", "+80", "69%", "50%"}
            << QStringList{"прирост в артериальную фазу +120 HU", "в портальную +80 HU", gainNote,
                           "абсолютное вымывание 69% (≥ 60% — типично для аденомы надпочечника при отсроченной фазе 15 мин)",
                           "относительное вымывание 50% (≥ 40% — типично для аденомы)",
                           "снижение плотности после артериальной фазы — признак вымывания"};
        QTest::newRow("native, portal, delayed")
            << QList<PhaseSamples>{column(0, {30}), column(2, {80}), column(3, {45})} << 1
            << QStringList{"30 ± 0", "80 ± 0", "45 ± 0"} << QStringList{"—", "+50", "70%", "44%"}
            << QStringList{"в портальную +50 HU", gainNote,
                           "абсолютное вымывание 70% (≥ 60% — типично для аденомы надпочечника при отсроченной фазе 15 мин)",
                           "относительное вымывание 44% (≥ 40% — типично для аденомы)"};
        QTest::newRow("lipid-rich native only")
            << QList<PhaseSamples>{column(0, {4, 6})} << 2 << QStringList{"5 ± 1"} << QStringList{"—", "—", "—", "—"}
            << QStringList{"нативная плотность ≤ 10 HU — богатое липидами образование (для надпочечника — аденома)"};
        QTest::newRow("dense native only") << QList<PhaseSamples>{column(0, {40})} << 1 << QStringList{"40 ± 0"}
                                           << QStringList{"—", "—", "—", "—"} << QStringList{};
        // Unenhanced <= 10 HU is a lipid-rich adenoma whatever phases follow: the three-phase adrenal
        // protocol is where it is read (ACR incidental adrenal mass white paper, JACR 2017;14:1038-1044).
        const QString lipidNote = "нативная плотность ≤ 10 HU — богатое липидами образование (для надпочечника — аденома)";
        QTest::newRow("lipid-rich, three phases")
            << QList<PhaseSamples>{column(0, {8}), column(2, {88}), column(3, {40})} << 1
            << QStringList{"8 ± 0", "88 ± 0", "40 ± 0"} << QStringList{"—", "+80", "60%", "55%"}
            << QStringList{"в портальную +80 HU", lipidNote, gainNote,
                           "абсолютное вымывание 60% (≥ 60% — типично для аденомы надпочечника при отсроченной фазе 15 мин)",
                           "относительное вымывание 55% (≥ 40% — типично для аденомы)"};
        // The mean is read as printed: 10.4 HU shows "10" and is within <= 10 HU.
        QTest::newRow("native 10.4 shown 10")
            << QList<PhaseSamples>{column(0, {10.4}), column(1, {60})} << 1 << QStringList{"10 ± 0", "60 ± 0"}
            << QStringList{"+50", "—", "—", "—"}
            << QStringList{"прирост в артериальную фазу +50 HU", lipidNote, gainNote};
        QTest::newRow("native 10.6 shown 11")
            << QList<PhaseSamples>{column(0, {10.6})} << 1 << QStringList{"11 ± 0"} << QStringList{"—", "—", "—", "—"}
            << QStringList{};
        // Washout graded as printed, on both thresholds (absolute >= 60 %, relative >= 40 %; Radiology
        // 2002;222:629-633): 59.7 % shows "60%" and is adenoma-range, 59.4 % shows "59%" and is not.
        QTest::newRow("absolute 59.7 shown 60")
            << QList<PhaseSamples>{column(0, {30}), column(2, {130}), column(3, {70.3})} << 1
            << QStringList{"30 ± 0", "130 ± 0", "70 ± 0"} << QStringList{"—", "+100", "60%", "46%"}
            << QStringList{"в портальную +100 HU", gainNote,
                           "абсолютное вымывание 60% (≥ 60% — типично для аденомы надпочечника при отсроченной фазе 15 мин)",
                           "относительное вымывание 46% (≥ 40% — типично для аденомы)"};
        QTest::newRow("absolute 59.4 shown 59")
            << QList<PhaseSamples>{column(0, {30}), column(2, {130}), column(3, {70.6})} << 1
            << QStringList{"30 ± 0", "130 ± 0", "71 ± 0"} << QStringList{"—", "+100", "59%", "46%"}
            << QStringList{"в портальную +100 HU", gainNote,
                           "абсолютное вымывание 59% (< 60% — ниже порога аденомы надпочечника при отсроченной фазе 15 мин)",
                           "относительное вымывание 46% (≥ 40% — типично для аденомы)"};
        QTest::newRow("relative 39.6 shown 40")
            << QList<PhaseSamples>{column(2, {100}), column(3, {60.4})} << 1 << QStringList{"100 ± 0", "60 ± 0"}
            << QStringList{"—", "—", "—", "40%"}
            << QStringList{"относительное вымывание 40% (≥ 40% — типично для аденомы)"};
        QTest::newRow("relative 39.4 shown 39")
            << QList<PhaseSamples>{column(2, {100}), column(3, {60.6})} << 1 << QStringList{"100 ± 0", "61 ± 0"}
            << QStringList{"—", "—", "—", "39%"} << QStringList{"относительное вымывание 39% (< 40% — ниже порога аденомы)"};
        // The leftmost column of a phase counts; "Другая" never feeds the derived values.
        QTest::newRow("repeated phase and other")
            << QList<PhaseSamples>{column(0, {40}), column(2, {52}), column(2, {200}), column(4, {300})} << 1
            << QStringList{"40 ± 0", "52 ± 0", "200 ± 0", "300 ± 0"} << QStringList{"—", "+12", "—", "—"}
            << QStringList{"в портальную +12 HU", "прирост 10–20 HU — сомнительное накопление"};
        QTest::newRow("no enhancement, negative sign")
            << QList<PhaseSamples>{column(0, {40}), column(1, {35})} << 1 << QStringList{"40 ± 0", "35 ± 0"}
            << QStringList{"-5", "—", "—", "—"}
            << QStringList{"прирост в артериальную фазу -5 HU", "прирост < 10 HU — не накапливает контраст (киста/жидкость)"};
        // No washout without a gain of at least 10 HU: a +2 HU cyst would read 39 % and 7 %, a
        // lesion equal in both phases 50 %; a gain of exactly 10 HU is washed out. With no native
        // phase the gain is unknown and the relative washout stays.
        const QString unenhancedNote = "прирост < 10 HU — не накапливает контраст (киста/жидкость)";
        const QString notComputed = "вымывание не рассчитывается: прирост в портальную фазу < 10 HU";
        QTest::newRow("cyst, +2 HU")
            << QList<PhaseSamples>{column(0, {10}), column(1, {12.4}), column(2, {12}), column(3, {11.22})} << 1
            << QStringList{"10 ± 0", "12 ± 0", "12 ± 0", "11 ± 0"}
            << QStringList{"+2", "+2", "не считается", "не считается"}
            << QStringList{"прирост в артериальную фазу +2 HU", "в портальную +2 HU", lipidNote, unenhancedNote,
                           notComputed};
        QTest::newRow("portal equals native")
            << QList<PhaseSamples>{column(0, {50}), column(2, {50}), column(3, {25})} << 1
            << QStringList{"50 ± 0", "50 ± 0", "25 ± 0"} << QStringList{"—", "+0", "не считается", "не считается"}
            << QStringList{"в портальную +0 HU", unenhancedNote, notComputed};
        QTest::newRow("gain of exactly 10 HU")
            << QList<PhaseSamples>{column(0, {20}), column(2, {30}), column(3, {24})} << 1
            << QStringList{"20 ± 0", "30 ± 0", "24 ± 0"} << QStringList{"—", "+10", "60%", "20%"}
            << QStringList{"в портальную +10 HU", "прирост 10–20 HU — сомнительное накопление",
                           "абсолютное вымывание 60% (≥ 60% — типично для аденомы надпочечника при отсроченной фазе 15 мин)",
                           "относительное вымывание 20% (< 40% — ниже порога аденомы)"};
        QTest::newRow("no native phase")
            << QList<PhaseSamples>{column(2, {50}), column(3, {25})} << 1 << QStringList{"50 ± 0", "25 ± 0"}
            << QStringList{"—", "—", "—", "50%"}
            << QStringList{"относительное вымывание 50% (≥ 40% — типично для аденомы)"};
        // 10 ROI pixels: 9 inside is below 95 %, none inside is outside the phase; SD over n − 1.
        QTest::newRow("coverage")
            << QList<PhaseSamples>{column(0, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}), column(2, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
                                   column(3, {})}
            << 10 << QStringList{"9 ± 6", "5 ± 3 *", "вне фазы"} << QStringList{"—", "-4", "—", "—"}
            << QStringList{"в портальную -4 HU", lipidNote, "прирост < 10 HU — не накапливает контраст (киста/жидкость)"};
    }
    void tableRow()
    {
        QFETCH(QList<PhaseSamples>, columns);
        QFETCH(int, roiPixels);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, derived);
        QFETCH(QStringList, notes);
        const analysis::PhaseHuRow row = analysis::phaseHuRow(roiPixels, columns);
        QCOMPARE(row.cells, cells);
        QCOMPARE(row.derived, derived);
        QCOMPARE(row.notes, notes);
    }
};


QW_TEST_CLASS(ContrastPhasesTest)
#include "tst_contrast_phases.moc"
