#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/PanelSync.h"
#include "viewer/ViewerWindow.h"
#include "viewer/WindowSync.h"
#include "viewer/sliceoffsets.h"
#include "viewport/ImageViewportWidget.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

#include <memory>

using viewertest::Archive;

namespace {

// One patient, two examinations placed anew by the scanner (frames of reference of their own).
// Current: 16 axial slices 1.25 mm apart, slice k at z = 1.25 k. Prior: 10 axial slices 2.5 mm
// apart stored top down (slice j at z = 22.5 - 2.5 j), moved sideways on the table, its columns
// running to -y (normal -z) unless asked otherwise; and a sagittal series of the prior, cut
// across both.
struct TwoStudies {
    Archive archive;
    QString current = fixtures::newUid();
    QString prior = fixtures::newUid();
    QString currentAxial;
    QString priorAxial;
    QString priorSagittal;

    explicit TwoStudies(bool priorNormalDown = true)
    {
        fixtures::SeriesPlan c = viewertest::axialPlan(current, 16, QStringLiteral("Current axial"));
        c.frameOfReferenceUid = fixtures::newUid();
        currentAxial = archive.add(c);

        fixtures::SeriesPlan p = viewertest::axialPlan(prior, 10, QStringLiteral("Prior axial"));
        p.frameOfReferenceUid = fixtures::newUid();
        p.studyDate = QStringLiteral("20220310");
        p.sliceSpacing = p.sliceThickness = 2.5;
        if (priorNormalDown)
            p.colDir = {0, -1, 0};
        for (int j = 0; j < p.slices; ++j)
            p.positions << fixtures::Vec3{7.0, 20.0, 22.5 - 2.5 * j};
        priorAxial = archive.add(p);

        fixtures::SeriesPlan s = viewertest::sagittalPlan(prior, 8);
        s.frameOfReferenceUid = p.frameOfReferenceUid;
        s.studyDate = p.studyDate;
        s.seriesNumber = 2;
        priorSagittal = archive.add(s);
    }

    // Current axial | prior axial | prior sagittal (at its slice 2), scrolling together.
    std::unique_ptr<ViewerWindow> open()
    {
        auto w = std::make_unique<ViewerWindow>(&archive.database, current, currentAxial);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        if (!viewertest::opened(*w))
            return nullptr;
        db::SeriesOverlayInfo header;
        header.studyDate = QStringLiteral("20220310");
        w->addStudyToList(prior, header);
        w->setGridLayout(1, 3);
        w->setActiveViewport(1);
        w->loadSeriesByUid(priorAxial);
        w->setActiveViewport(2);
        w->loadSeriesByUid(priorSagittal);
        w->panel(2)->showSlice(2);
        w->setActiveViewport(0);
        w->setSyncSlices(true);
        return w;
    }
};

QString offsetLabel(const ViewerWindow& w)
{
    const auto* label = w.findChild<QLabel*>(QStringLiteral("sliceOffsetLabel"));
    return label && label->isVisibleTo(&w) ? label->text() : QString();
}

} // namespace

class TestPriorSync : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Aligned (from the panel alignFrom; -1: never): current slice 4 (z = 5) and prior slice 5
    // (z = 10) show the same anatomy, 5 mm apart: the prior follows 5 mm higher, the current 5 mm
    // lower, whichever way the prior's normal points and whichever panel was active.
    void scrollingMapsAlongTheNormal_data()
    {
        QTest::addColumn<bool>("normalDown");
        QTest::addColumn<int>("alignFrom");
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("slice");
        QTest::addColumn<int>("want");
        QTest::newRow("current leads, z 0") << true << -1 << 0 << 0 << 9;
        QTest::newRow("current leads, z 12.5") << true << -1 << 0 << 10 << 4;
        QTest::newRow("prior leads, z 15") << true << -1 << 1 << 3 << 12;
        QTest::newRow("aligned, current leads") << true << 0 << 0 << 8 << 3;
        QTest::newRow("aligned, prior leads") << true << 0 << 1 << 1 << 12;
        QTest::newRow("normal up, aligned, current leads") << false << 0 << 0 << 8 << 3;
        QTest::newRow("normal up, aligned, prior leads") << false << 0 << 1 << 1 << 12;
        QTest::newRow("normal up, aligned on the prior, current leads") << false << 1 << 0 << 8 << 3;
        QTest::newRow("aligned on the prior, prior leads") << true << 1 << 1 << 1 << 12;
    }

    void scrollingMapsAlongTheNormal()
    {
        QFETCH(bool, normalDown);
        QFETCH(int, alignFrom);
        QFETCH(int, source);
        QFETCH(int, slice);
        QFETCH(int, want);
        TwoStudies studies(normalDown);
        const auto w = studies.open();
        QVERIFY(w);
        if (alignFrom >= 0) {
            w->setSyncSlices(false);
            w->panel(0)->showSlice(4);
            w->panel(1)->showSlice(5);
            w->setActiveViewport(alignFrom);
            w->findChild<QAction*>(QStringLiteral("alignSlices"))->trigger();
            w->setSyncSlices(true);
        }
        const int other = 1 - source;
        w->setActiveViewport(source);
        w->panel(source)->showSlice(slice);
        QCOMPARE(w->panel(other)->currentSliceIndex(), want);
        QCOMPARE(w->panel(2)->currentSliceIndex(), 2); // cut another way: not synchronised
    }

    // The offset shows beside the status text, survives the window (and the pair's next open),
    // and the reset forgets it.
    void offsetIsShownKeptAndReset()
    {
        TwoStudies studies;
        {
            const auto w = studies.open();
            QVERIFY(w);
            QCOMPARE(offsetLabel(*w), sliceoffsets::text(0.0));
            // Both entries are in the menu of the sync switch.
            const auto* menu = w->findChild<QAction*>(QStringLiteral("syncSlices"))->menu<QMenu*>();
            QVERIFY(menu);
            QCOMPARE(menu->actions().size(), 2);
            QCOMPARE(menu->actions().first()->text(), QStringLiteral("Выровнять срезы"));
            w->setSyncSlices(false);
            w->panel(0)->showSlice(4);
            w->panel(1)->showSlice(5);
            w->findChild<QAction*>(QStringLiteral("alignSlices"))->trigger();
            QCOMPARE(offsetLabel(*w), QStringLiteral("Смещение: −5,0 мм"));
        }
        const auto w = studies.open();
        QVERIFY(w);
        QCOMPARE(offsetLabel(*w), QStringLiteral("Смещение: −5,0 мм"));
        w->panel(0)->showSlice(8);
        QCOMPARE(w->panel(1)->currentSliceIndex(), 3);

        w->findChild<QAction*>(QStringLiteral("resetSliceOffset"))->trigger();
        QCOMPARE(offsetLabel(*w), sliceoffsets::text(0.0));
        w->panel(0)->showSlice(4);
        QCOMPARE(w->panel(1)->currentSliceIndex(), 7);

        // A single study on screen: no pair, no label.
        w->setGridLayout(1, 1);
        QVERIFY(offsetLabel(*w).isEmpty());
    }

    // A protocol's window group: a window set on one panel goes to the others of its group, not
    // to a panel outside it. The groups' panels of a 2 x 2 screen are cells of the 3 x 3 grid.
    void windowFollowsWithinItsGroup()
    {
        dicom::hanging::Stage stage;
        dicom::hanging::Screen screen;
        screen.rows = screen.columns = 2;
        stage.screens << screen;
        dicom::hanging::SyncGroup scrollOnly;
        scrollOnly.scroll = true;
        scrollOnly.panels = {{0, 0}, {0, 1}};
        dicom::hanging::SyncGroup windows;
        windows.window = true;
        windows.panels = {{0, 1}, {0, 3}, {1, 0}};
        stage.sync = {scrollOnly, windows};
        QCOMPARE(WindowSync::windowGroups(stage), (QList<QList<int>>{{1, 4}}));

        TwoStudies studies;
        const auto w = studies.open();
        QVERIFY(w);
        w->setWindowGroups({{0, 1}});
        w->panel(0)->setWindowPreset(render::WindowLevel{40, 400});
        double c = 0, width = 0;
        QVERIFY(w->panel(1)->shownWindow(c, width));
        QCOMPARE(c, 40.0);
        QCOMPARE(width, 400.0);
        QVERIFY(w->panel(2)->shownWindow(c, width));
        QCOMPARE(c, 500.0);
        w->panel(1)->setWindowPreset(render::WindowLevel{-600, 1500});
        QVERIFY(w->panel(0)->shownWindow(c, width));
        QCOMPARE(c, -600.0);
    }

    // The kept pairs are bounded: the oldest goes, a pair stored again becomes the newest.
    void keptPairsAreBounded()
    {
        for (int i = 0; i < sliceoffsets::kMaxPairs; ++i)
            sliceoffsets::store(QStringLiteral("c%1").arg(i), QStringLiteral("p"), i + 0.5);
        sliceoffsets::store(QStringLiteral("c0"), QStringLiteral("p"), -2.25);
        sliceoffsets::store(QStringLiteral("new"), QStringLiteral("p"), 3.0);
        QCOMPARE(sliceoffsets::offset(QStringLiteral("c0"), QStringLiteral("p")), -2.25);
        QCOMPARE(sliceoffsets::offset(QStringLiteral("c1"), QStringLiteral("p")), 0.0);
        QCOMPARE(sliceoffsets::offset(QStringLiteral("c2"), QStringLiteral("p")), 2.5);
        QCOMPARE(sliceoffsets::offset(QStringLiteral("new"), QStringLiteral("p")), 3.0);
        QCOMPARE(sliceoffsets::offset(QStringLiteral("p"), QStringLiteral("new")), 0.0);
    }
};

QW_TEST_CLASS(TestPriorSync)
#include "tst_prior_sync.moc"
