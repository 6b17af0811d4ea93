#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "PacsUiTestSupport.h"

#include "db/Database.h"
#include "pacs/PacsDownloadDialog.h"
#include "pacs/PacsSearch.h"
#include "pacs/pacs.h"
#include "services/jobs.h"
#include "widgets/ModalityFilterButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTableWidget>
#include <QTest>

namespace {

QPushButton* buttonNamed(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QLineEdit* editWithPlaceholder(QWidget* root, const QString& placeholder)
{
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->placeholderText() == placeholder)
            return e;
    return nullptr;
}

QString status(QWidget* dialog)
{
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->styleSheet() == QStringLiteral("color: #999;"))
            return l->text();
    return QString();
}

QStringList column(QTableView* table, int c)
{
    QStringList texts;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        texts << table->model()->index(r, c).data().toString();
    return texts;
}

QVariant cell(QTableView* table, int r, int c, int role = Qt::DisplayRole)
{
    return table->model()->index(r, c).data(role);
}

int rows(QTableView* table)
{
    return table->model()->rowCount();
}

} // namespace

// The PACS workspace window against a real Orthanc: search, results and their cache, series
// choice, downloads and study actions.
class PacsDownloadDialogTest : public QObject {
    Q_OBJECT

    pacsui::OrthancWithStudies m_peer;
    QTemporaryDir m_tmp;
    std::unique_ptr<db::Database> m_archive;
    int m_archiveCount = 0;
    quint16 m_closedPort = 0;

    void configure(bool withClosedServer)
    {
        pacs::Config c = m_peer.config;
        c.servers = {m_peer.server};
        if (withClosedServer)
            c.servers << pacs::ServerEntry{QStringLiteral("127.0.0.1"), m_closedPort, QStringLiteral("GONE"),
                                           QStringLiteral("Закрытый"), 0};
        pacs::saveConfig(c);
    }

    // The find button, whatever kind of search it names.
    static QPushButton* findButtonOf(QWidget& d)
    {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text().startsWith(QStringLiteral("Найти")))
                return b;
        return nullptr;
    }

    // Runs a search with the given patient texts and waits for its end.
    static void search(PacsDownloadDialog& d, const QString& name, const QString& id = QString())
    {
        editWithPlaceholder(&d, QStringLiteral("Фамилия Имя (можно с * — например Иванов*)"))->setText(name);
        editWithPlaceholder(&d, QStringLiteral("ID пациента"))->setText(id);
        findButtonOf(d)->click();
        QVERIFY(status(&d).startsWith(QStringLiteral("Выполняется C-FIND по ")));
        QTRY_VERIFY_WITH_TIMEOUT(!status(&d).startsWith(QStringLiteral("Выполняется")), 30000);
        // The rows are prepared off the GUI thread and arrive a turn later.
        QTRY_COMPARE(rows(d.findChild<QTableView*>()), int(PacsDownloadDialog::s_lastResults.size()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_closedPort = testsupport::freeLoopbackPort();
        QString error;
        QVERIFY2(m_peer.start(&error), qPrintable(error));
    }
    void cleanupTestCase() { m_peer.orthanc.stop(); }
    void init()
    {
        testsupport::clearSettings();
        PacsDownloadDialog::s_lastResults.clear();
        m_archive = std::make_unique<db::Database>();
        QVERIFY(m_archive->open(m_tmp.filePath(QStringLiteral("archive%1.sqlite3").arg(++m_archiveCount))));
    }
    void cleanup() { m_archive.reset(); }

    void dateTextsAndFilters()
    {
        QCOMPARE(formatStudyDateTime(QStringLiteral("20240115"), QStringLiteral("101530.123")),
                 QStringLiteral("2024-01-15 10:15:30"));
        QCOMPARE(formatStudyDateTime(QStringLiteral("2024"), QStringLiteral("1015")), QStringLiteral("2024"));
        // ACR-NEMA forms are read; what cannot be read is shown whole, never cut into pieces.
        QCOMPARE(formatStudyDateTime(QStringLiteral("1997.04.24"), QStringLiteral("14:30:45")),
                 QStringLiteral("1997-04-24 14:30:45"));
        QCOMPARE(formatStudyDateTime(QStringLiteral("24/04/97"), QStringLiteral("2:30 pm")), QStringLiteral("24/04/97 2:30 pm"));
        const QDate today(2024, 3, 31);
        const QDate from(2024, 1, 2), to(2024, 1, 9);
        const QList<QPair<int, QPair<QString, QString>>> periods = {
            {0, {}},
            {1, {"20240331", "20240331"}},
            {2, {"20240330", "20240330"}},
            {3, {"20240321", "20240331"}},
            {4, {"20240229", "20240331"}},
            {5, {"20240102", "20240109"}},
            {6, {"20240102", "20240102"}},
        };
        for (const auto& p : periods)
            QCOMPARE(pacssearch::dateRange(p.first, from, to, today), p.second);
        QCOMPARE(pacssearch::studyFilter(QStringLiteral(" Иванов "), {}, {}, {}).patientName, QStringLiteral("*Иванов*"));
        QCOMPARE(pacssearch::studyFilter(QStringLiteral("Ив?нов"), {}, {}, {}).patientName, QStringLiteral("Ив?нов"));
        QCOMPARE(pacssearch::studyFilter(QString(), {}, {}, {QStringLiteral("CT"), QStringLiteral("MR")}).modalities,
                 QStringLiteral("CT\\MR"));
    }

    // Name, ID, modality and period each find Orthanc's matching study; the results stay for the
    // next dialog of the process.
    void searchFindsOrthancsStudies()
    {
        configure(false);
        PacsDownloadDialog d(m_archive.get());
        d.show();
        auto* table = d.findChild<QTableView*>();
        QCOMPARE(d.findChild<QListWidget*>()->item(0)->checkState(), Qt::Checked); // the only server

        search(d, QStringLiteral("ivanov"));
        QCOMPARE(status(&d), QStringLiteral("Найдено исследований: 1 (по 1 серверам)"));
        QCOMPARE(column(table, 0), QStringList{QStringLiteral("IVANOV PETR")});
        QCOMPARE(column(table, 2), QStringList{QStringLiteral("2024-01-15 10:15:00")});
        QCOMPARE(cell(table, 0, 5).toInt(), 2);
        QCOMPARE(column(table, 8), QStringList{QStringLiteral("Тестовый PACS")});

        search(d, QString(), QStringLiteral("PB2"));
        QCOMPARE(column(table, 0), QStringList{QStringLiteral("PETROVA ANNA")});

        search(d, QStringLiteral("*"));
        QCOMPARE(rows(table), 2);
        QCOMPARE(column(table, 0).first(), QStringLiteral("IVANOV PETR")); // newest first

        d.findChild<ModalityFilterButton*>()->setSelectedModalities({QStringLiteral("MR")});
        search(d, QStringLiteral("*"));
        QCOMPARE(column(table, 0), QStringList{QStringLiteral("PETROVA ANNA")});
        d.findChild<ModalityFilterButton*>()->setSelectedModalities({});

        auto* period = d.findChild<QComboBox*>();
        period->setCurrentIndex(6);
        QVERIFY(d.findChildren<QDateEdit*>().at(0)->isEnabled());
        QVERIFY(!d.findChildren<QDateEdit*>().at(1)->isEnabled());
        d.findChildren<QDateEdit*>().at(0)->setDate(QDate(2023, 3, 1));
        search(d, QString());
        QCOMPARE(column(table, 0), QStringList{QStringLiteral("PETROVA ANNA")});
        QCOMPARE(QSettings().value(QStringLiteral("pacsDialog/periodIndex")).toInt(), 6);

        PacsDownloadDialog again(m_archive.get());
        QCOMPARE(status(&again), QStringLiteral("Показаны результаты предыдущего поиска — 1"));
        QCOMPARE(again.findChild<QComboBox*>()->currentIndex(), 6);
        QVERIFY(again.findChildren<QDateEdit*>().at(0)->isEnabled());

        period->setCurrentIndex(0);
        search(d, QStringLiteral("NOBODY"));
        QCOMPARE(status(&d), QStringLiteral("Ничего не найдено."));
        QCOMPARE(rows(table), 0);
        QVERIFY(PacsDownloadDialog::s_lastResults.isEmpty());
    }

    // A failing server is reported only when nothing was found at all.
    void failingServerIsReportedAlone()
    {
        configure(true);
        PacsDownloadDialog d(m_archive.get());
        d.show();
        auto* servers = d.findChild<QListWidget*>();
        servers->item(0)->setCheckState(Qt::Checked);
        servers->item(1)->setCheckState(Qt::Checked);
        search(d, QStringLiteral("IVANOV"));
        QCOMPARE(status(&d), QStringLiteral("Найдено исследований: 1 (по 2 серверам)"));

        servers->item(0)->setCheckState(Qt::Unchecked);
        QString warning;
        testsupport::whenModal([&](QWidget* w) {
            warning = qobject_cast<QMessageBox*>(w)->text();
            w->close();
        }, 30000);
        search(d, QStringLiteral("IVANOV"));
        QTRY_VERIFY(!warning.isEmpty());
        QVERIFY2(warning.startsWith(QStringLiteral("Закрытый: ")), qPrintable(warning));
    }

    // Cached rows keep their server's identity: after the list changed they show "?" and start
    // nothing, never a download from whatever server now stands at the old position.
    void cachedRowsKeepTheirServer()
    {
        configure(true);
        {
            PacsDownloadDialog d(m_archive.get());
            d.findChild<QListWidget*>()->item(1)->setCheckState(Qt::Unchecked);
            d.findChild<QListWidget*>()->item(0)->setCheckState(Qt::Checked);
            search(d, QStringLiteral("IVANOV"));
        }
        pacs::Config c = m_peer.config;
        c.servers = {pacs::ServerEntry{QStringLiteral("127.0.0.1"), m_closedPort, QStringLiteral("GONE"),
                                       QStringLiteral("Закрытый"), 0}};
        pacs::saveConfig(c);
        PacsDownloadDialog d(m_archive.get());
        auto* table = d.findChild<QTableView*>();
        QTRY_COMPARE(column(table, 8), QStringList{QStringLiteral("?")});
        QSignalSpy finished(d.coordinator(), &pacs::PacsOpenCoordinator::finished);
        table->selectRow(0);
        buttonNamed(&d, QStringLiteral("Скачать"))->click();
        QVERIFY(!d.coordinator()->isRunning());
        QTest::qWait(200);
        QCOMPARE(finished.size(), 0);
    }

    // Nodes saved while the workspace is open appear in it at once; a result row keeps its node
    // when another node takes the node's old place in the list, and goes nowhere once its node is gone.
    void savedNodesReachTheOpenWorkspace()
    {
        pacs::Config c = m_peer.config;
        c.servers.clear();
        pacs::saveConfig(c);
        PacsDownloadDialog d(m_archive.get());
        auto* list = d.findChild<QListWidget*>();
        QCOMPARE(list->count(), 0);
        QVERIFY(!buttonNamed(&d, QStringLiteral("Найти (C-FIND)"))->isEnabled());

        configure(false);
        d.reloadServers();
        QCOMPARE(list->count(), 1);
        QVERIFY(buttonNamed(&d, QStringLiteral("Найти (C-FIND)"))->isEnabled());
        QCOMPARE(status(&d), QStringLiteral("Готово"));
        list->item(0)->setCheckState(Qt::Checked);
        search(d, QStringLiteral("IVANOV"));
        auto* table = d.findChild<QTableView*>();
        QVERIFY(rows(table) > 0);

        c = m_peer.config;
        c.servers = {pacs::ServerEntry{QStringLiteral("127.0.0.1"), m_closedPort, QStringLiteral("GONE"),
                                       QStringLiteral("Закрытый"), 0},
                     m_peer.server};
        pacs::saveConfig(c);
        d.reloadServers();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->checkState(), Qt::Checked); // the searched node kept its mark
        QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
        QCOMPARE(cell(table, 0, 0, Qt::UserRole + 1).toInt(), 1);

        c.servers = {c.servers.at(0)};
        pacs::saveConfig(c);
        d.reloadServers();
        QCOMPARE(cell(table, 0, 0, Qt::UserRole + 1).toInt(), -1);
        QSignalSpy finished(d.coordinator(), &pacs::PacsOpenCoordinator::finished);
        table->selectRow(0);
        buttonNamed(&d, QStringLiteral("Скачать"))->click();
        QVERIFY(!d.coordinator()->isRunning());
        QCOMPARE(status(&d), QStringLiteral("Сервер этой строки больше не настроен — повторите поиск."));
    }

    // The find button names how the ticked nodes are searched (all of them when none is ticked),
    // and follows the ticks and the node list as they change.
    void findButtonNamesTheSearch_data()
    {
        QTest::addColumn<QString>("nodes"); // d DIMSE, w DICOMweb, in list order
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QString>("text");
        QTest::newRow("one DIMSE node") << "d" << QList<int>{} << "Найти (C-FIND)";
        QTest::newRow("one DICOMweb node") << "w" << QList<int>{} << "Найти (QIDO-RS)";
        QTest::newRow("both, none ticked") << "dw" << QList<int>{} << "Найти (C-FIND, QIDO-RS)";
        QTest::newRow("both, the DICOMweb one ticked") << "dw" << QList<int>{1} << "Найти (QIDO-RS)";
        QTest::newRow("both, the DIMSE one ticked") << "dw" << QList<int>{0} << "Найти (C-FIND)";
        QTest::newRow("both ticked") << "wd" << QList<int>{0, 1} << "Найти (C-FIND, QIDO-RS)";
    }
    void findButtonNamesTheSearch()
    {
        QFETCH(QString, nodes);
        QFETCH(QList<int>, ticked);
        QFETCH(QString, text);
        pacs::ServerEntry web;
        web.kind = pacs::ServerEntry::DicomWeb;
        web.description = QStringLiteral("Архив DICOMweb");
        web.web.baseUrl = QStringLiteral("http://127.0.0.1:%1/dicom-web").arg(m_closedPort);
        pacs::Config c = m_peer.config;
        c.servers.clear();
        for (QChar k : nodes)
            c.servers << (k == QLatin1Char('w') ? web : m_peer.server);
        pacs::saveConfig(c);
        PacsDownloadDialog d(m_archive.get());
        auto* list = d.findChild<QListWidget*>();
        QCOMPARE(list->count(), nodes.size());
        for (int i : ticked)
            list->item(i)->setCheckState(Qt::Checked);
        QVERIFY2(buttonNamed(&d, text), qPrintable(text));
        QVERIFY(buttonNamed(&d, text)->isEnabled());

        // The other kind alone ticked, then a list of the other kind alone saved.
        if (nodes.size() == 2) {
            const int other = ticked.size() == 1 ? 1 - ticked.first() : nodes.indexOf(QLatin1Char('d'));
            for (int i = 0; i < 2; ++i)
                list->item(i)->setCheckState(i == other ? Qt::Checked : Qt::Unchecked);
            const QString expected = nodes.at(other) == QLatin1Char('w') ? QStringLiteral("Найти (QIDO-RS)")
                                                                         : QStringLiteral("Найти (C-FIND)");
            QVERIFY2(buttonNamed(&d, expected), qPrintable(expected));
        }
        c.servers = {web};
        pacs::saveConfig(c);
        d.reloadServers();
        QVERIFY(buttonNamed(&d, QStringLiteral("Найти (QIDO-RS)")));
    }

    // A node that takes the connection and never answers keeps a search going for as long as it
    // likes: «Отмена» frees the window at once, another search runs meanwhile, and what the given-up
    // search brings when its node finally goes away is dropped.
    void cancelFreesTheWindow_data()
    {
        QTest::addColumn<bool>("web");
        QTest::newRow("C-FIND") << false;
        QTest::newRow("QIDO-RS") << true;
    }
    void cancelFreesTheWindow()
    {
        QFETCH(bool, web);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection())
                held << s;
        });
        pacs::ServerEntry mute(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("MUTE"),
                               QStringLiteral("Молчащий"), 0);
        if (web) {
            mute = pacs::ServerEntry();
            mute.kind = pacs::ServerEntry::DicomWeb;
            mute.description = QStringLiteral("Молчащий");
            mute.web.baseUrl = QStringLiteral("http://127.0.0.1:%1/dicom-web").arg(silent.serverPort());
            mute.web.connectTimeoutSeconds = 600;
            mute.web.stallTimeoutSeconds = 600;
        }
        pacs::Config c = m_peer.config;
        c.servers = {m_peer.server, mute};
        pacs::saveConfig(c);
        PacsDownloadDialog d(m_archive.get());
        d.show();
        auto* list = d.findChild<QListWidget*>();
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(1)->setCheckState(Qt::Checked);
        auto* table = d.findChild<QTableView*>();
        QPushButton* find = findButtonOf(d);
        find->click();
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 30000); // the search waits on the node now
        // The busy line names the way the ticked node is searched.
        QCOMPARE(status(&d), web ? QStringLiteral("Выполняется QIDO-RS по 1 серверам…")
                                 : QStringLiteral("Выполняется C-FIND по 1 серверам…"));
        QVERIFY(!find->isEnabled());
        QVERIFY(!table->isEnabled());
        QPushButton* cancel = buttonNamed(&d, QStringLiteral("Отмена"));
        QVERIFY(cancel);
        QVERIFY(cancel->isVisible() && cancel->isEnabled());
        cancel->click();
        QCOMPARE(status(&d), QStringLiteral("Поиск отменён."));
        QVERIFY(find->isEnabled());
        QVERIFY(table->isEnabled());
        QVERIFY(list->isEnabled());
        QVERIFY(!cancel->isVisible());

        list->item(1)->setCheckState(Qt::Unchecked);
        list->item(0)->setCheckState(Qt::Checked);
        search(d, QStringLiteral("IVANOV"));
        QCOMPARE(status(&d), QStringLiteral("Найдено исследований: 1 (по 1 серверам)"));

        // The node goes away: whatever the given-up search still brings, nobody is told of it.
        for (QTcpSocket* s : std::as_const(held))
            s->abort();
        silent.close();
        QVERIFY(jobs::JobContext::current().waitUntilEnded(60000));
        QCoreApplication::processEvents();
        QCOMPARE(pacsui::visibleMessageTexts(), QStringList());
        QCOMPARE(status(&d), QStringLiteral("Найдено исследований: 1 (по 1 серверам)"));
        QCOMPARE(column(table, 0), QStringList{QStringLiteral("IVANOV PETR")});
        QVERIFY(find->isEnabled());
    }

    // "Скачать": imports with the exact status texts and asks where to go next.
    void downloadImportsAndAsks()
    {
        configure(false);
        PacsDownloadDialog d(m_archive.get());
        d.show();
        QSignalSpy imported(&d, &PacsDownloadDialog::studiesImported);
        search(d, QStringLiteral("PETROVA"));
        auto* table = d.findChild<QTableView*>();
        table->selectRow(0);
        QString question;
        testsupport::whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            question = box->text();
            buttonNamed(box, QStringLiteral("Остаться в PACS"))->click();
        }, 30000);
        buttonNamed(&d, QStringLiteral("Скачать"))->click();
        QCOMPARE(status(&d), QStringLiteral("Скачивание (C-MOVE)…"));
        QVERIFY(!table->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(question, QStringLiteral("Исследование скачано в локальный архив (файлов: 2)."), 30000);
        QCOMPARE(status(&d), QStringLiteral("Готово: скачано и импортировано файлов — 2"));
        QVERIFY(table->isEnabled());
        QCOMPARE(m_archive->instanceFilePathsForStudy(m_peer.b.studyUid).size(), 2);
        QVERIFY(imported.size() >= 2); // while files arrive and at the end
        QVERIFY(d.isVisible());
    }

    // The series picker: one series unticked, "Скачать" retrieves only the other.
    void seriesChoiceDownloadsOnlyTheChosen()
    {
        configure(false);
        PacsDownloadDialog d(m_archive.get());
        d.show();
        search(d, QStringLiteral("IVANOV"));
        d.findChild<QTableView*>()->selectRow(0);
        QString pickerTitle;
        testsupport::whenModal([&](QWidget* picker) {
            pickerTitle = picker->windowTitle();
            auto* table = picker->findChild<QTableWidget*>();
            QCOMPARE(table->rowCount(), 2);
            table->item(0, 0)->setCheckState(Qt::Unchecked); // series 1
            testsupport::whenModal([](QWidget* box) { box->close(); }, 30000); // the closing question
            buttonNamed(picker, QStringLiteral("Скачать"))->click();
        }, 30000);
        buttonNamed(&d, QStringLiteral("Выбрать серии…"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(status(&d).startsWith(QStringLiteral("Готово: ")), 30000);
        QCOMPARE(pickerTitle, QStringLiteral("Серии исследования — IVANOV PETR"));
        QCOMPARE(m_archive->instancesForSeries(m_peer.a2.seriesUid).size(), 3);
        QCOMPARE(m_archive->instancesForSeries(m_peer.a1.seriesUid).size(), 0);
    }

    // A double click opens without saving: the viewer shows the study, nothing is announced as
    // imported, and closing it removes the study again.
    void doubleClickOpensWithoutSaving()
    {
        configure(false);
        PacsDownloadDialog d(m_archive.get());
        QList<QPointer<pacsui::RecordingViewer>> viewers;
        d.coordinator()->setViewerHooks(pacsui::recordingHooks(&viewers));
        d.show();
        QSignalSpy imported(&d, &PacsDownloadDialog::studiesImported);
        search(d, QStringLiteral("PETROVA"));
        auto* table = d.findChild<QTableView*>();
        const QRect rect = table->visualRect(table->model()->index(0, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        QTRY_COMPARE_WITH_TIMEOUT(status(&d), QStringLiteral("Готово: открыто файлов — 2 (без сохранения в архив)"), 30000);
        QCOMPARE(imported.size(), 0);
        QCOMPARE(viewers.size(), 1);
        QVERIFY(m_archive->studyExists(m_peer.b.studyUid));
        viewers.at(0)->close();
        QTRY_VERIFY(!m_archive->studyExists(m_peer.b.studyUid));
    }

    // Study actions: on a kept study at once; on a remote one after its download, without the
    // closing question.
    void studyActionsRunOnALocalCopy()
    {
        configure(false);
        PacsDownloadDialog d(m_archive.get());
        QStringList sent;
        PacsDownloadDialog::BrowserHooks hooks;
        hooks.sendStudyToPacs = [&](const QString& uid) { sent << uid; };
        hooks.switchToArchiveAndSelect = [](const QString&) {};
        d.setBrowserHooks(hooks);
        d.show();
        search(d, QStringLiteral("PETROVA"));
        d.withLocalStudy(0, hooks.sendStudyToPacs);
        QTRY_COMPARE_WITH_TIMEOUT(sent, QStringList{m_peer.b.studyUid}, 30000);
        QCOMPARE(status(&d), QStringLiteral("Готово: скачано и импортировано файлов — 2"));
        d.withLocalStudy(0, hooks.sendStudyToPacs);
        QCOMPARE(sent.size(), 2); // at once, no download
        QVERIFY(!d.coordinator()->isRunning());
        d.withLocalStudy(5, hooks.sendStudyToPacs); // no such row
        QCOMPARE(sent.size(), 2);

        // The row menu offers only what the browser gives an action for.
        QStringList enabled;
        testsupport::whenPopup([&](QWidget* popup) {
            for (QAction* a : popup->actions()) {
                if (!a->isSeparator() && a->isEnabled())
                    enabled << a->text();
            }
            popup->close();
        });
        auto* table = d.findChild<QTableView*>();
        emit table->customContextMenuRequested(table->visualRect(table->model()->index(0, 0)).center());
        QCOMPARE(enabled, (QStringList{QStringLiteral("Выбрать серии…"), QStringLiteral("Отправить на PACS-сервер…")}));

        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
    }
};

QW_TEST_CLASS(PacsDownloadDialogTest)
#include "tst_pacsdownloaddialog.moc"
