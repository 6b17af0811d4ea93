#include "support/Mammograms.h"
#include "support/TestMain.h"

#include "render/SliceRenderer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <optional>

// Mammograms written by pydicom with each kind of VOI step, rendered as the viewer renders them
// and compared with the grey numpy works out from the file's own description of that step.
class MammoVoiTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void renderedAsTheFileSays_data()
    {
        QTest::addColumn<QJsonObject>("plan");
        QTest::addColumn<QJsonArray>("chosen"); // a window the user chose, else empty
        // A ramp 0, 64, ... 4032 across the row.
        const QJsonObject ramp{{"first", 0}, {"step", 64}, {"columns", 64}, {"rows", 4}};
        auto with = [&](QJsonObject extra) {
            QJsonObject plan = ramp;
            for (auto it = extra.begin(); it != extra.end(); ++it)
                plan.insert(it.key(), it.value());
            return plan;
        };
        QTest::newRow("linear") << with({{"window", QJsonArray{2048, 1024}}}) << QJsonArray();
        // A narrow window over a ramp of single steps, 1990 ... 2053, where LINEAR_EXACT and LINEAR
        // part: at 2024 the one gives (4 / 10 + 0.5) * 255 = 229.5, the other is already at the top.
        QTest::newRow("linear exact")
            << with({{"first", 1990}, {"step", 1}, {"window", QJsonArray{2020, 10}}, {"function", "LINEAR_EXACT"}})
            << QJsonArray();
        QTest::newRow("sigmoid") << with({{"window", QJsonArray{2048, 1024}}, {"function", "SIGMOID"}})
                                 << QJsonArray();
        QTest::newRow("sigmoid, inverted")
            << with({{"window", QJsonArray{1500, 2000}}, {"function", "SIGMOID"}, {"photometric", "MONOCHROME1"}})
            << QJsonArray();
        // The user's window goes through the file's function.
        QTest::newRow("sigmoid, chosen window")
            << with({{"window", QJsonArray{2048, 1024}}, {"function", "SIGMOID"}, {"expectWindow", QJsonArray{1000, 500}}})
            << QJsonArray{1000, 500};
        // A table the file carries wins over its window when none is chosen: 2000 entries from
        // 1000, 30 apart in 16 bits.
        QJsonArray wide;
        for (int i = 0; i < 2000; ++i)
            wide.append(i * 30);
        QTest::newRow("16-bit table")
            << with({{"window", QJsonArray{2048, 1024}}, {"lut", QJsonObject{{"first", 1000}, {"bits", 16}, {"data", wide}}}})
            << QJsonArray();
        QJsonArray narrow;
        for (int i = 0; i < 512; ++i)
            narrow.append(255 - i / 2);
        QTest::newRow("8-bit falling table, inverted")
            << with({{"lut", QJsonObject{{"first", 1024}, {"bits", 8}, {"data", narrow}}}, {"photometric", "MONOCHROME1"}})
            << QJsonArray();
    }

    void renderedAsTheFileSays()
    {
        QFETCH(QJsonObject, plan);
        QFETCH(QJsonArray, chosen);
        QString error;
        const QString path = mammograms::write(tmp.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".dcm"),
                                               plan, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        const QByteArray expected = mammograms::expectedGrey(path);
        QCOMPARE(expected.size(), 64);
        std::optional<render::WindowLevel> window;
        if (!chosen.isEmpty())
            window = render::WindowLevel{chosen[0].toDouble(), chosen[1].toDouble()};
        const render::RenderedSlice slice = render::SliceRenderer::render(path, 0, window);
        QVERIFY2(slice.ok, qPrintable(slice.error));
        QCOMPARE(slice.image.format(), QImage::Format_Grayscale8);
        for (int row = 0; row < slice.image.height(); ++row) {
            const uchar* line = slice.image.constScanLine(row);
            for (int x = 0; x < 64; ++x)
                QVERIFY2(std::abs(int(line[x]) - int(uchar(expected[x]))) <= 1,
                         qPrintable(QStringLiteral("row %1 column %2: %3, expected %4")
                                        .arg(row).arg(x).arg(line[x]).arg(uchar(expected[x]))));
        }
    }
};

QW_TEST_CLASS(MammoVoiTest)
#include "tst_mammo_voi.moc"
