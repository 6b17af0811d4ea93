#include "ProgramRig.h"
#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/ReadingObjectFiles.h"

#include <QImage>
#include <QTest>

// A radiologist measures a length in the built program, saves with Ctrl+S and quits; started
// again on the study, the program draws the measurement where it was drawn.
namespace {

// Yellow pixels of a length measurement inside rect.
int yellowPixels(const QImage& screen, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb c = screen.pixel(x, y);
            count += qRed(c) > 200 && qGreen(c) > 160 && qBlue(c) < 90 ? 1 : 0;
        }
    return count;
}

int reportsIn(const QString& archiveFile, const QString& studyUid)
{
    db::Database archive;
    if (!archive.openForReading(archiveFile))
        return -1;
    int n = 0;
    for (const db::SopInstanceRow& row : archive.sopInstancesForStudy(studyUid))
        n += row.sopClassUid == QLatin1String(dicom::reading::kComprehensive3dSrClass) ? 1 : 0;
    return n;
}

} // namespace

class E2eReading : public QObject {
    Q_OBJECT

private slots:
    void measurementOutlivesTheProgram()
    {
        const QString missing =
            e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is installed by ./test.sh")));
        e2e::VirtualDisplay display;
        QString error;
        QVERIFY2(display.start(&error), qPrintable(error));
        e2e::UserFolders user;
        QVERIFY(user.create());
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("READ^AGAIN");
        plan.studyUid = fixtures::newUid();
        plan.rows = plan.columns = 256;
        plan.slices = 3;
        plan.windowCenter = 500;
        plan.windowWidth = 1000;
        plan.pixel = [](int, int, int) { return 600; }; // an even grey the panel is found by
        const QStringList files = fixtures::writeSeries(user.root.filePath(QStringLiteral("series")), plan).files;
        const QString title = QStringLiteral("READ AGAIN — Fixture study");
        const QString shots = e2e::shotsFolder(user);
        const QString scratch = user.root.filePath(QStringLiteral("screen.png"));
        const auto grab = [&] { return display.screenshot(scratch) ? QImage(scratch) : QImage(); };

        QRect body;
        {
            e2e::ProgramRun run;
            QVERIFY2(e2e::openStudyInProgram(display, user, run, files, plan.studyUid, QStringLiteral("ru_RU.UTF-8"),
                                             title, &error),
                     qPrintable(error));
            QVERIFY(e2e::placeWindow(display, title, QStringLiteral("xdotool windowmove \"$w\" 0 0")));
            QTest::qWait(1500);
            QImage screen;
            QVERIFY(e2e::waitUntil(
                [&] {
                    screen = grab();
                    body = e2e::greyRegion(screen, 140, 170, 120);
                    return body.width() > 150;
                },
                20000));
            const QPoint a = body.center() - QPoint(body.width() / 4, 0);
            const QPoint b = body.center() + QPoint(body.width() / 4, body.height() / 8);
            display.runClient(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QString::number(a.x()), QString::number(a.y()),
                               QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                               QStringLiteral("0.2"), QStringLiteral("mousemove"), QString::number((a.x() + b.x()) / 2),
                               QString::number((a.y() + b.y()) / 2), QStringLiteral("sleep"), QStringLiteral("0.2"),
                               QStringLiteral("mousemove"), QString::number(b.x()), QString::number(b.y()),
                               QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"),
                               QStringLiteral("1")});
            QTest::qWait(500);
            display.screenshot(shots + QStringLiteral("/reading-measured.png"));
            QVERIFY2(yellowPixels(grab(), body) > 20, "the length was not drawn");
            e2e::sendKeys(display, {QStringLiteral("ctrl+s")});
            QVERIFY2(e2e::waitUntil([&] { return reportsIn(user.archiveFile(), plan.studyUid) == 1; }, 20000),
                     qPrintable(QString::fromUtf8(run.log().right(3000))));
            QCOMPARE(run.stop(15000), 0);
        }
        e2e::ProgramRun again;
        QVERIFY2(e2e::openStudyInProgram(display, user, again, {}, plan.studyUid, QStringLiteral("ru_RU.UTF-8"), title,
                                         &error),
                 qPrintable(error));
        QVERIFY(e2e::placeWindow(display, title, QStringLiteral("xdotool windowmove \"$w\" 0 0")));
        QVERIFY2(e2e::waitUntil([&] { return yellowPixels(grab(), body) > 20; }, 20000),
                 "the saved length is not drawn after the program started again");
        display.screenshot(shots + QStringLiteral("/reading-reopened.png"));
        const QByteArray log = again.log();
        QCOMPARE(again.stop(15000), 0);
        QVERIFY2(!log.contains("Sanitizer") && !log.contains("runtime error"), log.right(3000).constData());
    }
};

QW_TEST_CLASS(E2eReading)
#include "tst_reading.moc"
