// A presentation state's rotation and flip as the panel shows them: a state DCMTK wrote is drawn
// as DCMTK's own renderer (dcmp2pgm) draws it, the image turned first and then flipped; the
// panel's state saved back is drawn the same way by DCMTK; the side letters follow the picture.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/ReadingObjectFiles.h"
#include "viewport/ImageViewportWidget.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmpstat/dcmpstat.h>

#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
