/*
 * Drives a real viewer window through its panel grid: choosing a layout, detaching a panel into
 * its own window and loading a series from the context menu; the layout picker is tried on its
 * own. The window tests share a path: an archive is filled with generated series, a window is
 * opened on the study, actions go in through the window or simulated mouse input, and the result
 * is read back from the window's state and its panels. Each test builds its own archive or picker,
 * so the tests don't depend on their order.
 */
#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "widgets/GridLayoutPicker.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QLabel>
#include <QMainWindow>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using viewertest::Archive;

namespace {

// Walks all nine panel slots and keeps those the user would see inside the grid. Both conditions
// matter: isVisibleTo drops panels hidden by the layout, and isAncestorOf drops a panel that lives
// in another window.
QList<int> shownPanels(ViewerWindow& w)
{
    QList<int> shown;
    for (int i = 0; i < 9; ++i)
        if (w.panel(i)->isVisibleTo(&w) && w.panelArea()->isAncestorOf(w.panel(i)))
            shown << i;
    return shown;
}

} // namespace

class TestPanelGrid : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function, so settings stored by one test can't leak into
    // the next.
    void init() { testsupport::clearSettings(); }

    // Panel index = row * 3 + column whatever the grid; sizes outside 1..3 are clamped; an active
    // panel that leaves the grid hands the activity to panel 0 and comes back with its series.
    void gridShowsPanelsByRowTimesThreePlusColumn()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        const QString axial = archive.add(viewertest::axialPlan(study, 3, QStringLiteral("Axial")));
        ViewerWindow w(&archive.database, study, QString());
        // The window is on the stack, so it must not delete itself when closed.
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        const struct {
            int rows, cols;
            QList<int> panels;
        } cases[] = {
            {1, 1, {0}},
            {2, 2, {0, 1, 3, 4}},
            {1, 3, {0, 1, 2}},
            {3, 1, {0, 3, 6}},
            {3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
            {0, 7, {0, 1, 2}},
        };
        // The same window goes through every layout, so each case also proves that panels of the
        // previous one are hidden again. In 2 x 2, row 1 starts at 1 * 3 = 3, giving 0, 1, 3, 4; 0
        // x 7 is clamped to 1 x 3.
        for (const auto& c : cases) {
            w.setGridLayout(c.rows, c.cols);
            QCOMPARE(shownPanels(w), c.panels);
        }
        w.setGridLayout(3, 3);
        // Panel 2 is row 0, column 2, so the two-column grid set next drops it while it is active.
        w.setActiveViewport(2);
        w.loadSeriesByUid(axial);
        w.setGridLayout(2, 2);
        QCOMPARE(w.state().activeIndex, 0);
        w.setGridLayout(3, 3);
        QCOMPARE(w.state().seriesUidOf(2), axial);
        QCOMPARE(w.panel(2)->loadedInstances().size(), 3);
    }

    // Detaching moves the panel into its own window and leaves a placeholder; the placeholder's
    // button, or closing the window by its title bar, brings the panel back with series and slice.
    void detachedPanelKeepsItsSeriesAndSlice()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        const QString axial = archive.add(viewertest::axialPlan(study, 5, QStringLiteral("Axial")));
        ViewerWindow w(&archive.database, study, axial);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        ImageViewportWidget* panel = w.panel(0);
        panel->showSlice(3);

        // The second pass starts from what the first one restored, so series and slice must
        // survive two round trips.
        for (const bool byTitleBar : {false, true}) {
            w.toggleDetachViewport(0);
            QMainWindow* detached = w.panelGrid()->detachedWindow(0);
            QVERIFY(detached);
            QCOMPARE(detached->windowTitle(), QStringLiteral("Панель просмотра"));
            QCOMPARE(detached->centralWidget(), panel);
            QPushButton* back = nullptr;
            for (QPushButton* b : w.panelArea()->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Прикрепить обратно") && b->isVisibleTo(&w))
                    back = b;
            QVERIFY(back);
            // Goes null when the window is destroyed. The panel must be home as soon as the click
            // or close returns, while the window's deletion may need the event loop, hence the
            // waiting check.
            QPointer<QMainWindow> gone(detached);
            if (byTitleBar)
                QVERIFY(!detached->close()); // refused: the panel goes home instead
            else
                QTest::mouseClick(back, Qt::LeftButton);
            QVERIFY(!w.panelGrid()->isDetached(0));
            QTRY_VERIFY(gone.isNull());
            QVERIFY(w.panelArea()->isAncestorOf(panel));
            QCOMPARE(w.state().seriesUidOf(0), axial);
            QCOMPARE(panel->currentSliceIndex(), 3);
            QCOMPARE(panel->loadedInstances().size(), 5);
        }
        w.toggleDetachViewport(9); // ignored
        w.toggleDetachViewport(-1);
        QVERIFY(!w.panelGrid()->isDetached(0));
    }

    // The picker lights the hovered rectangle and chooses rows x columns; the strip chooses nothing.
    void pickerChoosesRowsAndColumns()
    {
        for (const bool inStrip : {false, true}) {
            GridLayoutPicker picker;
            picker.show();
            QSignalSpy chosen(&picker, &GridLayoutPicker::layoutChosen);
            // Cells start at 10 and repeat every 34 pixels: (80, 50) gives column 70 / 34 = 2 and
            // row 40 / 34 = 1. Three rows end at 10 + 3 * 34 = 112, so y = 125 is below them.
            const QPoint at = inStrip ? QPoint(60, 125) : QPoint(80, 50);
            QTest::mouseMove(&picker, at);
            QCOMPARE(picker.hoveredRow(), inStrip ? -1 : 1);
            QCOMPARE(picker.hoveredColumn(), inStrip ? -1 : 2);
            if (!inStrip) {
                const QImage shot = testsupport::grabImage(&picker);
                QVERIFY(testsupport::colourNear(shot.pixel(10 + 34 * 2 + 15, 10 + 34 + 15), QColor(51, 119, 187)));
                // Column 0, row 2 lies below the hovered row 1, so it must stay unlit.
                QVERIFY(testsupport::colourNear(shot.pixel(10 + 15, 10 + 34 * 2 + 15), QColor(65, 65, 69)));
            }
            QTest::mouseClick(&picker, Qt::LeftButton, {}, at);
            QCOMPARE(chosen.size(), inStrip ? 0 : 1);
            if (!inStrip)
                QCOMPARE(chosen.first(), (QList<QVariant>{2, 3}));
            // Holds in both passes: a click on the strip hides the picker too, though it emits no
            // choice.
            QVERIFY(!picker.isVisible());
        }
    }

    // The panel's context menu lists the series with the mark on its own, and loads the chosen one.
    void contextMenuLoadsTheChosenSeries()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        const QString axial = archive.add(viewertest::axialPlan(study, 2, QStringLiteral("Axial")));
        fixtures::SeriesPlan s = viewertest::sagittalPlan(study, 2);
        s.seriesNumber = 2;
        const QString sagittal = archive.add(s);
        ViewerWindow w(&archive.database, study, axial);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        w.setGridLayout(1, 2);
        QStringList texts;
        // Set up before the menu is requested. The lambda writes to texts by reference, and
        // collects every caption before triggering an entry.
        testsupport::whenPopup([&texts](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            for (QAction* a : menu->actions())
                texts << a->text();
            for (QAction* a : menu->actions())
                if (a->text().contains(QStringLiteral("Sagittal T2")))
                    a->trigger();
            menu->close();
        });
        w.onSeriesMenuRequested(1, w.mapToGlobal(QPoint(500, 300)));
        // Asked for by the panel's right click: the menu pops up and the handler returns at once.
        QVERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QTRY_COMPARE(texts.size(), 4);
        // The empty string is the separator between the series and the detach entry.
        QCOMPARE(texts, (QStringList{QStringLiteral("№1 · CT · Axial"), QStringLiteral("№2 · MR · Sagittal T2"),
                                     QString(), QStringLiteral("🖥 Отсоединить на отдельный экран")}));
        QCOMPARE(w.state().activeIndex, 1);
        QCOMPARE(w.state().seriesUidOf(1), sagittal);
    }
};

QW_TEST_CLASS(TestPanelGrid)
#include "tst_panelgrid.moc"
