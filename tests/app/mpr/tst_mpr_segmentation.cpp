#include "MprWindowRig.h"
#include "support/SegmentationBlock.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "mpr/MprSegmentationOverlay.h"
#include "viewport/SegmentationLayer.h"
#include "viewport/SegmentationOverlayItem.h"

#include <QGraphicsView>
#include <QTest>

using namespace mprrig;

// The viewer's segmentation over the MPR window's planes: the box of voxels is coloured where
// each plane's picture shows it, on the three orthogonal planes and on turned ones, and nowhere
// else.
namespace {

QImage grabPlane(MprWindow& w, int plane)
{
    return testsupport::grabImage(w.viewport(MprPlane(plane))->graphicsView()->viewport());
}

QString describe(const segblock::Tally& t)
{
    return QStringLiteral("%1 of %2 bright red, %3 of %4 dark untouched").arg(t.brightRed).arg(t.bright).arg(t.darkSame).arg(t.dark);
}

} // namespace

class TestMprSegmentation : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    void boxOnOrthogonalAndObliquePlanes()
    {
        WindowRig rig(segblock::plan(fixtures::newUid()), 500, 1000);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        QVERIFY(planesSettled(w));
        const auto seg = segblock::segmentation(rig.rows);
        QVERIFY(seg);
        SegmentationLayer layer;
        layer.show(seg);

        const auto check = [&](const char* when) {
            w.setSegmentationLayer(nullptr);
            std::array<QImage, 3> bare;
            for (int p = 0; p < 3; ++p)
                bare[size_t(p)] = grabPlane(w, p);
            w.setSegmentationLayer(&layer);
            for (int p = 0; p < 3; ++p) {
                const segblock::Tally t = segblock::compare(bare[size_t(p)], grabPlane(w, p));
                QVERIFY2(t.boxCovered() && t.restUntouched(),
                         qPrintable(QStringLiteral("%1, plane %2: %3").arg(QLatin1String(when)).arg(p).arg(describe(t))));
            }
        };
        check("orthogonal");
        if (QTest::currentTestFailed())
            return;

        // Turning the axial plane's axes turns the other two planes off the volume's axes.
        QVERIFY(drawnAfter(w, [&] {
            QMetaObject::invokeMethod(w.viewport(Axial), "axesRotateDelta", Q_ARG(double, 25.0));
        }));
        QVERIFY(w.isOblique());
        QVERIFY(planesSettled(w));
        check("oblique");
        if (QTest::currentTestFailed())
            return;

        // A picture cut anew brings its overlay along; a layer emptied takes it away.
        QVERIFY(drawnAfter(w, [&] { QMetaObject::invokeMethod(w.viewport(Coronal), "wheelStepped", Q_ARG(int, 1)); }));
        QVERIFY(planesSettled(w));
        QVERIFY(w.segmentationOverlay()->item(Axial)->isDrawn());
        layer.clear();
        for (int p = 0; p < 3; ++p)
            QVERIFY(!w.segmentationOverlay()->item(p)->isDrawn());
    }
};

QW_TEST_CLASS(TestMprSegmentation)
#include "tst_mpr_segmentation.moc"
