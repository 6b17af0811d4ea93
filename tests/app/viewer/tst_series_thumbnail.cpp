#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "viewer/SeriesThumbnailLoader.h"

#include <QTemporaryDir>
#include <QTest>

// A series thumbnail shows the pixels at their physical shape, as the panel does: a disc on
// non-square pixels stays round in the series list.
class TestSeriesThumbnail : public QObject {
    Q_OBJECT

private slots:
    void discStaysRound_data()
    {
        QTest::addColumn<double>("rowSpacing");
        QTest::addColumn<double>("columnSpacing");
        QTest::newRow("rows 0.8, columns 0.6 mm") << 0.8 << 0.6;
        QTest::newRow("rows 0.6, columns 0.9 mm") << 0.6 << 0.9;
        QTest::newRow("square pixels") << 0.7 << 0.7;
    }

    void discStaysRound()
    {
        QFETCH(double, rowSpacing);
        QFETCH(double, columnSpacing);
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        plan.columns = 64;
        plan.rows = 64;
        plan.rowSpacing = rowSpacing;
        plan.columnSpacing = columnSpacing;
        plan.windowCenter = 100;
        plan.windowWidth = 200;
        // A 30 mm disc in the middle of the image.
        plan.pixel = [&](int x, int y, int) {
            const double dx = (x - 31.5) * columnSpacing, dy = (y - 31.5) * rowSpacing;
            return dx * dx + dy * dy <= 15.0 * 15.0 ? 200 : 0;
        };
        const fixtures::WrittenSeries series = fixtures::writeSeries(dir.filePath(QStringLiteral("s")), plan);
        const QImage thumb = SeriesThumbnailLoader::renderThumbnail(series.files.value(0));
        QVERIFY(!thumb.isNull());
        // The picture keeps the image's physical width over height.
        const double physical = (64 * columnSpacing) / (64 * rowSpacing);
        QVERIFY2(std::abs(double(thumb.width()) / thumb.height() - physical) < 0.03,
                 qPrintable(QStringLiteral("%1 x %2").arg(thumb.width()).arg(thumb.height())));
        // The disc is as wide as it is tall.
        const QImage grey = thumb.convertToFormat(QImage::Format_Grayscale8);
        int left = grey.width(), right = -1, top = grey.height(), bottom = -1;
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                if (qGray(grey.pixel(x, y)) > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        QVERIFY(right > left && bottom > top);
        const double roundness = double(right - left + 1) / (bottom - top + 1);
        QVERIFY2(std::abs(roundness - 1.0) < 0.06, qPrintable(QString::number(roundness)));
    }
};

QW_TEST_CLASS(TestSeriesThumbnail)
#include "tst_series_thumbnail.moc"
