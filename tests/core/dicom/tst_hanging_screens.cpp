// A stage's screens on the screens there are: one window per screen while they last, the rest
// folded onto them, the viewer's grid bounding each.
#include "support/TestMain.h"

#include "dicom/HangingProtocolScreens.h"

#include <QTest>

using namespace dicom::hanging;

namespace {

// "RxC" per screen, separated by spaces; a '-' after it marks every panel of that screen blank.
Stage stageOf(const QString& text)
{
    Stage stage;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Screen s;
        const QStringList rc = QString(part).remove(QLatin1Char('-')).split(QLatin1Char('x'));
        s.rows = rc.value(0).toInt();
        s.columns = rc.value(1).toInt();
        for (int i = 0; i < s.rows * s.columns; ++i) {
            Panel p;
            p.empty = part.endsWith(QLatin1Char('-'));
            s.panels << p;
        }
        stage.screens << s;
    }
    return stage;
}

// "RxC:s.p,s.p,-" per window, separated by " | ".
QString textOf(const ScreenFolding& f)
{
    QStringList windows;
    for (const ScreenPlan& plan : f.windows) {
        QStringList cells;
        for (const PanelRef& r : plan.cells)
            cells << (r.screen < 0 ? QStringLiteral("-") : QStringLiteral("%1.%2").arg(r.screen).arg(r.panel));
        windows << QStringLiteral("%1x%2:%3").arg(plan.rows).arg(plan.columns).arg(cells.join(QLatin1Char(',')));
    }
    return windows.join(QStringLiteral(" | "));
}

} // namespace

class HangingScreensTest : public QObject {
    Q_OBJECT

private slots:
    void folds_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("available");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<int>("folded");
        QTest::addColumn<int>("dropped");
        QTest::newRow("two on two") << "1x2 2x1" << 2 << "1x2:0.0,0.1 | 2x1:1.0,1.1" << 0 << 0;
        QTest::newRow("two on four") << "1x2 2x1" << 4 << "1x2:0.0,0.1 | 2x1:1.0,1.1" << 0 << 0;
        QTest::newRow("rows agree: side by side") << "1x1 1x2" << 1 << "1x3:0.0,1.0,1.1" << 1 << 0;
        QTest::newRow("2x2 rows side by side") << "2x1 2x1" << 1 << "2x2:0.0,1.0,0.1,1.1" << 1 << 0;
        QTest::newRow("rows differ: squarest grid") << "1x2 2x1" << 1 << "2x2:0.0,0.1,1.0,1.1" << 1 << 0;
        QTest::newRow("four on two, round") << "1x1 1x1 1x1 1x1" << 2 << "1x2:0.0,2.0 | 1x2:1.0,3.0" << 2 << 0;
        QTest::newRow("four on one") << "1x1 1x1 1x1 1x1" << 1 << "2x2:0.0,1.0,2.0,3.0" << 3 << 0;
        QTest::newRow("too many for the grid") << "3x3 2x2" << 1 << "3x3:0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8" << 1 << 4;
        QTest::newRow("blank extra screen adds nothing") << "1x2 2x2-" << 1 << "1x2:0.0,0.1" << 1 << 0;
        QTest::newRow("4x4 bounded to 3x3") << "4x4" << 2 << "3x3:0.0,0.1,0.2,0.4,0.5,0.6,0.8,0.9,0.10" << 0 << 7;
    }

    void folds()
    {
        QFETCH(QString, stage);
        QFETCH(int, available);
        QFETCH(QString, windows);
        QFETCH(int, folded);
        QFETCH(int, dropped);
        const ScreenFolding f = foldScreens(stageOf(stage), available, 3);
        QCOMPARE(textOf(f), windows);
        QCOMPARE(f.folded, folded);
        QCOMPARE(f.dropped, dropped);
    }
};

QW_TEST_CLASS(HangingScreensTest)
#include "tst_hanging_screens.moc"
