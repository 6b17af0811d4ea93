// The curved reformat window against hostile curves: the display grid never holds more samples
// than the renderer allows itself (a draft is drawn at four times its own length), drafts are
// made off the GUI thread, the newest winning, so a curve file of a thousand zig-zag points
// neither freezes the window nor leaves a stale picture on screen; a curve whose picture would
// pass the cap is refused before anything is built.

#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "mpr/CurveEditorWidget.h"
#include "mpr/CurvedMprDisplay.h"
#include "mpr/CurvedMprState.h"
#include "mpr/CurvedMprWindow.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>

using Points = QList<std::array<double, 3>>;

namespace {

// Anisotropic voxels: 30 x 32 x 70 mm; a tube of radius 4 mm along z.
const fixtures::VesselVolumePlan kPlan{50, 40, 70, {0.6, 0.8, 1.0}, {-15.0, -16.0, 0.0}, 0.0f};

bool settled(CurvedMprWindow& w)
{
    return QTest::qWaitFor([&] { return !w.isRebuilding() && !w.lastResult().image.isNull(); }, 240000);
}

// A straightened result of `along` x `lateral` samples, values rising along the curve.
analysis::CurvedMprResult result(int along, int lateral, double stepMm, double widthMm, double lengthMm)
{
    analysis::CurvedMprResult r;
    r.imageWidth = along;
    r.imageHeight = lateral;
    r.stepMm = stepMm;
    r.widthMm = widthMm;
    r.curveLengthMm = lengthMm;
    r.image = QImage(along, lateral, QImage::Format_Grayscale8);
    r.values.resize(qsizetype(along) * lateral);
    for (int l = 0; l < lateral; ++l)
        for (int a = 0; a < along; ++a)
            r.values[qsizetype(l) * along + a] = float(a);
    return r;
}

} // namespace

class CurvedLimitsTest : public QObject {
    Q_OBJECT

private slots:
    // A draft (step 4 mm) of a 399 mm curve, 40 mm wide, shown on the 1 mm grid: 400 x 41 samples.
    void theDisplayGridHoldsTheCap_data()
    {
        QTest::addColumn<double>("stepMm");
        QTest::addColumn<double>("cap");
        QTest::addColumn<double>("spacingMm");
        QTest::newRow("draft at the cap") << 4.0 << 400.0 * 41 << 1.0;
        QTest::newRow("draft just past the cap") << 4.0 << 400.0 * 41 - 1 << -1.0;
        QTest::newRow("draft far past the cap") << 4.0 << 1000.0 << -1.0;
        QTest::newRow("full result at the cap") << 1.0 << 400.0 * 41 << 1.0;
        QTest::newRow("full result just past the cap") << 1.0 << 400.0 * 41 - 1 << -1.0;
        QTest::newRow("full result far past the cap") << 1.0 << 1000.0 << -1.0;
    }
    void theDisplayGridHoldsTheCap()
    {
        QFETCH(double, stepMm);
        QFETCH(double, cap);
        QFETCH(double, spacingMm);
        const int along = int(std::floor(399.0 / stepMm)) + 1;
        const curvedmprdisplay::Grid g = curvedmprdisplay::squarePixels(result(along, 21, stepMm, 40.0, 399.0), 1.0, cap);
        QVERIFY(!g.values.isEmpty());
        QVERIFY(g.values.size() <= cap);
        QCOMPARE(g.values.size(), qsizetype(g.width) * g.height);
        QCOMPARE(qsizetype(g.alongCount) * g.lateralCount, g.values.size());
        if (spacingMm > 0) {
            QCOMPARE(g.spacingMm, spacingMm);
            QCOMPARE(std::make_pair(g.alongCount, g.lateralCount), std::make_pair(400, 41));
        } else {
            // Coarser, but still the whole curve and the whole width at one square step.
            QVERIFY(g.spacingMm > 1.0);
            QVERIFY(std::abs((g.alongCount - 1) * g.spacingMm - 399.0) < g.spacingMm);
            QVERIFY(std::abs((g.lateralCount - 1) * g.spacingMm - 40.0) < g.spacingMm);
            // The last sample along lies at its step's distance: its value is that distance in source samples.
            const double expected = std::min((g.alongCount - 1) * g.spacingMm / stepMm, double(along - 1));
            QVERIFY(std::abs(g.values[g.alongCount - 1] - expected) < 1e-3);
        }
        // The window's own cap is the renderer's.
        const curvedmprdisplay::Grid byDefault = curvedmprdisplay::squarePixels(result(along, 21, stepMm, 40.0, 399.0), 1.0);
        QCOMPARE(byDefault.spacingMm, 1.0);
    }

    // A curve file of a thousand points zig-zagging across the series: loading it returns at once
    // with nothing drawn on the GUI thread; the pictures come from the background, and a newer curve
    // set meanwhile is what stays on screen.
    void aHostileCurveFileIsDrawnOffTheGuiThread()
    {
        QTemporaryDir dir;
        QJsonArray points;
        for (int i = 0; i < curvedmprstate::kMaxEntries; ++i)
            points.append(QJsonArray{i % 2 ? 13.0 : -13.0, (i % 3 - 1) * 10.0, 5.0 + 60.0 * i / curvedmprstate::kMaxEntries});
        const QString path = dir.filePath(QStringLiteral("zigzag.cprstate.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                             {QStringLiteral("controlPoints"), points},
                                             {QStringLiteral("widthMm"), 60.0}})
                       .toJson());
        file.close();
        QVERIFY(file.size() > 10 * 1024);

        auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(kPlan, {0, 0, 0}, {0, 0, 70}, 4.0));
        CurvedMprWindow w(volume, Points{{0, 0, 55}, {0, 0, 10}}, 300, 800, nullptr, CurvedMprWindow::CurvedMpr);
        QVERIFY(settled(w));
        const curvedmprdisplay::Grid before = w.displayGrid();

        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(0);
        QVERIFY(w.loadStateFrom(path));
        QCOMPARE(w.points().size(), curvedmprstate::kMaxEntries);
        // Nothing of the new curve was drawn on the GUI thread.
        QVERIFY(w.isRebuilding());
        QCOMPARE(w.displayGrid().values.size(), before.values.size());
        QCOMPARE(w.displayGrid().values, before.values);
        // The loop keeps turning while the pictures are made.
        QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, 240000));
        QVERIFY(settled(w));
        const double zigzag = w.lastResult().curveLengthMm;
        QVERIFY(zigzag > 20000.0);
        const curvedmprdisplay::Grid& g = w.displayGrid();
        QVERIFY(g.values.size() <= analysis::kCurvedMprMaxPixels);
        QCOMPARE(g.values.size(), qsizetype(g.width) * g.height);
        QCOMPARE(g.alongCount, w.lastResult().vertical ? w.lastResult().imageHeight : w.lastResult().imageWidth);

        // The long curve's draft is being made when a short one replaces it: the short curve's
        // full picture stays, no stale draft over it.
        w.rebuild(true);
        const Points shortCurve{{0, 0, 60}, {0, 0, 20}};
        for (int e = 0; e < 3; ++e)
            w.editor(e)->syncPointPositions(shortCurve);
        w.rebuild(false);
        QVERIFY(settled(w));
        QVERIFY(std::abs(w.lastResult().curveLengthMm - 40.0) < 0.5);
        const analysis::CurvedMprResult& last = w.lastResult();
        QCOMPARE(w.displayGrid().values, curvedmprdisplay::squarePixels(last, 0.6).values);
        timer.stop();
    }

    // Small curve files on a finely sampled series (0.1 mm pixels), at the widest reformat the
    // controls allow: zig-zags whose picture would pass the renderer's cap are refused with the
    // reason, from sizes worked out before anything is built, and the window keeps its curve;
    // a curve within the cap is built at exactly the size worked out.
    void aCurvePastTheCapIsRefusedBeforeAnythingIsBuilt_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a thousand points, metres of curve") << curvedmprstate::kMaxEntries << true;
        QTest::newRow("120 points, past the cap") << 120 << true;
        QTest::newRow("12 points, within the cap") << 12 << false;
    }
    void aCurvePastTheCapIsRefusedBeforeAnythingIsBuilt()
    {
        QFETCH(int, points);
        QFETCH(bool, refused);
        const fixtures::VesselVolumePlan fine{100, 100, 60, {0.1, 0.1, 1.0}, {-5.0, -5.0, 0.0}, 0.0f};
        auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(fine, {0, 0, 0}, {0, 0, 60}, 3.0));
        Points zigzag;
        QJsonArray json;
        for (int i = 0; i < points; ++i) {
            zigzag.append({i % 2 ? 4.0 : -4.0, (i % 3 - 1) * 4.0, 5.0 + 50.0 * i / points});
            json.append(QJsonArray{zigzag.last()[0], zigzag.last()[1], zigzag.last()[2]});
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("wide.cprstate.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                             {QStringLiteral("controlPoints"), json},
                                             {QStringLiteral("widthMm"), 300.0}})
                       .toJson(QJsonDocument::Compact));
        file.close();
        QVERIFY(file.size() < 64 * 1024);

        // What the full rebuild would allocate: 3000 rows of 0.1 mm, a column per 0.1 mm of curve.
        analysis::CurvedMprSize size;
        QString warning;
        QCOMPARE(curvedmprdisplay::fitsTheCap(*volume, zigzag, 300.0, 0.0, &warning, &size), !refused);
        QVERIFY(size.rows >= 2999 && size.rows <= 3000); // 300 / 0.1 in binary
        QVERIFY(std::abs(size.columns - (std::floor(size.lengthMm / 0.1) + 1)) < 1e-9);
        QCOMPARE(size.pixels() > analysis::kCurvedMprMaxPixels, refused);

        const Points start{{0, 0, 50}, {0, 0, 10}};
        CurvedMprWindow w(volume, start, 300, 800, nullptr, CurvedMprWindow::CurvedMpr);
        QVERIFY(settled(w));
        const curvedmprdisplay::Grid before = w.displayGrid();
        const bool loaded = w.loadStateFrom(path);
        auto* box = w.findChild<QMessageBox*>();
        const QString shown = box ? box->text() : QString();
        delete box;
        if (!refused) {
            QVERIFY2(loaded, qPrintable(shown));
            QVERIFY(settled(w));
            const analysis::CurvedMprResult& r = w.lastResult();
            QCOMPARE(double(r.imageWidth) * r.imageHeight, size.pixels());
            QCOMPARE(qsizetype(r.values.size()), qsizetype(size.pixels()));
            return;
        }
        QVERIFY(!loaded);
        QVERIFY2(shown.startsWith(QStringLiteral("Кривая слишком длинная для построения")), qPrintable(shown));
        QCOMPARE(shown, warning);
        QCOMPARE(w.points(), start);
        QVERIFY(!w.isRebuilding());
        QCOMPARE(w.displayGrid().values, before.values);
        // The renderer refuses it by itself too.
        QVERIFY(analysis::CurvedMprRenderer::render(*volume, zigzag, 300.0, 0.1, 300, 800, 0, 0, 0,
                                                    analysis::CurvedMprSlabMode::None, 0.0, false)
                    .image.isNull());

        // The same curve drawn in the editors, at the window's own width: when past the cap, no
        // draft, no rebuild, the reason once.
        QString atWindowWidth;
        if (curvedmprdisplay::fitsTheCap(*volume, zigzag, w.params().widthMm, w.params().smoothing, &atWindowWidth))
            return;
        for (int e = 0; e < 3; ++e)
            w.editor(e)->syncPointPositions(zigzag);
        w.rebuild(true);
        QVERIFY(!w.isRebuilding());
        QVERIFY(!w.findChild<QMessageBox*>());
        w.rebuild(false);
        QVERIFY(!w.isRebuilding());
        box = w.findChild<QMessageBox*>();
        QVERIFY(box);
        QCOMPARE(box->text(), atWindowWidth);
        QCOMPARE(w.displayGrid().values, before.values);
    }
};

QW_TEST_CLASS(CurvedLimitsTest)
#include "tst_curved_limits.moc"
