/*
 * Checks how the viewer puts a second study beside the open one, and how printing starts from the
 * same window. The placement rule and the menu captions are tested as plain function calls,
 * without a window. The other tests build an archive, open a real viewer window on it, and then
 * read back the grid, the panel state and the series list. Menus and dialogs are answered by
 * handlers that have to be registered before the call that opens them, while warnings are
 * collected by a catcher that lives alongside the window.
 */
#include "LaunchFakes.h"
#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "output/PageLayoutDialog.h"
#include "output/PrintPreviewDialog.h"
#include "shell/StudyPickerDialog.h"
#include "viewer/LaunchActions.h"
#include "widgets/SeriesListWidget.h"
#include "viewer/StudyComparison.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QFile>
#include <QMenu>
#include <QTest>

using launchfakes::BoxCatcher;
using viewertest::Archive;

namespace {

// Two studies of patient P0001: the current one (2024) and an earlier one (2023), each with a CT.
struct Patient {
    // Declared before the window, and so destroyed after it: the window holds a pointer to this
    // archive's database.
    Archive archive;
    QString current = fixtures::newUid();
    QString earlier = fixtures::newUid();
    QString currentCt, earlierCt, earlierMr;
    QStringList earlierFiles;
    std::unique_ptr<ViewerWindow> w;

    Patient()
    {
        currentCt = archive.add(viewertest::axialPlan(current, 4, QStringLiteral("Chest 2024")));
        fixtures::SeriesPlan old = viewertest::axialPlan(earlier, 4, QStringLiteral("Chest 2023"));
        old.studyDate = QStringLiteral("20230601");
        old.studyDescription = QStringLiteral("Prior CT");
        // The CT gets number 2 and the MR below gets 7; the tests expect the CT as the series that
        // a comparison shows.
        old.seriesNumber = 2;
        earlierCt = archive.add(old);
        earlierFiles = archive.lastFiles;
        fixtures::SeriesPlan mr = viewertest::sagittalPlan(earlier, 4);
        mr.studyDate = old.studyDate;
        mr.studyDescription = old.studyDescription;
        mr.seriesNumber = 7;
        earlierMr = archive.add(mr);
        w = std::make_unique<ViewerWindow>(&archive.database, current, currentCt, launchfakes::services());
        // The unique_ptr owns the window, so Qt must not delete it on close as well.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QVERIFY(viewertest::opened(*w));
    }
};

// Counts the rows carrying this series UID instead of stopping at the first, so that a study added
// to the list twice shows up as 2.
int listed(SeriesListWidget* list, const QString& uid)
{
    int n = 0;
    for (int i = 0; i < list->count(); ++i)
        n += list->item(i)->data(Qt::UserRole).toString() == uid;
    return n;
}

} // namespace

class TestComparison : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // The compared series goes to the first empty panel inside the grid; a full grid grows (up to
    // 3 x 3), and only a full 3 x 3 grid gives up its last panel. Never a hidden panel.
    void placementStaysInsideTheGrid_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<int>>("loaded");
        QTest::addColumn<int>("wantRows");
        QTest::addColumn<int>("wantColumns");
        QTest::addColumn<int>("wantPanel");
        QTest::newRow("one panel") << 1 << 1 << QList<int>{0} << 1 << 2 << 1;
        QTest::newRow("1x2 half empty") << 1 << 2 << QList<int>{0} << 1 << 2 << 1;
        QTest::newRow("1x2 full: grows, not panel 9") << 1 << 2 << QList<int>{0, 1} << 2 << 2 << 3;
        // Panels 3 and 8 hold series outside the 1 x 2 grid. Growing to 2 x 2 uncovers panel 3,
        // which is taken, so the series goes to 4; panel 8 stays hidden.
        QTest::newRow("hidden panels hold series") << 1 << 2 << QList<int>{0, 1, 3, 8} << 2 << 2 << 4;
        // Panel 2 is empty too, but it lies in the third column, outside a 2 x 2 grid, so the
        // first usable gap is 3.
        QTest::newRow("gap inside 2x2") << 2 << 2 << QList<int>{0, 1, 4} << 2 << 2 << 3;
        QTest::newRow("1x3 full") << 1 << 3 << QList<int>{0, 1, 2} << 2 << 3 << 3;
        // A single full column gains a second one, and the first empty panel, going row by row, is
        // then 1.
        QTest::newRow("3x1 full") << 3 << 1 << QList<int>{0, 3, 6} << 3 << 2 << 1;
        QTest::newRow("3x3 full") << 3 << 3 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8} << 3 << 3 << 8;
    }

    void placementStaysInsideTheGrid()
    {
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(QList<int>, loaded);
        QFETCH(int, wantRows);
        QFETCH(int, wantColumns);
        QFETCH(int, wantPanel);
        // One flag per panel of the full 3 x 3 numbering, false unless the row lists it; the
        // listed indices must stay within 0 to 8.
        std::array<bool, 9> holds{};
        for (int i : loaded)
            holds[size_t(i)] = true;
        const studycomparison::Placement p = studycomparison::place(rows, columns, holds);
        QCOMPARE(p.rows, wantRows);
        QCOMPARE(p.columns, wantColumns);
        QCOMPARE(p.panel, wantPanel);
        // Panels are numbered by three to a row whatever the grid's size: panel 4 is row 1, column
        // 1, inside 2 x 2, while panel 2 is row 0, column 2, outside it.
        QVERIFY(p.panel / 3 < p.rows && p.panel % 3 < p.columns);
    }

    void menuEntryTexts()
    {
        db::StudyRow row;
        row.studyDate = QStringLiteral("20230601");
        row.studyDescription = QStringLiteral("Prior CT");
        QCOMPARE(studycomparison::menuEntryText(row), QStringLiteral("01.06.2023 · Prior CT"));
        // A date that is not eight digits is shown as it stands, and an empty description gets a
        // placeholder.
        row.studyDate = QStringLiteral("2023-06");
        row.studyDescription.clear();
        QCOMPARE(studycomparison::menuEntryText(row), QStringLiteral("2023-06 · (без описания)"));
    }

    // From a one-panel grid: the menu offers the patient's earlier study, the grid becomes 1 x 2
    // and panel 1 shows the earlier study's first series with its own study texts. A second
    // comparison grows the grid and lands in a visible panel; the list keeps one group.
    void comparingTwoStudiesOfOnePatient()
    {
        Patient pt;
        ViewerWindow& w = *pt.w;
        QStringList offered;
        // The texts are collected before the first entry is triggered, and the menu is then closed
        // by hand. The checks right after trigger() rely on this handler having run by then.
        testsupport::whenPopup([&](QWidget* popup) {
            auto* menu = static_cast<QMenu*>(popup);
            for (QAction* a : menu->actions())
                offered << (a->isSeparator() ? QStringLiteral("---") : a->text());
            menu->actions().first()->trigger();
            menu->close();
        });
        // Found by its visible text, so a changed caption leaves the pointer null and fails the
        // check below.
        QAction* compare = nullptr;
        for (QAction* a : w.findChildren<QAction*>())
            if (a->text() == QStringLiteral("Сравнить с…"))
                compare = a;
        QVERIFY(compare && compare->isEnabled());
        compare->trigger();
        QCOMPARE(offered, QStringList({"01.06.2023 · Prior CT", "---", "Выбрать вручную…"}));
        QCOMPARE(w.panelGrid()->rows(), 1);
        QCOMPARE(w.panelGrid()->columns(), 2);
        QCOMPARE(w.state().activeIndex, 1);
        QCOMPARE(w.state().seriesUidOf(1), pt.earlierCt);
        QCOMPARE(w.state().titleOf(1), QStringLiteral("Chest 2023"));
        QCOMPARE(w.panel(1)->seriesOverlayInfo().studyDate, QStringLiteral("20230601"));
        QCOMPARE(w.panel(1)->seriesOverlayInfo().seriesDescription, QStringLiteral("Chest 2023"));
        // The open study's panel keeps its own date, so the earlier study's texts have not leaked
        // into it.
        QCOMPARE(w.panel(0)->seriesOverlayInfo().studyDate, QStringLiteral("20240115"));
        // The MR was not loaded into a panel, so finding it here shows that the list takes in the
        // earlier study's other series too.
        QCOMPARE(listed(w.seriesListWidget(), pt.earlierMr), 1);

        // Panels 0 and 1 now fill the 1 x 2 grid, so the same study again makes it 2 x 2 and lands
        // in panel 3, as in the "1x2 full" row above.
        w.compareWithStudy(pt.earlier);
        QCOMPARE(w.panelGrid()->rows(), 2);
        QCOMPARE(w.panelGrid()->columns(), 2);
        QCOMPARE(w.state().activeIndex, 3);
        QVERIFY(w.panel(3)->isVisible());
        QCOMPARE(w.state().seriesUidOf(3), pt.earlierCt);
        QCOMPARE(listed(w.seriesListWidget(), pt.earlierMr), 1);
    }

    // A patient without other studies gets the study picker at once; cancelling changes nothing.
    // A study without series and a study whose files are gone are refused with a warning.
    void pickerAndBadStudies()
    {
        Archive archive;
        const QString only = fixtures::newUid();
        const QString ct = archive.add(viewertest::axialPlan(only, 4, QStringLiteral("Only")));
        fixtures::SeriesPlan other = viewertest::axialPlan(fixtures::newUid(), 4, QStringLiteral("Elsewhere"));
        // Another patient's ID keeps this study from counting as an earlier one of the open
        // patient, so the picker appears instead of a menu.
        other.patientId = QStringLiteral("P0002");
        archive.add(other);
        const QStringList goneFiles = archive.lastFiles;
        ViewerWindow w(&archive.database, only, ct, launchfakes::services());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));

        bool pickerShown = false;
        testsupport::whenModal([&](QWidget* modal) {
            pickerShown = qobject_cast<StudyPickerDialog*>(modal) != nullptr;
            static_cast<QDialog*>(modal)->reject();
        });
        w.launchActions()->compareWithOtherStudy();
        QVERIFY(pickerShown);
        QCOMPARE(w.panelGrid()->columns(), 1);

        BoxCatcher boxes;
        // No series was added under this UID, which gives the first refusal. The second study is
        // still in the database, but its files are deleted before it is asked for.
        w.compareWithStudy(QStringLiteral("1.2.826.0.1.3680043.9.7777.404"));
        for (const QString& f : goneFiles)
            QVERIFY(QFile::remove(f));
        w.compareWithStudy(other.studyUid);
        QTRY_COMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Сравнение"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("В выбранном исследовании не найдено ни одной серии."));
        QCOMPARE(boxes.seen[1].title, QStringLiteral("Сравнение"));
        QCOMPARE(boxes.seen[1].icon, QMessageBox::Warning);
        // A refused study must leave the grid as it was: no column is added and panel 1 stays
        // empty.
        QCOMPARE(w.panelGrid()->columns(), 1);
        QVERIFY(w.state().seriesUidOf(1).isEmpty());
    }

    // Printing from the viewer: the page layout dialog, then the marking hint when nothing is
    // marked; with every slice marked the preview opens.
    void printingFromTheViewer()
    {
        Patient pt;
        ViewerWindow& w = *pt.w;
        QAction* print = nullptr;
        for (QAction* a : w.findChildren<QAction*>())
            if (a->text() == QStringLiteral("Печать"))
                print = a;
        QVERIFY(print && print->isEnabled());
        BoxCatcher boxes;
        // Answers the layout dialog of the next trigger only; the second print below registers its
        // own handler.
        testsupport::whenModal([](QWidget* modal) {
            QVERIFY(qobject_cast<PageLayoutDialog*>(modal));
            static_cast<QDialog*>(modal)->accept();
        });
        print->trigger();
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].text.startsWith(QStringLiteral("Сначала отметьте снимки для печати")));

        w.panel(0)->printSelection()->selectAllInSeries();
        testsupport::whenModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
        print->trigger();
        // The preview is looked up among the window's children once trigger() has returned and
        // must still be visible, so it has to open without blocking the caller.
        PrintPreviewDialog* preview = w.findChild<PrintPreviewDialog*>();
        QVERIFY(preview && preview->isVisible());
        preview->close();
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included below,
// after its definition.
QW_TEST_CLASS(TestComparison)
#include "tst_comparison.moc"
