#include "support/TestMain.h"

#include "viewer/LiverScheme.h"

#include <QTest>
#include <QtMath>

#include <cmath>

// Expected positions are worked out by hand from the scheme's rules: rays from the vena cava C
// along the unit vectors to the veins, ending at the first image border; labels 45 mm (the
// caudate's 14 mm) from C along the sums of neighbouring vein directions, the outer ones along
// the outer vein turned 40 degrees away from the middle vein. cos 40° = 0.766044, sin 40° =
// 0.642788, 1/sqrt(2) = 0.707107.

namespace {

// The five prompts, step by step, as the user reads them.
const char* const kPrompts[5] = {
    "Сегменты печени, шаг 1 из 5: на аксиальном срезе на уровне впадения печёночных вен кликните по центру нижней "
    "полой вены.",
    "Шаг 2 из 5: кликните по ПРАВОЙ печёночной вене.",
    "Шаг 3 из 5: кликните по СРЕДНЕЙ печёночной вене.",
    "Шаг 4 из 5: кликните по ЛЕВОЙ печёночной вене.",
    "Шаг 5 из 5 (можно пропустить, выбрав другой инструмент): пролистайте до бифуркации воротной вены и кликните по ней "
    "— выше этого уровня будут показаны сегменты 2, 4a, 7, 8, ниже — 3, 4b, 5, 6.",
};

bool near(const QPointF& a, const QPointF& b)
{
    return std::abs(a.x() - b.x()) < 1e-3 && std::abs(a.y() - b.y()) < 1e-3;
}

QString describe(const QPointF& p)
{
    return QStringLiteral("(%1, %2)").arg(p.x(), 0, 'f', 4).arg(p.y(), 0, 'f', 4);
}

// An axial panel of 100 x 80 pixels at height z whose pixel (x, y) lies at (k·x, k·y, z) mm.
liverscheme::PanelView axialPanel(double z, double k = 1.0, bool loaded = true)
{
    liverscheme::PanelView view;
    view.loaded = loaded;
    view.width = 100;
    view.height = 80;
    view.toPatient = [z, k](const QPointF& p) { return std::optional<QVector3D>(QVector3D(k * p.x(), k * p.y(), z)); };
    view.toPixel = [k](const QVector3D& p, double) { return std::optional<QPointF>(QPointF(p.x() / k, p.y() / k)); };
    return view;
}

// A click on a 1 mm axial grid at height z.
liverscheme::ClickOutcome clickAt(liverscheme::Placement& scheme, double x, double y, double z)
{
    return scheme.click(QVector3D(x, y, z), QVector3D(x + 1, y, z), QVector3D(x, y + 1, z));
}

} // namespace

class TestLiverScheme : public QObject {
    Q_OBJECT

private slots:
    // Rays end at the first border they meet; a vein on top of the cava points along +x.
    void raysToTheBorder_data()
    {
        QTest::addColumn<QPointF>("vein");
        QTest::addColumn<QPointF>("end");
        // C = (50, 40) in a 100 x 80 image.
        QTest::newRow("left") << QPointF(30, 40) << QPointF(0, 40);
        QTest::newRow("up") << QPointF(50, 20) << QPointF(50, 0);
        QTest::newRow("right") << QPointF(70, 40) << QPointF(100, 40);
        QTest::newRow("down") << QPointF(50, 41) << QPointF(50, 80);
        // (-1, -1)/√2: the top border at t = 40√2 comes before the left one at 50√2.
        QTest::newRow("up-left, top first") << QPointF(20, 10) << QPointF(10, 0);
        // (3, 1)/√10: the right border at x = 100 (y = 40 + 50/3) before the bottom one.
        QTest::newRow("shallow, side first") << QPointF(80, 50) << QPointF(100, 40 + 50.0 / 3.0);
        QTest::newRow("on the cava") << QPointF(50, 40) << QPointF(100, 40);
    }
    void raysToTheBorder()
    {
        QFETCH(QPointF, vein);
        QFETCH(QPointF, end);
        const QPointF c(50, 40);
        // The vein as the right hepatic vein: the first ray.
        const liverscheme::Overlay o =
            liverscheme::schemeOverlay({c, vein, QPointF(50, 20), QPointF(70, 40)}, 100, 80, 1.0, 0);
        QCOMPARE(o.lines.size(), 3);
        QCOMPARE(o.lines[0].p1(), c);
        QVERIFY2(near(o.lines[0].p2(), end), qPrintable(describe(o.lines[0].p2())));
    }

    // Veins to the left (right), up (middle) and to the right (left) of the cava at (50, 40).
    void labelPositions_data()
    {
        QTest::addColumn<double>("mmPerPixel");
        QTest::addColumn<int>("side");
        QTest::addColumn<QList<QPointF>>("positions");
        QTest::addColumn<QStringList>("texts");
        // cross(dM, dR) = -1: dR = (-1, 0) turned by -40° = (-cos 40, sin 40); cross(dM, dL) = +1:
        // dL = (1, 0) turned by +40° = (cos 40, sin 40).
        const QList<QPointF> at1mm{{50 - 45 * 0.766044, 40 + 45 * 0.642788},
                                   {50 - 45 * 0.707107, 40 - 45 * 0.707107},
                                   {50 + 45 * 0.707107, 40 - 45 * 0.707107},
                                   {50 + 45 * 0.766044, 40 + 45 * 0.642788},
                                   {50 + 14 * 0.707107, 40 - 14 * 0.707107}};
        QTest::newRow("above the bifurcation") << 1.0 << 1 << at1mm << QStringList{"7", "8", "4a", "2", "1"};
        QTest::newRow("below") << 1.0 << -1 << at1mm << QStringList{"6", "5", "4b", "3", "1"};
        QTest::newRow("unknown") << 1.0 << 0 << at1mm << QStringList{"7/6", "8/5", "4a/4b", "2/3", "1"};
        // Half-millimetre pixels: the same directions, twice as many pixels.
        QTest::newRow("0.5 mm pixels") << 0.5 << 1
                                       << QList<QPointF>{{50 - 90 * 0.766044, 40 + 90 * 0.642788},
                                                         {50 - 90 * 0.707107, 40 - 90 * 0.707107},
                                                         {50 + 90 * 0.707107, 40 - 90 * 0.707107},
                                                         {50 + 90 * 0.766044, 40 + 90 * 0.642788},
                                                         {50 + 28 * 0.707107, 40 - 28 * 0.707107}}
                                       << QStringList{"7", "8", "4a", "2", "1"};
    }
    void labelPositions()
    {
        QFETCH(double, mmPerPixel);
        QFETCH(int, side);
        QFETCH(QList<QPointF>, positions);
        QFETCH(QStringList, texts);
        const QList<QPointF> veins{{50, 40}, {30, 40}, {50, 20}, {70, 40}};
        const liverscheme::Overlay o = liverscheme::schemeOverlay(veins, 100, 80, mmPerPixel, side);
        QCOMPARE(o.points, veins);
        QCOMPARE(o.labels.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(o.labels[i].text, texts[i]);
            QVERIFY2(near(o.labels[i].position, positions[i]),
                     qPrintable(QStringLiteral("label %1 at %2").arg(i).arg(describe(o.labels[i].position))));
        }
        // The outer labels turn away from the middle vein: mirrored veins mirror the labels.
        const liverscheme::Overlay mirrored =
            liverscheme::schemeOverlay({{50, 40}, {30, 40}, {50, 60}, {70, 40}}, 100, 80, mmPerPixel, side);
        QVERIFY(near(mirrored.labels[0].position, QPointF(positions[0].x(), 80 - positions[0].y())));
        QVERIFY(near(mirrored.labels[3].position, QPointF(positions[3].x(), 80 - positions[3].y())));
    }

    // Fewer than four points: only the points are drawn.
    void placingShowsPointsOnly()
    {
        const liverscheme::Overlay o = liverscheme::schemeOverlay({{50, 40}, {30, 40}}, 100, 80, 1.0, 0);
        QCOMPARE(o.points.size(), 2);
        QVERIFY(o.lines.isEmpty());
        QVERIFY(o.labels.isEmpty());
    }

    // The placement's five clicks, and the drawing a panel gets from them: the side of the
    // bifurcation from the panel's height, nothing on empty or steeply tilted panels.
    void placementAndPanels()
    {
        liverscheme::Placement scheme;
        QVERIFY(!scheme.active());
        QCOMPARE(clickAt(scheme, 50, 40, 10).kind, liverscheme::ClickOutcome::Ignored);
        QVERIFY(scheme.toggle());
        QCOMPARE(scheme.step(), 0);
        QCOMPARE(scheme.prompt(), QString::fromUtf8(kPrompts[0]));
        for (int i = 0; i < 5; ++i) // the table the window's tests read too
            QCOMPARE(QString::fromUtf8(liverSchemePrompts[i]), QString::fromUtf8(kPrompts[i]));

        // No geometry, and a first click on a sagittal slice: refused, the step stays.
        liverscheme::ClickOutcome refused = scheme.click(std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(refused.kind, liverscheme::ClickOutcome::Refused);
        QCOMPARE(refused.timeoutMs, 5000);
        refused = scheme.click(QVector3D(0, 50, 40), QVector3D(0, 51, 40), QVector3D(0, 50, 39));
        QCOMPARE(refused.kind, liverscheme::ClickOutcome::Refused);
        QCOMPARE(refused.message, QStringLiteral("Сегменты печени: опорные точки ставятся на АКСИАЛЬНОМ срезе — "
                                                 "откройте аксиальную серию или реконструкцию AX в панели."));
        QCOMPARE(refused.timeoutMs, 6000);
        QCOMPARE(scheme.step(), 0);

        const QList<QPointF> veins{{50, 40}, {30, 40}, {50, 20}, {70, 40}};
        for (int i = 0; i < 4; ++i) {
            const liverscheme::ClickOutcome taken = clickAt(scheme, veins[i].x(), veins[i].y(), 10);
            QCOMPARE(taken.kind, liverscheme::ClickOutcome::Taken);
            QCOMPARE(taken.message, QString::fromUtf8(kPrompts[i + 1]));
        }
        // Before the portal click the side is unknown.
        QCOMPARE(scheme.overlayFor(axialPanel(10)).labels.first().text, QStringLiteral("7/6"));
        // The portal bifurcation at z = 5, clicked on any plane.
        const liverscheme::ClickOutcome done =
            scheme.click(QVector3D(50, 40, 5), QVector3D(50, 41, 5), QVector3D(50, 40, 4));
        QCOMPARE(done.kind, liverscheme::ClickOutcome::Finished);
        QCOMPARE(done.message, QStringLiteral("Схема сегментов печени готова — видна на всех аксиальных срезах."));
        QCOMPARE(done.timeoutMs, 6000);
        QCOMPARE(scheme.step(), -1);
        QVERIFY(scheme.active());

        QCOMPARE(scheme.overlayFor(axialPanel(10)).labels.first().text, QStringLiteral("7"));
        QCOMPARE(scheme.overlayFor(axialPanel(5)).labels.first().text, QStringLiteral("7")); // at the level
        const liverscheme::Overlay below = scheme.overlayFor(axialPanel(-20));
        QCOMPARE(below.labels.first().text, QStringLiteral("6"));
        // Drawn on every slice at its in-plane position.
        QCOMPARE(below.points, veins);
        QVERIFY(near(below.labels[1].position, QPointF(50 - 45 * 0.707107, 40 - 45 * 0.707107)));
        // 2 mm pixels: the points halve, the label distance too.
        const liverscheme::Overlay coarse = scheme.overlayFor(axialPanel(10, 2.0));
        QCOMPARE(coarse.points.first(), QPointF(25, 20));
        QVERIFY(near(coarse.labels[1].position, QPointF(25 - 22.5 * 0.707107, 20 - 22.5 * 0.707107)));

        QVERIFY(scheme.overlayFor(axialPanel(10, 1.0, false)).points.isEmpty());
        // Tilted 35° about x: |n·z| = cos 35° = 0.819 < 0.85, nothing; 30°: 0.866, drawn.
        const auto tilted = [](double degrees) {
            liverscheme::PanelView view = axialPanel(10);
            const double a = qDegreesToRadians(degrees);
            view.toPatient = [a](const QPointF& p) {
                return std::optional<QVector3D>(QVector3D(p.x(), p.y() * std::cos(a), 10 + p.y() * std::sin(a)));
            };
            return view;
        };
        QVERIFY(scheme.overlayFor(tilted(35)).points.isEmpty());
        QCOMPARE(scheme.overlayFor(tilted(30)).labels.size(), 5);

        QVERIFY(!scheme.toggle());
        QVERIFY(!scheme.active());
        QVERIFY(scheme.overlayFor(axialPanel(10)).points.isEmpty());
    }
};

QW_TEST_CLASS(TestLiverScheme)
#include "tst_liver_scheme.moc"
