/*
 * Checks that RawPixelSampler turns DICOM files into the right modality values and region
 * statistics. Reference files with fixed expected numbers cover decoding and rejected input, while
 * small generated files cover stored bits, rescale, frames, reloading and geometry. A slot ending
 * in _data fills a table whose rows Qt Test feeds one at a time to the slot of the same name, so
 * column names and types must match the QFETCH lines there. Inside a test the order is load, then
 * query: an unloaded sampler, or one whose load failed, answers with zeros instead of an error.
 */
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "render/RawPixelSampler.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using render::RawPixelSampler;
using render::RoiStats;

namespace {

QString sample(const char* name)
{
    return testsupport::pydicomTestFile(QString::fromLatin1(name));
}

} // namespace

// Qt Test runs all slots on one object, so the temporary directory and the counter are shared
// between them. The directory and the files in it go away with the object.
class RenderSamplerTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int counter = 0;

    // The counter is raised before use, giving s1.dcm, s2.dcm and so on. A path is not handed out
    // twice, which matters because the sampler caches files by path and a reused name would mix
    // two tests.
    QString freshPath() { return tmp.filePath(QStringLiteral("s%1.dcm").arg(++counter)); }

    // Writes a one-slice file and returns its path. The pixel function gets column, row and slice;
    // adjust runs after it is set, so it can still override anything in the plan, including the
    // pixel function itself.
    QString single(const std::function<int(int, int, int)>& pixel,
                   const std::function<void(fixtures::SeriesPlan&)>& adjust = {})
    {
        fixtures::SeriesPlan plan;
        plan.pixel = pixel;
        if (adjust)
            adjust(plan);
        return fixtures::writeSingle(freshPath(), plan);
    }

private slots:
    // When this check fails, Qt Test skips the remaining tests, so they can rely on a writable
    // directory.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Values read once with pydicom from the raw Pixel Data and the rescale elements.
    void matchesIndependentReference_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<double>("value");
        // The points include both extreme corners, (127,127) for CT and (63,63) for MR, and pairs
        // with x different from y, so swapped axes or an index off by one show up as a wrong
        // value.
        const struct { const char* file; int x, y; double v; } table[] = {
            {"CT_small.dcm", 0, 0, -849}, {"CT_small.dcm", 64, 64, 904}, {"CT_small.dcm", 10, 100, 94},
            {"CT_small.dcm", 127, 127, -115}, {"CT_small.dcm", 50, 30, 242}, {"CT_small.dcm", 100, 20, -53},
            {"MR_small.dcm", 0, 0, 905}, {"MR_small.dcm", 32, 32, 182}, {"MR_small.dcm", 10, 50, 357},
            {"MR_small.dcm", 63, 63, 862}, {"MR_small.dcm", 20, 40, 275}, {"MR_small.dcm", 45, 12, 350},
        };
        for (const auto& t : table)
            QTest::addRow("%s(%d,%d)", t.file, t.x, t.y) << sample(t.file) << t.x << t.y << t.v;
    }

    void matchesIndependentReference()
    {
        QFETCH(QString, file);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(double, value);
        RawPixelSampler s;
        QString error;
        QVERIFY2(s.load(file, 0, &error), qPrintable(error));
        QCOMPARE(s.valueAt(x, y), value);
    }

    // Rectangle means from pydicom: pixel centres inside the polygon, i.e. columns x0..x1-1.
    void rectangleStatisticsMatchReference_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QRect>("rect"); // x0, y0 and the far corner as width/height of the polygon
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("sd");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::newRow("CT") << sample("CT_small.dcm") << QRect(40, 40, 20, 16) << 320 << 211.528125
                            << 188.70684727636245 << -53.0 << 815.0;
        QTest::newRow("MR") << sample("MR_small.dcm") << QRect(16, 16, 24, 16) << 384 << 311.8854166666667
                            << 149.92090760573183 << 159.0 << 1292.0;
    }

    void rectangleStatisticsMatchReference()
    {
        QFETCH(QString, file);
        QFETCH(QRect, rect);
        QFETCH(int, count);
        QFETCH(double, mean);
        QFETCH(double, sd);
        QFETCH(double, min);
        QFETCH(double, max);
        RawPixelSampler s;
        QVERIFY(s.load(file, 0));
        // The far corner is built from width and height because QRect::right() would be one less.
        // For the CT row the corners are (40,40) and (60,56); columns 40..59 and rows 40..55
        // count, which gives 20 * 16 = 320 pixels.
        const double x0 = rect.x(), y0 = rect.y(), x1 = x0 + rect.width(), y1 = y0 + rect.height();
        const RoiStats r = s.polygonStats({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
        QCOMPARE(r.count, count);
        // Mean and deviation get an absolute tolerance, since the order of summation changes the
        // last digits. Minimum and maximum are single pixel values and need none.
        QVERIFY(qAbs(r.mean - mean) < 1e-9);
        QVERIFY(qAbs(r.stdDev - sd) < 1e-6);
        QCOMPARE(r.min, min);
        QCOMPARE(r.max, max);
    }

    // Every lossless transfer syntax of one image gives the same modality values.
    void losslessSyntaxesAgree_data()
    {
        QTest::addColumn<QString>("file");
        for (const char* f : {"MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_expb.dcm",
                              "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm", "MR_small_padded.dcm"})
            QTest::newRow(f) << sample(f);
    }

    void losslessSyntaxesAgree()
    {
        QFETCH(QString, file);
        // Two samplers are alive at once: ref must keep its values while s loads another file,
        // twice.
        RawPixelSampler ref, s;
        QVERIFY(ref.load(sample("MR_small.dcm"), 0));
        QString error;
        QVERIFY2(s.load(file, 0, &error), qPrintable(error));
        QCOMPARE(s.width, 64);
        QCOMPARE(s.height, 64);
        QVERIFY(s.values == ref.values);
        // Second load comes from the cache, already decompressed.
        QVERIFY(s.load(file, 0));
        QVERIFY(s.values == ref.values);
    }

    // Only success and the dimensions are compared here, no pixel values. The picture is not
    // square, so swapped width and height would be noticed.
    void lossyJpegDecodes()
    {
        RawPixelSampler s;
        QString error;
        QVERIFY2(s.load(sample("JPGExtended.dcm"), 0, &error), qPrintable(error));
        QCOMPARE(s.width, 256);
        QCOMPARE(s.height, 1024);
    }

    // Stored bits: mask to Bits Stored, sign-extend from High Bit; rescale from text.
    void storedBitsAndRescale_data()
    {
        QTest::addColumn<int>("bitsStored");
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("slope"); // "<none>": element removed
        QTest::addColumn<QString>("intercept");
        QTest::addColumn<double>("expected");
        const QString none = QStringLiteral("<none>");
        QTest::newRow("signed16 intercept") << 16 << true << 0 << QStringLiteral("1") << QStringLiteral("-1024") << -1024.0;
        QTest::newRow("signed16 negative") << 16 << true << 0xFFFF << QStringLiteral("1") << QStringLiteral("0") << -1.0;
        QTest::newRow("unsigned16 high") << 16 << false << 0xFFFF << QStringLiteral("1") << QStringLiteral("0") << 65535.0;
        // 0x0FFB is 4091 in 12 bits; bit 11 is set, so the value is 4091 - 4096 = -5.
        QTest::newRow("signed12 negative") << 12 << true << 0x0FFB << QStringLiteral("1") << QStringLiteral("0") << -5.0;
        QTest::newRow("signed12 overlay bits") << 12 << true << 0xF005 << QStringLiteral("1") << QStringLiteral("0") << 5.0;
        // Masking 0x8800 to 12 bits leaves 0x800, which is -2048 when signed; -2048 * 2 + 10 =
        // -4086. Without the mask, or with the sign taken from bit 15, the result would differ.
        QTest::newRow("signed12 neg+overlay") << 12 << true << 0x8800 << QStringLiteral("2") << QStringLiteral("10") << -4086.0;
        QTest::newRow("unsigned12 overlay bits") << 12 << false << 0xF0FF << QStringLiteral("1") << QStringLiteral("0") << 255.0;
        QTest::newRow("slope 2.5") << 16 << true << 100 << QStringLiteral("2.5") << QStringLiteral("-3") << 247.0;
        // With both elements removed the stored value comes through unchanged, as with slope 1 and
        // intercept 0.
        QTest::newRow("slope absent") << 16 << true << 100 << none << none << 100.0;
        QTest::newRow("slope empty") << 16 << true << 100 << QString() << QString() << 100.0;
        // Slope and intercept fall back separately: the unreadable slope counts as 1 while the
        // valid intercept still applies, so 100 * 1 + 7 = 107.
        QTest::newRow("slope unparsable") << 16 << true << 100 << QStringLiteral("abc") << QStringLiteral("7") << 107.0;
    }

    void storedBitsAndRescale()
    {
        QFETCH(int, bitsStored);
        QFETCH(bool, isSigned);
        QFETCH(int, stored);
        QFETCH(QString, slope);
        QFETCH(QString, intercept);
        QFETCH(double, expected);
        const QString file = single([stored](int, int, int) { return stored; }, [&](fixtures::SeriesPlan& plan) {
            plan.bitsStored = bitsStored;
            plan.signedPixels = isSigned;
            // The inner lambda copies its values, so the plan can keep it without depending on
            // references held by the outer one.
            plan.customize = [=](DcmDataset& ds, int) {
                for (const auto& [tag, text] : {std::pair{DCM_RescaleSlope, slope}, std::pair{DCM_RescaleIntercept, intercept}}) {
                    if (text == QLatin1String("<none>"))
                        ds.findAndDeleteElement(tag);
                    else
                        ds.putAndInsertString(tag, text.toLatin1().constData());
                }
            };
        });
        QVERIFY(!file.isEmpty());
        RawPixelSampler s;
        QString error;
        QVERIFY2(s.load(file, 0, &error), qPrintable(error));
        // All pixels hold the same stored number, so the point chosen does not matter.
        QCOMPARE(s.valueAt(3, 4), expected);
    }

    // 8-bit samples follow Pixel Representation like 16-bit ones (the toolkit's renderer does too).
    void eightBitReadsWithItsPixelRepresentation_data()
    {
        QTest::addColumn<int>("pixelRepresentation");
        QTest::addColumn<double>("high");
        QTest::newRow("unsigned") << 0 << 240.0;
        QTest::newRow("signed") << 1 << -16.0;
    }

    void eightBitReadsWithItsPixelRepresentation()
    {
        QFETCH(int, pixelRepresentation);
        QFETCH(double, high);
        const QString file = single({}, [&](fixtures::SeriesPlan& plan) {
            plan.customize = [=](DcmDataset& ds, int) {
                // The byte 0xF0 tells the two readings apart: 240 unsigned, 240 - 256 = -16
                // signed. The first pixel, 7, is the same in both and shows that small values are
                // left alone.
                std::vector<Uint8> px(16 * 16, 0xF0);
                px[0] = 7;
                // The bit attributes must change together with the data: the 256 bytes make up a
                // 16 x 16 frame only when each sample takes 8 bits.
                ds.putAndInsertUint16(DCM_BitsAllocated, 8);
                ds.putAndInsertUint16(DCM_BitsStored, 8);
                ds.putAndInsertUint16(DCM_HighBit, 7);
                ds.putAndInsertUint16(DCM_PixelRepresentation, Uint16(pixelRepresentation));
                ds.putAndInsertUint8Array(DCM_PixelData, px.data(), px.size());
            };
        });
        RawPixelSampler s;
        QString error;
        QVERIFY2(s.load(file, 0, &error), qPrintable(error));
        QCOMPARE(s.valueAt(0, 0), 7.0);
        QCOMPARE(s.valueAt(5, 5), high);
    }

    void framesAreClamped_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<double>("expected");
        QTest::newRow("2") << 2 << 2.0;
        QTest::newRow("9 -> 4") << 9 << 4.0;
        QTest::newRow("-1 -> 0") << -1 << 0.0;
    }

    void framesAreClamped()
    {
        QFETCH(int, frame);
        QFETCH(double, expected);
        // The test body runs once per table row; the static path lets the first row write the file
        // and the later ones reuse it.
        static QString file;
        if (file.isEmpty()) {
            fixtures::SeriesPlan plan;
            plan.slices = 5;
            plan.rescaleIntercept = 0;
            // Frame number and column stay separable because k is at most 4 and columns step by
            // 10. For frame 2, column 0 reads 2 and column 2 reads 22.
            plan.pixel = [](int x, int, int k) { return k + 10 * x; };
            file = fixtures::writeMultiFrame(tmp.filePath(QStringLiteral("mf.dcm")), plan, true);
        }
        RawPixelSampler s;
        QVERIFY(s.load(file, frame));
        QCOMPARE(s.valueAt(0, 0), expected);
        QCOMPARE(s.valueAt(2, 0), expected + 20);
    }

    // A file rewritten in place under the same path must not be served from the cache.
    void rewrittenFileIsReparsed()
    {
        const QString file = single([](int, int, int) { return 11; });
        RawPixelSampler s;
        QVERIFY(s.load(file, 0));
        QCOMPARE(s.valueAt(1, 1), 11.0);
        // The old time has to be read before the file is replaced, as it is the base for the new
        // one below.
        const QDateTime before = QFileInfo(file).lastModified();

        fixtures::SeriesPlan plan;
        plan.pixel = [](int, int, int) { return 22; };
        const QString other = fixtures::writeSingle(freshPath(), plan);
        // QFile::copy does not overwrite an existing file, so the old one has to go first.
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(other, file));
        {
            // Same size; make sure the time differs even on a coarse clock.
            QFile f(file);
            // ReadWrite keeps the contents, whereas WriteOnly would empty the file. It has to be
            // open for setFileTime to work.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(before.addSecs(5), QFileDevice::FileModificationTime));
        }
        // Equal sizes prove that the size alone could not have revealed the change.
        QCOMPARE(QFileInfo(file).size(), QFileInfo(other).size());
        QVERIFY(s.load(file, 0));
        QCOMPARE(s.valueAt(1, 1), 22.0);
    }

    void badInputFailsCleanly_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("errorPart");
        QFile empty(tmp.filePath(QStringLiteral("empty.dcm")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QTest::newRow("missing") << tmp.filePath(QStringLiteral("nope.dcm")) << QStringLiteral("loadFile");
        QTest::newRow("zero-sized") << empty.fileName() << QStringLiteral("loadFile");
        QTest::newRow("truncated") << sample("MR_truncated.dcm") << QString();
        QTest::newRow("non-image") << sample("rtplan.dcm") << QStringLiteral("Rows/Columns");
        QTest::newRow("colour") << sample("SC_rgb_small_odd.dcm") << QStringLiteral("Samples per Pixel");
        QTest::newRow("colour rle 2 frames") << sample("SC_rgb_rle_2frame.dcm") << QStringLiteral("Samples per Pixel");
        QTest::newRow("32-bit") << sample("rtdose_1frame.dcm") << QStringLiteral("Bits Allocated = 32");
        QTest::newRow("1-bit") << sample("liver_1frame.dcm") << QStringLiteral("Bits Allocated = 1");
        // The \x01 text is a marker, not part of a message; the test body looks for it and accepts
        // either outcome.
        QTest::newRow("deflated 8-bit") << sample("image_dfl.dcm") << QString::fromLatin1("\x01"); // may succeed
    }

    void badInputFailsCleanly()
    {
        QFETCH(QString, file);
        QFETCH(QString, errorPart);
        RawPixelSampler s;
        // A good file is loaded first so that the failed load has something to clear. Starting
        // from an empty sampler, the checks below would pass even if old pixels were left behind.
        QVERIFY(s.load(sample("CT_small.dcm"), 0));
        QString error;
        const bool ok = s.load(file, 0, &error);
        if (errorPart == QLatin1String("\x01")) {
            // Readable either way; what matters is no crash and a consistent state.
            QCOMPARE(ok, s.loaded);
            QCOMPARE(ok, !s.values.empty());
            return;
        }
        QVERIFY(!ok);
        QVERIFY(!s.loaded);
        QVERIFY(s.values.empty());
        QVERIFY(!error.isEmpty());
        QCOMPARE(s.lastError, error);
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        QCOMPARE(s.valueAt(0, 0), 0.0);
    }

    // Samplers on several threads share the one cached file safely.
    void loadsFromSeveralThreads()
    {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&wrong, t] {
                RawPixelSampler s;
                for (int i = 0; i < 20; ++i) {
                    const bool ct = (i + t) % 2 == 0;
                    if (!s.load(sample(ct ? "CT_small.dcm" : "MR_small_RLE.dcm"), 0)
                        || s.valueAt(32, 32) != (ct ? -537.0 : 182.0))
                        ++wrong;
                }
            });
        // The threads hold a reference to the counter, so they must finish before it is read and
        // goes out of scope.
        for (std::thread& th : threads)
            th.join();
        QCOMPARE(wrong.load(), 0);
    }

    void missingRowsIsReported()
    {
        const QString file = single({}, [](fixtures::SeriesPlan& plan) {
            plan.columns = 512;
            plan.customize = [](DcmDataset& ds, int) { ds.findAndDeleteElement(DCM_Rows); };
        });
        RawPixelSampler s;
        QString error;
        QVERIFY(!s.load(file, 0, &error));
        // The whole message is compared, so its wording and both numbers are fixed by this test:
        // the missing Rows shows as 0, while Columns keeps the 512 from the plan.
        QCOMPARE(error, QStringLiteral("Rows/Columns не прочитаны (rows=0, columns=512)"));
    }

    void shortPixelDataIsAnError_data()
    {
        QTest::addColumn<int>("framesClaimed");
        QTest::addColumn<int>("samplesWritten");
        QTest::newRow("half a frame") << 1 << 16 * 8;
        // Two frames of 256 samples are present but three are claimed. Loading frame 0 must fail
        // although its own samples are complete, so the length is checked against all claimed
        // frames.
        QTest::newRow("frames beyond data") << 3 << 16 * 16 * 2;
        QTest::newRow("no samples") << 1 << 0;
    }

    void shortPixelDataIsAnError()
    {
        QFETCH(int, framesClaimed);
        QFETCH(int, samplesWritten);
        const QString file = single({}, [&](fixtures::SeriesPlan& plan) {
            plan.customize = [=](DcmDataset& ds, int) {
                // One spare element keeps the vector non-empty, so data() is usable for the row
                // with no samples. The spare is not written, since the count passed on is
                // samplesWritten.
                std::vector<Uint16> px(size_t(samplesWritten) + 1, 5);
                ds.putAndInsertUint16Array(DCM_PixelData, px.data(), samplesWritten);
                ds.putAndInsertString(DCM_NumberOfFrames, QByteArray::number(framesClaimed).constData());
            };
        });
        RawPixelSampler s;
        QString error;
        QVERIFY(!s.load(file, 0, &error));
        QVERIFY(s.values.empty());
        QVERIFY2(error.startsWith(QStringLiteral("rows=16 cols=16 bits=16")), qPrintable(error));
    }

    void pointAndRegionGeometry()
    {
        // The value spells out its position, for example 215 for column 15, row 2, so a wrong
        // pixel can be read straight from the failure.
        const QString file = single([](int x, int y, int) { return x + 100 * y; });
        RawPixelSampler empty;
        QCOMPARE(empty.valueAt(0, 0), 0.0);
        QCOMPARE(empty.ellipseStats(5, 5, 3, 3).count, 0);

        RawPixelSampler s;
        QVERIFY(s.load(file, 0));
        QCOMPARE(s.valueAt(-1, 0), 0.0);
        QCOMPARE(s.valueAt(16, 0), 0.0);
        QCOMPARE(s.valueAt(15, 2), 215.0);

        // Pixel centres lie on whole coordinates, so a radius of 0.5 around (10,10) takes in just
        // that pixel.
        RoiStats r = s.ellipseStats(10, 10, 0.5, 0.5);
        QCOMPARE(r.count, 1);
        QCOMPARE(r.mean, 1010.0);
        QCOMPARE(r.stdDev, 0.0);
        // Between four pixels the nearest centres are about 0.71 away, beyond the radius. An empty
        // region gives zeros, not NaN or leftover limits.
        r = s.ellipseStats(10.5, 10.5, 0.5, 0.5);
        QCOMPARE(r.count, 0);
        QCOMPARE(r.mean, 0.0);
        QCOMPARE(r.min, 0.0);
        QCOMPARE(s.ellipseStats(5, 5, 0, 3).count, 0);

        // The square takes columns and rows 10 and 11 but not 12, so regions sharing an edge do
        // not count a pixel twice.
        r = s.polygonStats({{10, 10}, {12, 10}, {12, 12}, {10, 12}});
        QCOMPARE(r.count, 4);
        QCOMPARE(r.min, 1010.0);
        QCOMPARE(r.max, 1111.0);
        QCOMPARE(r.mean, (1010.0 + 1011 + 1110 + 1111) / 4);
        // The mean is 1060.5, so the deviations are -50.5, -49.5, 49.5 and 50.5. Their squares are
        // divided by 4, the full count and not the count less one.
        QCOMPARE(r.stdDev, std::sqrt((50.5 * 50.5 + 49.5 * 49.5) / 2)); // rows +-50, columns +-0.5
        // Two points enclose no area, so nothing is counted.
        QCOMPARE(s.polygonStats({{1, 1}, {5, 5}}).count, 0);

        // Centre at the corner: only the quarter inside the image counts (radius 2 covers 6 pixels).
        r = s.ellipseStats(0, 0, 2, 2);
        QCOMPARE(r.count, 6);
        QCOMPARE(r.min, 0.0);
        QCOMPARE(r.max, 200.0); // {0, 1, 2, 100, 101, 200}
    }
};

QW_TEST_CLASS(RenderSamplerTest)

#include "tst_sampler.moc"
