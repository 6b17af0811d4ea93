// A presentation state's rotation and flip as the panel shows them: a state DCMTK wrote is drawn
// as DCMTK's own renderer (dcmp2pgm) draws it, the image turned first and then flipped; the
// panel's state saved back is drawn the same way by DCMTK; the side letters follow the picture.
// Inversion and the displayed area of DCMTK's states are drawn as dcmp2pgm draws them, and their
// shutters cover what lies outside the opening their figures give.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/ReadingObjectFiles.h"
#include "viewport/ImageViewportWidget.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmpstat/dcmpstat.h>
#include <dcmtk/dcmpstat/dvpstat.h>

#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QLineF>
#include <QPolygonF>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

// 16 x 16 pixels of 0.7 x 0.9 mm, axial: the top-left quadrant 1000, the top-right 200, the lower
// half 0; the file's window 500 / 1000 draws them white, dark grey and black.
fixtures::SeriesPlan quadrantPlan()
{
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    plan.windowCenter = 500;
    plan.windowWidth = 1000;
    plan.pixel = [](int x, int y, int) { return y < 8 ? (x < 8 ? 1000 : 200) : 0; };
    return plan;
}

// Grey at the centre of each quadrant of a picture: TL, TR, BL, BR.
QList<int> quadrantGreys(const QImage& shot)
{
    const int w = shot.width();
    const int h = shot.height();
    QList<int> out;
    for (const QPoint p : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(w / 4, 3 * h / 4), QPoint(3 * w / 4, 3 * h / 4)})
        out << qGray(shot.pixel(p));
    return out;
}

// The quadrant holding the white pixels and the one holding the dark grey ones; -1 when a
// quadrant is neither black, grey nor white.
std::pair<int, int> brightAndGrey(const QList<int>& greys)
{
    int bright = -1, grey = -1;
    for (int i = 0; i < greys.size(); ++i) {
        if (greys[i] > 230)
            bright = i;
        else if (greys[i] > 30 && greys[i] < 80)
            grey = i;
        else if (greys[i] > 15)
            return {-1, -1};
    }
    return {bright, grey};
}

QString describe(const QList<int>& greys)
{
    QStringList parts;
    for (int g : greys)
        parts << QString::number(g);
    return parts.join(QLatin1Char(' '));
}

// The picture dcmp2pgm renders of the image under the state; null with *why on failure.
QImage dcmtkPicture(const QString& image, const QString& state, const QString& out, QString* why)
{
    QProcess p;
    p.start(QStringLiteral("dcmp2pgm"), {QStringLiteral("-p"), state, image, out});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        *why = QStringLiteral("dcmp2pgm: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    QImage picture(out);
    if (picture.isNull())
        *why = QStringLiteral("dcmp2pgm wrote no picture");
    return picture;
}

// 48 x 40 pixels in four quarters of 1000, 200, 400 and 700 (TL, TR, BL, BR) under a window of
// 500 / 1000: four greys that tell every turn and flip apart, none of them a shutter's.
fixtures::SeriesPlan quartersPlan()
{
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    plan.columns = 48;
    plan.rows = 40;
    plan.windowCenter = 500;
    plan.windowWidth = 1000;
    plan.pixel = [](int x, int y, int) { return y < 20 ? (x < 24 ? 1000 : 200) : (x < 24 ? 400 : 700); };
    return plan;
}

// Whether the picture is one grey around (x, y): a point away from every edge it draws.
bool evenAround(const QImage& picture, int x, int y)
{
    const int grey = qGray(picture.pixel(x, y));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint p(std::clamp(x + dx, 0, picture.width() - 1), std::clamp(y + dy, 0, picture.height() - 1));
            if (std::abs(qGray(picture.pixel(p)) - grey) > 2)
                return false;
        }
    return true;
}

// The opening shutters leave, in image coordinates (a pixel's centre at column - 0.5, row - 0.5,
// counted from 1): whether a point lies in it, or nothing for a point nearer an edge than a pixel
// and a half, where rounding decides.
struct Opening {
    QRect rectangle; // columns and rows left open, counted from 1; empty: no such shutter
    QList<int> circle; // column, row, radius
    QList<QPoint> polygon; // column, row

    std::optional<bool> contains(const QPointF& p) const
    {
        constexpr double kMargin = 1.5;
        bool open = true;
        if (!rectangle.isEmpty()) {
            const QRectF r(QPointF(rectangle.left() - 1, rectangle.top() - 1), QPointF(rectangle.right(), rectangle.bottom()));
            const double edge = std::min({std::abs(p.x() - r.left()), std::abs(p.x() - r.right()),
                                          std::abs(p.y() - r.top()), std::abs(p.y() - r.bottom())});
            if (edge < kMargin)
                return std::nullopt;
            open = open && r.contains(p);
        }
        if (!circle.isEmpty()) {
            const double d = QLineF(p, QPointF(circle[0] - 0.5, circle[1] - 0.5)).length();
            if (std::abs(d - circle[2]) < kMargin)
                return std::nullopt;
            open = open && d < circle[2];
        }
        if (!polygon.isEmpty()) {
            QPolygonF shape;
            for (const QPoint& v : polygon)
                shape << QPointF(v.x() - 0.5, v.y() - 0.5);
            for (int i = 0; i < shape.size(); ++i) {
                const QPointF a = shape[i], b = shape[(i + 1) % shape.size()];
                const QPointF ab = b - a;
                const double t = std::clamp(QPointF::dotProduct(p - a, ab) / QPointF::dotProduct(ab, ab), 0.0, 1.0);
                if (QLineF(p, a + t * ab).length() < kMargin)
                    return std::nullopt;
            }
            open = open && shape.containsPoint(p, Qt::OddEvenFill);
        }
        return open;
    }
};

} // namespace

class TestStateTurnFlip : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    fixtures::WrittenSeries series;
    QList<db::InstanceRow> rows;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        series = fixtures::writeSeries(dir.filePath(QStringLiteral("quad")), quadrantPlan());
        rows = testsupport::archiveRows(series.files);
        QCOMPARE(rows.size(), 1);
    }

    void stateFromDcmtk_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<int>("bright"); // quadrant of the image's top-left quarter: 0 TL, 1 TR, 2 BL, 3 BR
        QTest::addColumn<int>("grey");   // and of its top-right quarter
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::newRow("0") << 0 << false << 0 << 1 << "R" << "L";
        QTest::newRow("0 flipped") << 0 << true << 1 << 0 << "L" << "R";
        QTest::newRow("90") << 90 << false << 1 << 3 << "P" << "A";
        QTest::newRow("90 flipped") << 90 << true << 0 << 2 << "A" << "P";
        QTest::newRow("180") << 180 << false << 3 << 2 << "L" << "R";
        QTest::newRow("180 flipped") << 180 << true << 2 << 3 << "R" << "L";
        QTest::newRow("270") << 270 << false << 2 << 0 << "A" << "P";
        QTest::newRow("270 flipped") << 270 << true << 3 << 1 << "P" << "A";
    }

    void stateFromDcmtk()
    {
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(int, bright);
        QFETCH(int, grey);
        QFETCH(QString, left);
        QFETCH(QString, right);
        const QString tag = QStringLiteral("%1%2").arg(rotation).arg(flip ? QStringLiteral("f") : QString());
        const QString image = series.files.first();

        // DCMTK writes the state.
        DcmFileFormat source;
        QVERIFY(source.loadFile(image.toLocal8Bit().constData()).good());
        DcmPresentationState written;
        QVERIFY(written.createFromImage(*source.getDataset()).good());
        const DVPSRotationType turns[] = {DVPSR_0_deg, DVPSR_90_deg, DVPSR_180_deg, DVPSR_270_deg};
        QVERIFY(written.setRotation(turns[rotation / 90]).good());
        QVERIFY(written.setFlip(flip ? OFTrue : OFFalse).good());
        DcmFileFormat stateFile;
        QVERIFY(written.write(*stateFile.getDataset(), OFTrue).good());
        const QString statePath = dir.filePath(QStringLiteral("dcmtk%1.dcm").arg(tag));
        QVERIFY(stateFile.saveFile(statePath.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());

        // DCMTK's renderer puts the quarters where the table says.
        QString why;
        const QImage reference = dcmtkPicture(image, statePath, dir.filePath(QStringLiteral("dcmtk%1.pgm").arg(tag)), &why);
        QVERIFY2(!reference.isNull(), qPrintable(why));
        QVERIFY2(brightAndGrey(quadrantGreys(reference)) == std::make_pair(bright, grey),
                 qPrintable(describe(quadrantGreys(reference))));

        // The panel shows it the same way, with the letters of the edges it turned to.
        dicom::reading::PresentationState state;
        QStringList problems;
        QVERIFY2(dicom::reading::readPresentationState(statePath, &state, &problems, &why), qPrintable(why));
        QCOMPARE(state.rotationDegrees, rotation);
        QCOMPARE(state.flipHorizontal, flip);
        ImageViewportWidget panel;
        panel.resize(314, 300); // a square view beside the slice bar
        panel.show();
        panel.loadSeries(rows, {});
        panel.applyDisplayState(state);
        const QList<int> shown = quadrantGreys(testsupport::grabImage(panel.graphicsView()->viewport()));
        QVERIFY2(brightAndGrey(shown) == std::make_pair(bright, grey), qPrintable(describe(shown)));
        QVERIFY(panel.leftSideLetter() && panel.leftSideLetter()->isVisible());
        QCOMPARE(panel.leftSideLetter()->text(), left);
        QCOMPARE(panel.rightSideLetter()->text(), right);

        // The panel's state saved by us is drawn by DCMTK as the panel drew it.
        dicom::reading::PresentationState again = panel.displayState();
        again.images = {state.images.first()};
        dicom::reading::NewObject object;
        object.studySourcePath = image;
        object.seriesInstanceUid = fixtures::newUid();
        object.seriesNumber = 900;
        object.sopInstanceUid = fixtures::newUid();
        const QString ours = dir.filePath(QStringLiteral("ours%1.dcm").arg(tag));
        QVERIFY2(dicom::reading::writePresentationState(again, object, ours, &why), qPrintable(why));
        const QImage back = dcmtkPicture(image, ours, dir.filePath(QStringLiteral("ours%1.pgm").arg(tag)), &why);
        QVERIFY2(!back.isNull(), qPrintable(why));
        QVERIFY2(brightAndGrey(quadrantGreys(back)) == std::make_pair(bright, grey), qPrintable(describe(quadrantGreys(back))));
    }

    // DCMTK's states with shutters (rectangular, circular, polygonal, each with its grey),
    // inversion, a displayed area, turns and flips: at every sampled point of the displayed area
    // the panel shows the grey dcmp2pgm renders there inside the opening, and the shutter's grey
    // outside it (dcmp2pgm leaves shutters out of its picture).
    void shuttersFromDcmtk_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flip");
        QTest::addColumn<bool>("inverse");
        QTest::addColumn<QRect>("area"); // first and last pixel shown, counted from 1; empty: all
        QTest::addColumn<QRect>("rectangle"); // columns and rows left open, counted from 1
        QTest::addColumn<QList<int>>("circle"); // column, row, radius
        QTest::addColumn<QList<QPoint>>("polygon"); // column, row
        QTest::addColumn<int>("value");
        const QList<QPoint> triangle{{5, 4}, {46, 9}, {20, 38}};
        QTest::newRow("rectangle, turned 90 and flipped")
            << 90 << true << false << QRect() << QRect(QPoint(6, 4), QPoint(40, 31)) << QList<int>() << QList<QPoint>() << 0;
        QTest::newRow("white circle, inverted")
            << 0 << false << true << QRect() << QRect() << QList<int>{25, 21, 15} << QList<QPoint>() << 65535;
        QTest::newRow("grey polygon in a displayed area, turned 270")
            << 270 << false << false << QRect(QPoint(3, 2), QPoint(46, 38)) << QRect() << QList<int>() << triangle << 32768;
        QTest::newRow("all three, turned 180, flipped, inverted, displayed area")
            << 180 << true << true << QRect(QPoint(2, 3), QPoint(47, 37)) << QRect(QPoint(4, 3), QPoint(44, 36))
            << QList<int>{24, 20, 17} << triangle << 8192;
    }

    void shuttersFromDcmtk()
    {
        QFETCH(int, rotation);
        QFETCH(bool, flip);
        QFETCH(bool, inverse);
        QFETCH(QRect, area);
        QFETCH(QRect, rectangle);
        QFETCH(QList<int>, circle);
        QFETCH(QList<QPoint>, polygon);
        QFETCH(int, value);
        const fixtures::WrittenSeries quarters = fixtures::writeSeries(dir.filePath(QStringLiteral("quarters")), quartersPlan());
        const QString image = quarters.files.first();
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
                                .remove(QLatin1Char(','));

        // DCMTK writes the state, through the viewer side of its presentation state API.
        DcmFileFormat* source = new DcmFileFormat;
        QVERIFY(source->loadFile(image.toLocal8Bit().constData()).good());
        DVPresentationState written;
        QVERIFY(written.createFromImage(*source->getDataset()).good());
        QVERIFY(written.attachImage(source, OFTrue).good());
        const DVPSRotationType turns[] = {DVPSR_0_deg, DVPSR_90_deg, DVPSR_180_deg, DVPSR_270_deg};
        QVERIFY(written.setRotation(turns[rotation / 90]).good());
        QVERIFY(written.setFlip(flip ? OFTrue : OFFalse).good());
        if (inverse)
            QVERIFY(written.setCurrentPresentationLUT(DVPSP_inverse).good());
        if (!area.isEmpty())
            QVERIFY(written.setImageRelativeDisplayedArea(DVPSD_scaleToFit, area.left(), area.top(), area.right(), area.bottom())
                        .good());
        if (!rectangle.isEmpty())
            QVERIFY(written.setRectShutter(rectangle.left(), rectangle.right(), rectangle.top(), rectangle.bottom()).good());
        if (!circle.isEmpty())
            QVERIFY(written.setCircularShutter(circle[0], circle[1], circle[2]).good());
        if (!polygon.isEmpty()) {
            QVERIFY(written.setPolyShutterOrigin(polygon.first().x(), polygon.first().y()).good());
            for (int i = 1; i <= polygon.size(); ++i)
                QVERIFY(written.addPolyShutterVertex(polygon[i % polygon.size()].x(), polygon[i % polygon.size()].y()).good());
        }
        QVERIFY(written.setShutterPresentationValue(Uint16(value)).good());
        DcmFileFormat stateFile;
        QVERIFY(written.write(*stateFile.getDataset(), OFTrue).good());
        const QString statePath = dir.filePath(QStringLiteral("shutter_%1.dcm").arg(tag));
        QVERIFY(stateFile.saveFile(statePath.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());

        QString why;
        const QImage reference = dcmtkPicture(image, statePath, dir.filePath(QStringLiteral("shutter_%1.pgm").arg(tag)), &why);
        QVERIFY2(!reference.isNull(), qPrintable(why));

        dicom::reading::PresentationState state;
        QStringList problems;
        QVERIFY2(dicom::reading::readPresentationState(statePath, &state, &problems, &why), qPrintable(why));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        ImageViewportWidget panel;
        panel.resize(414, 400);
        panel.show();
        panel.loadSeries(testsupport::archiveRows(quarters.files), {});
        panel.applyDisplayState(state);
        panel.setShutter(state.shutter);
        const QImage shown = testsupport::grabImage(panel.graphicsView()->viewport());
        // The displayed area on screen: where dcmp2pgm's picture lies in the panel's.
        const QRectF onScreen = panel.graphicsView()->viewportTransform().mapRect(state.displayedArea);
        const QTransform toImage = panel.graphicsView()->viewportTransform().inverted();
        const Opening opening{rectangle, circle, polygon};

        int compared = 0, shutterSeen = 0;
        const int shutterGrey = value * 255 / 65535;
        QStringList wrong;
        constexpr int kSteps = 16;
        for (int j = 0; j < kSteps; ++j)
            for (int i = 0; i < kSteps; ++i) {
                const double u = (i + 0.5) / kSteps, v = (j + 0.5) / kSteps;
                const int x = int(u * reference.width()), y = int(v * reference.height());
                if (!evenAround(reference, x, y))
                    continue;
                const QPoint at(int(onScreen.left() + u * onScreen.width()), int(onScreen.top() + v * onScreen.height()));
                const std::optional<bool> open = opening.contains(toImage.map(QPointF(at) + QPointF(0.5, 0.5)));
                if (!open)
                    continue;
                const int want = *open ? qGray(reference.pixel(x, y)) : shutterGrey;
                const int got = qGray(shown.pixel(at));
                ++compared;
                if (!*open)
                    ++shutterSeen;
                if (std::abs(got - want) > 20)
                    wrong << QStringLiteral("(%1, %2): %3 for %4").arg(u).arg(v).arg(got).arg(want);
            }
        // Three shutters' edges and the quarters' leave fewer points away from every edge.
        QVERIFY2(compared > kSteps * kSteps / 4, qPrintable(QString::number(compared)));
        QVERIFY2(shutterSeen > 0, "no sampled point under the shutter");
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    // The toolbar's turns and flips act on the picture as seen, and the letters go with the
    // edges: a flip after a quarter turn swaps left and right, never top and bottom.
    void lettersFollowTheToolbar()
    {
        ImageViewportWidget panel;
        panel.resize(314, 300);
        panel.show();
        panel.loadSeries(rows, {});
        panel.setWindowPreset({500, 1000});
        const auto letters = [&panel] { return panel.leftSideLetter()->text() + panel.rightSideLetter()->text(); };
        const auto quarters = [&panel] {
            return brightAndGrey(quadrantGreys(testsupport::grabImage(panel.graphicsView()->viewport())));
        };
        QCOMPARE(letters(), QStringLiteral("RL"));
        panel.viewTransform()->rotate(90);
        QCOMPARE(letters(), QStringLiteral("PA"));
        QCOMPARE(quarters(), std::make_pair(1, 3));
        panel.viewTransform()->flipHorizontal();
        QCOMPARE(letters(), QStringLiteral("AP"));
        QCOMPARE(quarters(), std::make_pair(0, 2));
        panel.viewTransform()->flipVertical();
        QCOMPARE(letters(), QStringLiteral("AP"));
        QCOMPARE(quarters(), std::make_pair(2, 0));
        panel.viewTransform()->clear();
        QCOMPARE(letters(), QStringLiteral("RL"));
        QCOMPARE(quarters(), std::make_pair(0, 1));
    }
};

QW_TEST_CLASS(TestStateTurnFlip)
#include "tst_state_turn_flip.moc"
