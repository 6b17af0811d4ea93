#include "support/SphereSeries.h"
#include "support/TestMain.h"
#include "tst_volume_rows.h"

#include "render/MprVolumeBuilder.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using render::MprSliceInput;
using render::MprVolume;
using render::MprVolumeBuilder;

namespace {

// The sphere's diameter along one voxel axis through centre (voxel coordinates): from edge to
// edge where the values cross halfway between sphere and background, in mm along that axis.
double diameterAlong(const MprVolume& v, const QVector3D& centre, int axis, double halfway, double mmPerStep)
{
    const auto value = [&](double t) {
        QVector3D p = centre;
        p[axis] += float(t);
        return double(v.sampleTrilinear(p.x(), p.y(), p.z()));
    };
    double ends[2] = {0.0, 0.0};
    for (int side = 0; side < 2; ++side) {
        const double dir = side == 0 ? 1.0 : -1.0;
        for (int step = 1; step < 200; ++step) {
            const double inner = value(dir * (step - 1)), outer = value(dir * step);
            if (outer < halfway) {
                ends[side] = (step - 1) + (inner - halfway) / (inner - outer);
                break;
            }
        }
    }
    return (ends[0] + ends[1]) * mmPerStep;
}

} // namespace

class RenderVolumeAssemblyTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;

    QList<MprSliceInput> inputsOf(const fixtures::SphereSeries& sphere)
    {
        const QString dir = tmp.filePath(QStringLiteral("s%1").arg(++counter));
        return volumetest::sliceInputs(volumetest::archiveRows(fixtures::writeSeries(dir, sphere.plan()).files));
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void sphereKeepsItsSize_data()
    {
        QTest::addColumn<double>("tiltDeg");
        QTest::addColumn<QList<int>>("repeated");
        QTest::addColumn<int>("missing");
        QTest::addColumn<bool>("reversed");
        QTest::addColumn<QString>("warning");
        const QString repeats = QStringLiteral(
            "Повторяющиеся позиции срезов: в объём взято по одному срезу на позицию (первый по номеру), исключены "
            "совпадающие изображения (5): № 7, № 14, № 21, № 28, № 35");
        const QList<int> every6th{5, 11, 17, 23, 29};
        // Five positions written twice made the stack five slices longer than the sphere it holds.
        QTest::newRow("repeated positions") << 0.0 << every6th << -1 << false << repeats;
        // Of two copies the first by number stays, whichever comes first in the list.
        QTest::newRow("repeated positions, listed backwards") << 0.0 << every6th << -1 << true << repeats;
        QTest::newRow("gantry tilt 20°") << 20.0 << QList<int>() << -1 << false
                                         << QStringLiteral("Срезы размещены по своим позициям: наклон гентри 20° учтён");
        QTest::newRow("gantry tilt 20° with a repeat")
            << 20.0 << QList<int>{30} << -1 << false
            << QStringLiteral("Повторяющиеся позиции срезов: в объём взято по одному срезу на позицию (первый по "
                              "номеру), исключены совпадающие изображения (1): № 32\n"
                              "Срезы размещены по своим позициям: наклон гентри 20° учтён");
        QTest::newRow("missing slice through the centre")
            << 0.0 << QList<int>() << 22 << false
            << QStringLiteral("Разрыв между срезами: 2.5 мм (от 26.3 до 28.8 мм) при обычном шаге 1.25 мм — "
                              "пропущенный срез интерполирован по соседним");
    }

    void sphereKeepsItsSize()
    {
        QFETCH(double, tiltDeg);
        QFETCH(QList<int>, repeated);
        QFETCH(int, missing);
        QFETCH(bool, reversed);
        QFETCH(QString, warning);
        fixtures::SphereSeries sphere;
        sphere.tiltDeg = tiltDeg;
        sphere.repeated = repeated;
        sphere.missing = missing;
        QList<MprSliceInput> inputs = inputsOf(sphere);
        QCOMPARE(inputs.size(), sphere.slices + repeated.size() - (missing >= 0 ? 1 : 0));
        if (reversed)
            std::reverse(inputs.begin(), inputs.end());

        QString message;
        const MprVolume v = MprVolumeBuilder::build(inputs, &message);
        QVERIFY2(v.isValid() && v.hasPatientGeometry, qPrintable(message));
        QCOMPARE(message, warning);
        // A rectilinear grid: the slice step is square to the rows and columns and is the spacing.
        QCOMPARE(v.depth, sphere.slices);
        QVERIFY(std::abs(QVector3D::dotProduct(v.sliceStep, v.colStep)) < 1e-4f);
        QVERIFY(std::abs(QVector3D::dotProduct(v.sliceStep, v.rowStep)) < 1e-4f);
        QVERIFY(std::abs(v.sliceStep.length() - v.spacingZ) < 1e-4);
        QVERIFY(std::abs(v.spacingZ - 1.25) < 1e-6);

        const fixtures::Vec3 c = sphere.centre();
        const std::optional<QVector3D> centre = v.patientToVoxel(QVector3D(float(c.x), float(c.y), float(c.z)));
        QVERIFY(centre.has_value());
        const double halfway = (sphere.backgroundHu + sphere.sphereHu) / 2.0;
        const double spacing[3] = {v.spacingX, v.spacingY, v.spacingZ};
        for (int axis = 0; axis < 3; ++axis) {
            const double d = diameterAlong(v, *centre, axis, halfway, spacing[axis]);
            QVERIFY2(std::abs(d - 2.0 * sphere.radius) <= spacing[axis],
                     qPrintable(QStringLiteral("axis %1: %2 mm").arg(axis).arg(d)));
        }
    }

    void repeatsFromAnotherPassAreRefused()
    {
        fixtures::SphereSeries sphere;
        sphere.repeated = {20};
        sphere.repeatOffsetHu = 50;
        QString message;
        QVERIFY(!MprVolumeBuilder::build(inputsOf(sphere), &message).isValid());
        QCOMPARE(message, QStringLiteral("В одной позиции (25.00 мм) лежат разные изображения № 21 и № 22 — похоже, в "
                                         "серии смешаны несколько проходов; объём не построен. Откройте проходы "
                                         "отдельными сериями."));
    }
};

QW_TEST_CLASS(RenderVolumeAssemblyTest)
#include "tst_volume_assembly.moc"
