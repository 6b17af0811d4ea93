// The aorta map's sample of a curved reformat on tube phantoms: the measured lumen at the
// reference position and the three reasons for a zero sample.

#include "JobThread.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "mpr/AortaMapSampleProvider.h"

#include <QtTest>

#include <cmath>

namespace {
const fixtures::VesselVolumePlan kPlan{60, 60, 60, {0.5, 0.5, 1.0}, {-15.0, -15.0, 0.0}, -1000.0f};
// Runs along the tube's axis from z 10 to 50, a length of 40, so position 12 lies well inside it.
const QList<std::array<double, 3>> kCurve{{0.0, 0.0, 10.0}, {0.0, 0.0, 50.0}};
} // namespace

// One rendered reformat serves both the successful measurement and the failing cases, which are
// checked against it in turn.
class AortaSampleTest : public QObject {
    Q_OBJECT

private slots:
    void measuresTheLumenOrSaysWhy()
    {
        // A tube of radius 5.0 gives the 10 mm diameter expected below.
        const render::FusionVolume tube = fixtures::vesselTubeVolume(kPlan, {0, 0, 0}, {0, 0, 60}, 5.0);
        const analysis::CurvedMprResult curved = mprrig::onJobThread([&] {
            return analysis::CurvedMprRenderer::render(tube, kCurve, 40.0, 0.5, 300, 800, 0, 0, 0,
                                                     analysis::CurvedMprSlabMode::None, 0.0, false);
        });
        QVERIFY(!curved.image.isNull());

        QString error;
        const aortamap::Sample s = aortamap::sampleAt(&tube, curved, 12.0, 300, 800, &error);
        // Checked before the sample's fields so that a failure prints the provider's own message.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(s.found);
        QCOMPARE(s.positionMm, 12.0);
        // Accepts diameters between 9.4 and 10.6 mm, since the lumen is measured on a voxel grid.
        QVERIFY2(std::abs(s.diameterMm - 10.0) < 0.6, qPrintable(QString::number(s.diameterMm)));

        struct Case {
            const render::FusionVolume* volume;
            const analysis::CurvedMprResult* result;
            double position;
            QString text;
        };
        const analysis::CurvedMprResult none;
        const render::FusionVolume plain = fixtures::vesselBaseVolume(kPlan); // no contrast anywhere
        // Each case changes one input of the successful call above. The position is taken from the
        // curve's own length, so it stays 5 mm past the end if the curve is edited. The last case
        // keeps the tube's reformat but swaps the volume, so it passes only if the lumen is sought
        // in the volume and not in the rendered picture. Texts are compared exactly, so rewording
        // a message means changing it here too.
        const Case cases[] = {
            {nullptr, &curved, 12.0, QStringLiteral("Реконструкция ещё не построена.")},
            {&tube, &none, 12.0, QStringLiteral("Реконструкция ещё не построена.")},
            {&tube, &curved, curved.curveLengthMm + 5.0, QStringLiteral("Позиция референсной линии вне кривой.")},
            {&plain, &curved, 12.0,
             QStringLiteral("В текущей позиции не найден контрастированный просвет (150–700 HU). Проверьте, что "
                            "референсная линия стоит на аорте и исследование с контрастированием.")},
        };
        for (const Case& c : cases) {
            // Fresh for each case, so a message left by the previous one can't satisfy the
            // comparison.
            QString why;
            const aortamap::Sample z = aortamap::sampleAt(c.volume, *c.result, c.position, 300, 800, &why);
            QCOMPARE(why, c.text);
            QVERIFY(!z.found);
            QCOMPARE(z.diameterMm, 0.0);
            aortamap::sampleAt(c.volume, *c.result, c.position, 300, 800, nullptr); // no error pointer: no crash
        }
    }
};

QW_TEST_CLASS(AortaSampleTest)
#include "tst_aorta_sample.moc"
