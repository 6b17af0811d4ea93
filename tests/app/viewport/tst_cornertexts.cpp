/*
 * Checks the texts an image panel prints in its four corners, its side letters and its mapping
 * between image pixels and patient coordinates. Some tests write DICOM files, turn them into
 * archive rows, load those into a panel and read its labels; others call cornertexts::compose()
 * directly on hand-filled structs to test the wording alone. Corners are numbered 0 top left, 1
 * top right, 2 bottom left and 3 bottom right throughout. Qt Test runs a slot once per row of the
 * table filled by the slot of the same name ending in _data.
 */
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/Ultrasound.h"
#include "support/ArchiveRows.h"
#include "support/TestEnvironment.h"
#include "support/J2kFiles.h"

#include "viewport/CornerTexts.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/PanelGeometry.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFileInfo>
#include <QGraphicsView>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Fields are in their stored DICOM form: a caret between name parts, dates as YYYYMMDD, time as
// HHMMSS. Laterality and body part stay empty, so the top right text has four lines and the date
// is at index 3; the wording cases count on that.
db::SeriesOverlayInfo studyInfo(const QString& modality)
{
    db::SeriesOverlayInfo info;
    info.patientName = QStringLiteral("Иванов^Пётр");
    info.patientId = QStringLiteral("P0001");
    info.birthDate = QStringLiteral("19700101");
    info.sex = QStringLiteral("M");
    info.studyDescription = QStringLiteral("Грудная клетка");
    info.studyDate = QStringLiteral("20240115");
    info.studyTime = QStringLiteral("101500");
    info.seriesDescription = QStringLiteral("Fixture series");
    info.seriesNumber = QStringLiteral("3");
    info.modality = modality;
    return info;
}

// The two vectors point along an image row and down a column. Their cross product, row × column,
// is the slice normal on which positions are projected. The image position keeps its default, so a
// test that needs another one sets it afterwards.
db::InstanceRow orientedRow(double rx, double ry, double rz, double cx, double cy, double cz)
{
    db::InstanceRow r;
    r.hasSpatialInfo = true;
    r.orientationRowX = rx;
    r.orientationRowY = ry;
    r.orientationRowZ = rz;
    r.orientationColX = cx;
    r.orientationColY = cy;
    r.orientationColZ = cz;
    return r;
}

} // namespace

// One temporary directory serves all the tests and is removed with the test object. File and
// folder names therefore have to differ between tests and between data rows, or one case would
// write over or pick up the files of another.
class TestCornerTexts : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Three slices of CT in a folder of their own, as the archive lists them.
    QList<db::InstanceRow> smallCt(const QString& folder)
    {
        fixtures::SeriesPlan ct;
        ct.slices = 3;
        ct.sliceThickness = ct.sliceSpacing = 2.5;
        ct.windowCenter = 40;
        ct.windowWidth = 400;
        return testsupport::archiveRows(fixtures::writeSeries(dir.filePath(folder), ct).files);
    }

private slots:
    // What a panel prints for real files of each kind, on their second slice.
    void panelTexts_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("modality");
        QTest::addColumn<QStringList>("corners");
        // The caret in the stored name becomes a space, 19700101 becomes 01.01.1970, and two
        // spaces part the date from the sex.
        const QString topLeft = QStringLiteral("Иванов Пётр\nID: P0001\n01.01.1970  M");
        // The modality is the one part that differs between cases. Date 20240115 and time 101500
        // print as 15.01.2024 10:15, without the seconds.
        const auto topRight = [](const QString& modality) {
            return QStringLiteral("Грудная клетка\nFixture series\nСерия 3 · %1\n15.01.2024 10:15").arg(modality);
        };

        fixtures::SeriesPlan ct;
        ct.slices = 3;
        // The slices start at z = -50 and step by 2.5, so the second one lies at -47.5 mm. The
        // bottom right text keeps its line break even when no TR and TE follow it. The other plans
        // start as copies of this one.
        ct.origin = {0, 0, -50};
        ct.sliceThickness = ct.sliceSpacing = 2.5;
        ct.windowCenter = 40;
        ct.windowWidth = 400;
        QTest::newRow("CT") << fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), ct).files << QStringLiteral("CT")
                            << QStringList{topLeft, topRight(QStringLiteral("CT")),
                                           QStringLiteral("Срез 2 / 3\nТолщина: 2.5 мм  Позиция: -47.5 мм"),
                                           QStringLiteral("WL: 40  WW: 400\n")};

        fixtures::SeriesPlan mr = ct;
        mr.modality = QStringLiteral("MR");
        mr.origin = {0, 0, 0};
        // The centre is printed as a whole number with halves rounded away from zero: 300.5 reads
        // 301 here, and -0.5 reads -1 in numbers().
        mr.windowCenter = 300.5;
        mr.windowWidth = 600;
        // TR and TE fill the second line of the bottom right corner, which is empty in the CT
        // case. The later plans are copied from ct and not from mr, so they do not inherit these
        // elements.
        mr.customize = [](DcmDataset& ds, int) {
            ds.putAndInsertString(DCM_RepetitionTime, "2000");
            ds.putAndInsertString(DCM_EchoTime, "12.5");
        };
        QTest::newRow("MR") << fixtures::writeSeries(dir.filePath(QStringLiteral("mr")), mr).files << QStringLiteral("MR")
                            << QStringList{topLeft, topRight(QStringLiteral("MR")),
                                           QStringLiteral("Срез 2 / 3\nТолщина: 2.5 мм  Позиция: 2.5 мм"),
                                           QStringLiteral("WL: 301  WW: 600\nTR: 2000  TE: 12.5")};

        // A single file with three frames has to become three archive rows, because panelTexts()
        // requires three for each case. Its texts are then the same as those of the three-file CT
        // series.
        fixtures::SeriesPlan multi = ct;
        QDir().mkpath(dir.filePath(QStringLiteral("mf")));
        QTest::newRow("multi-frame")
            << QStringList{fixtures::writeMultiFrame(dir.filePath(QStringLiteral("mf/MF.dcm")), multi, true)}
            << QStringLiteral("CT")
            << QStringList{topLeft, topRight(QStringLiteral("CT")), QStringLiteral("Срез 2 / 3\nТолщина: 2.5 мм  Позиция: -47.5 мм"),
                           QStringLiteral("WL: 40  WW: 400\n")};

        // No Slice Location: the position along the slice normal, here (-1, 0, 0) of a sagittal
        // stack at x = 12, 9.5, 7.
        fixtures::SeriesPlan sagittal = ct;
        // The second slice is at x = 9.5, and projecting it on that normal gives 9.5 · -1 = -9.5.
        // The sign of the printed position follows the normal, not the patient's x axis.
        sagittal.origin = {12, 0, 15};
        sagittal.rowDir = {0, 1, 0};
        sagittal.colDir = {0, 0, -1};
        sagittal.customize = [](DcmDataset& ds, int) { ds.findAndDeleteElement(DCM_SliceLocation); };
        QTest::newRow("no Slice Location") << fixtures::writeSeries(dir.filePath(QStringLiteral("sag")), sagittal).files
                                           << QStringLiteral("CT")
                                           << QStringList{topLeft, topRight(QStringLiteral("CT")),
                                                          QStringLiteral("Срез 2 / 3\nТолщина: 2.5 мм  Позиция: -9.5 мм"),
                                                          QStringLiteral("WL: 40  WW: 400\n")};

        fixtures::SeriesPlan bare = ct;
        // The copied plan still holds a thickness of 2.5, but with geometry switched off neither
        // thickness nor position is expected. The line break after the slice number remains.
        bare.writeGeometry = false;
        QTest::newRow("no geometry") << fixtures::writeSeries(dir.filePath(QStringLiteral("bare")), bare).files
                                     << QStringLiteral("OT")
                                     << QStringList{topLeft, topRight(QStringLiteral("OT")), QStringLiteral("Срез 2 / 3\n"),
                                                    QStringLiteral("WL: 40  WW: 400\n")};

        // An ultrasound loop has no plane geometry: its frames are numbered, not placed.
        QString error;
        const QString loop = ultrasoundfixture::write(dir.filePath(QStringLiteral("loop.dcm")), &error, 3, QStringLiteral("40"));
        QTest::newRow("ultrasound loop") << QStringList{loop} << QStringLiteral("US")
                                         << QStringList{topLeft, topRight(QStringLiteral("US")), QStringLiteral("Срез 2 / 3\n"),
                                                        QStringLiteral("WL: 128  WW: 256\n")};
    }

    void panelTexts()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, modality);
        QFETCH(QStringList, corners);
        const QList<db::InstanceRow> rows = testsupport::archiveRows(files);
        QCOMPARE(rows.size(), 3);
        ImageViewportWidget panel;
        panel.resize(400, 400);
        // A child of a hidden widget reports isVisible() as false, so the panel has to be shown
        // before its labels are checked.
        panel.show();
        panel.loadSeries(rows, studyInfo(modality));
        // Slice indexes start at 0 while the printed number starts at 1: index 1 reads "Срез 2 /
        // 3".
        panel.showSlice(1);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(panel.cornerLabels()[i]->text(), corners[i]);
            QVERIFY(panel.cornerLabels()[i]->isVisible());
        }
        // Hidden texts stay hidden across slices.
        panel.setTagsDisplayMode(ImageViewportWidget::TagsHidden);
        panel.showSlice(2);
        for (QLabel* label : panel.cornerLabels())
            QVERIFY(!label->isVisible());
    }

    // The wording rules on their own, one field changed per case.
    void wording_data()
    {
        // Each row names the field to change, its new value, the corner to look in, and the
        // zero-based line of that corner with the text expected there.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("corner");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no name") << "patientName" << "" << 0 << 0 << "(без имени)";
        // Percent signs in patient data have to come out untouched. If the name were inserted with
        // QString::arg() and the result passed through a further arg(), the "%1" in it would be
        // taken for a placeholder and replaced.
        QTest::newRow("name with percent") << "patientName" << "A%2B%1" << 0 << 0 << "A%2B%1";
        // An incomplete birth date is printed as stored, unlike an incomplete study date, which is
        // left out.
        QTest::newRow("raw birth date") << "birthDate" << "1970" << 0 << 2 << "1970  M";
        QTest::newRow("no description") << "studyDescription" << "" << 1 << 0 << "(без описания)";
        // Side and body part share a line placed before the date, so once either is set, index 3
        // holds that line and the date moves down. The side is matched after trimming and without
        // regard to case; a value that is neither left nor right is printed as it is.
        QTest::newRow("left") << "laterality" << " l " << 1 << 3 << "Сторона: Левая";
        QTest::newRow("right") << "laterality" << "RIGHT" << 1 << 3 << "Сторона: Правая";
        QTest::newRow("other side") << "laterality" << "B" << 1 << 3 << "Сторона: B";
        QTest::newRow("body part") << "bodyPartExamined" << "CHEST" << 1 << 3 << "CHEST";
        // Date and time are judged separately. 0930 is enough for 09:30, while 093 is dropped and
        // leaves the date alone; an incomplete date is dropped in the same way and leaves the time
        // alone.
        QTest::newRow("time 0930") << "studyTime" << "0930" << 1 << 3 << "15.01.2024 09:30";
        QTest::newRow("time too short") << "studyTime" << "093" << 1 << 3 << "15.01.2024";
        QTest::newRow("bad study date") << "studyDate" << "2024" << 1 << 3 << "10:15";
    }

    void wording()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(int, corner);
        QFETCH(int, line);
        QFETCH(QString, expected);
        db::SeriesOverlayInfo info = studyInfo(QStringLiteral("CT"));
        // This array and the names below it run in parallel: the same index has to mean the same
        // field in both, and the loop bound has to equal their length. A field name found in
        // neither would leave the info unchanged.
        QString* fields[] = {&info.patientName, &info.birthDate, &info.studyDescription, &info.laterality,
                             &info.bodyPartExamined, &info.studyTime, &info.studyDate};
        const char* names[] = {"patientName", "birthDate", "studyDescription", "laterality", "bodyPartExamined",
                               "studyTime", "studyDate"};
        for (int i = 0; i < 7; ++i)
            if (field == QLatin1String(names[i]))
                *fields[i] = value;
        // A default row and default facts will do, since the cases look at the two top corners,
        // whose texts come from the series info.
        const cornertexts::Texts t = cornertexts::compose(info, db::InstanceRow(), {});
        const QString texts[] = {t.topLeft, t.topRight, t.bottomLeft, t.bottomRight};
        // value() gives an empty string for a line that does not exist, so a missing line fails
        // the comparison instead of reading past the end of the list.
        QCOMPARE(texts[corner].split(QLatin1Char('\n')).value(line), expected);
    }

    // A slice that cannot be decoded says whether its compression is one without a decoder here
    // (video in a DICOM file), or else gives the decoder's reason; JPEG 2000 decodes.
    void decodeFailureNamesAnUnsupportedCompression()
    {
        // The reason is wrapped at spaces, never inside a word. In the last check "JPEG 2000: Tile
        // part length" has 27 characters and fits on a line, while "size inconsistent with stream"
        // would have 29, so "stream" moves to the next one.
        const QString video = dir.filePath(QStringLiteral("video.dcm"));
        DcmFileFormat file;
        QVERIFY(file.loadFile(testsupport::pydicomTestFile(QStringLiteral("JPEG2000.dcm")).toLocal8Bit().constData()).good());
        // Only the transfer syntax named in the meta header changes; the pixel data stays JPEG
        // 2000. The message is expected to name MPEG2, so it has to go by the header.
        file.getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, UID_MPEG2MainProfileAtMainLevelTransferSyntax);
        // EWM_dontUpdateMeta keeps the altered header. In the default mode DCMTK would set the
        // transfer syntax in it back to the one the dataset is written with, and the file would be
        // plain JPEG 2000 again.
        QVERIFY(file.saveFile(video.toLocal8Bit().constData(), file.getDataset()->getOriginalXfer(), EET_UndefinedLength,
                              EGL_recalcGL, EPD_noChange, 0, 0, EWM_dontUpdateMeta).good());
        const QString text = cornertexts::decodeFailure(video);
        QVERIFY2(text.startsWith(QStringLiteral("Не удалось декодировать срез:\nvideo.dcm\nСжатие «MPEG2")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("» не поддерживается")));
        // These files are uncompressed or use a compression that has a decoder, and no reason is
        // passed, so the message has to end after the file name.
        for (const char* decodable : {"MR_small.dcm", "MR_small_RLE.dcm", "JPEG-lossy.dcm", "MR_small_jpeg_ls_lossless.dcm",
                                      "JPEG2000.dcm", "MR_small_jp2klossless.dcm"})
            QCOMPARE(cornertexts::decodeFailure(testsupport::pydicomTestFile(QString::fromLatin1(decodable))),
                     QStringLiteral("Не удалось декодировать срез:\n%1").arg(QString::fromLatin1(decodable)));
        // The decoder's reason in lines short enough for one corner.
        QCOMPARE(cornertexts::decodeFailure(testsupport::pydicomTestFile(QStringLiteral("JPEG2000.dcm")),
                                            QStringLiteral("JPEG 2000: Tile part length size inconsistent with stream length")),
                 QStringLiteral("Не удалось декодировать срез:\nJPEG2000.dcm\nJPEG 2000: Tile part length\n"
                                "size inconsistent with\nstream length"));
    }

    // A JPEG 2000 series shows its slices; a slice whose codestream is cut short shows the
    // message with the decoder's reason instead.
    void brokenJ2kSliceShowsTheDecoderReason()
    {
        fixtures::SeriesPlan ct;
        ct.slices = 2;
        ct.rows = 40;
        ct.columns = 48;
        ct.windowCenter = 40;
        ct.windowWidth = 400;
        // The values change from pixel to pixel and stay within 0 to 299: at x = 10, y = 10 the
        // sum is 130 + 290 = 420, which gives 120.
        ct.pixel = [](int x, int y, int) { return (x * 13 + y * 29) % 300; };
        QStringList files = fixtures::writeSeries(dir.filePath(QStringLiteral("j2kplain")), ct).files;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("j2k"))));
        // The loop variable is a reference, so each entry of the list is replaced by the path of
        // its JPEG 2000 copy and the rows below are read from the copies. They keep their file
        // names and therefore need a folder apart from the plain files.
        for (QString& file : files) {
            const QString j2k = dir.filePath(QStringLiteral("j2k/") + QFileInfo(file).fileName());
            QVERIFY(j2kfiles::gdcmJ2k(file, j2k, false));
            file = j2k;
        }
        // The second codestream loses its latter half, in place. The first stays whole, so one
        // series holds both a slice that decodes and one that does not.
        QVERIFY(j2kfiles::rewriteFragment(files[1], files[1], [](QByteArray& b) { b.truncate(b.size() / 2); }));
        ImageViewportWidget panel;
        panel.resize(400, 400);
        panel.show();
        panel.loadSeries(testsupport::archiveRows(files), studyInfo(QStringLiteral("CT")));
        panel.showSlice(0);
        // The failure message takes the place of the patient's text in corner 0, so this one label
        // tells the two outcomes apart.
        QVERIFY(!panel.cornerLabels()[0]->text().startsWith(QStringLiteral("Не удалось")));
        panel.showSlice(1);
        const QString text = panel.cornerLabels()[0]->text();
        QVERIFY2(text.startsWith(QStringLiteral("Не удалось декодировать срез:\n%1\nJPEG 2000: ")
                                     .arg(QFileInfo(files[1]).fileName())),
                 qPrintable(text));
    }

    // A small panel keeps each corner's first lines and drops the rest rather than overlap them;
    // grown again, it shows the whole texts.
    void smallPanelsDropTheLastLines()
    {
        ImageViewportWidget panel;
        panel.resize(400, 400);
        panel.show();
        panel.loadSeries(smallCt(QStringLiteral("small")), studyInfo(QStringLiteral("CT")));
        // The texts at 400 × 400 are the reference: each shortened text has to be a beginning of
        // its entry here.
        QStringList whole;
        for (QLabel* label : panel.cornerLabels())
            whole << label->text();
        // The height shrinks twice and then grows back. The last step fails if a label is cut from
        // its own shortened text, because the dropped lines could not return.
        for (const int height : {150, 110, 400}) {
            panel.resize(260, height);
            // Lets the event loop run, so that work queued by the resize is done before geometries
            // and texts are read.
            QTest::qWait(10);
            const auto& c = panel.cornerLabels();
            for (int column = 0; column < 2; ++column) {
                // Corners column and column + 2 are the upper and lower one on the same side.
                // QRect::bottom() is the last row inside the rectangle, so the strict comparison
                // allows them to touch but not to share a row.
                QVERIFY2(c[column]->geometry().bottom() < c[column + 2]->geometry().top(), qPrintable(QString::number(height)));
                for (int row : {0, 2}) {
                    const QString shown = c[column + row]->text();
                    // Lines may go from the end only, and the first one has to survive at every
                    // height.
                    QVERIFY(whole[column + row].startsWith(shown));
                    QCOMPARE(shown.section(QLatin1Char('\n'), 0, 0), whole[column + row].section(QLatin1Char('\n'), 0, 0));
                }
            }
            if (height == 400) {
                for (int i = 0; i < 4; ++i)
                    QCOMPARE(panel.cornerLabels()[i]->text(), whole[i]);
            } else if (height == 110) { // too low for the whole texts: lines were dropped
                // It is enough that one of the two upper corners lost a line, as their texts
                // differ in length: three lines on the left, four on the right.
                QVERIFY(panel.cornerLabels()[0]->text() != whole[0] || panel.cornerLabels()[1]->text() != whole[1]);
            }
        }
    }

    // A panel of a 2×2 grid: the right corners end left of the quick-tool buttons wherever their
    // lines reach the buttons' rows, and stay inside the panel.
    void rightCornersClearTheQuickTools()
    {
        ImageViewportWidget panel;
        panel.resize(560, 380);
        panel.show();
        panel.loadSeries(smallCt(QStringLiteral("quick")), studyInfo(QStringLiteral("CT")));
        for (const QSize size : {QSize(560, 380), QSize(620, 330), QSize(420, 300), QSize(900, 700)}) {
            panel.resize(size);
            QTest::qWait(10);
            const QString at = QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
            // rect() starts at (0, 0) of the view, while geometry() is relative to a widget's
            // parent. The checks below hold as long as labels and buttons are laid out in the
            // view's coordinates.
            const QRect view = panel.graphicsView()->rect();
            int shown = 0;
            for (QToolButton* button : panel.quickToolButtonList()) {
                // A null entry or a button hidden at this size takes up no room, so there is
                // nothing for the texts to clear.
                if (!button || !button->isVisible())
                    continue;
                ++shown;
                for (int corner : {1, 3}) {
                    const QLabel* label = panel.cornerLabels()[corner];
                    QVERIFY2(!label->geometry().intersects(button->geometry()), qPrintable(at));
                    QVERIFY2(view.contains(label->geometry()), qPrintable(at));
                }
            }
            // Without this the test would pass with no button visible, having compared nothing.
            QVERIFY(shown > 0);
        }
    }

    void numbers()
    {
        db::SeriesOverlayInfo info;
        info.sex = QStringLiteral("F");
        info.laterality = QStringLiteral("B");
        info.bodyPartExamined = QStringLiteral("KNEE");
        db::InstanceRow row;
        // NaN counts as a value that is present: it is printed as "nan" and does not remove the
        // position from the text.
        row.sliceLocation = std::numeric_limits<double>::quiet_NaN();
        // A repetition time alone brings up the whole second line, with the echo time printed as
        // 0.0.
        row.repetitionTime = 2000;
        cornertexts::SliceFacts facts;
        facts.count = 1;
        facts.windowCentre = -0.5;
        facts.windowWidth = 0.5;
        facts.calibrationMmPerPixel = 0.25;
        const cornertexts::Texts t = cornertexts::compose(info, row, facts);
        // Empty fields keep their places: the ID label stays with nothing after it, and the two
        // spaces before the sex remain without a birth date.
        QCOMPARE(t.topLeft, QStringLiteral("(без имени)\nID: \n  F"));
        // section() from 3 takes everything after the third line break, so this also shows that no
        // date line follows when date and time are both empty.
        QCOMPARE(t.topRight.section(QLatin1Char('\n'), 3), QStringLiteral("Сторона: B  ·  KNEE"));
        QCOMPARE(t.bottomLeft, QStringLiteral("Срез 1 / 1\nПозиция: nan мм\nКалибровка: 0.2500 мм/пикс"));
        QCOMPARE(t.bottomRight, QStringLiteral("WL: -1  WW: 1\nTR: 2000  TE: 0.0"));
    }

    // The thickness as the file gives it, never rounded to one decimal: 1.25 mm slices do not
    // read as 1.3 mm; a whole number keeps one decimal.
    void thicknessAsTheFileSays_data()
    {
        // The value is kept as bytes and goes into the file exactly as written here, so "2.50" and
        // "3.000000" test that surplus zeros are dropped while one decimal remains.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1.25") << QByteArray("1.25") << QStringLiteral("1.25");
        QTest::newRow("0.625") << QByteArray("0.625") << QStringLiteral("0.625");
        QTest::newRow("0.75") << QByteArray("0.75") << QStringLiteral("0.75");
        QTest::newRow("2.50") << QByteArray("2.50") << QStringLiteral("2.5");
        QTest::newRow("5") << QByteArray("5") << QStringLiteral("5.0");
        QTest::newRow("3.000000") << QByteArray("3.000000") << QStringLiteral("3.0");
    }
    void thicknessAsTheFileSays()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        // With geometry off the writer leaves out thickness and position, as the "no geometry"
        // case of panelTexts() shows. The customize step then puts back the thickness alone, in
        // the exact spelling under test.
        plan.writeGeometry = false;
        plan.customize = [stored](DcmDataset& ds, int) { ds.putAndInsertString(DCM_SliceThickness, stored.constData()); };
        const QString path = dir.filePath(QStringLiteral("thick-%1.dcm").arg(QString::fromLatin1(stored)));
        const QList<db::InstanceRow> rows = testsupport::archiveRows({fixtures::writeSingle(path, plan)});
        QCOMPARE(rows.size(), 1);
        cornertexts::SliceFacts facts;
        facts.count = 1;
        // The two spaces after the unit part thickness from position, and they stay when no
        // position follows.
        QCOMPARE(cornertexts::compose(db::SeriesOverlayInfo{}, rows[0], facts).bottomLeft,
                 QStringLiteral("Срез 1 / 1\nТолщина: %1 мм  ").arg(shown));
    }

    // "Позиция" is absent only when the file has no position: a slice at 0.0 mm shows it.
    void positionAtZero_data()
    {
        QTest::addColumn<db::InstanceRow>("row");
        QTest::addColumn<QString>("bottomLeft");
        // The image position is left at its default, the origin, so the projection on the normal
        // is zero and still has to be printed.
        const db::InstanceRow axial = orientedRow(1, 0, 0, 0, 1, 0);
        QTest::newRow("axial at 0") << axial << QStringLiteral("Срез 1 / 1\nПозиция: 0.0 мм");
        // Plain number formatting would turn -0 into "-0.0"; the sign has to be gone from the
        // text.
        db::InstanceRow flipped = orientedRow(1, 0, 0, 0, -1, 0); // normal -z: the projection is -0
        QTest::newRow("normal down at 0") << flipped << QStringLiteral("Срез 1 / 1\nПозиция: 0.0 мм");
        db::InstanceRow near = axial;
        near.imagePositionZ = 0.04;
        QTest::newRow("rounds to 0") << near << QStringLiteral("Срез 1 / 1\nПозиция: 0.0 мм");
        db::InstanceRow located;
        // No orientation is set here, so there is no normal to project on and Slice Location is
        // the one source of the position.
        located.sliceLocation = -12.5;
        QTest::newRow("slice location only") << located << QStringLiteral("Срез 1 / 1\nПозиция: -12.5 мм");
        QTest::newRow("no position") << db::InstanceRow{} << QStringLiteral("Срез 1 / 1\n");
    }
    void positionAtZero()
    {
        QFETCH(db::InstanceRow, row);
        QFETCH(QString, bottomLeft);
        cornertexts::SliceFacts facts;
        facts.count = 1;
        QCOMPARE(cornertexts::compose(db::SeriesOverlayInfo{}, row, facts).bottomLeft, bottomLeft);
    }

    // Side letters on the panel for stacks of each orientation: the patient axis the rows run along.
    void sideLetters_data()
    {
        QTest::addColumn<db::InstanceRow>("row");
        QTest::addColumn<QString>("left"); // empty: no letters
        QTest::addColumn<QString>("right");
        // In DICOM patient coordinates x grows towards the patient's left and y towards the back.
        // A row along +x therefore ends at L and starts at R, and a row along +y runs from A to P.
        QTest::newRow("axial") << orientedRow(1, 0, 0, 0, 1, 0) << "R" << "L";
        QTest::newRow("coronal") << orientedRow(1, 0, 0, 0, 0, -1) << "R" << "L";
        QTest::newRow("sagittal") << orientedRow(0, 1, 0, 0, 0, -1) << "A" << "P";
        // The largest component by size picks the axis and its sign the direction. Here -0.8
        // outweighs 0.6, so the row runs towards the right and the letters swap; in the next case
        // 0.98 outweighs 0.2 and gives A and P.
        QTest::newRow("oblique mirrored") << orientedRow(-0.8, 0.6, 0, 0, 0, -1) << "L" << "R";
        QTest::newRow("oblique nearly sagittal") << orientedRow(0.2, 0.98, 0, 0, 0, -1) << "A" << "P";
        db::InstanceRow none = orientedRow(1, 0, 0, 0, 1, 0);
        none.hasSpatialInfo = false;
        QTest::newRow("no geometry") << none << "" << "";
    }

    void sideLetters()
    {
        QFETCH(db::InstanceRow, row);
        QFETCH(QString, left);
        QFETCH(QString, right);
        // The row from the table serves as a carrier of directions. They are written to a real
        // file and read back, so the letters come from what the archive row holds after that round
        // trip.
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        plan.rowDir = {row.orientationRowX, row.orientationRowY, row.orientationRowZ};
        plan.colDir = {row.orientationColX, row.orientationColY, row.orientationColZ};
        plan.writeGeometry = row.hasSpatialInfo;
        // The data tag names the folder, which keeps the cases apart; spaces become underscores.
        const QString sub = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        const QList<db::InstanceRow> rows = testsupport::archiveRows(fixtures::writeSeries(sub, plan).files);
        QCOMPARE(rows.size(), 1);
        ImageViewportWidget panel;
        panel.resize(300, 300);
        panel.show();
        panel.loadSeries(rows, {});
        // A missing letter label and a hidden one both count as no letter.
        const bool shown = panel.leftSideLetter() && panel.leftSideLetter()->isVisible();
        QCOMPARE(shown, !left.isEmpty());
        if (!shown)
            return;
        QCOMPARE(panel.leftSideLetter()->text(), left);
        QCOMPARE(panel.rightSideLetter()->text(), right);
        // The panel is 300 pixels wide, so the limits of 20 and 250 put each letter near its own
        // edge.
        QVERIFY(panel.leftSideLetter()->x() < 20);
        QVERIFY(panel.rightSideLetter()->x() > 250);
    }

    // Pixel -> patient -> pixel on a tilted stack, and the plain row mapping agrees.
    void tiltedRoundTrip()
    {
        // Row and column spacing differ, 0.7 and 0.9 mm, so a mapping that swaps them fails, as
        // does one that leaves out the origin or the tilt.
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        plan.rows = 20;
        plan.columns = 24;
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        plan.sliceSpacing = 3.0;
        plan.origin = {-120.25, 85.5, 310.75};
        const double a = 0.5; // about the z axis, then tilted about x
        plan.rowDir = {std::cos(a), std::sin(a), 0};
        const double t = 0.3;
        // This vector has length 1 and is perpendicular to the row direction: their product is
        // -cos a · sin a · cos t + sin a · cos a · cos t = 0. The check at the end relies on both.
        plan.colDir = {-std::sin(a) * std::cos(t), std::cos(a) * std::cos(t), std::sin(t)};
        const QList<db::InstanceRow> rows = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("tilt")), plan).files);
        QCOMPARE(rows.size(), 3);
        ImageViewportWidget panel;
        panel.resize(300, 300);
        panel.show();
        panel.loadSeries(rows, {});
        panel.showSlice(2);
        // The points are the first pixel, the last of the 24 × 20 image, one between pixels and
        // one outside the image. The mapping may neither round to whole pixels nor clamp to the
        // image.
        for (const QPointF pixel : {QPointF(0, 0), QPointF(23, 19), QPointF(7.25, 11.5), QPointF(-3, 40)}) {
            const auto patient = panel.imagePixelToPhysical(pixel);
            QVERIFY(patient);
            // The patient point is a QVector3D, which stores floats. Near 310 mm their step is
            // about 0.00003 mm, so a limit of 0.001 mm leaves room for rounding.
            const auto plain = panelgeometry::rowPixelToPatient(*panel.currentInstance(), pixel);
            QVERIFY(std::abs(plain[0] - patient->x()) < 1e-3 && std::abs(plain[1] - patient->y()) < 1e-3
                    && std::abs(plain[2] - patient->z()) < 1e-3);
            const auto back = panel.physicalToImagePixel(*patient, 0.001);
            QVERIFY(back);
            // Pixel differences are multiplied by the spacing, 0.9 mm across columns and 0.7 mm
            // down rows, so the limit is in millimetres here too.
            QVERIFY2(std::abs(back->x() - pixel.x()) * 0.9 < 1e-3 && std::abs(back->y() - pixel.y()) * 0.7 < 1e-3,
                     qPrintable(QStringLiteral("%1,%2").arg(back->x()).arg(back->y())));
        }
        // Half a slice away along the normal is off this slice at 1 mm, on it at 2 mm.
        const QVector3D centre = *panel.imagePixelToPhysical(QPointF(10, 10));
        // The cross product of two perpendicular unit vectors has length 1, here about (0.14,
        // -0.26, 0.96). Multiplied by 1.5 it moves the point 1.5 mm off the plane, half the slice
        // spacing of 3.0.
        const QVector3D normal = QVector3D::crossProduct(
            QVector3D(float(plan.rowDir.x), float(plan.rowDir.y), 0),
            QVector3D(float(plan.colDir.x), float(plan.colDir.y), float(plan.colDir.z)));
        // The second argument is the largest distance from the slice plane, in millimetres, at
        // which a point still counts as on it; a point beyond that gives no pixel.
        QVERIFY(!panel.physicalToImagePixel(centre + 1.5f * normal, 1.0));
        QVERIFY(panel.physicalToImagePixel(centre + 1.5f * normal, 2.0));
    }
};

QW_TEST_CLASS(TestCornerTexts)
#include "tst_cornertexts.moc"
