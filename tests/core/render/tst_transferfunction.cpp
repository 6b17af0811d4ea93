// Built-in transfer-function presets: what each shows of a known volume, and the colour/opacity
// interpolation rule.
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"
#include "render/VolumeRenderer.h"

#include <QtTest>

#include <algorithm>

using render::TransferFunctionPreset;
using render::TransferFunctionStop;

namespace {

const TransferFunctionPreset& preset(int index)
{
    return render::vrtPresets().at(index);
}

bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

// A 32-voxel cube of air with a 16-voxel cube of one density in its middle, rendered straight on
// through the preset.
QImage renderCube(const TransferFunctionPreset& preset, float hu, float around = -1000.0f)
{
    render::MprVolume v;
    v.width = v.height = v.depth = 32;
    v.spacingX = v.spacingY = v.spacingZ = 1.0;
    v.voxels.assign(size_t(32) * 32 * 32, around);
    for (int z = 8; z < 24; ++z)
        for (int y = 8; y < 24; ++y)
            for (int x = 8; x < 24; ++x)
                v.voxels[size_t(x) + 32 * (size_t(y) + 32 * size_t(z))] = hu;
    v.minValue = std::min(hu, around);
    v.maxValue = std::max(hu, around);
    render::VolumeRenderParams params;
    params.imageSize = 64;
    params.steps = 64;
    params.compositeMode = 1;
    params.preset = preset;
    return render::VolumeRenderer::render(v, params);
}

} // namespace

class RenderTransferFunctionTest : public QObject {
    Q_OBJECT

private slots:
    // What each built-in preset does to a known volume: a cube of one density in air, rendered
    // through the preset. The tissue the preset is named for is drawn in its colour; a tissue it
    // leaves out stays black, and so does the air around the cube.
    void presetsShowTheirTissue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("drawnHu");
        QTest::addColumn<double>("hiddenHu");
        QTest::addColumn<QString>("tint"); // dominant channel of the drawn colour, or "grey"
        const struct {
            const char* name;
            double drawn, hidden;
            const char* tint;
        } rows[] = {
            {"Кости", 1000, 50, "red"},
            {"Сосуды (контраст)", 300, 50, "red"},
            {"Кожа", 0, -400, "red"},
            {"Воздух/лёгкие", -650, 50, "blue"},
            {"Мягкие ткани", 60, -400, "red"},
            {"Мышцы", 60, -60, "red"},
            {"Металл (импланты)", 2500, 1000, "grey"},
            {"Кальцинаты", 500, 60, "red"},
            {"Эндоскопия (внутренняя поверхность просвета)", -400, -800, "red"},
            {"Обзор просвета (снаружи)", -400, -800, "grey"},
        };
        for (const auto& r : rows) {
            QTest::newRow(r.name) << QString::fromUtf8(r.name) << r.drawn << r.hidden
                                  << QString::fromLatin1(r.tint);
        }
    }

    void presetsShowTheirTissue()
    {
        QFETCH(QString, name);
        QFETCH(double, drawnHu);
        QFETCH(double, hiddenHu);
        QFETCH(QString, tint);
        const QList<TransferFunctionPreset>& list = render::vrtPresets();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const TransferFunctionPreset& p) { return p.name == name; });
        QVERIFY2(it != list.end(), qPrintable(name));

        const QImage drawn = renderCube(*it, float(drawnHu));
        // The left-out tissue alone: in air its wall would pass through the values between, which
        // a preset of the air's edge (the lung preset) draws.
        const QImage hidden = renderCube(*it, float(hiddenHu), float(hiddenHu));
        const QPoint centre(drawn.width() / 2, drawn.height() / 2);
        const QPoint corner(2, 2);
        const QColor c = drawn.pixelColor(centre);
        QVERIFY2(c.red() + c.green() + c.blue() > 60, qPrintable(QStringLiteral("%1 HU not drawn").arg(drawnHu)));
        QCOMPARE(drawn.pixelColor(corner), QColor(Qt::black));
        QCOMPARE(hidden.pixelColor(centre), QColor(Qt::black));
        if (tint == QLatin1String("red"))
            QVERIFY2(c.red() > c.blue(), qPrintable(c.name()));
        else if (tint == QLatin1String("blue"))
            QVERIFY2(c.blue() > c.red(), qPrintable(c.name()));
        else
            QVERIFY2(std::abs(c.red() - c.blue()) < 30, qPrintable(c.name()));
    }

    void presetMenu()
    {
        const QList<TransferFunctionPreset>& list = render::vrtPresets();
        QStringList names;
        for (const TransferFunctionPreset& p : list) {
            names << p.name;
            // Only the lung preset hides the air around the patient.
            QCOMPARE(p.masksOutsideAir, p.name == QStringLiteral("Воздух/лёгкие"));
        }
        QCOMPARE(names, QStringList({QStringLiteral("Кости"), QStringLiteral("Сосуды (контраст)"),
                                     QStringLiteral("Кожа"), QStringLiteral("Воздух/лёгкие"),
                                     QStringLiteral("Мягкие ткани"), QStringLiteral("Мышцы"),
                                     QStringLiteral("Металл (импланты)"), QStringLiteral("Кальцинаты"),
                                     QStringLiteral("Эндоскопия (внутренняя поверхность просвета)"),
                                     QStringLiteral("Обзор просвета (снаружи)")}));
    }

    void opacityAndColour()
    {
        const TransferFunctionPreset& bone = preset(0);
        const TransferFunctionPreset& air = preset(3);
        struct Row {
            const TransferFunctionPreset* p;
            double hu;
            double opacity;
        };
        const Row rows[] = {
            {&bone, -500, 0.0}, {&bone, 188, 0.09}, {&bone, 2000, 0.97}, {&bone, 1300, 0.97},
            {&air, -650, 0.45}, {&air, -575, 0.25}, {&air, 0, 0.0}, {&air, -2000, 0.0},
            {&preset(8), 3000, 0.99}, {&preset(8), -380, 0.97}, {&preset(8), 5000, 0.99}, {&preset(8), -700, 0.0},
        };
        for (const Row& r : rows) {
            QVERIFY2(near(render::presetOpacityAt(*r.p, r.hu), r.opacity),
                qPrintable(QStringLiteral("%1 at %2").arg(r.p->name).arg(r.hu)));
        }
        const QVector3D c = bone.colorAt(2000);
        QVERIFY(qFuzzyCompare(c, QVector3D(245, 214, 165) / 255.0f));
        QVERIFY(qFuzzyCompare(bone.colorAt(-1000), QVector3D(233, 189, 152) / 255.0f));
        // Half-way between 150 (233,189,152) and 226 (230,190,140).
        QVERIFY(qFuzzyCompare(bone.colorAt(188), QVector3D(231.5f, 189.5f, 146.0f) / 255.0f));
    }

    void degenerateStops()
    {
        TransferFunctionPreset none;
        QCOMPARE(none.colorAt(0.0), QVector3D(1, 1, 1));
        QCOMPARE(none.colorAt(std::nan("")), QVector3D(1, 1, 1));
        QCOMPARE(render::presetOpacityAt(none, 100.0), 0.0);

        // Two neighbouring stops at 50: exactly at 50 the lower of them applies.
        TransferFunctionPreset p;
        p.stops = {{0, QColor(0, 0, 0), 0.0}, {50, QColor(255, 0, 0), 0.3}, {50, QColor(0, 0, 255), 0.9},
            {100, QColor(255, 255, 255), 1.0}};
        QVERIFY(near(render::presetOpacityAt(p, 50), 0.3));
        QVERIFY(qFuzzyCompare(p.colorAt(50), QVector3D(1, 0, 0)));
        QVERIFY(near(render::presetOpacityAt(p, 75), 0.95));
        // Equal first stops: at that value t = 0 gives the first one.
        TransferFunctionPreset q;
        q.stops = {{10, QColor(0, 255, 0), 0.2}, {10, QColor(0, 0, 255), 0.7}};
        QVERIFY(near(render::presetOpacityAt(q, 10), 0.2));
        QCOMPARE(q.colorAt(10), QVector3D(0, 1, 0));
        QCOMPARE(q.colorAt(11), QVector3D(0, 0, 1));
        // A value comparing false with everything takes the last stop.
        QCOMPARE(q.colorAt(std::nan("")), QVector3D(0, 0, 1));
    }
};

QW_TEST_CLASS(RenderTransferFunctionTest)
#include "tst_transferfunction.moc"
