/*
 * Drives PacsStudySender through its static functions and checks both what the user reads and what
 * arrives in a receiving folder. One archive, filled once before the tests, serves the first
 * three; the last adds a study of its own to it. Handlers for menus and modal boxes are registered
 * before the call that opens them, and the result of a transfer is awaited through the event loop.
 * Servers reach the menu path through the saved configuration, while direct calls to send() are
 * handed theirs.
 */
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "PacsUiTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/ReadingObjectFiles.h"
#include "pacs/PacsStudySender.h"
#include "pacs/pacs.h"

#include <QAbstractButton>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

// Sending an archive study to a PACS chosen from a menu: a real storescp receives it.
class PacsStudySenderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Declared after m_tmp, so it is destroyed first: the database object is gone before the
    // temporary folder with its file is removed.
    std::unique_ptr<db::Database> m_archive;
    QString m_studyUid;
    // Paths of 3 single images, 1 multi-frame file and 3 reading objects, 7 in total. The order
    // matters only in that the first is an image, which the reading objects are written for.
    QStringList m_files;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_archive = std::make_unique<db::Database>();
        QVERIFY(m_archive->open(m_tmp.filePath(QStringLiteral("archive.sqlite3"))));
        // One series of single files, one multi-frame file of 5 frames (5 archive rows) and three
        // reading objects.
        fixtures::SeriesPlan plan;
        plan.studyUid = fixtures::newUid();
        plan.slices = 3;
        m_files = fixtures::writeSeries(m_tmp.filePath(QStringLiteral("src/single")), plan).files;
        // The study UID stays and the series UID goes, so the multi-frame file joins the same
        // study as series 2.
        plan.seriesUid.clear();
        plan.seriesNumber = 2;
        plan.slices = 5;
        QDir().mkpath(m_tmp.filePath(QStringLiteral("src/multi")));
        m_files << fixtures::writeMultiFrame(m_tmp.filePath(QStringLiteral("src/multi/mf.dcm")), plan, true);
        // A report, a presentation state and a key object selection go with the images.
        m_files << fixtures::writeReadingObjects(m_tmp.filePath(QStringLiteral("src/objects")), m_files.first());
        m_studyUid = plan.studyUid;
        for (const QString& f : m_files)
            QVERIFY(m_archive->importFile(*dicom::DicomFile::readSummary(f)));
    }
    // Qt Test runs this before each test function, so servers saved by one test do not show up in
    // the menu of the next.
    void init() { testsupport::clearSettings(); }

    void filesAndLabels()
    {
        QStringList expected = m_files;
        QStringList got = PacsStudySender::studyFiles(m_archive.get(), m_studyUid);
        QCOMPARE(got.size(), 7); // the multi-frame file once, not once per frame
        // Both lists are sorted because the order of studyFiles() is not part of what is checked,
        // only its contents.
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, expected);
        // With an empty description the AE title serves as the name; with one, as in the next
        // check, the description replaces it and the title is not shown.
        QCOMPARE(PacsStudySender::serverMenuLabel({QStringLiteral("10.1.1.1"), 4242, QStringLiteral("AE1"), {}, 0}),
                 QStringLiteral("AE1 (10.1.1.1:4242)"));
        QCOMPARE(PacsStudySender::serverMenuLabel({QStringLiteral("h"), 104, QStringLiteral("AE1"),
                                                   QStringLiteral("Главный"), 0}),
                 QStringLiteral("Главный (h:104)"));
        pacs::ServerEntry web;
        // A DICOMweb entry has no AE title to fall back on: without a description the base URL is
        // the name, and with one the URL moves into the brackets.
        web.kind = pacs::ServerEntry::DicomWeb;
        web.web.baseUrl = QStringLiteral("https://archive.example/dicom-web");
        QCOMPARE(PacsStudySender::serverMenuLabel(web), QStringLiteral("https://archive.example/dicom-web (DICOMweb)"));
        web.description = QStringLiteral("Облако");
        QCOMPARE(PacsStudySender::serverMenuLabel(web),
                 QStringLiteral("Облако (DICOMweb, https://archive.example/dicom-web)"));
    }

    // The menu names each server; the chosen one receives every file once, then the success box.
    void sendDeliversEveryFileOnce()
    {
        testsupport::StoreScpPeer scp;
        QString error;
        const QString out = m_tmp.filePath(QStringLiteral("received"));
        QVERIFY(QDir().mkpath(out));
        QVERIFY2(scp.start(out, QStringLiteral("STORE"), &error), qPrintable(error));
        pacs::Config config;
        // The first entry is a decoy that must only appear in the menu. The second takes its port
        // from the running peer, so the configuration is built after start().
        config.servers = {{QStringLiteral("127.0.0.1"), 9, QStringLiteral("NONE"), QStringLiteral("Первый"), 0},
                          {QStringLiteral("127.0.0.1"), scp.port(), QStringLiteral("STORE"), {}, 0}};
        // sendStudyToPacs() takes no configuration, so the servers have to be saved before the
        // call.
        pacs::saveConfig(config);

        QWidget window;
        window.show();
        QStringList labels;
        pacsui::MessageBoxCatcher boxes;
        // Registered before the call, because the menu opens inside it. The labels are compared as
        // soon as the call returns, so this handler must have run by then.
        testsupport::whenPopup([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            for (QAction* a : menu->actions())
                labels << a->text();
            // Index 1 is the peer. Triggering an action from code does not close its menu, hence
            // the close() after it.
            menu->actions().at(1)->trigger();
            menu->close();
        });
        PacsStudySender::sendStudyToPacs(&window, m_archive.get(), m_studyUid, window.mapToGlobal(QPoint(5, 5)));
        QCOMPARE(labels, (QStringList{QStringLiteral("Первый (127.0.0.1:9)"),
                                      QStringLiteral("STORE (127.0.0.1:%1)").arg(scp.port())}));
        // The transfer outlives the call, so the event loop is run until a box appears or a minute
        // has passed.
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 60000);
        // The node by the name it was given (its AE title here), not by its address.
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Исследование успешно отправлено на STORE.")});
        // The images and the report, presentation state and key objects with them.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 7);
    }

    // Two kinds of trouble are told apart: an empty file list or an empty server list is reported
    // within the call, while a failed transfer is reported later, after send() has already
    // returned true.
    void failureAndEmptyStudyAreTold()
    {
        QWidget window;
        window.show();
        QString text;
        testsupport::whenModal([&](QWidget* w) {
            text = qobject_cast<QMessageBox*>(w)->text();
            w->close();
        });
        pacs::ServerEntry closed{QStringLiteral("127.0.0.1"), testsupport::freeLoopbackPort(), QStringLiteral("X"), {}, 0};
        QVERIFY(!PacsStudySender::send(&window, {}, closed, pacs::Config()));
        QCOMPARE(text, QStringLiteral("В исследовании не найдено файлов."));

        {
            // The block limits the catcher to this one transfer, so each case reads its own texts
            // and none is left active when the modal handler is registered below.
            pacsui::MessageBoxCatcher boxes;
            // True means only that the sending has begun; the refused connection shows up in the
            // box.
            QVERIFY(PacsStudySender::send(&window, m_files, closed, pacs::Config()));
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 30000);
            QCOMPARE(boxes.texts.constFirst(), QStringLiteral("Не удалось полностью отправить исследование на X — проверьте настройки "
                                          "сервера и соединение."));
        }
        {
            // A node that takes CT images alone: the box names the files it did not take and why.
            testsupport::StoreScpPeer ctOnly;
            QString error;
            QVERIFY2(ctOnly.start(m_tmp.filePath(QStringLiteral("ct-only")), QStringLiteral("CTONLY"), &error, true),
                     qPrintable(error));
            pacsui::MessageBoxCatcher boxes;
            const pacs::ServerEntry node{QStringLiteral("127.0.0.1"), ctOnly.port(), QStringLiteral("CTONLY"), {}, 0};
            QVERIFY(PacsStudySender::send(&window, m_files, node, pacs::Config()));
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 30000);
            const QString box = boxes.texts.constFirst();
            // Only the fixed words are compared here and below; the numbers and the object class
            // between them are left open.
            QVERIFY2(box.startsWith(QStringLiteral("Не удалось полностью отправить исследование на CTONLY.\n\nОтправлено ")),
                     qPrintable(box));
            QVERIFY2(box.contains(QStringLiteral(": сервер не принимает объекты класса ")), qPrintable(box));
        }

        pacs::saveConfig(pacs::Config());
        // Cleared so that the text of the empty-study box cannot stand in for a box that never
        // came.
        text.clear();
        testsupport::whenModal([&](QWidget* w) {
            text = qobject_cast<QMessageBox*>(w)->text();
            w->close();
        });
        PacsStudySender::sendStudyToPacs(&window, m_archive.get(), m_studyUid, QPoint());
        QCOMPARE(text, QStringLiteral("Нет настроенных PACS-серверов — добавьте сервер в настройках PACS."));
    }

    // After a reader's save the study holds three objects saved here that the node never got:
    // «Отправить на PACS-сервер…» offers them alone, naming the node; once they are there, the
    // next send is the whole study again, without the question.
    void newObjectsAloneAfterASave()
    {
        fixtures::SeriesPlan plan;
        // A fresh UID keeps this study apart from the shared one, whose file count of 7 other
        // tests rely on.
        plan.studyUid = fixtures::newUid();
        plan.slices = 3;
        const QStringList images = fixtures::writeSeries(m_tmp.filePath(QStringLiteral("src/saved")), plan).files;
        // The folder is what makes these objects count as saved on this station. The images are
        // written elsewhere, so 3 of the 6 files are offered as new.
        const QStringList saved =
            fixtures::writeReadingObjects(dicom::reading::savedObjectsFolder(plan.studyUid), images.first());
        QCOMPARE(saved.size(), 3);
        for (const QString& f : images + saved)
            QVERIFY(m_archive->importFile(*dicom::DicomFile::readSummary(f)));

        testsupport::StoreScpPeer scp;
        QString error;
        const QString out = m_tmp.filePath(QStringLiteral("received_new"));
        QVERIFY(QDir().mkpath(out));
        QVERIFY2(scp.start(out, QStringLiteral("STORE"), &error), qPrintable(error));
        pacs::Config config;
        config.servers = {{QStringLiteral("127.0.0.1"), scp.port(), QStringLiteral("STORE"), QStringLiteral("Архив"), 0}};
        pacs::saveConfig(config);

        QWidget window;
        window.show();
        QString question;
        QStringList buttons;
        testsupport::whenPopup([&](QWidget* popup) {
            // Registered inside the menu handler and before the trigger, since the question
            // follows the choice of a server.
            testsupport::whenModal([&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                question = box->text();
                // The button texts are gathered in a loop of their own before the click, which
                // ends the box.
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text();
                for (QAbstractButton* b : box->buttons())
                    if (b->text().startsWith(QStringLiteral("Только новые")))
                        b->click();
            });
            auto* menu = qobject_cast<QMenu*>(popup);
            menu->actions().at(0)->trigger();
            menu->close();
        });
        PacsStudySender::sendStudyToPacs(&window, m_archive.get(), plan.studyUid, window.mapToGlobal(QPoint(5, 5)));
        QCOMPARE(question, QStringLiteral("В исследовании есть новые объекты, сохранённые на этой станции (3), которые ещё "
                                          "не отправлялись на Архив. Отправить только их или всё исследование (файлов: 6)?"));
        QCOMPARE(buttons.size(), 3);
        {
            // Created only after the call has returned, so the question box was left to the
            // handler above and the one text caught is the result.
            pacsui::MessageBoxCatcher boxes;
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 60000);
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("Новые объекты исследования (3) успешно отправлены на Архив.")});
        }
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 3);
        // What has been sent is remembered per server, and this empty answer is what lets the next
        // send skip the question.
        QVERIFY(PacsStudySender::unsentSavedObjects(m_archive.get(), plan.studyUid, config.servers.first()).isEmpty());

        pacsui::MessageBoxCatcher boxes;
        // No modal handler this time: the exact comparison of texts below allows the success box
        // and nothing else.
        testsupport::whenPopup([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            menu->actions().at(0)->trigger();
            menu->close();
        });
        PacsStudySender::sendStudyToPacs(&window, m_archive.get(), plan.studyUid, window.mapToGlobal(QPoint(5, 5)));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 60000);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Исследование успешно отправлено на Архив.")});
        // The folder goes from 3 files to 6, not 9: the whole study is sent, but the three objects
        // already there add no further files.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 6);
    }
};

QW_TEST_CLASS(PacsStudySenderTest)
#include "tst_pacsstudysender.moc"
