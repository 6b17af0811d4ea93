// Built-in transfer-function presets and the colour/opacity interpolation rule.
#include "support/TestMain.h"

#include "render/TransferFunctionPreset.h"

#include <QtTest>

using render::TransferFunctionPreset;
using render::TransferFunctionStop;

namespace {

// "value:r,g,b:opacity" per stop, separated by spaces.
QString describe(const TransferFunctionPreset& p)
{
    QStringList parts;
    for (const TransferFunctionStop& s : p.stops) {
        parts << QStringLiteral("%1:%2,%3,%4:%5")
                     .arg(s.value)
                     .arg(s.color.red())
                     .arg(s.color.green())
                     .arg(s.color.blue())
                     .arg(s.opacity);
        if (s.color.alpha() != 255)
            parts << QStringLiteral("alpha!");
    }
    return parts.join(QLatin1Char(' '));
}

const TransferFunctionPreset& preset(int index)
{
    return render::vrtPresets().at(index);
}

bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

} // namespace

class RenderTransferFunctionTest : public QObject {
    Q_OBJECT

private slots:
    void presetTable()
    {
        struct Row {
            const char* name;
            bool masks;
            const char* stops;
        };
        const Row rows[] = {
            {"Кости", false,
                "-200:233,189,152:0 150:233,189,152:0 226:230,190,140:0.18 500:235,198,148:0.55 "
                "900:240,206,155:0.85 1300:245,214,165:0.97"},
            {"Сосуды (контраст)", false,
                "100:150,25,25:0 150:175,30,27:0.1 200:205,38,32:0.45 300:230,60,40:0.8 500:255,140,100:0.95"},
            {"Кожа", false,
                "-300:200,150,120:0 -120:210,160,130:0.08 -50:224,172,142:0.3 30:233,189,152:0.55 "
                "150:220,175,145:0.35"},
            {"Воздух/лёгкие", true,
                "-1000:150,195,245:0 -920:150,195,245:0 -800:165,205,245:0.05 -650:185,213,245:0.45 "
                "-500:200,215,240:0.05 -350:205,215,230:0"},
            {"Мягкие ткани", false,
                "-150:180,90,90:0 -50:190,100,95:0.05 20:205,120,110:0.25 80:215,140,125:0.45 "
                "150:225,160,140:0.55 250:230,175,150:0.35"},
            {"Мышцы", false, "0:140,60,55:0 35:150,65,60:0.15 55:165,75,68:0.45 80:178,85,75:0.65 120:190,100,88:0.5"},
            {"Металл (импланты)", false,
                "1300:185,185,195:0 1500:205,205,215:0.35 2000:225,225,235:0.75 3000:245,245,252:0.97"},
            {"Кальцинаты", false, "130:255,220,90:0 200:255,225,100:0.2 400:255,230,115:0.55 700:255,235,135:0.88"},
            {"Эндоскопия (внутренняя поверхность просвета)", false,
                "-1000:210,130,120:0 -650:210,130,120:0 -560:220,140,128:0.35 -480:228,148,134:0.8 "
                "-380:232,152,138:0.97 3000:232,152,138:0.99"},
            {"Обзор просвета (снаружи)", false,
                "-1000:150,150,155:0 -650:150,150,155:0 -560:170,170,175:0.3 -420:195,195,200:0.75 "
                "-350:210,210,215:0.92 3000:215,215,220:0.96"},
        };
        const QList<TransferFunctionPreset>& list = render::vrtPresets();
        QCOMPARE(list.size(), qsizetype(std::size(rows)));
        for (int i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i].name, QString::fromUtf8(rows[i].name));
            QCOMPARE(list[i].masksOutsideAir, rows[i].masks);
            QCOMPARE(describe(list[i]), QString::fromUtf8(rows[i].stops));
        }
        QVERIFY(&render::vrtPresets() == &list);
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
