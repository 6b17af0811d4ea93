// What the curved reformat window shows and how its panes work together: the straightened
// values against VTK's vtkProbeFilter at the same points, a tube's diameter at
// any width, beads clicked on the straightened picture landing on the editors' cross in both
// layouts, drafts at the full size, editors kept in step with the axial undo in the tool bar,
// maximised panes, and window/level from the dialog, presets and drags.

#include "JobThread.h"
#include "support/TestMain.h"
#include "support/VtkProbe.h"
#include "support/VesselVolumes.h"
#include "mpr/CrossSectionPanel.h"
#include "mpr/CurveEditorWidget.h"
#include "mpr/CurvedMprControls.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/MprViewportWidget.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGraphicsPathItem>
#include <QSlider>
#include <QtTest>

#include <algorithm>
#include <cmath>

using Points = QList<std::array<double, 3>>;
using Point = std::array<double, 3>;

namespace {

bool settled(CurvedMprWindow& w)
{
    return QTest::qWaitFor([&] { return !w.isRebuilding() && !w.lastResult().image.isNull(); }, 30000);
}

double distance(const Point& a, const Point& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Anisotropic voxels (a tube of radius 4 mm along z goes in each test).
const fixtures::VesselVolumePlan kPlan{50, 40, 70, {0.6, 0.8, 1.0}, {-15.0, -16.0, 0.0}, 0.0f};

} // namespace

class CurvedDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void straightenedValuesMatchVtkProbe_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("thickness");
        QTest::addColumn<double>("y"); // where the curve runs; 13 or -14 puts the slab across a border
        QTest::newRow("single samples") << 0 << 0.0 << 0.0;
        QTest::newRow("mean over 5 mm") << 3 << 5.0 << 0.0;
        QTest::newRow("maximum over 6 mm at the top border") << 1 << 6.0 << 13.0;
        QTest::newRow("minimum over 6 mm at the bottom border") << 2 << 6.0 << -14.0;
        QTest::newRow("mean over 6 mm at the bottom border") << 3 << 6.0 << -14.0;
    }
    void straightenedValuesMatchVtkProbe()
    {
        QFETCH(int, mode);
        QFETCH(double, thickness);
        QFETCH(double, y);
        // A ramp tells every position apart; a tube across it checks the interpolation at edges.
        render::FusionVolume v = fixtures::vesselRampVolume(kPlan, 3.0, -5.0, 11.0);
        fixtures::paintVesselTube(v, {-5, y - 5, 0}, {5, y + 5, 70}, [](double) { return 4.0; }, 2000.0f);
        const Points curve{{0, y, 55}, {4, y + (y > 0 ? -2 : 2), 35}, {0, y, 10}};
        const auto r = mprrig::onJobThread([&] {
            return analysis::CurvedMprRenderer::render(v, curve, 20, 0.6, 0, 1, 0, 0, thickness,
                                                     analysis::CurvedMprSlabMode(mode), 0, false);
        });
        QVERIFY(!r.image.isNull());
        // Every pixel's samples: evenly across the slab along the binormal, one per in-plane voxel.
        const int samples = mode == 0 ? 1 : std::clamp(int(std::ceil(thickness / 0.6)) + 1, 3, 64);
        const int rows = r.imageHeight, cols = r.imageWidth;
        Points points;
        for (int row = 0; row < rows; ++row) {
            const double a = double(row) / (rows - 1) * r.widthMm - r.widthMm / 2.0;
            for (int i = 0; i < cols; ++i)
                for (int k = 0; k < samples; ++k) {
                    const double t = samples == 1 ? 0.0 : (double(k) / (samples - 1) - 0.5) * thickness;
                    const auto& c = r.centerline[i];
                    const auto& n = r.normals[i];
                    const auto& b = r.binormals[i];
                    points.append({c[0] + a * n[0] + t * b[0], c[1] + a * n[1] + t * b[1], c[2] + a * n[2] + t * b[2]});
                }
        }
        const vtkprobe::Result ref = vtkprobe::probe(v, points);
        QVERIFY2(ref.error.isEmpty(), qPrintable(ref.error));
        // VTK knows only the grid itself; a pixel with a sample beyond it is checked against the
        // volume's own border rule (edge voxels repeated up to one voxel out) instead.
        const auto& g = v.geometry;
        auto combine = [mode](const QList<float>& values) {
            if (values.isEmpty())
                return 0.0;
            double out = values[0], sum = 0;
            for (float x : values) {
                sum += x;
                out = mode == 2 ? std::min(out, double(x)) : std::max(out, double(x));
            }
            return mode == 3 ? sum / values.size() : mode == 0 ? double(values[0]) : out;
        };
        double worst = 0;
        int inner = 0, border = 0;
        for (int p = 0; p < rows * cols; ++p) {
            QList<float> fromVtk, fromVolume;
            bool inside = true;
            for (int k = 0; k < samples; ++k) {
                const auto& q = points[p * samples + k];
                double x, yy, z;
                g.physicalToVoxel(q[0], q[1], q[2], x, yy, z);
                inside = inside && x >= 0 && yy >= 0 && z >= 0 && x <= g.width - 1 && yy <= g.height - 1 && z <= g.depth - 1;
                fromVtk.append(ref.values[p * samples + k]);
                const float s = v.sampleTrilinear(x, yy, z);
                if (!std::isnan(s))
                    fromVolume.append(s);
            }
            ++(inside ? inner : border);
            worst = std::max(worst, std::abs(combine(inside ? fromVtk : fromVolume) - r.values[p]));
        }
        QVERIFY(inner > rows * cols / 2);
        QCOMPARE(border > 0, y != 0);
        QVERIFY2(worst < 0.05, qPrintable(QString::number(worst)));
    }

    void aTubeMeasuresItsDiameterAtAnyWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("20 mm") << 20;
        QTest::newRow("100 mm") << 100;
        QTest::newRow("300 mm") << 300;
    }
    void aTubeMeasuresItsDiameterAtAnyWidth()
    {
        QFETCH(int, width);
        // 0.5 mm voxels with the axis between voxel centres: the lumen's profile integrates to 8.0 mm.
        const fixtures::VesselVolumePlan plan{40, 40, 40, {0.5, 0.5, 0.5}, {-9.75, -9.75, 0.0}, 0.0f};
        auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(plan, {0, 0, 0}, {0, 0, 20}, 4.0));
        CurvedMprWindow w(volume, Points{{0, 0, 18}, {0, 0, 2}}, 200, 800, nullptr, CurvedMprWindow::CurvedMpr);
        w.controls().widthSlider()->setValue(width);
        QVERIFY(settled(w));
        QCOMPARE(w.lastResult().widthMm, double(width));
        for (bool vertical : {false, true}) {
            w.controls().orientationBox()->setCurrentIndex(vertical ? 2 : 1);
            QVERIFY(settled(w));
            const curvedmprdisplay::Grid& g = w.displayGrid();
            QCOMPARE(g.vertical, vertical);
            QCOMPARE(w.resultViewport()->pixelSpacingMm(), g.spacingMm);
            const int along = g.alongCount / 2;
            double sum = 0;
            for (int j = 0; j < g.lateralCount; ++j)
                sum += vertical ? g.values[along * g.width + j] : g.values[j * g.width + along];
            const double diameter = sum / fixtures::kContrastHu * w.resultViewport()->pixelSpacingMm();
            QVERIFY2(std::abs(diameter - 8.0) <= 0.1, qPrintable(QString::number(diameter)));
            // The curve's 16 mm are as long on the picture as across it.
            QVERIFY(std::abs((g.alongCount - 1) * g.spacingMm - 16.0) <= g.spacingMm);
        }
    }

    void beadsClickedLandOnTheEditorsCross_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::newRow("horizontal") << 1;
        QTest::newRow("vertical") << 2;
    }
    void beadsClickedLandOnTheEditorsCross()
    {
        QFETCH(int, orientation);
        const Points curve{{0.0, 0.0, 55.0}, {0.0, 0.0, 10.0}};
        auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(kPlan, {0, 0, 0}, {0, 0, 70}, 4.0));
        // Two beads on the axis and one 3 mm beside it, in the picture's plane.
        const auto probe = mprrig::onJobThread([&] {
            return analysis::CurvedMprRenderer::render(*volume, curve, 40, 0.6, 0, 1, 0, 0, 0,
                                                     analysis::CurvedMprSlabMode::None, 0, false);
        });
        QVERIFY(!probe.normals.isEmpty());
        const auto& n = probe.normals[0];
        const Points beads{{0, 0, 20}, {3 * n[0], 3 * n[1], 28 + 3 * n[2]}, {0, 0, 40}};
        for (const Point& b : beads)
            fixtures::paintVesselBox(*volume, {b[0] - 1, b[1] - 1, b[2] - 1}, {b[0] + 1, b[1] + 1, b[2] + 1}, 900.0f);
        CurvedMprWindow w(volume, curve, 300, 800, nullptr, CurvedMprWindow::CurvedMpr);
        w.controls().widthSlider()->setValue(40);
        w.controls().orientationBox()->setCurrentIndex(orientation);
        QVERIFY(settled(w));
        const curvedmprdisplay::Grid g = w.displayGrid();
        QCOMPARE(g.vertical, orientation == 2);

        // Bright blobs, grouped along the curve.
        struct Blob {
            double x = 0, y = 0, n = 0, along = -1;
        };
        QList<Blob> blobs;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                if (g.values[y * g.width + x] < 600)
                    continue;
                const double along = g.vertical ? y : x;
                auto it = std::find_if(blobs.begin(), blobs.end(), [&](const Blob& b) {
                    return std::abs(b.along - along) < 5 / g.spacingMm;
                });
                if (it == blobs.end())
                    it = blobs.insert(blobs.end(), Blob{0, 0, 0, along});
                it->x += x;
                it->y += y;
                it->n += 1;
            }
        QCOMPARE(blobs.size(), 3);
        for (const Blob& b : blobs) {
            w.onResultPositionClicked((b.x / b.n + 0.5) / g.width, (b.y / b.n + 0.5) / g.height);
            for (int m = 0; m < 3; ++m) {
                const auto cross = w.editor(m)->cursorPoint();
                QVERIFY(cross.has_value());
                const auto nearest = *std::min_element(beads.begin(), beads.end(), [&](const Point& p, const Point& q) {
                    return distance(p, *cross) < distance(q, *cross);
                });
                QVERIFY2(distance(nearest, *cross) <= 1.0, qPrintable(QString::number(distance(nearest, *cross))));
            }
        }
    }

    void draftsKeepTheFullSizeAndEditorsStayInStep()
    {
        auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(kPlan, {0, 0, 0}, {0, 0, 70}, 4.0));
        CurvedMprWindow w(volume, Points{{0, 0, 55}, {1, 0, 35}, {0, 0, 10}}, 300, 800, nullptr,
                          CurvedMprWindow::VesselAnalysis);
        QVERIFY(settled(w));
        const curvedmprdisplay::Grid full = w.displayGrid();
        w.rebuild(true); // the draft comes from the background
        QVERIFY(settled(w));
        QVERIFY(w.displayGrid().values != full.values);
        QCOMPARE(std::make_tuple(w.displayGrid().width, w.displayGrid().height, w.displayGrid().spacingMm),
                 std::make_tuple(full.width, full.height, full.spacingMm));

        // An edit in the front editor reaches the others and the picture; the tool bar's undo is the axial one's.
        QVERIFY(!w.undoAction()->isEnabled());
        CurveEditorWidget* front = w.editor(1);
        front->deletePoint(1);
        QCOMPARE(w.editor(0)->points().size(), 2);
        QCOMPARE(w.editor(2)->points(), front->points());
        QVERIFY(!w.undoAction()->isEnabled());
        QVERIFY(settled(w));
        const double straight = w.lastResult().curveLengthMm;
        QVERIFY(std::abs(straight - 45.0) < 0.5);
        w.editor(0)->handleDoubleClick(QPointF(35, 20)); // 6 mm beside the middle of the axial slice
        QCOMPARE(w.editor(1)->points().size(), 3);
        QVERIFY(w.undoAction()->isEnabled());
        QVERIFY(settled(w));
        QVERIFY(w.lastResult().curveLengthMm > straight + 1);
        w.undoAction()->trigger();
        QCOMPARE(w.editor(2)->points().size(), 2);
        QVERIFY(w.redoAction()->isEnabled());
        QVERIFY(settled(w));
        QVERIFY(std::abs(w.lastResult().curveLengthMm - straight) < 1e-6);
        // The editors draw the curve as it was sampled.
        QVERIFY(!w.editor(1)->drawing().curveItem()->path().isEmpty());

        // Double-clicking a pane shows it alone; again, all four.
        w.resize(1200, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.toggleMaximizedPane(w.editor(1));
        QVERIFY(w.editor(1)->isVisible() && !w.editor(0)->isVisible() && !w.resultViewport()->isVisible());
        w.toggleMaximizedPane(w.editor(1));
        QVERIFY(w.editor(0)->isVisible() && w.editor(2)->isVisible() && w.resultViewport()->isVisible());
        QCOMPARE(w.maximizedPane(), nullptr);
        QVERIFY(std::abs(w.editor(0)->width() - w.editor(1)->width()) <= 2);
    }

    void windowLevelReachesWhatItShould()
    {
        auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(kPlan, {0, 0, 0}, {0, 0, 70}, 4.0));
        CurvedMprWindow w(volume, Points{{0, 0, 55}, {0, 0, 10}}, 300, 800, nullptr, CurvedMprWindow::VesselAnalysis);
        QVERIFY(settled(w));
        // A drag on the picture: the picture only.
        emit w.resultViewport()->windowLevelDragged(10, -900);
        QCOMPARE(std::make_pair(w.params().windowCenter, w.params().windowWidth), std::make_pair(310.0, 1.0));
        QCOMPARE(w.editor(0)->windowWidth(), 800.0);
        QCOMPARE(w.crossSectionPanel()->windowWidth(), 800.0);
        // The dialog: each change at once, to the picture, the editors and the cross-sections.
        w.openCustomWindowLevelDialog();
        auto* dialog = w.findChild<QDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Свои значения окна/уровня"));
        auto* width = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("width"));
        auto* centre = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("centre"));
        QCOMPARE(width->value(), 1.0);
        width->setValue(0); // held at 1
        width->setValue(500);
        centre->setValue(-50);
        for (const auto& [c, wd] : {std::make_pair(w.params().windowCenter, w.params().windowWidth),
                                    std::make_pair(w.editor(2)->windowCenter(), w.editor(2)->windowWidth()),
                                    std::make_pair(w.crossSectionPanel()->windowCenter(),
                                                   w.crossSectionPanel()->windowWidth())})
            QCOMPARE(std::make_pair(c, wd), std::make_pair(-50.0, 500.0));
        dialog->reject();
        QCOMPARE(w.params().windowWidth, 500.0); // closing reverts nothing
    }
};

QW_TEST_CLASS(CurvedDisplayTest)
#include "tst_curved_display.moc"
