#include "support/TestMain.h"

#include "analysis/SuvRegionStats.h"
#include "calc/PetSuv.h"
#include "dicom/PetSuvReader.h"
#include "render/RawPixelSampler.h"
#include "support/PetPhantom.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// The phantom's slices read back in SUVbw with the factors the calculation gives.
analysis::SuvVolume suvVolume(const testsupport::PetPhantom& p, const radiocalc::PetSuvResult& suv)
{
    analysis::SuvVolume v;
    v.width = p.width;
    v.height = p.height;
    v.depth = p.depth;
    v.spacingX = p.spacingX;
    v.spacingY = p.spacingY;
    v.spacingZ = p.spacingZ;
    for (int k = 0; k < p.depth; ++k) {
        render::RawPixelSampler sampler;
        if (!sampler.load(p.files.at(k), 0))
            return {};
        for (double value : sampler.values)
            v.values.push_back(float(value * suv.factor(k)));
    }
    return v;
}

std::vector<uint8_t> maskWhere(const testsupport::PetPhantom& p, const std::function<bool(int, int, int)>& in)
{
    std::vector<uint8_t> mask(size_t(p.width) * size_t(p.height) * size_t(p.depth), 0);
    for (int z = 0; z < p.depth; ++z)
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                mask[size_t(x) + size_t(p.width) * (size_t(y) + size_t(p.height) * size_t(z))] = in(x, y, z) ? 1 : 0;
    return mask;
}

bool near(double a, double b, double relative = 2e-5) { return std::abs(a - b) <= relative * std::abs(b); }

} // namespace

class SuvPhantomTest : public QObject {
    Q_OBJECT

private slots:
    void phantomInSuv_data()
    {
        QTest::addColumn<QString>("decay");
        QTest::newRow("START, injected before midnight") << QStringLiteral("START");
        QTest::newRow("ADMIN") << QStringLiteral("ADMIN");
    }

    // The files as pydicom wrote them, read, turned into SUVbw and measured: the values numpy
    // works out from the same voxels.
    void phantomInSuv()
    {
        QFETCH(QString, decay);
        QTemporaryDir dir;
        testsupport::PetPhantom p;
        QString error;
        if (!testsupport::writePetPhantom(dir.path(), decay, &p, &error))
            QSKIP(qPrintable(error));

        radiocalc::PetSuvInputs inputs;
        QVERIFY2(dicom::readPetSuvInputs(p.files, &inputs, &error), qPrintable(error));
        QCOMPARE(inputs.units, QStringLiteral("BQML"));
        QCOMPARE(inputs.decayCorrection, decay);
        QCOMPARE(inputs.images.size(), p.depth);
        QCOMPARE(inputs.weightKg, 82.0);
        QCOMPARE(inputs.totalDoseBq, 350e6);
        QCOMPARE(inputs.injectionDateTime.isValid(), decay == QLatin1String("ADMIN"));
        const radiocalc::PetSuvResult suv = radiocalc::suvFactors(inputs, radiocalc::SuvKind::BodyWeight);
        QVERIFY2(suv.ok, qPrintable(suv.reason));
        QCOMPARE(suv.decaySeconds, decay == QLatin1String("START") ? 3600.0 : 0.0);

        const analysis::SuvVolume volume = suvVolume(p, suv);
        QCOMPARE(volume.values.size(), size_t(p.width * p.height * p.depth));

        const auto inBig = [&p](int x, int y, int z) {
            const double dx = (x - p.bigCentre[0]) * p.spacingX, dy = (y - p.bigCentre[1]) * p.spacingY,
                         dz = (z - p.bigCentre[2]) * p.spacingZ;
            return dx * dx + dy * dy + dz * dz <= p.bigRadius * p.bigRadius;
        };
        const analysis::SuvRegionStats big = analysis::suvRegionStats(volume, maskWhere(p, inBig));
        QCOMPARE(double(big.count), p.bigVoxels);
        QVERIFY2(near(big.mean, p.bigSuv), qPrintable(QString::number(big.mean)));
        QVERIFY(near(big.max, 8.0, 1e-3));
        // The 6.2 mm sphere fits inside the 14 mm one: its peak is the sphere's value.
        QVERIFY(near(big.peak, 8.0, 1e-3));
        QVERIFY(near(big.volumeMl, p.bigVoxels * p.spacingX * p.spacingY * p.spacingZ / 1000.0, 1e-12));
        // Within 2 % of 4/3·π·14³ mm³ = 11.49 ml on these voxels.
        QVERIFY(std::abs(big.volumeMl / (4.0 / 3.0 * M_PI * std::pow(p.bigRadius, 3) / 1000.0) - 1.0) < 0.02);

        // A sphere smaller than the peak's: the peak is partly background and lies below the max.
        const auto inBox = [&p](int x, int y, int z) {
            return std::abs(x - p.smallCentre[0]) <= 4 && std::abs(y - p.smallCentre[1]) <= 3 && std::abs(z - p.smallCentre[2]) <= 2;
        };
        const analysis::SuvRegionStats small = analysis::suvRegionStats(volume, maskWhere(p, inBox));
        QVERIFY2(near(small.max, p.smallMax), qPrintable(QString::number(small.max)));
        QVERIFY2(near(small.peak, p.smallPeak), qPrintable(QStringLiteral("%1 vs %2").arg(small.peak).arg(p.smallPeak)));
        QVERIFY(small.peak < small.max);
        QCOMPARE(small.peakX, int(p.smallCentre[0]));
        QCOMPARE(small.peakY, int(p.smallCentre[1]));
        QCOMPARE(small.peakZ, int(p.smallCentre[2]));
    }

    void emptyRegionGivesNothing()
    {
        analysis::SuvVolume v;
        v.width = v.height = v.depth = 2;
        v.values.assign(8, 3.0f);
        const analysis::SuvRegionStats none = analysis::suvRegionStats(v, std::vector<uint8_t>(8, 0));
        QCOMPARE(none.count, 0);
        QCOMPARE(none.peak, 0.0);
    }
};

QW_TEST_CLASS(SuvPhantomTest)
#include "tst_suv_phantom.moc"
