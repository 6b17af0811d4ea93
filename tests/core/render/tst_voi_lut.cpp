#include "support/TestMain.h"

#include "render/VoiLut.h"

#include <QTest>

#include <vector>

using voilut::Function;

Q_DECLARE_METATYPE(voilut::Function)

// The three window functions and stored tables, against values worked out by hand from their
// formulas (the working is in each row's comment).
class VoiLutTest : public QObject {
    Q_OBJECT

private slots:
    void functionNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Function>("expected");
        QTest::newRow("absent") << QString() << Function::Linear;
        QTest::newRow("linear") << QStringLiteral("LINEAR") << Function::Linear;
        QTest::newRow("exact, padded") << QStringLiteral("LINEAR_EXACT ") << Function::LinearExact;
        QTest::newRow("sigmoid") << QStringLiteral("SIGMOID") << Function::Sigmoid;
        QTest::newRow("unknown") << QStringLiteral("LOG") << Function::Linear;
    }

    void functionNames()
    {
        QFETCH(QString, text);
        QFETCH(Function, expected);
        QCOMPARE(voilut::parseFunction(text), expected);
    }

    void windowed_data()
    {
        QTest::addColumn<Function>("function");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("yMax");
        QTest::addColumn<double>("expected");
        // LINEAR, c 40, w 400: c - 0.5 = 39.5, (w - 1) / 2 = 199.5; bottom at x <= -160, top for x > 239.
        QTest::newRow("linear bottom") << Function::Linear << -160.0 << 40.0 << 400.0 << 255.0 << 0.0;
        // ((40 - 39.5) / 399 + 0.5) * 255 = 127.819549
        QTest::newRow("linear centre") << Function::Linear << 40.0 << 40.0 << 400.0 << 255.0 << 127.819549;
        // ((0 - 39.5) / 399 + 0.5) * 255 = 102.255639
        QTest::newRow("linear inside") << Function::Linear << 0.0 << 40.0 << 400.0 << 255.0 << 102.255639;
        QTest::newRow("linear top") << Function::Linear << 240.0 << 40.0 << 400.0 << 255.0 << 255.0;
        // ((2000 - 1999.5) / 2999 + 0.5) * 4095 = 2048.182728
        QTest::newRow("linear 12-bit out") << Function::Linear << 2000.0 << 2000.0 << 3000.0 << 4095.0 << 2048.182728;
        // A width under 1 is 1: a step between c - 0.5 and above.
        QTest::newRow("linear width 0, below") << Function::Linear << 40.0 << 40.5 << 0.0 << 255.0 << 0.0;
        QTest::newRow("linear width 0, above") << Function::Linear << 41.0 << 40.5 << 0.0 << 255.0 << 255.0;
        // LINEAR_EXACT, c 40, w 400: bottom at x <= -160, top for x > 240, (x - 40) / 400 + 0.5 between.
        QTest::newRow("exact bottom") << Function::LinearExact << -160.0 << 40.0 << 400.0 << 255.0 << 0.0;
        QTest::newRow("exact centre") << Function::LinearExact << 40.0 << 40.0 << 400.0 << 255.0 << 127.5;
        QTest::newRow("exact inside") << Function::LinearExact << 0.0 << 40.0 << 400.0 << 255.0 << 102.0;
        QTest::newRow("exact three quarters") << Function::LinearExact << 140.0 << 40.0 << 400.0 << 255.0 << 191.25;
        QTest::newRow("exact top edge") << Function::LinearExact << 240.0 << 40.0 << 400.0 << 255.0 << 255.0;
        QTest::newRow("exact above") << Function::LinearExact << 241.0 << 40.0 << 400.0 << 255.0 << 255.0;
        // A quarter of 2048 +- 2048 into 0..65535: 0.25 * 65535 = 16383.75
        QTest::newRow("exact 16-bit out") << Function::LinearExact << 1024.0 << 2048.0 << 4096.0 << 65535.0 << 16383.75;
        // SIGMOID, c 40, w 400: 255 / (1 + exp(-4 (x - 40) / 400)).
        QTest::newRow("sigmoid centre") << Function::Sigmoid << 40.0 << 40.0 << 400.0 << 255.0 << 127.5;
        // 255 / (1 + e^-1) = 186.419938
        QTest::newRow("sigmoid +w/4") << Function::Sigmoid << 140.0 << 40.0 << 400.0 << 255.0 << 186.419938;
        // 255 / (1 + e) = 68.580062
        QTest::newRow("sigmoid -w/4") << Function::Sigmoid << -60.0 << 40.0 << 400.0 << 255.0 << 68.580062;
        // 255 / (1 + e^-10) = 254.988424: never quite the top
        QTest::newRow("sigmoid far") << Function::Sigmoid << 1040.0 << 40.0 << 400.0 << 255.0 << 254.988424;
        QTest::newRow("sigmoid width 0") << Function::Sigmoid << 41.0 << 40.0 << 0.0 << 255.0 << 255.0;
    }

    void windowed()
    {
        QFETCH(Function, function);
        QFETCH(double, x);
        QFETCH(double, center);
        QFETCH(double, width);
        QFETCH(double, yMax);
        QFETCH(double, expected);
        QVERIFY2(qAbs(voilut::windowed(function, x, center, width, 0.0, yMax) - expected) < 1e-5,
                 qPrintable(QString::number(voilut::windowed(function, x, center, width, 0.0, yMax), 'f', 6)));
    }

    void outputRangeOffset()
    {
        // The same point of each function lands at the same fraction of an offset range.
        for (Function f : {Function::Linear, Function::LinearExact, Function::Sigmoid}) {
            const double plain = voilut::windowed(f, 100.0, 40.0, 400.0, 0.0, 1.0);
            QVERIFY(qAbs(voilut::windowed(f, 100.0, 40.0, 400.0, 10.0, 20.0) - (10.0 + 10.0 * plain)) < 1e-9);
        }
    }

    void storedTables_data()
    {
        QTest::addColumn<QList<int>>("descriptor");
        QTest::addColumn<bool>("signedFirst");
        QTest::addColumn<QList<int>>("words");
        QTest::addColumn<QList<double>>("inputs");
        QTest::addColumn<QList<double>>("outputs");
        QTest::addColumn<double>("top");
        // 4 entries from 100, 16 bits: 99 and below take the first, 104 and above the last.
        QTest::newRow("16-bit") << QList<int>{4, 100, 16} << false << QList<int>{0, 1000, 40000, 65535}
                                << QList<double>{50, 100, 101, 102.7, 103, 200}
                                << QList<double>{0, 0, 1000, 40000, 65535, 65535} << 65535.0;
        // First mapped value 0xFFF6 read signed is -10.
        QTest::newRow("signed first") << QList<int>{3, 0xFFF6, 12} << true << QList<int>{7, 8, 4095}
                                      << QList<double>{-11, -10, -9, -8, 0}
                                      << QList<double>{7, 7, 8, 4095, 4095} << 4095.0;
        // The same word unsigned is 65526: every input below it takes the first entry.
        QTest::newRow("unsigned first") << QList<int>{3, 0xFFF6, 12} << false << QList<int>{7, 8, 4095}
                                        << QList<double>{-10, 65527} << QList<double>{7, 8} << 4095.0;
        // 8-bit entries one a word; a value above 255 is cut to the range.
        QTest::newRow("8-bit words") << QList<int>{3, 0, 8} << false << QList<int>{10, 200, 300}
                                     << QList<double>{0, 1, 2} << QList<double>{10, 200, 255} << 255.0;
        // 8-bit entries packed two a word, low byte first: 0x0A05 holds 5 then 10.
        QTest::newRow("8-bit packed") << QList<int>{3, 0, 8} << false << QList<int>{0x0A05, 0x00FF}
                                      << QList<double>{0, 1, 2} << QList<double>{5, 10, 255} << 255.0;
    }

    void storedTables()
    {
        QFETCH(QList<int>, descriptor);
        QFETCH(bool, signedFirst);
        QFETCH(QList<int>, words);
        QFETCH(QList<double>, inputs);
        QFETCH(QList<double>, outputs);
        QFETCH(double, top);
        const uint16_t d[3] = {uint16_t(descriptor[0]), uint16_t(descriptor[1]), uint16_t(descriptor[2])};
        std::vector<uint16_t> data(words.begin(), words.end());
        voilut::StoredLut lut;
        QString error;
        QVERIFY2(voilut::parseStoredLut(d, signedFirst, data.data(), data.size(), &lut, &error), qPrintable(error));
        QCOMPARE(voilut::outputMax(lut), top);
        for (int i = 0; i < inputs.size(); ++i)
            QCOMPARE(voilut::lookup(lut, inputs[i]), outputs[i]);
    }

    void wholeRangeTable()
    {
        // A descriptor count of 0 means 65536 entries.
        std::vector<uint16_t> data(65536);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint16_t(65535 - i);
        const uint16_t d[3] = {0, 0, 16};
        voilut::StoredLut lut;
        QVERIFY(voilut::parseStoredLut(d, false, data.data(), data.size(), &lut, nullptr));
        QCOMPARE(lut.entries.size(), size_t(65536));
        QCOMPARE(voilut::lookup(lut, 65535), 0.0);
        QCOMPARE(voilut::lookup(lut, 1), 65534.0);
    }

    void refusedTables_data()
    {
        QTest::addColumn<QList<int>>("descriptor");
        QTest::addColumn<int>("wordCount");
        QTest::newRow("too few words") << QList<int>{10, 0, 16} << 5;
        QTest::newRow("4 bits") << QList<int>{4, 0, 4} << 4;
        QTest::newRow("32 bits") << QList<int>{4, 0, 32} << 4;
    }

    void refusedTables()
    {
        QFETCH(QList<int>, descriptor);
        QFETCH(int, wordCount);
        const uint16_t d[3] = {uint16_t(descriptor[0]), uint16_t(descriptor[1]), uint16_t(descriptor[2])};
        std::vector<uint16_t> data(size_t(wordCount), 1);
        voilut::StoredLut lut;
        QString error;
        QVERIFY(!voilut::parseStoredLut(d, false, data.data(), data.size(), &lut, &error));
        QVERIFY(error.startsWith(QStringLiteral("Таблица VOI")));
        QVERIFY(lut.entries.empty());
    }
};

QW_TEST_CLASS(VoiLutTest)
#include "tst_voi_lut.moc"
