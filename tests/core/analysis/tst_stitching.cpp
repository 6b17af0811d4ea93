#include "support/TestMain.h"

#include "analysis/Stitching.h"
#include "analysis/internal/StitchedSeriesFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// A radiograph-like picture: smooth blobs of a few pixels plus fine grain, deterministic.
QImage texturedPicture(int width, int height, quint32 seed)
{
    QRandomGenerator rng(seed);
    const int cw = width / 4 + 2, ch = height / 4 + 2;
    std::vector<double> coarse(size_t(cw) * size_t(ch));
    for (double& v : coarse)
        v = rng.bounded(200.0);
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double fx = x / 4.0, fy = y / 4.0;
            const int ix = int(fx), iy = int(fy);
            const double ax = fx - ix, ay = fy - iy;
            const auto at = [&](int cx, int cy) { return coarse[size_t(cy) * size_t(cw) + size_t(cx)]; };
            const double v = (1 - ay) * ((1 - ax) * at(ix, iy) + ax * at(ix + 1, iy)) +
                             ay * ((1 - ax) * at(ix, iy + 1) + ax * at(ix + 1, iy + 1));
            line[x] = uchar(std::clamp(v + rng.bounded(40) + 20.0 * std::sin(y / 37.0), 0.0, 255.0));
        }
    }
    return image;
}

int px(const QImage& image, int x, int y) { return image.constScanLine(y)[x]; }

QImage uniform(int width, int height, int value)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(value);
    return image;
}

QImage gray(int width, int height, const std::function<int(int, int)>& value)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar(value(x, y));
    return image;
}

// The correlation as defined, summed in double precision column by column.
double referenceScore(const QImage& upper, const QImage& lower, int rows, int shift, int step)
{
    const int start = std::max(shift, 0), end = std::min(shift + lower.width(), upper.width());
    const int sampleRows = std::min(rows, 48);
    double n = 0, sg = 0, sf = 0, sgg = 0, sff = 0, sfg = 0;
    for (int j = 0; j < sampleRows; ++j) {
        const int r = sampleRows == 1 ? 0 : j * (rows - 1) / (sampleRows - 1);
        for (int x = start; x < end; x += step) {
            const double g = px(upper, x, upper.height() - rows + r), f = px(lower, x - shift, r);
            n += 1;
            sg += g;
            sf += f;
            sgg += g * g;
            sff += f * f;
            sfg += f * g;
        }
    }
    const double varG = sgg - sg * sg / n, varF = sff - sf * sf / n;
    return (sfg - sf * sg / n) / std::sqrt(varF * varG);
}

} // namespace

class StitchingTest : public QObject {
    Q_OBJECT

private slots:
    void scoreRefusesWhatCannotBeCompared_data()
    {
        QTest::addColumn<QImage>("upper");
        QTest::addColumn<QImage>("lower");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("shift");
        QTest::addColumn<double>("expected");
        const QImage tex = texturedPicture(100, 60, 1);
        QTest::newRow("same strip") << tex << tex.copy(0, 40, 100, 20) << 20 << 0 << 1.0;
        QTest::newRow("uniform upper") << uniform(100, 60, 90) << tex << 20 << 0 << -2.0;
        QTest::newRow("uniform lower") << tex << uniform(100, 60, 90) << 20 << 0 << -2.0;
        QTest::newRow("half width still compared") << tex << tex.copy(50, 40, 50, 20) << 20 << 50 << 1.0;
        QTest::newRow("below half width") << tex << tex.copy(51, 40, 49, 20) << 20 << 51 << -2.0;
        QTest::newRow("no rows") << tex << tex << 0 << 0 << -2.0;
        QTest::newRow("fewer than 16 samples") << tex.copy(0, 0, 15, 60) << tex.copy(0, 59, 15, 1) << 1 << 0 << -2.0;
    }
    void scoreRefusesWhatCannotBeCompared()
    {
        QFETCH(QImage, upper);
        QFETCH(QImage, lower);
        QFETCH(int, rows);
        QFETCH(int, shift);
        QFETCH(double, expected);
        QCOMPARE(analysis::stitch::overlapScore(upper, lower, rows, shift, 1), expected);
    }

    // Unrelated textures, so the scores are far from ±1; widths around the 16-column blocks and
    // past 65536 columns, spread rows, both shift signs and stepped columns.
    void scoreIsTheCorrelationOfTheSampledStrips_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("step");
        QTest::newRow("17 wide, one row") << 17 << 1 << 0 << 1;
        QTest::newRow("33 wide, shifted right") << 33 << 5 << 3 << 1;
        QTest::newRow("100 wide, shifted left") << 100 << 48 << -7 << 1;
        QTest::newRow("spread rows") << 333 << 150 << 11 << 1;
        QTest::newRow("stepped columns") << 1001 << 90 << -13 << 3;
        QTest::newRow("past 65536 columns") << 70001 << 2 << -5 << 1;
    }
    void scoreIsTheCorrelationOfTheSampledStrips()
    {
        QFETCH(int, width);
        QFETCH(int, rows);
        QFETCH(int, shift);
        QFETCH(int, step);
        const int height = std::max(rows, 8);
        QRandomGenerator rng{quint32(width)};
        const QImage upper = gray(width, height, [&](int, int) { return int(rng.bounded(256)); });
        const QImage lower = gray(width, height, [&](int x, int y) { return (x * 7 + y * 13) % 256 / 2 + int(rng.bounded(128)); });
        const double score = analysis::stitch::overlapScore(upper, lower, rows, shift, step);
        const double expected = referenceScore(upper, lower, rows, shift, step);
        QVERIFY2(std::abs(score - expected) < 1e-12 && score > -1.0,
                 qPrintable(QStringLiteral("%1 against %2").arg(score, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }

    // The search's scorer gives overlapScore's value bit for bit for every candidate, refusals
    // included: lower images narrower and wider than the upper one, a uniform band, tiny strips.
    void stripScorerMatchesTheScore()
    {
        const QImage upper = texturedPicture(90, 70, 3);
        QImage banded = texturedPicture(120, 70, 4);
        for (int y = 0; y < 6; ++y)
            std::fill(banded.scanLine(y), banded.scanLine(y) + banded.width(), uchar(77));
        const QList<QImage> lowers{texturedPicture(61, 50, 5), banded, upper.copy(10, 30, 70, 40)};
        for (const QImage& lower : lowers) {
            const analysis::stitch::StripScorer scorer(upper, lower);
            for (int rows = 0; rows <= 72; ++rows)
                for (int shift = -50; shift <= 50; ++shift) {
                    const double fast = scorer.score(rows, shift), plain = analysis::stitch::overlapScore(upper, lower, rows, shift, 1);
                    if (fast != plain)
                        QFAIL(qPrintable(QStringLiteral("rows %1 shift %2: %3 against %4").arg(rows).arg(shift).arg(fast).arg(plain)));
                }
        }
    }

    // The preview averages the pixels under each output pixel.
    void shrinkAveragesUnderEachPixel()
    {
        struct Case {
            const char* name;
            QImage source;
            int width;
            QSize size;
            std::function<int(int, int)> expected;
        };
        const Case cases[] = {
            {"halves", gray(40, 20, [](int x, int) { return x < 20 ? 0 : 200; }), 4, QSize(4, 2),
             [](int x, int) { return x < 2 ? 0 : 200; }},
            {"checker rounds half up", gray(12, 6, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }), 6, QSize(6, 3),
             [](int, int) { return 128; }},
            {"uneven cells", gray(7, 3, [](int x, int) { return x * 10; }), 3, QSize(3, 1),
             [](int x, int) { return x == 0 ? 5 : x == 1 ? 25 : 50; }}, // columns 0-1, 2-3, 4-6
            {"rows averaged", gray(8, 8, [](int, int y) { return y * 20; }), 2, QSize(2, 2),
             [](int, int y) { return y == 0 ? 30 : 110; }},
        };
        for (const Case& c : cases) {
            const QImage out = analysis::stitch::shrinkToWidth(c.source, c.width);
            QVERIFY2(out.size() == c.size && out.format() == QImage::Format_Grayscale8, c.name);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    QVERIFY2(px(out, x, y) == c.expected(x, y), qPrintable(QStringLiteral("%1 at %2,%3: %4").arg(c.name).arg(x).arg(y).arg(px(out, x, y))));
        }
        const QImage narrow = gray(5, 9, [](int x, int y) { return x + y; });
        QCOMPARE(analysis::stitch::shrinkToWidth(narrow, 5), narrow);
        QVERIFY(analysis::stitch::shrinkToWidth(QImage(), 5).isNull());
    }

    // Three crops of one picture, the way a long radiograph is taken in segments.
    void cropsArePlacedExactly()
    {
        const QImage picture = texturedPicture(700, 2400, 7);
        const int w = 560, h = 900;
        const QImage a = picture.copy(60, 0, w, h);
        const QImage b = picture.copy(60 - 30, h - 400, w, h);
        const QImage c = picture.copy(60 - 30 + 17, h - 400 + h - 350, w, h);
        QCOMPARE(analysis::stitch::findOverlap(a, b), QPoint(-30, h - 400));
        QCOMPARE(analysis::stitch::findOverlap(b, c), QPoint(17, h - 350));

        // Placed so, the composite is the picture itself, fades included.
        const QImage joined = analysis::stitch::composeStitched({a, b, c}, {QPoint(-30, h - 400), QPoint(17, h - 350)});
        QCOMPARE(joined.size(), QSize(w + 30, 3 * h - 750));
        const QImage expected = picture.copy(30, 0, w + 30, 3 * h - 750);
        for (const QPoint p : {QPoint(30, 10), QPoint(5, 700), QPoint(300, 620), QPoint(560, 1700), QPoint(40, 1500)})
            QCOMPARE(px(joined, p.x(), p.y()), px(expected, p.x(), p.y()));
    }

    void searchWithoutConfidentMatchButtJoins_data()
    {
        QTest::addColumn<QImage>("upper");
        QTest::addColumn<QImage>("lower");
        QTest::addColumn<QPoint>("expected");
        const QImage tex = texturedPicture(300, 400, 3);
        QTest::newRow("null lower") << tex << QImage() << QPoint(0, 400);
        QTest::newRow("null upper") << QImage() << tex << QPoint(0, 0);
        QTest::newRow("uniform strips") << uniform(300, 400, 10) << uniform(300, 400, 200) << QPoint(0, 400);
        QTest::newRow("too short to search") << tex.copy(0, 0, 300, 10) << tex.copy(0, 0, 300, 10) << QPoint(0, 10);
        QTest::newRow("unrelated pictures") << tex << texturedPicture(300, 400, 99) << QPoint(0, 400);
        // Every row alike: all overlaps score the same, so the smallest one tried wins.
        const QImage rowsAlike = gray(300, 200, [&](int x, int) { return px(tex, x, 0); });
        QTest::newRow("ties keep the smallest overlap") << rowsAlike << rowsAlike << QPoint(0, 200 - 7);
    }
    void searchWithoutConfidentMatchButtJoins()
    {
        QFETCH(QImage, upper);
        QFETCH(QImage, lower);
        QFETCH(QPoint, expected);
        QCOMPARE(analysis::stitch::findOverlap(upper, lower), expected);
    }

    void compositionFadesAcrossOverlaps()
    {
        const QImage top = uniform(4, 10, 200);
        const QImage bottom = uniform(4, 10, 100);
        // Overlap of 4 rows: rows 6..9 fade from the upper to the lower value by l / 4.
        const QImage joined = analysis::stitch::composeStitched({top, bottom}, {QPoint(0, 6)});
        QCOMPARE(joined.size(), QSize(4, 16));
        const int expected[] = {200, 200, 200, 200, 200, 200, 200, 175, 150, 125, 100, 100};
        for (int row = 0; row < 12; ++row)
            QCOMPARE(px(joined, 2, row), expected[row]);

        // No entry means a butt joint; a gap stays black; a negative shift grows the canvas left.
        QCOMPARE(analysis::stitch::composeStitched({top, bottom}, {}).size(), QSize(4, 20));
        const QImage gap = analysis::stitch::composeStitched({top, bottom}, {QPoint(-3, 13)});
        QCOMPARE(gap.size(), QSize(7, 23));
        QCOMPARE(px(gap, 3, 0), 200);
        QCOMPARE(px(gap, 0, 0), 0);
        QCOMPARE(px(gap, 3, 11), 0);
        QCOMPARE(px(gap, 0, 13), 100);
        // A single image stands alone, a null one takes no room, nothing at all is null.
        QCOMPARE(analysis::stitch::composeStitched({top}, {}), top);
        QCOMPARE(analysis::stitch::composeStitched({QImage(), bottom}, {QPoint(0, 0)}).size(), QSize(4, 10));
        QVERIFY(analysis::stitch::composeStitched({}, {}).isNull());
    }

    void seriesDatasetCarriesStudyAndPixels_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("description");
        QTest::newRow("utf-8") << "ISO_IR 192" << QStringLiteral("Склейка");
        QTest::newRow("latin-1") << "ISO_IR 100" << "STITCHED";
        QTest::newRow("none") << "" << "STITCHED";
    }
    void seriesDatasetCarriesStudyAndPixels()
    {
        QFETCH(QString, charset);
        QFETCH(QString, description);
        DcmDataset source;
        if (!charset.isEmpty())
            source.putAndInsertString(DCM_SpecificCharacterSet, charset.toLatin1().constData());
        source.putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4");
        source.putAndInsertString(DCM_PatientName, "Doe^Jane");
        source.putAndInsertString(DCM_Modality, "DX");
        analysis::stitch::StitchedSeriesInput input;
        input.composite = texturedPicture(30, 20, 5);
        input.pixelSpacingX = 0.143;
        input.pixelSpacingY = 0.143;
        const analysis::stitch::StitchedSeriesResult result = analysis::stitch::buildStitchedSeries(source, input);
        QVERIFY(result.file);
        DcmDataset& ds = *result.file->getDataset();
        OFString text;
        const auto value = [&](const DcmTagKey& key) {
            text.clear();
            return ds.findAndGetOFStringArray(key, text).good() ? QString::fromUtf8(text.c_str()) : QStringLiteral("-");
        };
        QCOMPARE(value(DCM_SeriesDescription), description);
        QCOMPARE(value(DCM_PixelSpacing), QStringLiteral("0.143000\\0.143000"));
        QCOMPARE(value(DCM_StudyInstanceUID), QStringLiteral("1.2.3.4"));
        QCOMPARE(value(DCM_Modality), QStringLiteral("DX"));
        QCOMPARE(value(DCM_SeriesNumber), QStringLiteral("9001"));
        QCOMPARE(value(DCM_SOPInstanceUID), result.sopInstanceUid);
        // Required attributes the source lacks are present, empty.
        QCOMPARE(value(DCM_PatientOrientation), QString());
        QCOMPARE(value(DCM_PatientID), QString());
        QCOMPARE(value(DCM_AccessionNumber), QString());
        const Uint8* pixels = nullptr;
        unsigned long count = 0;
        QVERIFY(ds.findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
        QCOMPARE(count, 600ul);
        for (int y = 0; y < 20; ++y)
            QVERIFY(std::equal(pixels + y * 30, pixels + y * 30 + 30, input.composite.constScanLine(y)));

        // Another toolkit's validator finds no error in the written file.
        if (QStandardPaths::findExecutable(QStringLiteral("dciodvfy")).isEmpty())
            QSKIP("dciodvfy (dicom3tools) is installed by ./test.sh");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stitched.dcm"));
        QVERIFY(result.file->saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
        QProcess check;
        check.start(QStringLiteral("dciodvfy"), {path});
        QVERIFY(check.waitForFinished(30000));
        const QString report = QString::fromUtf8(check.readAllStandardError() + check.readAllStandardOutput());
        QVERIFY2(!report.contains(QLatin1String("Error")), qPrintable(report));
    }

    // Stitched values back to words: the source's scale where everything fits (values come back
    // exactly), a signed representation below stored 0, a wider step past 16 bits; uncovered
    // pixels take the fill.
    void valueEncoding_data()
    {
        QTest::addColumn<QList<float>>("values"); // NaN: uncovered
        QTest::addColumn<double>("slope");
        QTest::addColumn<double>("intercept");
        QTest::addColumn<int>("sourceBits");
        QTest::addColumn<double>("fill");
        QTest::addColumn<QList<int>>("words"); // as signed when the result is signed
        QTest::addColumn<double>("outSlope");
        QTest::addColumn<double>("outIntercept");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("signedOut");
        const float gap = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("source scale") << QList<float>{-100.0f, 1947.5f, 500.0f, gap} << 0.5 << -100.0 << 12 << -100.0
                                      << QList<int>{0, 4095, 1200, 0} << 0.5 << -100.0 << 12 << false;
        QTest::newRow("below stored 0") << QList<float>{-5.0f, 10.0f, gap} << 1.0 << 0.0 << 8 << -20.0
                                        << QList<int>{-5, 10, -20} << 1.0 << 0.0 << 8 << true;
        QTest::newRow("wider than 16 bits") << QList<float>{0.0f, 131070.0f, 65535.0f} << 1.0 << 0.0 << 16 << 0.0
                                            << QList<int>{0, 65535, 32768} << 2.0 << 0.0 << 16 << false;
    }
    void valueEncoding()
    {
        QFETCH(QList<float>, values);
        QFETCH(double, slope);
        QFETCH(double, intercept);
        QFETCH(int, sourceBits);
        QFETCH(double, fill);
        QFETCH(QList<int>, words);
        QFETCH(double, outSlope);
        QFETCH(double, outIntercept);
        QFETCH(int, bits);
        QFETCH(bool, signedOut);
        analysis::stitch::ValuePlane plane;
        plane.width = int(values.size());
        plane.height = 1;
        plane.values.assign(values.begin(), values.end());
        analysis::stitch::SourceScale scale;
        scale.slope = slope;
        scale.intercept = intercept;
        scale.bitsStored = sourceBits;
        const analysis::stitch::EncodedValues out = analysis::stitch::encodeValues(plane, scale, fill);
        QCOMPARE(out.slope, outSlope);
        QCOMPARE(out.intercept, outIntercept);
        QCOMPARE(out.bitsStored, bits);
        QCOMPARE(out.signedPixels, signedOut);
        QList<int> got;
        for (const uint16_t w : out.words)
            got << (signedOut ? int(int16_t(w)) : int(w));
        QCOMPARE(got, words);
    }

    // Values placed and faded as the grey levels are: equal content across an overlap stays
    // itself, a gap stays uncovered, and a plane of another grid is brought to the image's size.
    void valueComposition()
    {
        analysis::stitch::ValuePlane upper{4, 6, std::vector<float>(24, 1000.0f)};
        analysis::stitch::ValuePlane lower{4, 6, std::vector<float>(24, 1000.0f)};
        const analysis::stitch::ValuePlane joined = analysis::stitch::composeStitchedValues({upper, lower}, {QPoint(-1, 2)});
        QCOMPARE(joined.width, 5);
        QCOMPARE(joined.height, 8);
        QVERIFY(std::isnan(joined.values[0]));           // left of the upper image
        QCOMPARE(joined.values[size_t(3 * 5 + 1)], 1000.0f); // inside the overlap
        QVERIFY(std::isnan(joined.values[size_t(7 * 5 + 4)])); // right of the lower image
        const QImage grey = analysis::stitch::composeStitched({QImage(4, 6, QImage::Format_Grayscale8), QImage(4, 6, QImage::Format_Grayscale8)},
                                                    {QPoint(-1, 2)});
        QCOMPARE(grey.size(), QSize(joined.width, joined.height));

        analysis::stitch::ValuePlane ramp{2, 1, {0.0f, 100.0f}};
        const analysis::stitch::ValuePlane wide = analysis::stitch::resampled(ramp, 4, 2);
        QCOMPARE(wide.width, 4);
        QCOMPARE(wide.height, 2);
        QCOMPARE(wide.values[0], 0.0f);
        QCOMPARE(wide.values[1], 25.0f);
        QCOMPARE(wide.values[2], 75.0f);
        QCOMPARE(wide.values[7], 100.0f);
    }

    void seriesDatasetRefusals()
    {
        DcmDataset source;
        source.putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4");
        analysis::stitch::StitchedSeriesInput input;
        input.composite = uniform(1, analysis::stitch::kMaxStitchedSide, 7);
        const analysis::stitch::StitchedSeriesResult tallest = analysis::stitch::buildStitchedSeries(source, input);
        QVERIFY(tallest.file);
        OFString spacing;
        QVERIFY(tallest.file->getDataset()->findAndGetOFString(DCM_PixelSpacing, spacing).bad());
        input.composite = uniform(1, analysis::stitch::kMaxStitchedSide + 1, 7);
        QVERIFY(!analysis::stitch::buildStitchedSeries(source, input).file);
        input.composite = QImage();
        QVERIFY(!analysis::stitch::buildStitchedSeries(source, input).file);
        // A source without its study would file the series nowhere sensible.
        DcmDataset empty;
        input.composite = uniform(4, 4, 7);
        QVERIFY(!analysis::stitch::buildStitchedSeries(empty, input).file);
        // Two builds never share UIDs.
        QVERIFY(analysis::stitch::buildStitchedSeries(source, input).sopInstanceUid !=
                analysis::stitch::buildStitchedSeries(source, input).sopInstanceUid);
    }

    // Every segment is brought onto the first one's grid axis by axis: a segment whose rows and
    // columns are spaced otherwise than the first's is stretched by each ratio on its own.
    void segmentsTakeTheFirstGridPerAxis_data()
    {
        QTest::addColumn<QPointF>("own");       // column, row spacing of the segment
        QTest::addColumn<QPointF>("reference"); // of the first image
        QTest::addColumn<QSize>("size");        // of a 100 x 60 segment
        QTest::newRow("same grid") << QPointF(0.2, 0.15) << QPointF(0.2, 0.15) << QSize(100, 60);
        QTest::newRow("columns only") << QPointF(0.3, 0.15) << QPointF(0.2, 0.15) << QSize(150, 60);
        QTest::newRow("rows only") << QPointF(0.2, 0.2) << QPointF(0.2, 0.15) << QSize(100, 80);
        QTest::newRow("both, differently") << QPointF(0.1, 0.3) << QPointF(0.2, 0.15) << QSize(50, 120);
        QTest::newRow("within 1 %") << QPointF(0.201, 0.1501) << QPointF(0.2, 0.15) << QSize(100, 60);
        QTest::newRow("no spacing") << QPointF(0.0, 0.0) << QPointF(0.2, 0.15) << QSize(100, 60);
        // Pixel sizes four times apart at most: beyond, the segment is refused, not scaled.
        QTest::newRow("4 times larger") << QPointF(0.8, 0.6) << QPointF(0.2, 0.15) << QSize(400, 240);
        QTest::newRow("4 times smaller") << QPointF(0.05, 0.0375) << QPointF(0.2, 0.15) << QSize(25, 15);
        QTest::newRow("just past 4 in rows") << QPointF(0.2, 0.601) << QPointF(0.2, 0.15) << QSize(0, 0);
        QTest::newRow("just past 1/4 in columns") << QPointF(0.0499, 0.15) << QPointF(0.2, 0.15) << QSize(0, 0);
        QTest::newRow("40 times") << QPointF(8.0, 6.0) << QPointF(0.2, 0.15) << QSize(0, 0);
        QTest::newRow("100 times") << QPointF(20.0, 15.0) << QPointF(0.2, 0.15) << QSize(0, 0);
        QTest::newRow("1/40") << QPointF(0.005, 0.00375) << QPointF(0.2, 0.15) << QSize(0, 0);
    }

    void segmentsTakeTheFirstGridPerAxis()
    {
        QFETCH(QPointF, own);
        QFETCH(QPointF, reference);
        QFETCH(QSize, size);
        const QImage scaled = analysis::stitch::toReferenceSpacing(texturedPicture(100, 60, 8), own.x(), own.y(), reference.x(),
                                                         reference.y());
        QCOMPARE(scaled.size(), size);
        QCOMPARE(analysis::stitch::plausibleSpacingRatio(own.x(), own.y(), reference.x(), reference.y()), !size.isEmpty());
        if (!size.isEmpty())
            QCOMPARE(scaled.format(), QImage::Format_Grayscale8);
    }

    // Sources measured at the detector give a long image measured at the detector, row spacing
    // first; patient-plane sources keep Pixel Spacing.
    void detectorSpacingIsStoredAsSuch()
    {
        DcmDataset source;
        source.putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4");
        analysis::stitch::StitchedSeriesInput input;
        input.composite = uniform(8, 8, 7);
        input.pixelSpacingX = 0.2;
        input.pixelSpacingY = 0.15;
        input.detectorPlane = true;
        const analysis::stitch::StitchedSeriesResult built = analysis::stitch::buildStitchedSeries(source, input);
        QVERIFY(built.file);
        OFString text;
        QVERIFY(built.file->getDataset()->findAndGetOFString(DCM_PixelSpacing, text).bad());
        QVERIFY(built.file->getDataset()->findAndGetOFStringArray(DCM_ImagerPixelSpacing, text).good());
        QCOMPARE(QString::fromLatin1(text.c_str()), QStringLiteral("0.150000\\0.200000"));
    }
};

QW_TEST_CLASS(StitchingTest)
#include "tst_stitching.moc"
