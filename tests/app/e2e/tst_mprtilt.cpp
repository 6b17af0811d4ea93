#include "ViewerDrive.h"

#include "support/NarrowedVesselSeries.h"
#include "support/TestMain.h"

#include "services/icons.h"
#include "services/theme.h"

#include <QTest>

#include <cmath>

namespace {

// The bounding box of pixels of this grey (runs of at least minRun) inside `area` of the screen.
QRect greyIn(const QImage& screen, const QRect& area, int low, int high, int minRun)
{
    return e2e::greyRegion(screen.copy(area), low, high, minRun).translated(area.topLeft());
}

void xdo(const e2e::VirtualDisplay& display, const QStringList& args)
{
    display.runClient(QStringLiteral("xdotool"), args);
}

QString num(int v)
{
    return QString::number(v);
}

} // namespace

// A radiologist opens a contrast CT of a vessel that runs 40° off the body's axis with a 50 %
// narrowing, presses F2, puts the crosshair on the narrowing with Shift-clicks, tilts the axial
// plane by the crosshair line drawn through the narrowing until it stands across the vessel, and
// measures the lumen there with «Диаметр сосуда».
class E2eMprTilt : public QObject {
    Q_OBJECT

private slots:
    void narrowingMeasuredOnTheTiltedPlane()
    {
        if (!e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")}).isEmpty())
            QSKIP("Xvfb, xdotool and ImageMagick are installed by ./test.sh");
        e2e::VirtualDisplay display;
        e2e::UserFolders user;
        e2e::ProgramRun run;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        QVERIFY(user.create());
        const fixtures::NarrowedVesselSeries vessel;
        fixtures::SeriesPlan plan = vessel.plan();
        plan.patientName = QStringLiteral("TILT^VESSEL");
        plan.patientId = QStringLiteral("TILT1");
        const fixtures::WrittenSeries series = fixtures::writeSeries(user.root.filePath(QStringLiteral("study")), plan);
        const QString viewerTitle = QStringLiteral("TILT VESSEL — Fixture study");
        const QString shots = e2e::shotsFolder(user);
        QVERIFY2(e2e::openStudyInProgram(display, user, run, series.files, series.studyUid,
                                         QStringLiteral("ru_RU.UTF-8"), viewerTitle, &error),
                 qPrintable(error));

        // F2 in the viewer opens the MPR window of its series.
        QVERIFY(e2e::focusWindowAt(display, viewerTitle, 600, 500));
        e2e::sendKeys(display, {QStringLiteral("F2")});
        const QString title = QStringLiteral("MPR — Fixture series");
        QVERIFY2(e2e::waitUntil([&] { return display.visibleWindowTitles().contains(title); }, 30000),
                 qPrintable(display.visibleWindowTitles().join(QLatin1Char('|'))));
        QVERIFY(display.raiseWindow(title));
        QVERIFY(e2e::placeWindow(display, title, QStringLiteral("xdotool windowsize \"$w\" 1280 1000 && "
                                                               "xdotool windowmove \"$w\" 0 0")));
        // The planes show the fat around the vessel once the volume is built.
        const QString firstShot = shots + QStringLiteral("/mprtilt-opened.png");
        QRect coronal, axial;
        QImage screen;
        for (int attempt = 0; attempt < 30 && (coronal.width() < 200 || axial.width() < 100); ++attempt) {
            QTest::qWait(700);
            if (!display.screenshot(firstShot))
                continue;
            screen = QImage(firstShot).convertToFormat(QImage::Format_RGB32);
            coronal = greyIn(screen, QRect(0, 0, 640, 1000), 36, 50, 40);
            axial = greyIn(screen, QRect(660, 520, 620, 480), 36, 50, 40);
        }
        QVERIFY2(coronal.width() >= 200 && axial.width() >= 100,
                 qPrintable(QStringLiteral("coronal %1×%2, axial %3×%4")
                                .arg(coronal.width()).arg(coronal.height()).arg(axial.width()).arg(axial.height())));
        const auto point = [](const QRect& r, double fx, double fy) {
            return QPoint(r.left() + int(std::lround(fx * r.width())), r.top() + int(std::lround(fy * r.height())));
        };
        // Shift-clicks with the ruler in hand: the axial view takes the vessel's column and row,
        // the coronal view its slice.
        const auto shiftClick = [&](const QPoint& p) {
            xdo(display, {QStringLiteral("mousemove"), num(p.x()), num(p.y()), QStringLiteral("keydown"), QStringLiteral("shift"),
                          QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("shift")});
            QTest::qWait(600);
        };
        shiftClick(point(axial, 44.5 / 96, 26.5 / 64));
        const QPoint narrowing = point(coronal, 44.5 / 96, 1.0 - 28.5 / 64);
        shiftClick(narrowing);
        display.screenshot(shots + QStringLiteral("/mprtilt-crosshair.png"));
        screen = QImage(shots + QStringLiteral("/mprtilt-crosshair.png")).convertToFormat(QImage::Format_RGB32);
        QVERIFY2(e2e::isGrey(screen.pixel(narrowing + QPoint(6, -6)), 180, 240), "the narrowing's lumen is not under the crosshair");

        // «Захват осей» from the tool button's menu, found by the ruler's picture on its face.
        const int iconSize = theme::toolbarIconSize();
        const QImage ruler = icons::distance().pixmap(iconSize, iconSize).toImage().convertToFormat(QImage::Format_ARGB32);
        const QPoint toolButton = e2e::findIcon(screen, ruler);
        QVERIFY2(!toolButton.isNull(), "the tool button was not found");
        const auto chooseTool = [&](int index) {
            xdo(display, {QStringLiteral("mousemove"), num(toolButton.x() + iconSize / 2 + 6), num(toolButton.y()),
                          QStringLiteral("click"), QStringLiteral("1")});
            QTest::qWait(700);
            display.screenshot(shots + QStringLiteral("/mprtilt-tools-%1.png").arg(index));
            QStringList keys;
            for (int i = 0; i <= index; ++i)
                keys << QStringLiteral("Down");
            e2e::sendKeys(display, keys << QStringLiteral("Return"));
            QTest::qWait(500);
        };
        chooseTool(15);
        // The axial plane's line, grabbed 150 px right of the crossing and turned by 40 degrees in
        // one move, so the axial plane stands across the vessel.
        const double t = 40.0 * M_PI / 180.0;
        const QPoint grab = narrowing + QPoint(150, 0);
        const QPoint turned = narrowing + QPoint(int(std::lround(150 * std::cos(t))), int(std::lround(150 * std::sin(t))));
        xdo(display, {QStringLiteral("mousemove"), num(grab.x()), num(grab.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
        QTest::qWait(300);
        xdo(display, {QStringLiteral("mousemove"), num(turned.x()), num(turned.y())});
        QTest::qWait(300);
        xdo(display, {QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(1500);
        const QString tiltShot = shots + QStringLiteral("/mprtilt-tilted.png");
        QVERIFY(display.screenshot(tiltShot));
        screen = QImage(tiltShot).convertToFormat(QImage::Format_RGB32);
        // The tilted axial view: the narrowed lumen as a disc inside a ring of plaque twice as wide.
        const QRect pane(660, 520, 620, 460);
        const QRect lumen = greyIn(screen, pane, 180, 240, 4);
        const QRect around = lumen.adjusted(-lumen.width(), -lumen.height(), lumen.width(), lumen.height());
        const QRect plaque = greyIn(screen, around, 95, 125, 2);
        const QString seen = QStringLiteral("lumen %1×%2 at %3,%4; plaque %5×%6")
                                 .arg(lumen.width()).arg(lumen.height()).arg(lumen.x()).arg(lumen.y())
                                 .arg(plaque.width()).arg(plaque.height());
        QVERIFY2(lumen.width() >= 20 && std::abs(lumen.width() - lumen.height()) <= lumen.width() / 6, qPrintable(seen));
        QVERIFY2(std::abs(double(plaque.width()) / lumen.width() - 2.0) < 0.35, qPrintable(seen));

        // «Диаметр сосуда» across the lumen, started at its edge beside the crossing.
        chooseTool(5);
        const int x = lumen.center().x();
        xdo(display, {QStringLiteral("mousemove"), num(x), num(lumen.top()), QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 1; i <= 4; ++i) {
            QTest::qWait(100);
            xdo(display, {QStringLiteral("mousemove"), num(x), num(lumen.top() + (lumen.height() * i) / 4)});
        }
        xdo(display, {QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(1000);
        const QString measuredShot = shots + QStringLiteral("/mprtilt-measured.png");
        QVERIFY(display.screenshot(measuredShot));
        screen = QImage(measuredShot).convertToFormat(QImage::Format_RGB32);
        // The selected line is white from edge to edge (drawn smoothed, so it may share its light
        // with the next column, over the lumen's 212); its label («Диаметр: 9.7 мм» here) beside it.
        int white = 0;
        for (int y = lumen.top() + 2; y < lumen.bottom() - 1; ++y)
            for (int dx = -1; dx <= 1; ++dx)
                if (e2e::isGrey(screen.pixel(x + dx, y), 228, 255)) {
                    ++white;
                    break;
                }
        QVERIFY2(white >= (lumen.height() - 4) * 8 / 10, qPrintable(QStringLiteral("%1 of %2").arg(white).arg(lumen.height())));
        int text = 0;
        for (int y = lumen.center().y() - 20; y < lumen.center().y() + 30; ++y)
            for (int px = x + 12; px < x + 200; ++px)
                text += e2e::isGrey(screen.pixel(px, y), 228, 255);
        QVERIFY2(text > 40, "no label beside the line");

        const int exitCode = run.stop();
        QVERIFY2(exitCode == 0, run.log().right(6000).constData());
    }
};

QW_TEST_CLASS(E2eMprTilt)
#include "tst_mprtilt.moc"
