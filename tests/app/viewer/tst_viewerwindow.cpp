#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/SeriesListTexts.h"
#include "widgets/SeriesListWidget.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QDropEvent>
#include <QGraphicsView>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

using viewertest::Archive;

namespace {

QStringList listTexts(ViewerWindow& w)
{
    QStringList texts;
    for (int i = 0; i < w.seriesListWidget()->count(); ++i)
        texts << w.seriesListWidget()->item(i)->text();
    return texts;
}

// Drops mime data on a panel the way a drag from the list (or another program) ends.
void dropOn(ImageViewportWidget* panel, QMimeData* mime)
{
    QWidget* target = panel->graphicsView()->isVisible() ? panel->graphicsView()->viewport() : panel;
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

class TestViewerWindow : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // A study of three series: the header row and the series rows carry the exact captions and
    // roles, the requested series opens in panel 0 with the check mark, and a click moves the mark.
    void listGroupsTheStudyAndMarksTheShownSeries()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        fixtures::SeriesPlan a = viewertest::axialPlan(study, 3, QStringLiteral("Axial 1mm"));
        a.studyDate = QStringLiteral("20240105");
        a.patientName = QStringLiteral("IVANOV^PETR");
        a.studyDescription = QStringLiteral("CT chest");
        const QString axial = archive.add(a);
        fixtures::SeriesPlan s = viewertest::sagittalPlan(study, 2);
        s.seriesNumber = 2;
        fixtures::SeriesPlan u = viewertest::axialPlan(study, 1, QString());
        u.seriesNumber = 3;
        for (fixtures::SeriesPlan* p : {&s, &u}) {
            p->studyDate = a.studyDate;
            p->patientName = a.patientName;
            p->studyDescription = a.studyDescription;
        }
        const QString sagittal = archive.add(s);
        const QString untitled = archive.add(u);

        auto* w = new ViewerWindow(&archive.database, study, sagittal);
        QPointer<ViewerWindow> guard(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("IVANOV PETR — CT chest"));
        QVERIFY(viewertest::opened(*w));
        QCOMPARE(listTexts(*w), (QStringList{
                                    QStringLiteral("── 05.01.2024 · IVANOV PETR ──\nCT chest"),
                                    QStringLiteral("Axial 1mm\nCT\n3 срез."),
                                    QStringLiteral("✓ Sagittal T2\nMR\n2 срез."),
                                    QStringLiteral("(без описания)\nCT\n1 срез."),
                                }));
        SeriesListWidget* list = w->seriesListWidget();
        QCOMPARE(list->item(0)->flags(), Qt::ItemIsEnabled);
        QVERIFY(list->item(0)->data(Qt::UserRole).toString().isEmpty());
        QCOMPARE(list->item(2)->data(Qt::UserRole).toString(), sagittal);
        QCOMPARE(list->item(2)->data(Qt::UserRole + 3).toString(), QStringLiteral("MR"));
        QCOMPARE(list->item(2)->data(Qt::UserRole + 6).toString(), study);
        QCOMPARE(list->currentItem(), list->item(2));
        QCOMPARE(w->state().seriesUidOf(0), sagittal);
        QCOMPARE(w->panel(0)->loadedInstances().size(), 2);

        // Thumbnails come from a worker and land on their rows.
        QTRY_VERIFY(!w->thumbnailsPending());
        QTRY_VERIFY(!list->item(1)->icon().isNull());

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3)).center());
        QCOMPARE(w->state().seriesUidOf(0), untitled);
        QCOMPARE(w->state().titleOf(0), QStringLiteral("Серия"));
        QVERIFY(list->item(3)->text().startsWith(QStringLiteral("✓ ")));
        QVERIFY(!list->item(2)->text().startsWith(QStringLiteral("✓ ")));
        // A click on the header row leaves the panel as it is.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(w->state().seriesUidOf(0), untitled);

        // Stepping from the last series does nothing; back from it loads the one before.
        w->stepToAdjacentSeries(0, +1);
        QCOMPARE(w->state().seriesUidOf(0), untitled);
        w->stepToAdjacentSeries(0, -1);
        QCOMPARE(w->state().seriesUidOf(0), sagittal);
        w->stepToAdjacentSeries(0, -1);
        w->stepToAdjacentSeries(0, -1); // the header row is not a series
        QCOMPARE(w->state().seriesUidOf(0), axial);
        w->close();
        QTRY_VERIFY(guard.isNull());
    }

    // A long series name stays within its thumbnail: no caption line is wider than the picture,
    // the list does not scroll sideways, and the row's tool tip gives the whole name.
    void longNamesFitTheThumbnail()
    {
        const QStringList names{QStringLiteral("Thorax_1.25mm_Lung_B70f_Sharp_Kernel_FollowUp_Contrast"),
                                QStringLiteral("ОГК_лёгочное_окно_1.25мм_с_контрастом_отсроченная_фаза"),
                                QStringLiteral("AX CHEST LUNG 1.25mm B70f SHARP KERNEL WITH CONTRAST"),
                                QStringLiteral("Axial 1mm")};
        Archive archive;
        const QString study = fixtures::newUid();
        for (int i = 0; i < names.size(); ++i) {
            fixtures::SeriesPlan plan = viewertest::axialPlan(study, 1, names[i]);
            plan.seriesNumber = i + 1;
            archive.add(plan);
        }
        ViewerWindow w(&archive.database, study, QString());
        w.resize(1280, 800);
        w.show();
        QVERIFY(viewertest::opened(w));
        SeriesListWidget* list = w.seriesListWidget();
        QTRY_VERIFY(!w.thumbnailsPending());
        const QFontMetrics metrics = list->fontMetrics();
        QStringList tips;
        for (int i = 1; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            tips << item->toolTip();
            for (const QString& line : item->text().split(QLatin1Char('\n')))
                for (const QString& word : line.split(QLatin1Char(' ')))
                    QVERIFY2(metrics.horizontalAdvance(word) <= list->iconSize().width(), qPrintable(word));
            QVERIFY(list->visualItemRect(item).right() <= list->viewport()->width());
        }
        QCOMPARE(tips, names);
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        // Words that fit are not shortened.
        QVERIFY(list->item(3)->text().contains(QStringLiteral("AX CHEST LUNG 1.25mm B70f SHARP KERNEL WITH CONTRAST")));
    }

    // Captions of the list as a table, and the study order newest first.
    void captionsAndStudyOrder()
    {
        QCOMPARE(serieslist::groupHeaderText(QStringLiteral("2024"), QString(), QString()),
                 QStringLiteral("── 2024 · (без имени) ──\n(без описания)"));
        QCOMPARE(serieslist::seriesText(QString(), QString(), 5), QStringLiteral("(без описания)\n?\n5 срез."));
        QMap<QString, db::SeriesOverlayInfo> headers;
        headers[QStringLiteral("old")].studyDate = QStringLiteral("20231120");
        headers[QStringLiteral("new")].studyDate = QStringLiteral("20240105");
        headers[QStringLiteral("undated")];
        headers[QStringLiteral("sameDayLater")].studyDate = QStringLiteral("20240105");
        headers[QStringLiteral("sameDayLater")].studyTime = QStringLiteral("120000");
        QCOMPARE(serieslist::studiesNewestFirst(headers),
                 (QStringList{QStringLiteral("sameDayLater"), QStringLiteral("new"), QStringLiteral("old"),
                              QStringLiteral("undated")}));
        QCOMPARE(serieslist::withCheckMark(QStringLiteral("✓ a"), true), QStringLiteral("✓ a"));
        QCOMPARE(serieslist::withCheckMark(QStringLiteral("✓ a"), false), QStringLiteral("a"));
    }

    // Stepping through two study groups: header rows are skipped, the ends stop.
    void stepTargets_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("target");
        const QStringList two{"", "a", "b", "", "c", "d"};
        QTest::newRow("into the next study") << two << "b" << 1 << 4;
        QTest::newRow("back into the previous study") << two << "c" << -1 << 2;
        QTest::newRow("back from the first series") << two << "a" << -1 << -1;
        QTest::newRow("on from the last series") << two << "d" << 1 << -1;
        QTest::newRow("empty panel, forward") << two << "" << 1 << 1;
        QTest::newRow("empty panel, back") << two << "" << -1 << 5;
        QTest::newRow("unlisted series, forward") << two << "x" << 1 << 1;
        QTest::newRow("no direction") << two << "c" << 0 << -1;
        QTest::newRow("headers only") << QStringList{"", ""} << "" << 1 << -1;
        QTest::newRow("empty list") << QStringList() << "a" << 1 << -1;
    }
    void stepTargets()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, current);
        QFETCH(int, direction);
        QFETCH(int, target);
        QCOMPARE(serieslist::stepTarget(rows, current, direction), target);
    }

    // A drop of a list series loads it into the panel it lands on, which becomes active; a drop
    // from another program, or of a series not in the list, changes nothing.
    void dropLoadsTheSeriesIntoThatPanel()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        const QString axial = archive.add(viewertest::axialPlan(study, 3, QStringLiteral("Axial")));
        const QString sagittal = archive.add(viewertest::sagittalPlan(study, 2));
        ViewerWindow w(&archive.database, study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        w.setGridLayout(3, 3);
        QCOMPARE(w.state().seriesUidOf(0), axial);

        QMimeData foreign;
        foreign.setText(sagittal);
        foreign.setUrls({QUrl::fromLocalFile(archive.lastFiles.first())});
        dropOn(w.panel(4), &foreign);
        QMimeData unknown;
        unknown.setData(SeriesListWidget::seriesMimeType(), QByteArrayLiteral("1.2.3.4.no.such.series"));
        dropOn(w.panel(4), &unknown);
        QCOMPARE(w.state().activeIndex, 0);
        QVERIFY(w.state().seriesUidOf(4).isEmpty());

        QMimeData series;
        series.setData(SeriesListWidget::seriesMimeType(), sagittal.toUtf8());
        dropOn(w.panel(4), &series);
        QCOMPARE(w.state().activeIndex, 4);
        QCOMPARE(w.state().seriesUidOf(4), sagittal);
        QCOMPARE(w.panel(4)->loadedInstances().size(), 2);
        QCOMPARE(w.state().seriesUidOf(0), axial);
    }

    // The first series reaches panel 0 on the event-loop turn after construction. A caller who
    // changes the panels before that turn finds it there already, and the turn overrides nothing.
    void callersBeforeTheFirstTurnFindTheOpenedSeries()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        const QString axial = archive.add(viewertest::axialPlan(study, 3, QStringLiteral("Axial")));
        const QString sagittal = archive.add(viewertest::sagittalPlan(study, 2));
        ViewerWindow w(&archive.database, study, sagittal);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        QVERIFY(w.isOpening());
        w.setGridLayout(1, 2);
        w.setActiveViewport(1);
        w.loadSeriesByUid(axial);
        QVERIFY(!w.isOpening());
        QCOMPARE(w.state().seriesUidOf(0), sagittal);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(w.state().seriesUidOf(0), sagittal);
        QCOMPARE(w.state().seriesUidOf(1), axial);
        QCOMPARE(w.state().activeIndex, 1);
        QCOMPARE(listTexts(w).filter(QStringLiteral("✓ ")), QStringList{QStringLiteral("✓ Axial\nCT\n3 срез.")});
    }

    // Files arriving while the window is open extend every panel that shows their series (also
    // a detached one), only those, and the list's count follows once, after the refresh delay.
    void arrivingFilesExtendThePanelsOfTheirSeries()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        const QString growing = archive.add(viewertest::axialPlan(study, 5, QStringLiteral("Arriving")), 3);
        const QStringList later = archive.lastFiles.mid(3);
        const QString other = archive.add(viewertest::sagittalPlan(study, 2));
        ViewerWindow w(&archive.database, study, growing);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.setGridLayout(2, 2);
        w.setActiveViewport(1);
        w.loadSeriesByUid(other);
        w.setActiveViewport(3);
        w.loadSeriesByUid(growing);
        w.toggleDetachViewport(3);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 3); // 3 of 5 files so far

        for (const QString& file : later) {
            QCOMPARE(archive.importFiles({file}), 1);
            w.appendInstancesIfSeriesVisible(growing, archive.database.instancesForSeries(growing));
        }
        w.appendInstancesIfSeriesVisible(QStringLiteral("1.2.3.unknown"), {});
        QCOMPARE(w.panel(0)->loadedInstances().size(), 5);
        QCOMPARE(w.panel(3)->loadedInstances().size(), 5);
        QCOMPARE(w.state().rowsOf(3).size(), 5);
        QCOMPARE(w.panel(1)->loadedInstances().size(), 2);
        // The list is refreshed after the delay, not at once.
        QCOMPARE(w.seriesListWidget()->item(1)->text(), QStringLiteral("✓ Arriving\nCT\n3 срез."));
        QTRY_COMPARE(w.seriesListWidget()->item(1)->text(), QStringLiteral("✓ Arriving\nCT\n5 срез."));

        // A new series of the study rebuilds the list and the mark stays on the active panel's.
        archive.add(viewertest::axialPlan(study, 1, QStringLiteral("New")));
        w.appendInstancesIfSeriesVisible(growing, archive.database.instancesForSeries(growing));
        QTRY_COMPARE(w.seriesListWidget()->count(), 4);
        QCOMPARE(listTexts(w).filter(QStringLiteral("✓ ")), QStringList{QStringLiteral("✓ Arriving\nCT\n5 срез.")});
    }

    // A retrieve hands a new window its rows while the open is pending: the window opens on
    // them. Once open, loading the series reads the archive again.
    void rowsHandedBeforeTheOpenAreWhatItOpensOn()
    {
        Archive archive;
        const QString study = fixtures::newUid();
        const QString growing = archive.add(viewertest::axialPlan(study, 4, QStringLiteral("Arriving")), 1);
        ViewerWindow w(&archive.database, study, growing);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        QVERIFY(w.isOpening());
        QCOMPARE(archive.importFiles(archive.lastFiles.mid(1)), 3);
        const QList<db::InstanceRow> all = archive.database.instancesForSeries(growing);
        QCOMPARE(all.size(), 4);
        w.appendInstancesIfSeriesVisible(growing, all.mid(0, 2));
        QVERIFY(viewertest::opened(w));
        QCOMPARE(w.panel(0)->loadedInstances().size(), 2);
        w.loadSeriesByUid(growing);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 4);
    }

    // Bad input: a study gone from the archive, a series UID that no longer exists, a series
    // deleted while shown, a study of one file. Messages where the viewer has them; no crash.
    void badInputLeavesTheWindowUsable()
    {
        Archive archive;
        ViewerWindow missing(&archive.database, QStringLiteral("1.2.3.gone"), QStringLiteral("1.2.3.gone.too"));
        missing.setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(missing.windowTitle(), QApplication::applicationDisplayName());
        QCOMPARE(listTexts(missing), QStringList{QStringLiteral("──  · (без имени) ──\n(без описания)")});
        QVERIFY(missing.panel(0)->loadedInstances().isEmpty());
        missing.loadSeriesByUid(QStringLiteral("1.2.3.gone.too"));
        missing.stepToAdjacentSeries(0, 1);
        missing.panelSync()->onCursor3DClicked(0, QPointF(1, 1));
        QVERIFY(missing.state().seriesUidOf(0).isEmpty());

        const QString study = fixtures::newUid();
        const QString single = archive.add(viewertest::axialPlan(study, 1, QStringLiteral("One")));
        ViewerWindow w(&archive.database, study, QStringLiteral("1.2.3.no.such.series"));
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        QVERIFY(viewertest::opened(w));
        QCOMPARE(w.state().seriesUidOf(0), single); // the first series instead
        w.setSyncSlices(true);
        w.panel(0)->showSlice(0);
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Референсные линии: нужно минимум 2 панели с загруженными сериями."));

        QVERIFY(archive.database.deleteStudy(study));
        w.seriesList()->refreshSeriesList();
        QCOMPARE(w.seriesListWidget()->count(), 2); // kept: the panel still shows it
        w.loadSeriesByUid(single);
        QVERIFY(w.panel(0)->loadedInstances().isEmpty());
        QCOMPARE(w.state().seriesUidOf(0), single);
        w.appendInstancesIfSeriesVisible(single, {});
    }
};

QW_TEST_CLASS(TestViewerWindow)
#include "tst_viewerwindow.moc"
