#include "support/TestMain.h"

#include "widgets/windowsize.h"

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

// Windows open within the free area of their screen: as large as they ask, but not larger than
// the area, moved in from any edge they cross, never below what their layout needs.
class TestWindowSize : public QObject {
    Q_OBJECT

private slots:
    void fittedFrame_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("fits") << QRect(100, 50, 900, 600) << QSize(0, 0) << QRect(100, 50, 900, 600);
        QTest::newRow("too tall: shrunk to the area") << QRect(0, 0, 1100, 850) << QSize(0, 0) << QRect(0, 0, 1100, 800);
        QTest::newRow("too wide and tall") << QRect(0, 0, 1917, 950) << QSize(0, 0) << QRect(0, 0, 1280, 800);
        QTest::newRow("crosses the right and bottom edges: moved in")
            << QRect(700, 500, 900, 600) << QSize(0, 0) << QRect(380, 200, 900, 600);
        QTest::newRow("above and left of the area: moved in") << QRect(-40, -30, 400, 300) << QSize(0, 0)
                                                              << QRect(0, 0, 400, 300);
        QTest::newRow("minimum larger than the area: top left kept on the screen")
            << QRect(200, 100, 1000, 700) << QSize(1400, 900) << QRect(0, 0, 1400, 900);
    }
    void fittedFrame()
    {
        QFETCH(QRect, frame);
        QFETCH(QSize, minimum);
        QFETCH(QRect, fitted);
        QCOMPARE(windowsize::fittedFrame(frame, minimum, QRect(0, 0, 1280, 800)), fitted);
        // An area that does not start at the origin (a panel on the left, a second screen).
        QCOMPARE(windowsize::fittedFrame(frame.translated(1366, 40), minimum, QRect(1366, 40, 1280, 800)),
                 fitted.translated(1366, 40));
    }

    // A window asking for more than the screen opens within it; one sized by its layout and
    // moved partly off the screen is moved back in when shown.
    void windowsStayOnTheScreen()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QMainWindow main;
        windowsize::resizeWithinScreen(&main, area.width() + 700, area.height() + 300);
        QVERIFY(main.width() <= area.width());
        QVERIFY(main.height() <= area.height());

        QDialog dialog(&main);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel(QStringLiteral("Запись на CD/DVD"), &dialog));
        windowsize::resizeWithinScreen(&dialog, 300, 200);
        windowsize::keepWithinScreen(&dialog); // a second call adds nothing
        dialog.move(area.right() - 100, area.bottom() - 50);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY2(area.contains(dialog.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3×%4")
                                .arg(dialog.x())
                                .arg(dialog.y())
                                .arg(dialog.width())
                                .arg(dialog.height())));
        QCOMPARE(dialog.size(), QSize(300, 200));
    }
};

QW_TEST_CLASS(TestWindowSize)
#include "tst_windowsize.moc"
