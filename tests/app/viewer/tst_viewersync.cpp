#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/ViewerSync.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

using viewertest::Archive;

namespace {

// A segment compared without regard to its direction, to within a tenth of a pixel.
bool sameSegment(const QLineF& got, const QLineF& want)
{
    const auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 0.1; };
    return (near(got.p1(), want.p1()) && near(got.p2(), want.p2()))
        || (near(got.p1(), want.p2()) && near(got.p2(), want.p1()));
}

QString describe(const QList<QLineF>& lines)
{
    QStringList parts;
    for (const QLineF& l : lines)
        parts << QStringLiteral("(%1,%2)-(%3,%4)").arg(l.x1()).arg(l.y1()).arg(l.x2()).arg(l.y2());
    return parts.join(QLatin1Char(' '));
}

struct Study {
    Archive archive;
    QString uid = fixtures::newUid();
    QString axial;
    QString sagittal;
    Study()
    {
        axial = archive.add(viewertest::axialPlan(uid, 8, QStringLiteral("Axial")));
        fixtures::SeriesPlan s = viewertest::sagittalPlan(uid, 8);
        s.seriesNumber = 2;
        sagittal = archive.add(s);
    }
};

} // namespace

class TestViewerSync : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Axial slice k (z = k slice spacings) cuts the sagittal image along its row (15 - z) / row
    // spacing; the sagittal plane x = 12 - j slice spacings cuts the axial image along column
    // x / column spacing. The active panel never shows lines.
    void referenceLinesFollowTheFixtureGeometry()
    {
        Study s;
        const fixtures::SeriesPlan plan = viewertest::axialPlan(s.uid, 1, QString());
        const double sagittalRow = (15.0 - 5 * plan.sliceSpacing) / plan.rowSpacing;
        const double axialColumn = (12.0 - 4 * plan.sliceSpacing) / plan.columnSpacing;
        ViewerWindow w(&s.archive.database, s.uid, s.axial);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        w.setGridLayout(1, 2);
        w.setActiveViewport(1);
        w.loadSeriesByUid(s.sagittal);
        w.panel(1)->showSlice(4);
        w.setActiveViewport(0);
        w.panel(0)->showSlice(5);

        QVERIFY(w.panelSync()->referenceLinesOf(0).isEmpty());
        QCOMPARE(w.panelSync()->referenceLinesOf(1).size(), 1);
        QVERIFY2(sameSegment(w.panelSync()->referenceLinesOf(1).first(), QLineF(0, sagittalRow, 16, sagittalRow)), qPrintable(describe(w.panelSync()->referenceLinesOf(1))));
        QVERIFY(w.statusBar()->currentMessage().isEmpty());

        w.setActiveViewport(1);
        QVERIFY(w.panelSync()->referenceLinesOf(1).isEmpty());
        QCOMPARE(w.panelSync()->referenceLinesOf(0).size(), 1);
        QVERIFY2(sameSegment(w.panelSync()->referenceLinesOf(0).first(), QLineF(axialColumn, 0, axialColumn, 16)), qPrintable(describe(w.panelSync()->referenceLinesOf(0))));

        // A panel outside the grid takes no part; switching lines off clears them all.
        w.setGridLayout(1, 1);
        QCOMPARE(w.statusBar()->currentMessage(), viewersync::twoPanelsNeededMessage());
        w.setGridLayout(1, 2);
        w.setReferenceLinesEnabled(false);
        for (int i = 0; i < 9; ++i)
            QVERIFY(w.panelSync()->referenceLinesOf(i).isEmpty());
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
    }

    // The status message and line count from the panels' planes, as a table.
    void referenceLineCasesAsATable()
    {
        db::InstanceRow axialRow;
        axialRow.hasSpatialInfo = true;
        axialRow.orientationRowX = 1;
        axialRow.orientationColY = 1;
        axialRow.pixelSpacingX = axialRow.pixelSpacingY = 1;
        db::InstanceRow sagittalRow = axialRow;
        sagittalRow.orientationRowX = 0;
        sagittalRow.orientationRowY = 1;
        sagittalRow.orientationColY = 0;
        sagittalRow.orientationColZ = -1;
        sagittalRow.imagePositionX = 8;
        sagittalRow.imagePositionZ = 15;
        db::InstanceRow flat; // no geometry
        const auto snap = [](const db::InstanceRow& r) {
            return viewersync::PanelSnapshot{true, slicePlaneFromInstance(r, 16, 16)};
        };
        const viewersync::PanelSnapshot empty;
        using Snaps = std::array<viewersync::PanelSnapshot, 9>;
        const struct {
            const char* name;
            Snaps panels;
            int rows, cols, active;
            QList<int> lineCounts;
            QString status;
        } cases[] = {
            {"one loaded", {snap(axialRow)}, 1, 2, 0, {0, 0}, viewersync::twoPanelsNeededMessage()},
            {"two axials", {snap(axialRow), snap(axialRow)}, 1, 2, 0, {0, 0}, viewersync::parallelPlanesMessage()},
            {"no geometry", {snap(flat), snap(flat)}, 1, 2, 0, {0, 0}, viewersync::noGeometryMessage()},
            {"2x2 three loaded", {snap(axialRow), snap(sagittalRow), empty, snap(sagittalRow)}, 2, 2, 0,
             {0, 1, 0, 1, 0}, QString()},
            {"2x2 active sagittal", {snap(axialRow), snap(sagittalRow), empty, snap(axialRow)}, 2, 2, 1,
             {1, 0, 0, 1, 0}, QString()},
        };
        for (const auto& c : cases) {
            const viewersync::ReferenceLines result = viewersync::referenceLines(c.panels, c.rows, c.cols, c.active);
            QCOMPARE(result.status, c.status);
            for (int i = 0; i < c.lineCounts.size(); ++i)
                QVERIFY2(result.lines[size_t(i)].size() == c.lineCounts[i], c.name);
        }
    }

    // Following by fraction, between series of different frames of reference: the last slice of
    // 8 takes a 4-slice series to its last slice, also in a panel hidden outside the grid and in a
    // detached one; each follower moves once per step.
    void synchronisedScrollingByFraction()
    {
        Study s;
        fixtures::SeriesPlan shortPlan = viewertest::axialPlan(s.uid, 4, QStringLiteral("Short"));
        shortPlan.frameOfReferenceUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.2");
        const QString shortSeries = s.archive.add(shortPlan);
        fixtures::SeriesPlan otherSagittal = viewertest::sagittalPlan(s.uid, 8);
        otherSagittal.frameOfReferenceUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.3");
        otherSagittal.seriesNumber = 5;
        s.sagittal = s.archive.add(otherSagittal);
        ViewerWindow w(&s.archive.database, s.uid, s.axial);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        w.setGridLayout(1, 2);
        for (int i : {1, 3, 4}) {
            w.setActiveViewport(i);
            w.loadSeriesByUid(i == 4 ? s.sagittal : shortSeries);
        }
        w.setGridLayout(1, 2); // panels 3 and 4 now outside the grid
        w.toggleDetachViewport(4);
        w.setActiveViewport(0);
        QSignalSpy follower(w.panel(1), &ImageViewportWidget::sliceChanged);

        w.panel(0)->showSlice(7);
        QCOMPARE(w.panel(1)->currentSliceIndex(), 0); // off by default
        w.setSyncSlices(true);
        const struct {
            int source;
            int shortIndex;
            int sagittalIndex;
        } steps[] = {{7, 3, 7}, {0, 0, 0}, {3, 1, 3}, {4, 2, 4}};
        for (const auto& step : steps) {
            follower.clear();
            w.panel(0)->showSlice(step.source);
            QCOMPARE(w.panel(1)->currentSliceIndex(), step.shortIndex);
            QCOMPARE(w.panel(3)->currentSliceIndex(), step.shortIndex);
            QCOMPARE(w.panel(4)->currentSliceIndex(), step.sagittalIndex);
            QCOMPARE(follower.size(), 1);
            QCOMPARE(w.panel(0)->currentSliceIndex(), step.source); // nothing echoes back
        }
        QCOMPARE(viewersync::sliceFraction(0, 1), 0.0);
        QCOMPARE(viewersync::sliceFraction(49, 50), 1.0);
    }

    // One frame of reference: an axial series follows the scrolled one to the slice at the same
    // height (z = 2 … 5 against 0 … 7), a sagittal one, cut across, stays; loading a series into a
    // third panel moves no other panel.
    void synchronisedScrollingByPosition()
    {
        Study s;
        fixtures::SeriesPlan upper = viewertest::axialPlan(s.uid, 4, QStringLiteral("Upper"));
        upper.origin = {0, 0, 2};
        upper.seriesNumber = 3;
        const QString upperSeries = s.archive.add(upper);
        ViewerWindow w(&s.archive.database, s.uid, s.axial);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        w.setGridLayout(1, 3);
        w.setActiveViewport(1);
        w.loadSeriesByUid(s.sagittal);
        w.setSyncSlices(true);
        w.panel(1)->showSlice(6);
        w.setActiveViewport(0);
        w.panel(0)->showSlice(5);
        QCOMPARE(w.panel(1)->currentSliceIndex(), 6);

        w.setActiveViewport(2);
        w.loadSeriesByUid(upperSeries);
        QCOMPARE(w.panel(2)->loadedInstances().size(), 4);
        QCOMPARE(w.panel(0)->currentSliceIndex(), 5);
        QCOMPARE(w.panel(1)->currentSliceIndex(), 6);

        const struct {
            int source;
            int upperIndex;
        } steps[] = {{4, 2}, {7, 3}, {0, 0}, {2, 0}, {3, 1}};
        for (const auto& step : steps) {
            w.panel(0)->showSlice(step.source);
            QCOMPARE(w.panel(2)->currentSliceIndex(), step.upperIndex);
            QCOMPARE(w.panel(1)->currentSliceIndex(), 6);
        }
        // And back: the upper series leads the axial one to the same height.
        w.panel(2)->showSlice(3);
        QCOMPARE(w.panel(0)->currentSliceIndex(), 5);
    }

    // A click at axial pixel (8, 5) on slice 3 is the patient point (8, 5, 3): the sagittal
    // series moves to its slice 4 (x = 8) and marks pixel (5, 12); release removes every mark.
    void cursorMovesOtherPanelsToThePoint()
    {
        Study s;
        const QString flat = [&] {
            fixtures::SeriesPlan p = viewertest::axialPlan(s.uid, 2, QStringLiteral("No geometry"));
            p.writeGeometry = false;
            p.seriesNumber = 3;
            return s.archive.add(p);
        }();
        ViewerWindow w(&s.archive.database, s.uid, s.axial);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        w.setGridLayout(1, 3);
        w.setActiveViewport(1);
        w.loadSeriesByUid(s.sagittal);
        w.setActiveViewport(2);
        w.loadSeriesByUid(flat);
        w.setActiveViewport(0);
        w.panel(0)->showSlice(3);

        w.panelSync()->onCursor3DClicked(0, QPointF(8, 5));
        QCOMPARE(w.panel(1)->currentSliceIndex(), 4);
        QCOMPARE(w.panelSync()->cursorMarkerOf(0), std::optional<QPointF>(QPointF(8, 5)));
        QVERIFY(w.panelSync()->cursorMarkerOf(1));
        // The point (8 columns, 5 rows, slice 3) of the axial series on the sagittal image: its y
        // along the sagittal columns, its z up the rows from z = 15.
        const fixtures::SeriesPlan plan = viewertest::axialPlan(s.uid, 1, QString());
        const QPointF onSagittal(5 * plan.rowSpacing / plan.columnSpacing, (15.0 - 3 * plan.sliceSpacing) / plan.rowSpacing);
        QVERIFY(QLineF(*w.panelSync()->cursorMarkerOf(1), onSagittal).length() < 1e-3);
        QVERIFY(!w.panelSync()->cursorMarkerOf(2));
        QVERIFY(!w.panelSync()->cursorMarkerOf(3));
        w.panelSync()->onCursor3DReleased();
        QVERIFY(!w.panelSync()->cursorMarkerOf(0) && !w.panelSync()->cursorMarkerOf(1));

        w.panelSync()->onCursor3DClicked(2, QPointF(1, 1));
        QCOMPARE(w.statusBar()->currentMessage(), viewersync::cursorWithoutGeometryMessage());
        QCOMPARE(w.panel(1)->currentSliceIndex(), 4);
    }
};

QW_TEST_CLASS(TestViewerSync)
#include "tst_viewersync.moc"
