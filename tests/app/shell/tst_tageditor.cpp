/*
 * Runs the DICOM tag editor on real files: values are changed in its table, saved across a study,
 * and the files are then read back with dcmdump or byte by byte, independently of the dialog. Each
 * test starts from five new files, three in one series and two in another of the same study.
 * Message boxes are answered by handlers set up before the step that opens the box. The expected
 * result depends on the tag's level, on whether each file can be written and on whether every
 * value fits its type.
 */
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "shell/DicomTagEditorDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The +L option prints long values in full; without it dcmdump shortens them and a comparison with
// the complete text would fail.
QString dcmdump(const QString& file)
{
    return testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("+L"), file});
}

// The value dcmdump shows for a tag, e.g. "NEW^NAME" for (0010,0010) PN [NEW^NAME].
QString dumpedValue(const QString& dump, const QString& tag)
{
    // Tags have to be given as dcmdump prints them, with lower-case hex digits, so (0008,103e) and
    // not (0008,103E). Leading blanks are ignored and the first matching line decides.
    for (const QString& line : dump.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(tag))
            continue;
        const int open = line.indexOf(QLatin1Char('['));
        const int close = line.indexOf(QLatin1Char(']'), open);
        // A line without brackets gives a null string, the same answer as for a tag that is
        // absent. The value ends at the first closing bracket.
        return open < 0 ? QString() : line.mid(open + 1, close - open - 1);
    }
    return QString();
}

// A file that cannot be opened gives the same empty array as an empty file, so tests that care
// about existence check it separately.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestTagEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    fixtures::WrittenSeries seriesA;
    fixtures::WrittenSeries seriesB;
    // Series A is at positions 0 to 2 and series B at 3 and 4; the tests pick files by these
    // positions.
    QStringList study;

    // Compares the text of the first two columns exactly. The table writes hex letters in upper
    // case, as in "103E", unlike dcmdump.
    static int rowOf(QTableWidget* table, const QString& group, const QString& element)
    {
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0)->text() == group && table->item(r, 1)->text() == element)
                return r;
        }
        return -1;
    }
    // Column 4 holds the value. Setting an item's text from code works even where a user could not
    // type, so the flag is checked first and a locked or missing row returns false.
    static bool edit(DicomTagEditorDialog& dialog, const QString& group, const QString& element, const QString& value)
    {
        auto* table = dialog.findChild<QTableWidget*>();
        const int row = rowOf(table, group, element);
        if (row < 0 || !(table->item(row, 4)->flags() & Qt::ItemIsEditable))
            return false;
        table->item(row, 4)->setText(value);
        return true;
    }
    // Presses save, answers the question with Yes and collects the closing message box.
    static void saveAnsweringYes(DicomTagEditorDialog& dialog, QPair<QString, QString>& outcome)
    {
        // The handlers below refer to this flag and to the caller's outcome, so the function waits
        // for the flag before it goes on.
        bool done = false;
        testsupport::whenModal(
            [&](QWidget* question) {
                qobject_cast<QMessageBox*>(question)->button(QMessageBox::Yes)->click();
                // Registered only once Yes has been pressed, so this handler is meant for the
                // closing box and cannot be used up by the question.
                testsupport::whenModal(
                    [&](QWidget* box) {
                        outcome = {box->windowTitle(), qobject_cast<QMessageBox*>(box)->text()};
                        qobject_cast<QMessageBox*>(box)->accept();
                        done = true;
                    },
                    30000);
            },
            30000);
        const auto buttons = dialog.findChildren<QPushButton*>();
        for (QPushButton* b : buttons) {
            if (b->text() == QStringLiteral("Сохранить изменения"))
                b->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        // The closing box can be answered before the dialog has left its saving state, so that is
        // waited for separately before the caller looks at the result.
        QTRY_VERIFY(!dialog.isSaving());
    }
    static QString status(DicomTagEditorDialog& dialog)
    {
        // The status label has no name to find it by. It is recognised by its grey style, and the
        // label with the file's path, which shares that style, is skipped by its prefix.
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->styleSheet() == QStringLiteral("color: #999;") && !label->text().startsWith(QStringLiteral("Файл:")))
                return label->text();
        }
        return QString();
    }

private slots:
    // Runs before each test, because the tests rewrite, delete or spoil the files. Replacing the
    // directory object also removes the previous test's directory.
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        seriesA = fixtures::writeSeries(tmp->filePath(QStringLiteral("A")), plan);
        // Taking over the first series' study UID makes the second part of the same study. The
        // plan is reused, so the patient and study fields stay equal and only the slice count,
        // series number and description differ.
        plan.studyUid = seriesA.studyUid;
        plan.slices = 2;
        plan.seriesNumber = 2;
        plan.seriesDescription = QStringLiteral("Second series");
        seriesB = fixtures::writeSeries(tmp->filePath(QStringLiteral("B")), plan);
        study = seriesA.files + seriesB.files;
    }

    // Each edit lands by its level: patient/study values in all five files, a series value in the
    // three files of the series, instance values (and the file meta's copy of the SOP Instance
    // UID) in the edited file alone; the archive follows.
    void editsLandByLevel()
    {
        QTemporaryDir dbDir;
        db::Database archive;
        QVERIFY(archive.open(dbDir.filePath(QStringLiteral("a.sqlite3"))));
        for (const QString& f : study)
            QVERIFY(archive.importFile(*dicom::DicomFile::readSummary(f)));

        // The second file of the series, not the first, so an instance value written to the first
        // file of the list instead of the one shown would be noticed.
        const QString current = seriesA.files.at(1);
        DicomTagEditorDialog dialog(current, nullptr, study, &archive);
        QSignalSpy changed(&dialog, &DicomTagEditorDialog::tagsChanged);
        const QString newSop = fixtures::newUid();
        // The four edits cover the levels: patient name, series description, then instance number
        // and SOP Instance UID, which both belong to a single file.
        QVERIFY(edit(dialog, QStringLiteral("0010"), QStringLiteral("0010"), QStringLiteral("ИВАНОВ^ИВАН")));
        QVERIFY(edit(dialog, QStringLiteral("0008"), QStringLiteral("103E"), QStringLiteral("Edited series")));
        QVERIFY(edit(dialog, QStringLiteral("0020"), QStringLiteral("0013"), QStringLiteral("77")));
        QVERIFY(edit(dialog, QStringLiteral("0008"), QStringLiteral("0018"), newSop));
        QCOMPARE(dialog.collectChangedEntries().size(), 4);

        QPair<QString, QString> outcome;
        saveAnsweringYes(dialog, outcome);
        QCOMPARE(outcome.first, QStringLiteral("Готово"));
        QCOMPARE(outcome.second, QStringLiteral("Изменения записаны во все 5 файлов исследования."));
        // One signal for the whole save, not one for each of the five files.
        QCOMPARE(changed.size(), 1);

        for (const QString& f : study) {
            const QString dump = dcmdump(f);
            const bool inA = seriesA.files.contains(f);
            const bool isCurrent = f == current;
            QCOMPARE(dumpedValue(dump, QStringLiteral("(0010,0010)")), QStringLiteral("ИВАНОВ^ИВАН"));
            QCOMPARE(dumpedValue(dump, QStringLiteral("(0008,103e)")),
                     inA ? QStringLiteral("Edited series") : QStringLiteral("Second series"));
            // Comparing the two truth values checks both directions: the edited file must have 77
            // and each of the other four must not.
            QCOMPARE(dumpedValue(dump, QStringLiteral("(0020,0013)")) == QStringLiteral("77"), isCurrent);
            QCOMPARE(dumpedValue(dump, QStringLiteral("(0008,0018)")) == newSop, isCurrent);
            // The file meta's copy has to agree with the data set in every file, in the four left
            // with their old UID as well as in the edited one.
            QCOMPARE(dumpedValue(dump, QStringLiteral("(0002,0003)")), dumpedValue(dump, QStringLiteral("(0008,0018)")));
            QCOMPARE(dumpedValue(dump, QStringLiteral("(0020,000d)")), seriesA.studyUid);
        }
        const QList<db::StudyRow> studies = archive.allStudies();
        // The new patient name must update the stored study; a second entry would mean the old one
        // was left beside it.
        QCOMPARE(studies.size(), 1);
        QCOMPARE(studies.first().patientName, QStringLiteral("ИВАНОВ^ИВАН"));
        QCOMPARE(archive.seriesForStudy(seriesA.studyUid).size(), 2);
        // The table shows the file's new content: nothing differs any more.
        QVERIFY(dialog.collectChangedEntries().isEmpty());
    }

    // Two of five files cannot be written: the other three are, the two stay as they were.
    void failuresAreCountedAndLeaveFilesAlone()
    {
        // The missing and the spoiled file are the two of series B. The edit below is to the study
        // description, a study-level value that has to go to all five files, so both are certain
        // to be tried.
        QStringList targets = study;
        QFile::remove(targets[3]);
        {
            QFile garbage(targets[4]);
            QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
            garbage.write("not a DICOM file");
        }
        DicomTagEditorDialog dialog(targets[0], nullptr, targets, nullptr);
        QSignalSpy changed(&dialog, &DicomTagEditorDialog::tagsChanged);
        QVERIFY(edit(dialog, QStringLiteral("0008"), QStringLiteral("1030"), QStringLiteral("New study text")));
        QPair<QString, QString> outcome;
        saveAnsweringYes(dialog, outcome);
        QCOMPARE(outcome.first, QStringLiteral("Есть ошибки"));
        // Only the opening is compared; the details after the blank line are left open.
        QVERIFY(outcome.second.startsWith(QStringLiteral("Не удалось применить к 2 файлам:\n\n")));
        QCOMPARE(status(dialog), QStringLiteral("Применено к 3 из 5 файлов — 2 с ошибкой."));
        // The signal is still due after a partial failure, because three files did change.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(bytesOf(targets[4]), QByteArray("not a DICOM file"));
        QVERIFY(!QFile::exists(targets[3]));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(dumpedValue(dcmdump(targets[i]), QStringLiteral("(0008,1030)")), QStringLiteral("New study text"));
    }

    // The file shown is gone by the time the write completes: the editor says so without waiting
    // for the answer, and the write's outcome (the other four written) shows at once.
    void shownFileGoneWhenTheWriteCompletes()
    {
        const QString current = study.first();
        // The dialog loads the file while it still exists; it is removed only after the edit, so
        // the loss is first met during the save.
        DicomTagEditorDialog dialog(current, nullptr, study, nullptr);
        QVERIFY(edit(dialog, QStringLiteral("0008"), QStringLiteral("1030"), QStringLiteral("New study text")));
        QVERIFY(QFile::remove(current));
        QObject guard; // a box that waits would hold the test here: it is closed instead
        // The guard is the timer's context object, so when the test ends before the ten seconds
        // are over the timer goes with it and cannot close a later test's box.
        QTimer::singleShot(10000, &guard, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->close();
        });
        testsupport::whenModal(
            [](QWidget* question) { qobject_cast<QMessageBox*>(question)->button(QMessageBox::Yes)->click(); }, 30000);
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("Сохранить изменения"))
                b->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(status(dialog), QStringLiteral("Применено к 4 из 5 файлов — 1 с ошибкой."), 30000);
        QStringList open;
        // Both boxes must be visible at the same moment: one for the file that could not be read
        // again, one for the outcome of the write. Had the first held up the second, only one
        // title would be found. Sorting removes any dependence on the order of the children.
        for (QMessageBox* box : dialog.findChildren<QMessageBox*>()) {
            if (box->isVisible())
                open << box->windowTitle();
        }
        open.sort();
        QCOMPARE(open, (QStringList{QStringLiteral("Есть ошибки"), QStringLiteral("Ошибка")}));
    }

    // A value that does not fit its VR is refused before any file is touched; so is "no change".
    void badValuesWriteNothing_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("value");
        // Besides the wrong form with dashes, the month 13 and the day 45 do not exist.
        QTest::newRow("date") << QStringLiteral("0008") << QStringLiteral("0020") << QStringLiteral("2024-13-45");
        QTest::newRow("integer") << QStringLiteral("0020") << QStringLiteral("0013") << QStringLiteral("twelve");
        QTest::newRow("uid") << QStringLiteral("0008") << QStringLiteral("0018") << QStringLiteral("1.2.abc");
        // Seventeen characters, one more than the sixteen a code string may have.
        QTest::newRow("code string too long") << QStringLiteral("0008") << QStringLiteral("0060") << QStringLiteral("ABCDEFGHIJKLMNOPQ");
        // Sixty-five characters against the sixty-four a long string may have.
        QTest::newRow("long string too long") << QStringLiteral("0008") << QStringLiteral("103E") << QString(65, QLatin1Char('x'));
    }
    void badValuesWriteNothing()
    {
        QFETCH(QString, group);
        QFETCH(QString, element);
        QFETCH(QString, value);
        QList<QByteArray> before;
        for (const QString& f : study)
            before << bytesOf(f);
        DicomTagEditorDialog dialog(study[0], nullptr, study, nullptr);
        QSignalSpy changed(&dialog, &DicomTagEditorDialog::tagsChanged);
        QVERIFY(edit(dialog, group, element, value));
        // A valid edit goes along with the bad one, so the test also shows that one bad value
        // stops the whole save rather than being left out of it.
        QVERIFY(edit(dialog, QStringLiteral("0010"), QStringLiteral("0010"), QStringLiteral("VALID^NAME")));
        QString title;
        testsupport::whenModal([&](QWidget* box) {
            title = box->windowTitle();
            qobject_cast<QMessageBox*>(box)->accept();
        });
        // The title is compared as soon as the call returns, so the box has to be shown and
        // answered within it.
        dialog.onApplyToWholeStudyClicked();
        QCOMPARE(title, QStringLiteral("Неверное значение"));
        QCOMPARE(changed.size(), 0);
        for (int i = 0; i < study.size(); ++i)
            QCOMPARE(bytesOf(study[i]), before[i]);

        // Edited back to the loaded text: nothing counts as changed.
        QVERIFY(edit(dialog, group, element, dumpedValue(dcmdump(study[0]), QStringLiteral("(%1,%2)").arg(group, element.toLower()))));
        // This is the name the fixture files already carry. Both edits must return to their loaded
        // text, or the editor would still find something to save.
        QVERIFY(edit(dialog, QStringLiteral("0010"), QStringLiteral("0010"), QStringLiteral("TEST^PATIENT")));
        testsupport::whenModal([&](QWidget* box) {
            title = box->windowTitle();
            qobject_cast<QMessageBox*>(box)->accept();
        });
        dialog.onApplyToWholeStudyClicked();
        QCOMPARE(title, QStringLiteral("Нет изменений"));
    }

    // Text VRs outside the file meta are editable; binary VRs and group 0002 are grey and say why.
    void editableRows()
    {
        DicomTagEditorDialog dialog(study[0], nullptr, {}, nullptr);
        auto* table = dialog.findChild<QTableWidget*>();
        struct Case {
            const char* group;
            const char* element;
            bool editable;
            const char* tooltip;
        };
        // The first row has VR UI, so a UID in the data set can be edited, while the UID in group
        // 0002 is locked because of its group despite having the same VR. The third is locked by
        // its VR, and the tooltip names it.
        const Case cases[] = {
            {"0008", "0018", true, ""},
            {"0002", "0003", false, "Служебный тег файла (группа 0002) — не редактируется"},
            {"0028", "0010", false, "Этот VR (US) не редактируется — риск повредить файл"},
        };
        for (const Case& c : cases) {
            const int row = rowOf(table, QString::fromLatin1(c.group), QString::fromLatin1(c.element));
            QVERIFY2(row >= 0, c.element);
            QTableWidgetItem* value = table->item(row, 4);
            QCOMPARE(bool(value->flags() & Qt::ItemIsEditable), c.editable);
            QCOMPARE(value->toolTip(), QString::fromUtf8(c.tooltip));
            if (!c.editable)
                QCOMPARE(value->background().color(), QColor(45, 45, 48));
            // Only the value may be edited; the group cell stays locked even in a row whose value
            // is open.
            QVERIFY(!(table->item(row, 0)->flags() & Qt::ItemIsEditable));
        }
        // The check is case-sensitive: "ui" is refused although the SOP Instance UID above, with
        // VR UI, is editable. Callers have to pass the VR in upper case.
        QCOMPARE(DicomTagEditorDialog::isEditableVr(QStringLiteral("ui")), false);
        QCOMPARE(DicomTagEditorDialog::isEditableVr(QStringLiteral("SQ")), false);
    }
};

QW_TEST_CLASS(TestTagEditor)
#include "tst_tageditor.moc"
