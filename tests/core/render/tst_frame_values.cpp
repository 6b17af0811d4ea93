#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "render/MprVolumeBuilder.h"
#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using fixtures::SeriesPlan;

namespace {

// Every frame shows the same picture in HU, a ramp along x: -300, -260, ... 300.
double rampHu(int x)
{
    return 40.0 * x - 300.0;
}

// Grey level of a linear window as the toolkit computes it.
int windowed(double hu, double center, double width)
{
    const double v = (hu - (center - 0.5)) / (width - 1.0) + 0.5;
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

} // namespace

// Enhanced CT whose rescale and window live only in the functional groups: the sampler, the
// volume and the rendered picture must all work in the same HU.
class RenderFrameValuesTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void enhancedValuesAgree_data()
    {
        QTest::addColumn<int>("place");
        QTest::newRow("shared groups") << int(SeriesPlan::ValuePlace::SharedGroups);
        QTest::newRow("per-frame groups") << int(SeriesPlan::ValuePlace::PerFrameGroups);
    }

    void enhancedValuesAgree()
    {
        QFETCH(int, place);
        SeriesPlan plan;
        plan.rows = 4;
        plan.columns = 16;
        plan.slices = 3;
        plan.signedPixels = false;
        plan.windowCenter = 40.0;
        plan.windowWidth = 400.0;
        plan.valuePlace = SeriesPlan::ValuePlace(place);
        plan.rescaleSlope = 2.0;
        plan.rescaleIntercept = -1024.0;
        // Per frame: slopes 1, 2, 1 and three intercepts, so a frame read with another frame's
        // values shows other numbers.
        static const std::pair<double, double> perFrame[3] = {{1.0, -1024.0}, {2.0, -2048.0}, {1.0, -1000.0}};
        plan.frameRescale = [](int k) { return perFrame[k]; };
        auto rescaleOf = [&](int k) {
            return plan.valuePlace == SeriesPlan::ValuePlace::PerFrameGroups
                ? perFrame[k]
                : std::make_pair(plan.rescaleSlope, plan.rescaleIntercept);
        };
        plan.pixel = [&](int x, int, int k) {
            const auto [slope, intercept] = rescaleOf(k);
            return int(std::lround((rampHu(x) - intercept) / slope));
        };
        const QString file = fixtures::writeMultiFrame(tmp.filePath(QStringLiteral("enh%1.dcm").arg(place)), plan, true);
        QVERIFY(!file.isEmpty());

        QList<render::MprSliceInput> inputs;
        for (int k = 0; k < plan.slices; ++k) {
            render::RawPixelSampler sampler;
            QVERIFY2(sampler.load(file, k), qPrintable(sampler.lastError));
            for (int x = 0; x < plan.columns; ++x)
                QCOMPARE(sampler.valueAt(x, 2), rampHu(x));

            const render::RenderedSlice own = render::SliceRenderer::render(file, k);
            QVERIFY(own.ok);
            QCOMPARE(own.windowCenter, 40.0);
            QCOMPARE(own.windowWidth, 400.0);
            const render::RenderedSlice given = render::SliceRenderer::render(file, k, render::WindowLevel{0.0, 200.0});
            QVERIFY(given.ok);
            for (int x = 0; x < plan.columns; ++x) {
                QVERIFY2(std::abs(qGray(own.image.pixel(x, 1)) - windowed(rampHu(x), 40.0, 400.0)) <= 1,
                         qPrintable(QStringLiteral("frame %1 x %2").arg(k).arg(x)));
                QVERIFY2(std::abs(qGray(given.image.pixel(x, 1)) - windowed(rampHu(x), 0.0, 200.0)) <= 1,
                         qPrintable(QStringLiteral("frame %1 x %2").arg(k).arg(x)));
            }

            render::MprSliceInput in;
            in.filePath = file;
            in.frameIndex = k;
            in.sliceLocation = k;
            inputs << in;
        }

        QString error;
        const render::MprVolume volume = render::MprVolumeBuilder::buildRaw(inputs, &error);
        QVERIFY2(volume.isValid(), qPrintable(error));
        QCOMPARE(volume.minValue, rampHu(0));
        QCOMPARE(volume.maxValue, rampHu(plan.columns - 1));
        for (int k = 0; k < plan.slices; ++k)
            for (int x = 0; x < plan.columns; ++x)
                QCOMPARE(double(volume.valueAt(x, 3, k)), rampHu(x));
    }
};

QW_TEST_CLASS(RenderFrameValuesTest)

#include "tst_frame_values.moc"
