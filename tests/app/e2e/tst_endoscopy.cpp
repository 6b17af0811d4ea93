#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "analysis/EndoscopyFlight.h"
#include "services/icons.h"
#include "services/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSize = 64;        // pixels a side, 1 mm apart
constexpr int kSlices = 60;      // 1 mm apart
constexpr double kBodyRadius = 30.0;
constexpr double kTubeRadius = 6.0;
constexpr int kTubeFirst = 8;    // the tube's first and last slices: closed at both ends
constexpr int kTubeLast = 51;

// A body of soft tissue (40 HU) in air, an air tube along the slices through its middle.
int tubeValue(int x, int y, int slice)
{
    const double cx = x - 31.5, cy = y - 31.5;
    const double r2 = cx * cx + cy * cy;
    if (slice >= kTubeFirst && slice <= kTubeLast && r2 <= kTubeRadius * kTubeRadius)
        return -1000;
    return r2 <= kBodyRadius * kBodyRadius ? 40 : -1000;
}

// Pixels of the lumen wall as the endoscopic view paints it: lit flesh, red above green above blue.
int wallPixels(const QImage& screen, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QRgb c = screen.pixel(x, y);
            if (qRed(c) > 60 && qRed(c) > qGreen(c) + 25 && qGreen(c) >= qBlue(c))
                n += 4;
        }
    return n;
}

// The push buttons of one row of the window's controls, left to right: on the first line below
// `fromY` that has at least `atLeast` runs of one light border colour, each at least 40 pixels
// long, those runs (the buttons' top edges line up).
QList<QRect> buttonRow(const QImage& screen, int fromY, int toY, int atLeast)
{
    for (int y = fromY; y < toY; ++y) {
        QMap<QRgb, QList<QRect>> runs;
        int start = 0;
        for (int x = 1; x <= screen.width(); ++x) {
            if (x < screen.width() && screen.pixel(x, y) == screen.pixel(start, y))
                continue;
            const int grey = qGray(screen.pixel(start, y));
            if (x - start >= 40 && grey >= 80 && grey <= 140)
                runs[screen.pixel(start, y)] << QRect(start, y, x - start, 1);
            start = x;
        }
        for (const QList<QRect>& same : std::as_const(runs))
            if (same.size() >= atLeast)
                return same;
    }
    return {};
}

// What ffprobe says about the first video stream: "codec_name=…" lines and the frame count.
QMap<QString, QString> probe(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                        QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
                                        QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file});
    p.waitForFinished(60000);
    QMap<QString, QString> out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1).trimmed());
    }
    return out;
}

} // namespace

// A radiologist opens a CT with an air-filled tube in the viewer, picks «Виртуальная
// эндоскопия/колоноскопия» from the additional functions, clicks inside the tube: the endoscopy
// window opens on the path along it, flies, and records a fly-through saved through its dialogs.
class E2eEndoscopy : public QObject {
    Q_OBJECT

private slots:
    void flightAndVideoFromTheViewer()
    {
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import"),
                                  QStringLiteral("ffprobe")}).isEmpty())
            QSKIP("Xvfb, xdotool, ImageMagick and ffprobe are installed by ./test.sh");
        e2e::VirtualDisplay display;
        e2e::UserFolders user;
        e2e::ProgramRun run;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("ENDO^TUBE");
        plan.patientId = QStringLiteral("ENDO1");
        plan.rows = kSize;
        plan.columns = kSize;
        plan.slices = kSlices;
        plan.windowCenter = 40.0;
        plan.windowWidth = 400.0;
        plan.pixel = tubeValue;
        // 1 mm voxels, pinned: the test finds the body on the screen as a round disc and steers by
        // the millimetres it reads off it.
        plan.rowSpacing = plan.columnSpacing = plan.sliceSpacing = plan.sliceThickness = 1.0;
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        QCOMPARE(series.files.size(), kSlices);
        const QString viewerTitle = QStringLiteral("ENDO TUBE — Fixture study");
        const QString shots = e2e::shotsFolder(user);
        QVERIFY2(e2e::openStudyInProgram(display, user, run, series.files, series.studyUid,
                                         QStringLiteral("ru_RU.UTF-8"), viewerTitle, &error),
                 qPrintable(error));

        // The additional functions' menu; its endoscopy entry found by its picture.
        QVERIFY2(e2e::clickViewerButton(display, viewerTitle, icons::additionalFunctions(),
                                        shots + QStringLiteral("/endoscopy-viewer.png")),
                 "the additional functions button was not found on the screen");
        // The entry is the last but three: the menu ends with the layout protocols' submenu, the
        // protocol draft and the bug report.
        QTest::qWait(800);
        e2e::sendKeys(display, {QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up")});
        QTest::qWait(300);
        display.screenshot(shots + QStringLiteral("/endoscopy-menu.png"));
        e2e::sendKeys(display, {QStringLiteral("Return")});

        // The viewer back on the screen; the body found by its grey, the wheel pages into the tube
        // and a click on its middle is the seed.
        QVERIFY(e2e::placeWindow(display, viewerTitle, QStringLiteral("xdotool windowsize \"$w\" 1280 1000 && "
                                                                      "xdotool windowmove \"$w\" 0 0")));
        const QString sliceShot = shots + QStringLiteral("/endoscopy-slice.png");
        QRect body;
        for (int attempt = 0; attempt < 10 && body.width() < 200; ++attempt) {
            QTest::qWait(500);
            if (display.screenshot(sliceShot))
                body = e2e::greyRegion(QImage(sliceShot).convertToFormat(QImage::Format_RGB32), 100, 160, 40);
        }
        QVERIFY2(body.width() >= 200 && std::abs(body.width() - body.height()) <= body.width() / 10,
                 qPrintable(QStringLiteral("no body on the screen: %1,%2 %3×%4")
                                .arg(body.x()).arg(body.y()).arg(body.width()).arg(body.height())));
        const QPoint centre = body.center();
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                      QString::number(centre.y()), QStringLiteral("click"),
                                                      QStringLiteral("--repeat"), QString::number(kSlices / 2),
                                                      QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("5")});
        QTest::qWait(700);
        QVERIFY(display.screenshot(sliceShot));
        const QImage slice = QImage(sliceShot).convertToFormat(QImage::Format_RGB32);
        const double scale = body.width() / (2.0 * kBodyRadius);
        // Air in the middle, tissue just outside the tube's wall.
        QVERIFY2(qGray(slice.pixel(centre)) < 30, "the tube is not under the body's centre");
        QVERIFY(e2e::isGrey(slice.pixel(centre + QPoint(int((kTubeRadius + 4) * scale), 0)), 100, 160));
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(1500);
        display.screenshot(shots + QStringLiteral("/endoscopy-seed.png"));

        // The window, on the path along the tube: the wall shows in the endoscopic view.
        const QString windowTitle = QStringLiteral("Виртуальная эндоскопия — ");
        QString title;
        QVERIFY2(e2e::waitUntil([&] {
                     for (const QString& t : display.visibleWindowTitles())
                         if (t.startsWith(windowTitle))
                             title = t;
                     return !title.isEmpty();
                 }, 60000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|')) + QLatin1Char('\n') + QString::fromUtf8(run.log().right(3000))));
        QVERIFY(display.raiseWindow(title));
        QVERIFY(e2e::placeWindow(display, title, QStringLiteral("xdotool windowmove \"$w\" 0 0")));
        const QString windowShot = shots + QStringLiteral("/endoscopy-window.png");
        int wall = 0;
        QVERIFY2(e2e::waitUntil([&] {
                     QTest::qWait(500);
                     if (!display.screenshot(windowShot))
                         return false;
                     const QImage screen = QImage(windowShot).convertToFormat(QImage::Format_RGB32);
                     wall = wallPixels(screen, QRect(0, 0, 700, 600));
                     return wall > 20000;
                 }, 90000),
                 qPrintable(QStringLiteral("wall pixels: %1").arg(wall)));

        // A dialog of the window put at the screen's corner, given the keyboard and answered with a key.
        const auto answer = [&](const QString& dialogTitle, const QString& shot, const QString& key) {
            if (!e2e::waitUntil([&] { return display.visibleWindowTitles().contains(dialogTitle); }, 20000))
                return false;
            QTest::qWait(500);
            if (!e2e::placeWindow(display, dialogTitle, QStringLiteral("xdotool windowmove \"$w\" 0 0 && "
                                                                       "xdotool windowfocus \"$w\"")))
                return false;
            QTest::qWait(500);
            display.screenshot(shots + shot);
            e2e::sendKeys(display, {key});
            return true;
        };
        // The flight buttons' row below the view and the coverage row below it, found on the
        // screen; the wall shows while the path is still being traced, and the flight buttons are
        // enabled, their labels bright, once it is in («Готово» in the status bar).
        const auto brightest = [](const QImage& screen, const QRect& r) {
            int m = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    m = std::max(m, qGray(screen.pixel(x, y)));
            return m;
        };
        QImage ready;
        QList<QRect> flightRow, coverageRow;
        QRect playButton;
        QVERIFY2(e2e::waitUntil([&] {
                     QTest::qWait(500);
                     if (!display.screenshot(windowShot))
                         return false;
                     ready = QImage(windowShot).convertToFormat(QImage::Format_RGB32);
                     flightRow = buttonRow(ready, 500, ready.height(), 6);
                     if (flightRow.size() < 6)
                         return false;
                     coverageRow = buttonRow(ready, flightRow.first().y() + 24, ready.height(), 6);
                     playButton = QRect(flightRow[2].x() + 3, flightRow[2].y() + 3, flightRow[2].width() - 6, 14);
                     return coverageRow.size() >= 6 && brightest(ready, playButton) > 190;
                 }, 60000),
                 qPrintable(QStringLiteral("the flight buttons stay disabled or were not found: %1 and %2 in a row")
                                .arg(flightRow.size()).arg(coverageRow.size())));
        display.screenshot(shots + QStringLiteral("/endoscopy-ready.png"));
        // «▶ Полёт», the third button of the flight row: the camera moves along the tube, the view
        // and the overview's marker with it.
        const QPoint play = playButton.center();
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(play.x()),
                                                      QString::number(play.y()), QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(2500);
        const QString flightShot = shots + QStringLiteral("/endoscopy-flight.png");
        QVERIFY(display.screenshot(flightShot));
        const QImage flying = QImage(flightShot).convertToFormat(QImage::Format_RGB32);
        int changed = 0;
        for (int y = 0; y < flightRow.first().y() - 10; y += 2)
            for (int x = 0; x < flying.width(); x += 2)
                changed += flying.pixel(x, y) != ready.pixel(x, y) ? 1 : 0;
        QVERIFY2(changed > 2000, qPrintable(QStringLiteral("%1 pixels changed during the flight").arg(changed)));
        // The flight goes on to the path's end, which asks what next: «Остановиться» (Escape).
        QVERIFY2(answer(QStringLiteral("Конец пути"), QStringLiteral("/endoscopy-end.png"), QStringLiteral("Escape")),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));

        // «Видео пролёта…», the last button of the row below: its dialog's default «Записать…»,
        // then the save dialog's suggested name in the home folder.
        const QPoint video = coverageRow.last().center() + QPoint(0, 10);
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(video.x()),
                                                      QString::number(video.y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY2(answer(QStringLiteral("Видео пролёта"), QStringLiteral("/endoscopy-video-dialog.png"), QStringLiteral("Return")),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        QVERIFY2(answer(QStringLiteral("Сохранить видео"), QStringLiteral("/endoscopy-save-dialog.png"), QStringLiteral("Return")),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        // Written under a temporary name and renamed when complete.
        const QDir home(user.home());
        QString file;
        QVERIFY2(e2e::waitUntil([&] {
                     const QStringList videos = home.entryList({QStringLiteral("endoscopy_*.mp4")}, QDir::Files);
                     if (videos.size() == 1)
                         file = home.filePath(videos.first());
                     return !file.isEmpty();
                 }, 120000),
                 qPrintable(home.entryList().join(QLatin1Char('|'))));
        QTest::qWait(1000);
        display.screenshot(shots + QStringLiteral("/endoscopy-recorded.png"));
        const QMap<QString, QString> stream = probe(file);
        QCOMPARE(stream.value(QStringLiteral("codec_name")), QStringLiteral("h264"));
        QCOMPARE(stream.value(QStringLiteral("r_frame_rate")), QStringLiteral("25/1"));
        const int width = stream.value(QStringLiteral("width")).toInt(), height = stream.value(QStringLiteral("height")).toInt();
        QVERIFY2(width > height && height >= 200 && width % 2 == 0 && height % 2 == 0,
                 qPrintable(QStringLiteral("%1×%2").arg(width).arg(height)));
        // The whole path along the tube (some 43 mm between its closed ends, less the wall's
        // margin) at the speed the dialog suggests, 25 frames a second.
        const double expected = 25.0 * (kTubeLast - kTubeFirst) / analysis::flightSpeedMmPerSecond(3);
        const int frames = stream.value(QStringLiteral("nb_read_frames")).toInt();
        QVERIFY2(frames > 0.8 * expected && frames < 1.2 * expected,
                 qPrintable(QStringLiteral("%1 frames, about %2 expected").arg(frames).arg(expected)));
        // The program drew with OpenGL; its end, with the leak check of a sanitizer build, has
        // nothing to report.
        const int exitCode = run.stop();
        const QByteArray log = run.log();
        QVERIFY2(!log.contains("Sanitizer") && !log.contains("runtime error"), log.right(6000).constData());
        QVERIFY2(exitCode == 0, log.right(6000).constData());
    }
};

QW_TEST_CLASS(E2eEndoscopy)
#include "tst_endoscopy.moc"
