/*
 * Checks that a set of nine viewer panels creates its widgets lazily, through a factory that logs
 * the index of every call. The log then shows both what was built and in which order.
 */
#include "support/TestMain.h"

#include "viewer/ViewerWindowPanels.h"
#include "viewport/ImageViewportWidget.h"

#include <QSet>
#include <QTest>
#include <QWidget>

// The viewer's panels are built on demand: whoever asks for one gets it, walking them builds them
// all, and looking at what exists builds nothing.
class TestViewerWindowPanels : public QObject {
    Q_OBJECT

private slots:
    void panelsAreBuiltWhenAskedFor()
    {
        QWidget owner;
        QList<int> order;
        ViewerWindowPanels panels;
        panels.setFactory([&](int i) {
            order << i;
            return new ImageViewportWidget(&owner);
        });

        // None of these lookups may call the factory, and value() answers null for -1 and 9, just
        // outside the valid 0 to 8.
        QCOMPARE(panels.built(4), nullptr);
        QCOMPARE(panels.value(-1), nullptr);
        QCOMPARE(panels.value(9), nullptr);
        QVERIFY(order.isEmpty());

        ImageViewportWidget* four = panels[4];
        QVERIFY(four);
        QCOMPARE(panels.built(4), four);
        QCOMPARE(panels[4], four);
        // buildNext() takes the lowest index still missing, so with 4 built it makes 0; it returns
        // false once nothing is left.
        QVERIFY(panels.buildNext());
        QCOMPARE(order, (QList<int>{4, 0}));

        QSet<ImageViewportWidget*> seen;
        int walked = 0;
        for (ImageViewportWidget* p : panels) {
            QVERIFY(p);
            seen.insert(p);
            ++walked;
        }
        QCOMPARE(walked, 9);
        QCOMPARE(seen.size(), 9);
        QCOMPARE(order, (QList<int>{4, 0, 1, 2, 3, 5, 6, 7, 8}));
        QVERIFY(panels.allBuilt());
        QVERIFY(!panels.buildNext());
        QCOMPARE(order.size(), 9);
    }
};

QW_TEST_CLASS(TestViewerWindowPanels)
#include "tst_viewerwindowpanels.moc"
