#include "analysis/MsLesions.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(MsLesion)

namespace {

// A lesion of axes of the given lengths, all through the origin along x, y, z in turn.
MsLesion lesionOf(int id, const QList<double>& lengths, int localisation = 0, bool enhancing = false)
{
    MsLesion l;
    l.id = id;
    l.localisation = localisation;
    l.enhancing = enhancing;
    for (int i = 0; i < lengths.size(); ++i) {
        QVector3D dir(i % 3 == 0, i % 3 == 1, i % 3 == 2);
        l.axes << MsLesionAxis{-dir * float(lengths[i] / 2), dir * float(lengths[i] / 2)};
    }
    return l;
}

} // namespace

class TestMsLesions : public QObject {
    Q_OBJECT

private slots:
    void sizesAndVolumes_data()
    {
        QTest::addColumn<QList<double>>("axes");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("volume");
        QTest::newRow("one axis: a sphere") << QList<double>{10} << QStringLiteral("10.0") << QStringLiteral("524");
        QTest::newRow("two: third equals second") << QList<double>{6, 10} << QStringLiteral("10.0 × 6.0") << QStringLiteral("188");
        QTest::newRow("three") << QList<double>{12, 8, 5} << QStringLiteral("12.0 × 8.0 × 5.0") << QStringLiteral("251");
        QTest::newRow("a fourth shorter changes nothing") << QList<double>{12, 8, 5, 4} << QStringLiteral("12.0 × 8.0 × 5.0")
                                                          << QStringLiteral("251");
        QTest::newRow("small") << QList<double>{2.5} << QStringLiteral("2.5  (<3 мм)") << QStringLiteral("8");
        QTest::newRow("exactly 3 mm is not small") << QList<double>{3} << QStringLiteral("3.0") << QStringLiteral("14");
    }
    void sizesAndVolumes()
    {
        QFETCH(QList<double>, axes);
        QFETCH(QString, size);
        QFETCH(QString, volume);
        const MsLesion l = lesionOf(1, axes);
        QCOMPARE(analysis::mslesions::sizeText(l), size);
        QCOMPARE(QString::number(l.volumeMm3(), 'f', 0), volume);
        QCOMPARE(l.center(), QVector3D());
    }

    // A lesion of one 10 mm axis at the origin; a new 4 mm line along y whose midpoint sits at
    // distance d along x. Limit: 0.8 x max(2, 5) + 1.5 = 5.5 mm.
    void joinBoundary_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<int>("target");
        QTest::newRow("inside") << 3.0f << 0;
        QTest::newRow("at the limit") << 5.5f << 0;
        QTest::newRow("just beyond") << 5.51f << -1;
        QTest::newRow("far") << 20.0f << -1;
    }
    void joinBoundary()
    {
        QFETCH(float, distance);
        QFETCH(int, target);
        QCOMPARE(analysis::mslesions::joinDistanceMm(4, 10), 5.5);
        const QList<MsLesion> lesions{lesionOf(1, {10})};
        QCOMPARE(analysis::mslesions::joinTarget(lesions, QVector3D(distance, -2, 0), QVector3D(distance, 2, 0)), target);
    }

    // A long new line widens the limit by its own half length; equal distances go to the earlier lesion.
    void joinChoosesNearestThenEarlier()
    {
        QCOMPARE(analysis::mslesions::joinTarget({lesionOf(1, {2})}, QVector3D(7, -10, 0), QVector3D(7, 10, 0)), 0); // 0.8*10+1.5
        MsLesion left = lesionOf(1, {4});
        MsLesion right = lesionOf(2, {4});
        for (MsLesionAxis& a : left.axes) {
            a.a += QVector3D(-2, 0, 0);
            a.b += QVector3D(-2, 0, 0);
        }
        for (MsLesionAxis& a : right.axes) {
            a.a += QVector3D(2, 0, 0);
            a.b += QVector3D(2, 0, 0);
        }
        QCOMPARE(analysis::mslesions::joinTarget({left, right}, QVector3D(0, -1, 0), QVector3D(0, 1, 0)), 0);
        QCOMPARE(analysis::mslesions::joinTarget({left, right}, QVector3D(0.5f, -1, 0), QVector3D(0.5f, 1, 0)), 1);
    }

    void settingsKeys_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("key");
        QTest::newRow("dicom uid") << QStringLiteral("1.2.840.5") << QStringLiteral("msLesions/1_2_840_5");
        QTest::newRow("slash") << QStringLiteral("1.2/840") << QString();
        QTest::newRow("backslash") << QStringLiteral("1.2\\840") << QString();
        QTest::newRow("letters") << QStringLiteral("1.2.abc") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("65 characters") << QString(65, QLatin1Char('1')) << QString();
        QTest::newRow("64 characters") << QString(64, QLatin1Char('1')) << QStringLiteral("msLesions/") + QString(64, QLatin1Char('1'));
    }
    void settingsKeys()
    {
        QFETCH(QString, uid);
        QFETCH(QString, key);
        QCOMPARE(analysis::mslesions::settingsKey(uid), key);
    }

    void storedForm()
    {
        const QList<MsLesion> lesions{lesionOf(1, {10, 6}, 1, true), lesionOf(7, {4}, 3)};
        const QByteArray json = analysis::mslesions::toJson(lesions);
        QVERIFY(!json.contains(' ') && !json.contains('\n'));
        const QJsonArray array = QJsonDocument::fromJson(json).array();
        QCOMPARE(array.size(), 2);
        QCOMPARE(array[0][QStringLiteral("n")].toInt(), 1);
        QCOMPARE(array[0][QStringLiteral("enh")].toBool(), true);
        QCOMPARE(array[0][QStringLiteral("s")].toArray().size(), 2);
        QCOMPARE(array[0][QStringLiteral("s")][1][QStringLiteral("b")].toArray(), (QJsonArray{0.0, 3.0, 0.0}));
        int next = 0;
        const QList<MsLesion> back = analysis::mslesions::fromJson(json, &next);
        QCOMPARE(back.size(), 2);
        QCOMPARE(next, 8);
        QCOMPARE(back[1].localisation, 3);
        QCOMPARE(back[0].axes[1].b, QVector3D(0, 3, 0));
    }

    void badStoredForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("next");
        QTest::newRow("not JSON") << QByteArray("{oops") << 0 << 1;
        QTest::newRow("an object") << QByteArray(R"({"n":1})") << 0 << 1;
        QTest::newRow("empty") << QByteArray() << 0 << 1;
        QTest::newRow("number 0 dropped") << QByteArray(R"([{"n":0,"s":[{"a":[0,0,0],"b":[1,0,0]}]}])") << 0 << 1;
        QTest::newRow("no axes dropped") << QByteArray(R"([{"n":3,"s":[]}])") << 0 << 1;
        QTest::newRow("malformed ends become the origin")
            << QByteArray(R"([{"n":2,"s":[{"a":[1,2],"b":"x"}]},{"n":5,"s":[{"a":[0,0,0],"b":[0,0,4]}]}])") << 2 << 6;
    }
    void badStoredForms()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        QFETCH(int, next);
        int nextId = -1;
        const QList<MsLesion> lesions = analysis::mslesions::fromJson(json, &nextId);
        QCOMPARE(lesions.size(), count);
        QCOMPARE(nextId, next);
        if (count == 2)
            QCOMPARE(lesions[0].axes[0].length(), 0.0f);
    }

    // Hostile stored numbers and coordinates: numbers are bounded so that the next one cannot
    // overflow, and axes with ends that are not finite or lie past the bound are dropped (a lesion
    // left without axes goes with them). The bounds are checked at their value and just past it.
    void storedBounds_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<int>>("axesPerLesion");
        QTest::addColumn<int>("next");
        const auto one = [](const char* n, const char* end) {
            return QByteArray(R"([{"n":)") + n + R"(,"s":[{"a":[0,0,0],"b":)" + end + "}]}]";
        };
        QTest::newRow("number at the bound") << one("1000000", "[4,0,0]") << QList<int>{1} << 1000001;
        QTest::newRow("number past the bound") << one("1000001", "[4,0,0]") << QList<int>{} << 1;
        QTest::newRow("INT_MAX beside a plain lesion")
            << QByteArray(R"([{"n":2147483647,"s":[{"a":[0,0,0],"b":[4,0,0]}]},{"n":3,"s":[{"a":[9,0,0],"b":[9,4,0]}]}])")
            << QList<int>{1} << 4;
        QTest::newRow("coordinate at the bound") << one("2", "[100000,0,0]") << QList<int>{1} << 3;
        QTest::newRow("coordinate past the bound") << one("2", "[100001,0,0]") << QList<int>{} << 1;
        QTest::newRow("negative past the bound") << one("2", "[0,0,-100001]") << QList<int>{} << 1;
        QTest::newRow("overflows a float") << one("2", "[0,1e39,0]") << QList<int>{} << 1;
        QTest::newRow("only the bad axis goes")
            << QByteArray(R"([{"n":5,"s":[{"a":[0,0,0],"b":[4,0,0]},{"a":[0,0,0],"b":[0,1e39,0]},{"a":[0,0,0],"b":[0,3,0]}]}])")
            << QList<int>{2} << 6;
    }
    void storedBounds()
    {
        QFETCH(QByteArray, json);
        QFETCH(QList<int>, axesPerLesion);
        QFETCH(int, next);
        int nextId = -1;
        const QList<MsLesion> lesions = analysis::mslesions::fromJson(json, &nextId);
        QList<int> axes;
        for (const MsLesion& l : lesions) {
            axes << int(l.axes.size());
            QVERIFY(std::isfinite(l.volumeMm3()));
        }
        QCOMPARE(axes, axesPerLesion);
        QCOMPARE(nextId, next);
    }

    // A lesion or a line whose distance or size is not finite joins nothing; a plain lesion beside
    // such a one still takes the lines near it.
    void joiningNonFinite_data()
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::addColumn<QVector3D>("hostileA");
        QTest::addColumn<QVector3D>("hostileB");
        QTest::addColumn<QVector3D>("lineA");
        QTest::addColumn<QVector3D>("lineB");
        QTest::addColumn<int>("target");
        const QVector3D far1(200, 200, 0), far2(205, 200, 0), near1(-2, 0, 0), near2(2, 0, 0);
        QTest::newRow("infinite end, far line") << QVector3D(inf, 0, 0) << QVector3D() << far1 << far2 << -1;
        QTest::newRow("both infinities: NaN centre") << QVector3D(inf, 0, 0) << QVector3D(-inf, 0, 0) << far1 << far2 << -1;
        QTest::newRow("NaN end") << QVector3D(0, nan, 0) << QVector3D() << far1 << far2 << -1;
        QTest::newRow("huge finite ends: infinite length") << QVector3D(-3e38f, 0, 0) << QVector3D(3e38f, 0, 0) << near1
                                                           << near2 << 1;
        QTest::newRow("infinite end, line near the plain lesion") << QVector3D(inf, 0, 0) << QVector3D() << near1 << near2
                                                                   << 1;
        QTest::newRow("line with an infinite end") << QVector3D(500, 0, 0) << QVector3D(505, 0, 0)
                                                   << QVector3D(inf, 0, 0) << QVector3D() << -1;
        QTest::newRow("line with huge finite ends") << QVector3D(500, 0, 0) << QVector3D(505, 0, 0)
                                                    << QVector3D(-3e38f, 0, 0) << QVector3D(3e38f, 0, 0) << -1;
        QTest::newRow("line with a NaN end") << QVector3D(500, 0, 0) << QVector3D(505, 0, 0) << QVector3D(0, 0, nan)
                                             << near2 << -1;
    }
    void joiningNonFinite()
    {
        QFETCH(QVector3D, hostileA);
        QFETCH(QVector3D, hostileB);
        QFETCH(QVector3D, lineA);
        QFETCH(QVector3D, lineB);
        QFETCH(int, target);
        MsLesion hostile;
        hostile.id = 1;
        hostile.axes << MsLesionAxis{hostileA, hostileB};
        const QList<MsLesion> lesions{hostile, lesionOf(2, {4})};
        QCOMPARE(analysis::mslesions::joinTarget(lesions, lineA, lineB), target);
    }

    void texts_data()
    {
        QTest::addColumn<QList<MsLesion>>("lesions");
        QTest::addColumn<QStringList>("summaryParts");
        QTest::addColumn<QString>("plain");
        QTest::newRow("none") << QList<MsLesion>{} << QStringList{QStringLiteral("Очагов пока нет.")}
                              << QStringLiteral("Очаги демиелинизации: 0\nСуммарный объём: 0.00 мл");
        QTest::newRow("one periventricular enhancing")
            << QList<MsLesion>{lesionOf(1, {10, 6}, 1, true)}
            << QStringList{QStringLiteral("<b>Очагов: 1</b>, суммарный объём ≈ 0.19 мл (188 мм³).<br>Перивентрикулярный — 1.<br>"
                                          "Накапливают контраст: 1.<br>"),
                           QStringLiteral("≥2 из 4 зон): <b>нет</b> (зон: 1).<br>"),
                           QStringLiteral("накоплением и без): <b>нет</b>.<br><i>")}
            << QStringLiteral("Очаги демиелинизации: 1\n1. 10.0×6.0 мм, 188 мм³, перивентрикулярный, накапливает "
                              "контраст\nСуммарный объём: 0.19 мл\n"
                              "Диссеминация в пространстве (McDonald 2017, ≥2 из 4 зон): нет (зон: 1).\n"
                              "Диссеминация во времени (одновременно очаги с накоплением и без): нет."
                              "\nОбъём — по формуле эллипсоида из проведённых линий; критерии — подсказка, диагноз устанавливается клинически.");
        QTest::newRow("two zones, optic nerve, one of two enhancing")
            << QList<MsLesion>{lesionOf(1, {5}, 1, true), lesionOf(2, {5}, 3), lesionOf(3, {5}, 5)}
            << QStringList{QStringLiteral("<b>да</b> (зон: 2); с зрительным нервом как пятой зоной (редакция 2024): 3."),
                           QStringLiteral("накоплением и без): <b>да</b>.")}
            << QStringLiteral("Очаги демиелинизации: 3\n1. 5.0 мм, 65 мм³, перивентрикулярный, накапливает контраст\n"
                              "2. 5.0 мм, 65 мм³, инфратенториальный\n3. 5.0 мм, 65 мм³, зрительный нерв\n"
                              "Суммарный объём: 0.20 мл\n"
                              "Диссеминация в пространстве (McDonald 2017, ≥2 из 4 зон): да (зон: 2); с зрительным "
                              "нервом как пятой зоной (редакция 2024): 3.\n"
                              "Диссеминация во времени (одновременно очаги с накоплением и без): да."
                              "\nОбъём — по формуле эллипсоида из проведённых линий; критерии — подсказка, диагноз устанавливается клинически.");
        QTest::newRow("deep white matter, unplaced, small, three axes")
            << QList<MsLesion>{lesionOf(4, {2, 1}, 6), lesionOf(5, {2}, 6), lesionOf(6, {12, 8, 5})}
            << QStringList{QStringLiteral("Глубокое белое вещество — 2; без локализации — 1.<br>"),
                           QStringLiteral("<b>нет</b> (зон: 0).<br>"),
                           QStringLiteral("<br>Очагов меньше 3 мм: 2 — в критериях МакДональда обычно не учитываются.<br><i>")}
            << QStringLiteral("Очаги демиелинизации: 3\n4. 2.0×1.0 мм, 1 мм³, глубокое белое вещество\n"
                              "5. 2.0 мм, 4 мм³, глубокое белое вещество\n6. 12.0×8.0×5.0 мм, 251 мм³\nСуммарный объём: 0.26 мл\n"
                              "Диссеминация в пространстве (McDonald 2017, ≥2 из 4 зон): нет (зон: 0).\n"
                              "Диссеминация во времени (одновременно очаги с накоплением и без): нет.\n"
                              "Очагов меньше 3 мм: 2 — в критериях МакДональда обычно не учитываются."
                              "\nОбъём — по формуле эллипсоида из проведённых линий; критерии — подсказка, диагноз устанавливается клинически.");
    }
    void texts()
    {
        QFETCH(QList<MsLesion>, lesions);
        QFETCH(QStringList, summaryParts);
        QFETCH(QString, plain);
        const QString summary = analysis::mslesions::summaryHtml(lesions);
        for (const QString& part : summaryParts)
            QVERIFY2(summary.contains(part), qPrintable(summary));
        QCOMPARE(analysis::mslesions::plainText(lesions), plain);
    }
};

QW_TEST_CLASS(TestMsLesions)
#include "tst_ms_lesions.moc"
