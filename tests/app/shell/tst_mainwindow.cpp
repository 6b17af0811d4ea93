#include "BrowserRig.h"

#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "pacs/PacsDownloadDialog.h"
#include "shell/InterfaceScaleDialog.h"
#include "shell/MainWindow.h"
#include "shell/StudyActions.h"
#include "shell/WorkspaceSwitcher.h"
#include "shell/settingsmenu.h"
#include "shell/StudyTable.h"
#include "shell/ViewerLauncher.h"
#include "widgets/ModalityFilterButton.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using browserrig::TestViewers;

namespace {
QString cell(const QTableView* t, int r, int c)
{
    return browserrig::cellText(t, r, c);
}

QVariant firstCell(const QTableView* t, int r, int role)
{
    return t->model()->index(r, 0).data(role);
}

// The rows the list shows, top to bottom (the filter leaves out the others).
QStringList visibleNames(const QTableView* t)
{
    QStringList names;
    for (int r = 0; r < t->model()->rowCount(); ++r) {
        if (!t->isRowHidden(r))
            names << cell(t, r, 0);
    }
    return names;
}

QRect cellRect(const QTableView* t, int r, int c)
{
    return t->visualRect(t->model()->index(r, c));
}

int rowOf(const QTableView* t, const QString& name)
{
    for (int r = 0; r < t->model()->rowCount(); ++r) {
        if (cell(t, r, 0).endsWith(name))
            return r;
    }
    return -1;
}

// The visible stand-in viewers.
QList<QWidget*> viewers()
{
    QList<QWidget*> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->metaObject() == &QWidget::staticMetaObject)
            out << top;
    }
    return out;
}

// Titles of the message boxes that open while fn runs; each is answered with its default button.
QStringList messagesDuring(const std::function<void()>& fn)
{
    QStringList titles;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&titles] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            titles << box->windowTitle() + QLatin1Char('|') + box->text();
            if (QAbstractButton* b = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton()) : box->buttons().value(0))
                b->click();
        }
    });
    timer.start();
    fn();
    QTest::qWait(100);
    return titles;
}
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QTemporaryDir files;
    QString protectedUid;

    // Four studies: two without patient ID, one protected, one without name.
    void writeArchive()
    {
        db::Database archive;
        QVERIFY(archive.open(QDir(browserrig::dataFolder()).filePath(QStringLiteral("index.sqlite3"))));
        const auto add = [&](const fixtures::SeriesPlan& p, const QString& sub) {
            const fixtures::WrittenSeries s = fixtures::writeSeries(files.filePath(sub), p);
            if (!browserrig::store(&archive, s.files))
                qWarning("fixture study not stored"); // the row checks then fail
            return s.studyUid;
        };
        add(browserrig::plan(QStringLiteral("ИВАНОВ^^ИВАН"), QString(), QStringLiteral("20240301"), QStringLiteral("CT"), 3), "a");
        add(browserrig::plan(QStringLiteral("PETROV^P^^^"), QString(), QStringLiteral("20230105"), QStringLiteral("MR")), "b");
        protectedUid = QString();
        fixtures::SeriesPlan prot = browserrig::plan(QStringLiteral("SIDOROV"), QStringLiteral("P77"), today, QStringLiteral("SR"));
        const fixtures::WrittenSeries ps = fixtures::writeSeries(files.filePath("c"), prot);
        QVERIFY(browserrig::store(&archive, ps.files));
        protectedUid = ps.studyUid;
        QVERIFY(archive.setStudyProtected(protectedUid, true));
        add(browserrig::plan(QString(), QStringLiteral("P99"), QStringLiteral("2024"), QStringLiteral("US")), "d");
    }

    // Viewers are the counting stand-ins; no PACS workspace.
    static shell::BrowserWindows testWindows() { return {&TestViewers::make, {}}; }

private slots:
    void init()
    {
        testsupport::clearSettings();
        browserrig::resetDataFolder();
        TestViewers::created() = 0;
    }

    void listShowsEveryStudyNewestFirst()
    {
        writeArchive();
        MainWindow w(testWindows());
        QTableView* t = w.studyList()->table();
        QVERIFY(browserrig::listedStudies(w) > 0);
        QCOMPARE(t->model()->rowCount(), 4);
        // Date order as text, newest first: the four-character date "2024" stays as stored and
        // sorts between full dates. Patients without an ID are numbered oldest first.
        QCOMPARE(cell(t, 0, 0), QStringLiteral("\U0001F512 SIDOROV"));
        QCOMPARE(firstCell(t, 0, studytable::kUidRole).toString(), protectedUid);
        QVERIFY(firstCell(t, 0, studytable::kProtectedRole).toBool());
        QCOMPARE(firstCell(t, 0, studytable::kModalitiesRole).toString(), QStringLiteral("SR"));
        QCOMPARE(cell(t, 1, 1), QStringLiteral("0002"));
        QCOMPARE(cell(t, 1, 5), QStringLiteral("1 / 3"));
        QCOMPARE(cell(t, 2, 0), QStringLiteral("No Name"));
        QCOMPARE(cell(t, 2, 2), QStringLiteral("2024 10:15:00"));
        QCOMPARE(cell(t, 3, 0), QStringLiteral("PETROV P"));
        QCOMPARE(cell(t, 3, 1), QStringLiteral("0001"));
        QCOMPARE(cell(t, 3, 2), QStringLiteral("2023-01-05 10:15:00"));
        QCOMPARE(cell(t, 3, 4), QStringLiteral("MR"));
        QCOMPARE(t->horizontalHeader()->sortIndicatorSection(), 2);
        QCOMPARE(t->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("Готово — двойной клик по пациенту или серии открывает просмотр"));

        // A header click sorts by text, and a refresh keeps the sort the user chose.
        t->sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(cell(t, 0, 0), QStringLiteral("\U0001F512 SIDOROV"));
        QCOMPARE(cell(t, 3, 0), QStringLiteral("No Name"));
        t->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(cell(t, 0, 0), QStringLiteral("No Name"));
        w.refreshStudyList();
        QCOMPARE(browserrig::listedStudies(w), 4);
        QCOMPARE(cell(t, 0, 0), QStringLiteral("No Name"));
        QCOMPARE(cell(t, 3, 0), QStringLiteral("\U0001F512 SIDOROV"));
        QCOMPARE(t->horizontalHeader()->sortIndicatorSection(), 0);
        QCOMPARE(t->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    }

    void filterRowHidesRows()
    {
        writeArchive();
        MainWindow w(testWindows());
        QTableView* t = w.studyList()->table();
        QVERIFY(browserrig::listedStudies(w) > 0);
        // The filter finds the name as shown, components joined by spaces.
        testsupport::typeText(w.studyList()->filterField(), QStringLiteral("иванов ив"));
        QCOMPARE(visibleNames(t), QStringList{QStringLiteral("ИВАНОВ ИВАН")});
        w.studyList()->filterField()->setText(QStringLiteral("\U0001F512"));
        QCOMPARE(visibleNames(t), QStringList{QStringLiteral("\U0001F512 SIDOROV")});
        w.studyList()->filterField()->setText(QStringLiteral("  0001 "));
        QCOMPARE(visibleNames(t), QStringList{QStringLiteral("PETROV P")});
        w.studyList()->filterField()->clear();

        // Set from code the button stays quiet; the list is filtered as its signal would.
        w.studyList()->modalityFilter()->setSelectedModalities({QStringLiteral("MR"), QStringLiteral("US")});
        w.applyStudyFilter();
        QCOMPARE(visibleNames(t), (QStringList{QStringLiteral("No Name"), QStringLiteral("PETROV P")}));
        w.studyList()->modalityFilter()->setSelectedModalities({});
        w.applyStudyFilter();

        struct Case {
            int period;
            bool fromEnabled, toEnabled;
            QStringList shown;
        } cases[] = {
            {studytable::Today, false, false, {QStringLiteral("\U0001F512 SIDOROV")}},
            {studytable::Yesterday, false, false, {}},
            {studytable::ExactDate, true, false, {QStringLiteral("ИВАНОВ ИВАН")}},
            {studytable::DateRange, true, true, {QStringLiteral("ИВАНОВ ИВАН"), QStringLiteral("PETROV P")}},
            {studytable::AnyDate, false, false, {QStringLiteral("\U0001F512 SIDOROV"), QStringLiteral("ИВАНОВ ИВАН"), QStringLiteral("No Name"), QStringLiteral("PETROV P")}},
        };
        w.studyList()->fromDateField()->setDate(QDate(2024, 3, 1));
        w.studyList()->toDateField()->setDate(QDate(2024, 3, 1));
        for (const Case& c : cases) {
            if (c.period == studytable::DateRange)
                w.studyList()->fromDateField()->setDate(QDate(2023, 1, 1));
            w.studyList()->dateFilter()->setCurrentIndex(c.period);
            QCOMPARE(w.studyList()->fromDateField()->isEnabled(), c.fromEnabled);
            QCOMPARE(w.studyList()->toDateField()->isEnabled(), c.toEnabled);
            QCOMPARE(visibleNames(t), c.shown);
        }
        // A reversed range hides every row.
        w.studyList()->dateFilter()->setCurrentIndex(studytable::DateRange);
        w.studyList()->fromDateField()->setDate(QDate(2024, 3, 2));
        QVERIFY(visibleNames(t).isEmpty());

        // A hidden row cannot be selected by UID.
        w.selectStudyRow(protectedUid);
        QVERIFY(t->selectionModel()->selectedRows().isEmpty());
        w.studyList()->dateFilter()->setCurrentIndex(studytable::AnyDate);
        w.selectStudyRow(protectedUid);
        QCOMPARE(t->selectionModel()->selectedRows().first().row(), rowOf(t, QStringLiteral("SIDOROV")));
    }

    // One viewer per double click; a viewer that asked to be replaced gives its place and closes.
    void openingStudiesAndThePendingViewer()
    {
        writeArchive();
        MainWindow w(testWindows());
        w.show();
        QTableView* t = w.studyList()->table();
        QVERIFY(browserrig::listedStudies(w) > 0);
        w.onSeriesDoubleClicked(0, 0); // no study clicked yet
        QCOMPARE(TestViewers::created(), 0);

        const int ivanov = rowOf(t, QStringLiteral("ИВАНОВ ИВАН"));
        const QString uid = firstCell(t, ivanov, studytable::kUidRole).toString();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cellRect(t, ivanov, 1).center());
        QCOMPARE(w.studyList()->currentStudyUid(), uid);
        QCOMPARE(w.studyList()->seriesTable()->rowCount(), 1);
        QCOMPARE(cell(w.studyList()->seriesTable(), 0, 3), QStringLiteral("3"));
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cellRect(t, ivanov, 1).center());
        QCOMPARE(TestViewers::created(), 1);
        QCOMPARE(TestViewers::lastStudy(), uid);
        QCOMPARE(QSettings().value(QStringLiteral("startup/lastStudyUid")).toString(), uid);
        QCOMPARE(viewers().size(), 1);
        QWidget* first = viewers().first();
        QVERIFY(first->isMaximized());

        // Series double click opens the series in a second viewer, in place of the pending one.
        first->showNormal();
        first->setGeometry(100, 120, 640, 480);
        QPointer<QWidget> old = first;
        w.bringToFrontAndShowReplacingViewer(first);
        QCOMPARE(w.workspaces()->pendingViewer(), first);
        w.refreshStudyList(); // the series still belong to the study last clicked
        QCOMPARE(browserrig::listedStudies(w), 4);
        w.onSeriesDoubleClicked(0, 0);
        QCOMPARE(TestViewers::created(), 2);
        QCOMPARE(TestViewers::lastSeries(), w.studyList()->seriesTable()->item(0, 0)->data(studytable::kUidRole).toString());
        QTRY_VERIFY(old.isNull());
        QVERIFY(!w.workspaces()->pendingViewer());
        QCOMPARE(viewers().size(), 1);
        QCOMPARE(viewers().first()->geometry(), QRect(100, 120, 640, 480));
        QVERIFY(!viewers().first()->isMaximized());
        viewers().first()->close();
    }

    void contextMenuFollowsTheSelection()
    {
        writeArchive();
        MainWindow w(testWindows());
        w.show();
        QTableView* t = w.studyList()->table();
        QVERIFY(browserrig::listedStudies(w) > 0);
        const auto menuTexts = [&](int row) {
            QStringList texts;
            testsupport::whenPopup([&texts](QWidget* popup) {
                for (QAction* a : popup->actions()) {
                    if (!a->isSeparator())
                        texts << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]"));
                }
                popup->close();
            });
            w.studyActions()->showContextMenu(cellRect(t, row, 0).center());
            return texts;
        };
        // Three unprotected rows selected, right click inside the selection.
        t->clearSelection();
        t->setSelectionMode(QAbstractItemView::MultiSelection);
        for (const QString& n : {QStringLiteral("No Name"), QStringLiteral("PETROV P"), QStringLiteral("ИВАНОВ ИВАН")})
            t->selectRow(rowOf(t, n));
        t->setSelectionMode(QAbstractItemView::ExtendedSelection);
        const QStringList multiple = menuTexts(rowOf(t, QStringLiteral("PETROV P")));
        const QStringList expected = {QStringLiteral("Экспортировать во внешний архив (без просмотрщика) (3 шт.)…"),
                                      QStringLiteral("Удалить только запись из списка (3 шт.)"),
                                      QStringLiteral("Удалить полностью (запись + файлы) (3 шт.)")};
        QVERIFY2(multiple == expected, qPrintable(multiple.join(QLatin1Char('|'))));
        // A click outside the selection reduces it to that row: the single protected study.
        const QStringList single = menuTexts(rowOf(t, QStringLiteral("SIDOROV")));
        QCOMPARE(t->selectionModel()->selectedRows().size(), 1);
        QVERIFY(single.contains(QStringLiteral("Снять защиту от удаления")));
        QVERIFY(single.contains(QStringLiteral("Удалить полностью (запись + файлы) [off]")));
        QVERIFY(single.contains(QStringLiteral("Удалить только запись из списка [off]")));
        // Below the last row: no menu, selection kept.
        w.studyActions()->showContextMenu(QPoint(5, t->viewport()->height() - 2));
        QCOMPARE(t->selectionModel()->selectedRows().size(), 1);
    }

    void settingsMenuMarksFollowTheStore()
    {
        MainWindow w(testWindows());
        auto* settingsButton = [&]() -> QToolButton* {
            for (QToolButton* b : w.findChildren<QToolButton*>()) {
                if (b->text() == QStringLiteral("Настройки"))
                    return b;
            }
            return nullptr;
        }();
        QVERIFY(settingsButton && settingsButton->menu());
        QMenu* menu = settingsButton->menu();
        QSettings().setValue(QStringLiteral("startup/action"), QStringLiteral("Archive"));
        emit menu->aboutToShow();
        QMenu* startup = nullptr;
        QMenu* dbl = nullptr;
        QStringList disabled;
        for (QAction* a : menu->actions()) {
            if (a->menu() && a->text() == QStringLiteral("При запуске программы"))
                startup = a->menu();
            if (a->menu() && a->text() == QStringLiteral("Двойной клик в окне PACS"))
                dbl = a->menu();
            if (!a->isEnabled())
                disabled << a->text();
        }
        // Every dialog of the menu is part of this build.
        QCOMPARE(disabled, QStringList());
        QVERIFY(startup && dbl);
        for (QAction* a : startup->actions())
            QVERIFY2(!a->isChecked(), qPrintable(a->text()));
        QVERIFY(dbl->actions().at(0)->isChecked()); // "Открыть без скачивания" when nothing is stored
        startup->actions().at(2)->trigger();
        QCOMPARE(QSettings().value(QStringLiteral("startup/action")).toString(), QStringLiteral("lastViewer"));
        dbl->actions().at(1)->trigger();
        emit menu->aboutToShow();
        QVERIFY(startup->actions().at(2)->isChecked());
        QVERIFY(dbl->actions().at(1)->isChecked() && !dbl->actions().at(0)->isChecked());
    }

    void interfaceScaleDialog()
    {
        MainWindow w(testWindows());
        const auto run = [&w](std::function<void(InterfaceScaleDialog*)> choose) {
            testsupport::whenModal([choose](QWidget* d) {
                auto* dialog = qobject_cast<InterfaceScaleDialog*>(d);
                QVERIFY(dialog);
                choose(dialog);
            });
            return messagesDuring([&w] { settingsmenu::showInterfaceScaleDialog(&w, &w); });
        };
        // Defaults then Cancel store nothing.
        QStringList boxes = run([](InterfaceScaleDialog* d) {
            d->fontCombo()->setCurrentIndex(0);
            d->restoreDefaults();
            QCOMPARE(d->fontCombo()->currentText(), QStringLiteral("100%"));
            d->reject();
        });
        QVERIFY(boxes.isEmpty());
        QVERIFY(!QSettings().contains(QStringLiteral("ui/fontScale")));
        // Fonts alone: applied, no restart message.
        boxes = run([](InterfaceScaleDialog* d) {
            d->fontCombo()->setCurrentIndex(2);
            d->accept();
        });
        QVERIFY(boxes.isEmpty());
        QCOMPARE(QSettings().value(QStringLiteral("ui/fontScale")).toDouble(), 1.15);
        // Icons: the restart message, and the toolbar icons resized at once.
        boxes = run([](InterfaceScaleDialog* d) {
            d->iconCombo()->setCurrentIndex(2);
            d->accept();
        });
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().startsWith(QStringLiteral("Масштаб интерфейса|Настройки сохранены.")));
        QCOMPARE(w.findChild<QToolBar*>()->iconSize(), QSize(50, 50));
        testsupport::clearSettings();
    }

    void columnWidthsPersist()
    {
        QSettings().setValue(QStringLiteral("mainWindow/studyColumnWidths/2"), 233);
        int before1 = 0;
        {
            MainWindow w(testWindows());
            QCOMPARE(w.studyList()->table()->columnWidth(2), 233);
            before1 = w.studyList()->table()->columnWidth(1);
            w.studyList()->seriesTable()->setColumnWidth(0, 77);
        }
        QCOMPARE(QSettings().value(QStringLiteral("mainWindow/studyColumnWidths/1")).toInt(), before1);
        QCOMPARE(QSettings().value(QStringLiteral("mainWindow/seriesColumnWidths/0")).toInt(), 77);
    }

    // Coming back to the list leaves the browser maximised (also from the task bar), and the
    // next start shows it as it was left.
    void maximisedStateIsKept()
    {
        {
            MainWindow w(testWindows());
            QVERIFY(!w.isMaximized());
            w.showMaximized();
            w.bringToFrontAndShow();
            QVERIFY(w.isMaximized());
            w.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
            w.bringToFrontAndShow();
            QVERIFY(w.isMaximized() && !w.isMinimized() && w.isVisible());
        }
        {
            MainWindow w(testWindows());
            QVERIFY(w.windowState() & Qt::WindowMaximized);
            w.showNormal();
        }
        MainWindow w(testWindows());
        QVERIFY(!(w.windowState() & Qt::WindowMaximized));
    }

    // An archive file that is not SQLite: the message, then a window that works on an empty list.
    void unreadableArchiveStillGivesAWindow()
    {
        QFile f(QDir(browserrig::dataFolder()).filePath(QStringLiteral("index.sqlite3")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        QStringList boxes;
        std::unique_ptr<MainWindow> w;
        boxes = messagesDuring([&w] { w = std::make_unique<MainWindow>(); });
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("Ошибка базы данных|Не удалось открыть локальную базу исследований:\n")),
                 qPrintable(boxes.first()));
        QCOMPARE(browserrig::listedStudies(*w), 0);
        w->refreshStudyList();
        QCOMPARE(browserrig::listedStudies(*w), 0);
        testsupport::typeText(w->studyList()->filterField(), QStringLiteral("x"));
        QCOMPARE(f.size(), 4096); // the user's file is left as it was
    }

    // Another program holds the archive locked at start: the message at once, an empty list; once
    // it lets go, a refresh shows every study and the archive takes changes again.
    void archiveLockedAtStart()
    {
        writeArchive();
        const QString path = QDir(browserrig::dataFolder()).filePath(QStringLiteral("index.sqlite3"));
        std::unique_ptr<MainWindow> w;
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QSqlQuery hold(holder);
            QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE;")));
            const QStringList boxes = messagesDuring([&w] { w = std::make_unique<MainWindow>(testWindows()); });
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().startsWith(QStringLiteral("Ошибка базы данных|Не удалось открыть локальную базу "
                                                             "исследований:\nАрхив исследований занят другой программой")),
                     qPrintable(boxes.first()));
            QCOMPARE(browserrig::listedStudies(*w), 0);
            QVERIFY(hold.exec(QStringLiteral("ROLLBACK;")));
            hold.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        w->refreshStudyList();
        QCOMPARE(browserrig::listedStudies(*w), 4);
        QVERIFY(w->archive()->setStudyProtected(protectedUid, false));
    }

    void startupActionOpensTheLastStudy()
    {
        writeArchive();
        QSettings().setValue(QStringLiteral("startup/action"), QStringLiteral("lastViewer"));
        QSettings().setValue(QStringLiteral("startup/lastStudyUid"), protectedUid);
        {
            MainWindow w(testWindows());
            QTRY_COMPARE(TestViewers::created(), 1);
            QCOMPARE(TestViewers::lastStudy(), protectedUid);
        }
        QSettings().setValue(QStringLiteral("startup/lastStudyUid"), QStringLiteral("1.2.3.gone"));
        {
            MainWindow w(testWindows());
            QTest::qWait(50);
            QCOMPARE(TestViewers::created(), 1);
        }
        for (QWidget* v : viewers())
            v->close();
    }

    // The PACS workspace takes the browser's place with the browser's own top bar, whose
    // "К локальному архиву" ends the workspace and brings the list back.
    void pacsWorkspaceSwitchesWithTheBrowser()
    {
        shell::BrowserWindows windows = testWindows();
        windows.pacsWorkspace = [](db::Database* archive, QWidget* browser) -> QDialog* {
            auto* workspace = new PacsDownloadDialog(archive, browser);
            static_cast<MainWindow*>(browser)->connectPacsWorkspace(workspace);
            return workspace;
        };
        MainWindow w(windows);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto actionIn = [](QWidget* bar, const QString& text) -> QAction* {
            for (QAction* a : bar->actions()) {
                if (a->text() == text)
                    return a;
            }
            return nullptr;
        };
        QAction* pacs = actionIn(w.findChild<QToolBar*>(), QStringLiteral("Загрузить с PACS…"));
        QVERIFY(pacs && pacs->isEnabled());
        pacs->trigger();
        const QPointer<QDialog> workspace = w.workspaces()->pacsWorkspace();
        QVERIFY(workspace && workspace->isVisible());
        QVERIFY(!w.isVisible());
        auto* bar = workspace->findChild<QToolBar*>();
        QVERIFY(bar);
        QVERIFY(!actionIn(bar, QStringLiteral("Загрузить с PACS…")));
        QAction* back = actionIn(bar, QStringLiteral("К локальному архиву"));
        QVERIFY(back);
        back->trigger();
        QTRY_VERIFY(!workspace);
        QVERIFY(w.isVisible());
    }
};

QW_TEST_CLASS(TestMainWindow)
#include "tst_mainwindow.moc"
