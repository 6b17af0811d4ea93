#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "services/icons.h"
#include "services/theme.h"

#include <QRect>
#include <QSize>
#include <QTest>

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSize = 64;       // pixels a side, 1 mm apart
constexpr int kSlices = 40;     // 1 mm apart
constexpr double kVesselZ = 19.5;
constexpr double kVesselRadius = 3.0;

const QString kCurvedTitle = QStringLiteral("Криволинейный MPR (тестовая версия)");

// The vessel's centre line: an S in the axial plane z = kVesselZ, x from 10 to 54 mm.
double vesselY(double x)
{
    return 32.0 + 9.0 * std::sin(2.0 * kPi * (x - 10.0) / 44.0);
}

// A body of soft tissue (40 HU) in air, the contrast-filled vessel (300 HU) inside it.
int ctValue(int x, int y, int slice)
{
    const double dz = slice - kVesselZ;
    if (std::abs(dz) <= kVesselRadius) {
        for (double t = 10.0; t <= 54.0; t += 0.25) {
            const double dx = x - t;
            const double dy = y - vesselY(t);
            if (dx * dx + dy * dy + dz * dz <= kVesselRadius * kVesselRadius)
                return 300;
        }
    }
    const double cx = x - 31.5;
    const double cy = y - 31.5;
    return cx * cx + cy * cy <= 30.0 * 30.0 ? 40 : -1000;
}

// The centre of the place in `area` where one of the icons' opaque pixels differ least from the
// screen (the top-most of equal ones); null when no place comes close.
QPoint bestMatch(const QImage& screen, const QList<QImage>& icons, const QRect& area)
{
    QPoint best;
    double bestScore = 30.0; // mean difference per channel that still counts as the picture
    for (const QImage& icon : icons) {
        QList<QPoint> opaque;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) >= 250)
                    opaque << QPoint(x, y);
        if (opaque.isEmpty())
            continue;
        const QRect places = area.intersected(QRect(0, 0, screen.width() - icon.width(), screen.height() - icon.height()));
        for (int y = places.top(); y <= places.bottom(); ++y) {
            for (int x = places.left(); x <= places.right(); ++x) {
                double sum = 0.0;
                for (const QPoint& p : opaque) {
                    const QRgb a = screen.pixel(x + p.x(), y + p.y());
                    const QRgb b = icon.pixel(p);
                    sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                }
                const double score = sum / (3.0 * opaque.size());
                if (score < bestScore) {
                    bestScore = score;
                    best = QPoint(x + icon.width() / 2, y + icon.height() / 2);
                }
            }
        }
    }
    return best;
}

// The window's size as the X server has it.
QSize windowSize(const e2e::VirtualDisplay& display, const QString& id)
{
    const QString shell = display.runClient(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    QSize size;
    for (const QString& line : shell.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

// The first visible window whose title starts with `prefix` (empty: none).
QString windowStartingWith(const e2e::VirtualDisplay& display, const QString& prefix)
{
    for (const QString& title : display.visibleWindowTitles())
        if (title.startsWith(prefix))
            return title;
    return {};
}

} // namespace

// A radiologist opens a contrast CT in the viewer, picks «Криволинейный MPR — по точкам» from the
// MPR button's menu, clicks along the vessel on its slice and double-clicks: the curved-MPR window
// shows the vessel straightened, and closes as any window does.
class E2eCurvedMpr : public QObject {
    Q_OBJECT

private slots:
    void straightenedVesselFromTheViewer()
    {
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool and ImageMagick are installed by ./test.sh");
        e2e::VirtualDisplay display;
        e2e::UserFolders user;
        e2e::ProgramRun run;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("CURVE^VESSEL");
        plan.patientId = QStringLiteral("CURVE1");
        plan.rows = kSize;
        plan.columns = kSize;
        plan.slices = kSlices;
        plan.windowCenter = 100.0;
        plan.windowWidth = 600.0;
        plan.pixel = ctValue;
        // 1 mm voxels, pinned: the test finds the body on the screen as a round disc and steers by
        // the millimetres it reads off it.
        plan.rowSpacing = plan.columnSpacing = plan.sliceSpacing = plan.sliceThickness = 1.0;
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        QCOMPARE(series.files.size(), kSlices);
        const QString viewerTitle = QStringLiteral("CURVE VESSEL — Fixture study");
        const QString shots = e2e::shotsFolder(user);
        QVERIFY2(e2e::openStudyInProgram(display, user, run, series.files, series.studyUid,
                                         QStringLiteral("ru_RU.UTF-8"), viewerTitle, &error),
                 qPrintable(error));

        // The MPR button's face opens the MPR window; its menu drops from the arrow at its right.
        // The viewer widened and slid left so that the whole toolbar is on the screen.
        QVERIFY(display.raiseWindow(viewerTitle));
        QVERIFY(e2e::placeWindow(display, viewerTitle, QStringLiteral("xdotool windowsize \"$w\" 2400 900 && "
                                                                      "xdotool windowmove \"$w\" -800 0")));
        const int iconSize = theme::toolbarIconSize();
        const QImage mprIcon = icons::mprLetters().pixmap(iconSize, iconSize).toImage().convertToFormat(QImage::Format_ARGB32);
        const QString viewerShot = shots + QStringLiteral("/curvedmpr-viewer.png");
        QPoint mpr;
        for (int attempt = 0; attempt < 15 && mpr.isNull(); ++attempt) {
            QTest::qWait(700);
            if (display.screenshot(viewerShot))
                mpr = e2e::findIcon(QImage(viewerShot).convertToFormat(QImage::Format_RGB32), mprIcon);
        }
        QVERIFY2(!mpr.isNull(), "the MPR button was not found on the screen");
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(mpr.x() + iconSize / 2 + 5),
                                                      QString::number(mpr.y()), QStringLiteral("click"), QStringLiteral("1")});
        // Its four curve entries share one picture; the first is «по точкам». The menu's pictures
        // are small, so the best match in the menu's column wins, not the first near one.
        QList<QImage> curveIcons;
        for (int size : {16, int(std::lround(theme::iconScale() * 28))})
            curveIcons << icons::curvedMpr().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        const QString menuShot = shots + QStringLiteral("/curvedmpr-menu.png");
        QPoint entry;
        for (int attempt = 0; attempt < 10 && entry.isNull(); ++attempt) {
            QTest::qWait(500);
            if (display.screenshot(menuShot))
                entry = bestMatch(QImage(menuShot).convertToFormat(QImage::Format_RGB32), curveIcons,
                                  QRect(mpr.x() - 80, mpr.y() + iconSize / 2 + 4, 160, 600));
        }
        QVERIFY2(!entry.isNull(), "the menu shows no curved-MPR entry");
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(entry.x() + 60),
                                                      QString::number(entry.y()), QStringLiteral("click"), QStringLiteral("1")});

        // The viewer back on the screen; the body found by its grey, the wheel pages to the vessel.
        QVERIFY(e2e::placeWindow(display, viewerTitle, QStringLiteral("xdotool windowsize \"$w\" 1280 1000 && "
                                                                      "xdotool windowmove \"$w\" 0 0")));
        const QString sliceShot = shots + QStringLiteral("/curvedmpr-slice.png");
        QRect body;
        for (int attempt = 0; attempt < 10 && body.width() < 200; ++attempt) {
            QTest::qWait(500);
            if (display.screenshot(sliceShot))
                body = e2e::greyRegion(QImage(sliceShot).convertToFormat(QImage::Format_RGB32), 85, 120, 40);
        }
        QVERIFY2(body.width() >= 200 && std::abs(body.width() - body.height()) <= body.width() / 10,
                 qPrintable(QStringLiteral("no body on the screen: %1,%2 %3×%4")
                                .arg(body.x()).arg(body.y()).arg(body.width()).arg(body.height())));
        // The body is a disc 60 mm across centred on the image.
        const double scale = body.width() / 60.0;
        const auto onScreen = [&](double x, double y) {
            return QPoint(int(std::lround(body.center().x() + (x - 31.5) * scale)),
                          int(std::lround(body.center().y() + (y - 31.5) * scale)));
        };
        const QPoint centre = onScreen(32, 32);
        display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                      QString::number(centre.y()), QStringLiteral("click"),
                                                      QStringLiteral("--repeat"), QString::number(int(kVesselZ)),
                                                      QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("5")});
        QTest::qWait(700);
        display.screenshot(sliceShot);
        const QImage slice = QImage(sliceShot).convertToFormat(QImage::Format_RGB32);
        const QList<double> clicks{12.0, 22.0, 32.0, 42.0, 52.0};
        for (double x : clicks) {
            const QPoint p = onScreen(x, vesselY(x));
            QVERIFY2(e2e::isGrey(slice.pixel(p), 170, 255),
                     qPrintable(QStringLiteral("the vessel is not under (%1, %2)").arg(p.x()).arg(p.y())));
        }
        // Clicks along it; the last one a double click, which builds the window.
        for (int i = 0; i < clicks.size(); ++i) {
            const QPoint p = onScreen(clicks[i], vesselY(clicks[i]));
            QStringList args{QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("click")};
            if (i + 1 == clicks.size()) {
                display.screenshot(shots + QStringLiteral("/curvedmpr-path.png"));
                args << QStringLiteral("--repeat") << QStringLiteral("2") << QStringLiteral("--delay") << QStringLiteral("120");
            }
            display.runClient(QStringLiteral("xdotool"), args << QStringLiteral("1"));
            QTest::qWait(400);
        }

        // Titled with the curve's length once the straightened image is in.
        QString title;
        QVERIFY2(e2e::waitUntil([&] { return !(title = windowStartingWith(display, kCurvedTitle + QStringLiteral(" — длина кривой"))).isEmpty(); },
                                60000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        QVERIFY(e2e::placeWindow(display, title, QStringLiteral("xdotool windowmove \"$w\" 0 0")));
        const QString id = display.windowId(title);
        QVERIFY2(!id.isEmpty(), qPrintable(title));
        QTest::qWait(1500);
        const QString windowShot = shots + QStringLiteral("/curvedmpr-window.png");
        QVERIFY(display.screenshot(windowShot));
        const QImage screen = QImage(windowShot).convertToFormat(QImage::Format_RGB32);
        // The whole window on the screen, toolbars included.
        const QSize size = windowSize(display, id);
        QVERIFY2(size.width() >= 600 && size.width() <= screen.width() && size.height() <= screen.height(),
                 qPrintable(QStringLiteral("%1×%2").arg(size.width()).arg(size.height())));
        // The straightened image (the lower right pane) shows the vessel as a bright band along
        // the curve, with tissue beside it: runs of the vessel's grey at least 40 mm long.
        const QRect pane(size.width() / 2, size.height() / 2, size.width() / 2, size.height() / 2);
        const QImage straightened = screen.copy(pane);
        const QRect band = e2e::greyRegion(straightened, 170, 250, 80);
        const QRect tissue = e2e::greyRegion(straightened, 85, 120, 20);
        QVERIFY2(band.height() >= 10 && band.height() <= pane.height() / 3 && !tissue.isEmpty(),
                 qPrintable(QStringLiteral("band %1 px high at %2, tissue %3 px high")
                                .arg(band.height()).arg(band.y()).arg(tissue.height())));

        // Closed like any window; the viewer stays, the program ends cleanly.
        // A request that arrives while the program is busy can be lost, as a click on a window's
        // close button can: a user clicks again.
        bool closed = false;
        for (int attempt = 1; attempt <= 4 && !closed; ++attempt) {
            QVERIFY(display.askToClose(id));
            closed = e2e::waitUntil([&] { return windowStartingWith(display, kCurvedTitle).isEmpty(); }, 5000);
            if (attempt > 1)
                qDebug() << "close request" << attempt << (closed ? "took" : "lost");
        }
        QVERIFY(closed);
        QVERIFY(display.visibleWindowTitles().contains(viewerTitle));
        display.screenshot(shots + QStringLiteral("/curvedmpr-closed.png"));
        const int exitCode = run.stop();
        QVERIFY2(exitCode == 0, run.log().right(6000).constData());
    }
};

QW_TEST_CLASS(E2eCurvedMpr)
#include "tst_curvedmpr.moc"
