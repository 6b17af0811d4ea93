/*
 * Runs the built program on a virtual display and works it with real mouse clicks, judging the
 * outcome from screenshots and from the geometry xdotool reports. The viewer's rectangle is
 * measured once and then tells the pixel scan where to look for the toolbar's arrow, so the viewer
 * must stay where it is for the rest of the test. Each hub goes through the same order: raise the
 * viewer, check that the icon is absent, click the arrow, find and click the icon, then measure
 * the new window.
 */
#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "services/icons.h"
#include "services/theme.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

// The window of this title as the X server has it (null: none).
QRect windowGeometry(const e2e::VirtualDisplay& display, const QString& title)
{
    const QString id = display.windowId(title);
    if (id.isEmpty())
        return {};
    const QString out = display.runClient(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    // Reads one KEY=number line of the shell-style output. The sign is allowed because a window
    // may start left of or above the screen; a missing key gives -1, which X or Y could also hold.
    const auto value = [&out](const char* key) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("%1=(-?\\d+)").arg(QLatin1String(key))).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // Width decides whether the reading is usable, since a real one is positive. The null
    // rectangle returned otherwise lies in no other rectangle, so a caller's contains() check
    // fails instead of passing unnoticed.
    if (value("WIDTH") <= 0)
        return {};
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

// The centre of the light arrow at the right end of the toolbar row of a window at `window`.
QPoint overflowArrow(const QImage& screen, const QRect& window)
{
    QRect arrow;
    // Scans the window's top 60 pixel rows and last 31 columns, clipped to the screenshot: a right
    // edge of 1279 gives columns 1249 to 1279. Each light pixel widens the bounding box.
    for (int y = window.top(); y < window.top() + 60 && y < screen.height(); ++y)
        for (int x = std::max(0, window.right() - 30); x <= window.right() && x < screen.width(); ++x)
            if (e2e::isGrey(screen.pixel(x, y), 170, 255))
                arrow |= QRect(x, y, 1, 1);
    return arrow.isEmpty() ? QPoint() : arrow.center();
}

} // namespace

// A radiologist on a 1280 × 800 laptop opens a study: the viewer opens within the screen, the
// toolbar's right end («Расчёты», «Классификации») waits behind the toolbar's arrow, and each hub
// it opens lies within the screen too.
class E2eLaptopScreen : public QObject {
    Q_OBJECT

private slots:
    void viewerAndHubsWithinTheScreen()
    {
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool and ImageMagick are installed by ./test.sh");
        // Locals are destroyed in reverse order, so after a failed check the run goes first, then
        // its folders, then the display.
        e2e::VirtualDisplay display;
        e2e::UserFolders user;
        e2e::ProgramRun run;
        QString error;
        // The size has to agree with the rectangle the windows are later checked against.
        QVERIFY2(display.start(&error, QStringLiteral("1280x800x24")), qPrintable(error));
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("LAPTOP^SCREEN");
        plan.patientId = QStringLiteral("LAP1");
        plan.slices = 3;
        plan.rows = 48;
        plan.columns = 40;
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        plan.sliceSpacing = plan.sliceThickness = 1.25;
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        const QString viewerTitle = QStringLiteral("LAPTOP SCREEN — Fixture study");
        QVERIFY2(e2e::openStudyInProgram(display, user, run, series.files, series.studyUid, QStringLiteral("ru_RU.UTF-8"),
                                         viewerTitle, &error),
                 qPrintable(error));
        const QString shots = e2e::shotsFolder(user);
        const QRect screen(0, 0, 1280, 800);
        // Lets the window settle, as the rectangle read next is reused for both hubs.
        QTest::qWait(1000);
        const QRect viewer = windowGeometry(display, viewerTitle);
        QVERIFY2(screen.contains(viewer), qPrintable(QStringLiteral("viewer %1,%2 %3×%4")
                                                         .arg(viewer.x()).arg(viewer.y()).arg(viewer.width()).arg(viewer.height())));

        const struct {
            QIcon icon;
            QString title;
        } hubs[] = {{icons::calculatorIcon(), QStringLiteral("Расчёты — рентгенологический калькулятор")},
                    {QIcon(QStringLiteral(":/icons/classifications.png")),
                     QStringLiteral("Классификации — RADS и другие системы отчётности")}};
        const int size = theme::toolbarIconSize();
        for (const auto& hub : hubs) {
            // In the second round the first hub's window is still open and could cover the
            // toolbar.
            QVERIFY(display.raiseWindow(viewerTitle));
            QTest::qWait(500);
            const QString before = shots + QStringLiteral("/laptop-toolbar.png");
            QVERIFY(display.screenshot(before));
            QImage shot = QImage(before).convertToFormat(QImage::Format_RGB32);
            const QImage icon = hub.icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
            // At 1280 px the entry is not on the toolbar row; the arrow at its right end shows it.
            QVERIFY2(e2e::findIcon(shot, icon).isNull(), qPrintable(hub.title));
            const QPoint arrow = overflowArrow(shot, viewer);
            QVERIFY2(!arrow.isNull(), "no overflow arrow at the toolbar's right end");
            display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(arrow.x()),
                                                          QString::number(arrow.y()), QStringLiteral("click"),
                                                          QStringLiteral("1")});
            QPoint button;
            // Each attempt waits half a second before looking, giving the click time to take
            // effect; a failed screenshot just uses up one of the ten attempts.
            for (int attempt = 0; attempt < 10 && button.isNull(); ++attempt) {
                QTest::qWait(500);
                const QString expanded = shots + QStringLiteral("/laptop-expanded.png");
                if (display.screenshot(expanded))
                    button = e2e::findIcon(QImage(expanded).convertToFormat(QImage::Format_RGB32), icon);
            }
            QVERIFY2(!button.isNull(), qPrintable(hub.title + QStringLiteral(": not behind the arrow")));
            QVERIFY(screen.contains(button));
            display.runClient(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x()),
                                                          QString::number(button.y()), QStringLiteral("click"),
                                                          QStringLiteral("1")});
            QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(hub.title); }, 20000),
                     qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
            QTest::qWait(500);
            display.screenshot(shots + QStringLiteral("/laptop-hub.png"));
            // A hub 1000 pixels wide placed at x = 300 would end at 1299, past the screen's last
            // column 1279, and fail here.
            const QRect frame = windowGeometry(display, hub.title);
            QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1: %2,%3 %4×%5")
                                                            .arg(hub.title)
                                                            .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        }
        // The program must also end normally with both hubs having been opened.
        QCOMPARE(run.stop(), 0);
    }
};

QW_TEST_CLASS(E2eLaptopScreen)
#include "tst_laptopscreen.moc"
