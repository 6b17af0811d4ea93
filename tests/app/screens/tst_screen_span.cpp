// Protocol stages over the screens there are (CTest runs this on one, two and four virtual
// screens): a window per screen of the stage, each within its own screen, the rest folded onto
// the screens there are and said so; windows saved on a screen no longer there come back whole.
#include "app/viewer/LaunchFakes.h"
#include "app/viewer/ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/HangingProtocolFile.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/ScreenSpan.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"
#include "widgets/SeriesListWidget.h"
#include "widgets/windowsize.h"

#include <QAction>
#include <QInputDialog>
#include <QToolBar>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>

using namespace dicom::hanging;

namespace {

// One CT study of four series «S1» … «S4».
struct FourSeries {
    viewertest::Archive archive;
    QTemporaryDir folder;
    QString study = fixtures::newUid();
    QHash<QString, QString> nameOf; // series UID -> "S1" …
    std::shared_ptr<HangingProtocolStore> store;

    FourSeries()
    {
        for (int n = 1; n <= 4; ++n) {
            fixtures::SeriesPlan plan = viewertest::axialPlan(study, 3, QStringLiteral("S%1").arg(n));
            plan.seriesNumber = n;
            nameOf.insert(archive.add(plan), QStringLiteral("S%1").arg(n));
        }
        store = std::make_shared<HangingProtocolStore>(folder.filePath(QStringLiteral("hanging-protocols.json")));
    }

    // screens: per screen of the stage its columns (one row each) and the series it shows, in
    // order ("S1 S2|S3" is a 1 x 2 screen and a 1 x 1 one). A second stage of one screen follows.
    bool writeProtocol(const QString& screens)
    {
        Protocol p;
        p.name = QStringLiteral("Несколько экранов");
        p.match.modality = WildcardPattern({QStringLiteral("CT")});
        Stage stage{QStringLiteral("Все серии"), {}, {}};
        for (const QString& part : screens.split(QLatin1Char('|'))) {
            const QStringList names = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            Screen s{1, int(names.size()), {}};
            for (const QString& n : names) {
                Panel panel;
                panel.series.description = WildcardPattern({n});
                s.panels << panel;
            }
            stage.screens << s;
        }
        Panel first;
        first.series.description = WildcardPattern({QStringLiteral("S1")});
        p.stages = {stage, Stage{QStringLiteral("Одна серия"), {Screen{1, 1, {first}}}, {}}};
        return writeProtocols(store->path(), {p});
    }

    std::unique_ptr<ViewerWindow> open()
    {
        ViewerServices services = launchfakes::services();
        services.hangingProtocols = store;
        auto w = std::make_unique<ViewerWindow>(&archive.database, study, QString(), services);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        windowsize::showMaximizedOn(w.get(), windowsize::screensInOrder().value(0));
        if (!viewertest::opened(*w) || !settled(w.get()))
            return nullptr;
        return w;
    }

    static bool settled(ViewerWindow* w)
    {
        return QTest::qWaitFor([w] { return !w->hangingProtocols()->layingOut(); }, 10000);
    }

    // Per window the series of its grid, row by row; "-" for an empty cell.
    QString shown(ViewerWindow* leader) const
    {
        QStringList windows;
        ScreenSpan* span = leader->hangingProtocols()->screenSpan();
        for (int i = 0; i < (span ? span->windowCount() : 1); ++i) {
            ViewerWindow* w = span ? span->window(i) : leader;
            if (!w)
                continue;
            QStringList cells;
            for (int cell : w->panelGrid()->cellIndexes())
                cells << nameOf.value(w->state().seriesUidOf(cell), QStringLiteral("-"));
            windows << QStringLiteral("%1x%2 %3")
                           .arg(w->panelGrid()->rows())
                           .arg(w->panelGrid()->columns())
                           .arg(cells.join(QLatin1Char(',')));
        }
        return windows.join(QStringLiteral(" | "));
    }
};

int screenCount()
{
    return int(QGuiApplication::screens().size());
}

} // namespace

class ScreenSpanTest : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // The expectation for the screens this run has; each window maximised within its own screen.
    void stageSpansScreens_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QStringList>("byScreens"); // what is shown with 1, 2, 3, 4 screens
        QTest::addColumn<bool>("foldedOnOne");
        QTest::newRow("two screens")
            << "S1 S2|S3"
            << QStringList{"1x3 S1,S2,S3", "1x2 S1,S2 | 1x1 S3", "1x2 S1,S2 | 1x1 S3", "1x2 S1,S2 | 1x1 S3"} << true;
        QTest::newRow("four screens")
            << "S1|S2|S3|S4"
            << QStringList{"2x2 S1,S2,S3,S4", "1x2 S1,S3 | 1x2 S2,S4", "1x2 S1,S4 | 1x1 S2 | 1x1 S3",
                           "1x1 S1 | 1x1 S2 | 1x1 S3 | 1x1 S4"}
            << true;
        QTest::newRow("one screen") << "S2 S3" << QStringList{"1x2 S2,S3", "1x2 S2,S3", "1x2 S2,S3", "1x2 S2,S3"}
                                    << false;
    }

    void stageSpansScreens()
    {
        QFETCH(QString, protocol);
        QFETCH(QStringList, byScreens);
        QFETCH(bool, foldedOnOne);
        FourSeries study;
        QVERIFY(study.writeProtocol(protocol));
        auto w = study.open();
        QVERIFY(w);
        const int screens = screenCount();
        QCOMPARE(study.shown(w.get()), byScreens.at(std::min(screens, 4) - 1));
        const QString message = w->statusBar()->currentMessage();
        const int wanted = int(protocol.count(QLatin1Char('|'))) + 1;
        QCOMPARE(message.contains(QStringLiteral("подключено")), wanted > screens);
        if (screens == 1)
            QCOMPARE(message.contains(QStringLiteral("подключено: 1")), foldedOnOne);
        // Screen 1 of a layout is the top left one, then along the row, then the next row.
        const QList<QScreen*> ordered = windowsize::screensInOrder();
        for (int i = 1; i < ordered.size(); ++i) {
            const QRect a = ordered.at(i - 1)->geometry();
            const QRect b = ordered.at(i)->geometry();
            QVERIFY((b.top() == a.top() && b.left() > a.left()) || b.top() > a.top());
        }
        if (ScreenSpan* span = w->hangingProtocols()->screenSpan()) {
            for (int i = 0; i < span->windowCount(); ++i) {
                ViewerWindow* shownOn = span->window(i);
                QVERIFY(shownOn);
                QVERIFY(QTest::qWaitForWindowExposed(shownOn));
                QCOMPARE(shownOn->screen(), ordered.at(i));
                QVERIFY2(ordered.at(i)->geometry().contains(shownOn->frameGeometry()),
                         qPrintable(QStringLiteral("window %1 at %2,%3 %4x%5").arg(i)
                                        .arg(shownOn->frameGeometry().x()).arg(shownOn->frameGeometry().y())
                                        .arg(shownOn->frameGeometry().width()).arg(shownOn->frameGeometry().height())));
            }
        }
    }

    // A companion's stage key steps the whole set: the one-screen stage closes the companion,
    // stepping back brings it again; closing the viewer closes its companions.
    void stageKeysAndClosingActOnTheSet()
    {
        if (screenCount() < 2)
            QSKIP("needs two screens");
        FourSeries study;
        QVERIFY(study.writeProtocol(QStringLiteral("S1 S2|S3")));
        auto w = study.open();
        QVERIFY(w);
        ScreenSpan* span = w->hangingProtocols()->screenSpan();
        QVERIFY(span);
        QPointer<ViewerWindow> companion = span->window(1);
        QVERIFY(companion);
        companion->hangingProtocols()->stageActions().at(0)->trigger();
        QVERIFY(FourSeries::settled(w.get()));
        QCOMPARE(w->hangingProtocols()->stage(), 1);
        QVERIFY(QTest::qWaitFor([&] { return companion.isNull(); }, 5000));
        QCOMPARE(study.shown(w.get()), QStringLiteral("1x1 S1"));

        w->hangingProtocols()->stageActions().at(1)->trigger();
        QVERIFY(FourSeries::settled(w.get()));
        QCOMPARE(study.shown(w.get()), QStringLiteral("1x2 S1,S2 | 1x1 S3"));
        companion = span->window(1);
        QVERIFY(companion && companion->isVisible());

        w->close();
        QVERIFY(QTest::qWaitFor([&] { return companion.isNull(); }, 5000));
    }

    // The set works as one: the viewer's toolbar and series list serve the companion, its tool
    // choice reaches the companion's panels, and scrolling together spans the windows both ways.
    void setScrollsAndChoosesToolsAsOne()
    {
        if (screenCount() < 2)
            QSKIP("needs two screens");
        FourSeries study;
        QVERIFY(study.writeProtocol(QStringLiteral("S1|S2")));
        auto w = study.open();
        QVERIFY(w);
        ViewerWindow* companion = w->hangingProtocols()->screenSpan()->window(1);
        QVERIFY(companion);
        QVERIFY(companion->viewerToolbar()->isHidden());
        QVERIFY(companion->seriesListWidget()->isHidden());
        QVERIFY(!w->viewerToolbar()->isHidden());

        w->toolAction(MeasureAngle)->trigger();
        QCOMPARE(panelcalls::measurementMode(companion->panel(0)), int(MeasureAngle));

        QAction* sync = w->findChild<QAction*>(QStringLiteral("syncSlices"));
        QVERIFY(sync);
        sync->setChecked(true);
        w->panel(0)->showSlice(2);
        QCOMPARE(companion->panel(0)->currentSliceIndex(), 2);
        companion->panel(0)->showSlice(1);
        QCOMPARE(w->panel(0)->currentSliceIndex(), 1);

        // Switched off in the viewer, it is off for the set.
        sync->setChecked(false);
        w->panel(0)->showSlice(0);
        QCOMPARE(companion->panel(0)->currentSliceIndex(), 1);
    }

    // The arrangement saved from the set: each window a screen of the protocol, so that the next
    // opening brings back the same windows. Moved by hand first: S4 in the companion.
    void savedArrangementKeepsEveryScreen()
    {
        if (screenCount() < 2)
            QSKIP("needs two screens");
        FourSeries study;
        QVERIFY(study.writeProtocol(QStringLiteral("S1 S2|S3")));
        {
            auto w = study.open();
            QVERIFY(w);
            ViewerWindow* companion = w->hangingProtocols()->screenSpan()->window(1);
            QVERIFY(companion);
            companion->setActiveViewport(0);
            companion->loadSeriesByUid(study.nameOf.key(QStringLiteral("S4")));
            testsupport::whenModal([](QWidget* d) {
                auto* dialog = qobject_cast<QInputDialog*>(d);
                QVERIFY(dialog);
                dialog->setTextValue(QStringLiteral("Два экрана"));
                dialog->accept();
            });
            w->hangingProtocols()->saveArrangementAsProtocol();
        }
        const ProtocolFileResult file = readProtocols(study.store->path());
        QVERIFY(file.ok);
        QCOMPARE(file.protocols.first().name, QStringLiteral("Два экрана"));
        QCOMPARE(file.protocols.first().stages.first().screens.size(), 2);
        auto again = study.open();
        QVERIFY(again);
        QCOMPARE(study.shown(again.get()), QStringLiteral("1x2 S1,S2 | 1x1 S4"));
    }

    // A window saved on a screen: back on it while it is there; on a screen no longer there (far
    // right, below, straddling), whole on one that is.
    void savedFrameComesBackOnScreen_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<int>("onScreen"); // the screen it must be on, -1 any
        const QRect last = windowsize::screensInOrder().last()->availableGeometry();
        QTest::newRow("on the last screen") << QRect(last.topLeft() + QPoint(40, 30), QSize(600, 400))
                                            << int(QGuiApplication::screens().size()) - 1;
        // The nearest screen: the last one, right of which it was.
        QTest::newRow("on a screen gone, to the right")
            << QRect(last.right() + 1400, last.top() + 100, 600, 400) << int(QGuiApplication::screens().size()) - 1;
        QTest::newRow("below everything") << QRect(100, 5000, 600, 400) << -1;
        QTest::newRow("larger than a screen, straddling") << QRect(last.right() - 100, -50, 3000, 2000) << -1;
    }

    void savedFrameComesBackOnScreen()
    {
        QFETCH(QRect, saved);
        QFETCH(int, onScreen);
        QWidget window;
        window.setMinimumSize(200, 150);
        windowsize::restoreFrame(&window, saved);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<QScreen*> ordered = windowsize::screensInOrder();
        bool within = false;
        for (QScreen* s : ordered)
            within = within || s->availableGeometry().contains(window.geometry());
        QVERIFY2(within, qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window.x()).arg(window.y())
                                        .arg(window.width()).arg(window.height())));
        if (onScreen >= 0) {
            QCOMPARE(window.screen(), ordered.at(onScreen));
            QCOMPARE(window.geometry().size(), saved.size());
        }
    }
};

QW_TEST_CLASS(ScreenSpanTest)
#include "tst_screen_span.moc"
