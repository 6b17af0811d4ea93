/*
 * Checks the dialog that picks a study from the archive, using small DICOM files written and
 * imported for the purpose. The three studies are stored once, before the tests, and their
 * generated UIDs are kept in import order as the expected answers. Both tests share that archive
 * without changing it and build dialogs of their own. They find the widgets by type, then compare
 * table columns or the UID the dialog leaves behind.
 */
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "shell/StudyPickerDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

class TestStudyPicker : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Declared after the temporary directory, so it is destroyed before the directory that holds
    // its file.
    db::Database archive;
    QStringList uids; // oldest first

    // The summary is read back from a written file, so the archive gets what the DICOM reader
    // makes of it. Calls must come in ascending date order, because the UIDs are appended as they
    // are made and the tests take them as oldest first.
    void addStudy(const QString& name, const QString& patientName, const QString& id, const QString& date,
                  const QString& description)
    {
        fixtures::SeriesPlan plan;
        plan.patientName = patientName;
        plan.patientId = id;
        plan.studyDate = date;
        plan.studyDescription = description;
        plan.slices = 1;
        const fixtures::WrittenSeries s = fixtures::writeSeries(tmp.filePath(name), plan);
        QVERIFY(archive.importFile(*dicom::DicomFile::readSummary(s.files.first())));
        uids << s.studyUid;
    }
    // Needs an item in every cell of the column, as each one is dereferenced.
    static QStringList column(QTableWidget* table, int c)
    {
        QStringList texts;
        for (int r = 0; r < table->rowCount(); ++r)
            texts << table->item(r, c)->text();
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(archive.open(tmp.filePath(QStringLiteral("a.sqlite3"))));
        // The first study has a year for its date and must be shown as it stands; the second lacks
        // both name and description and must get the placeholder texts.
        addStudy(QStringLiteral("s1"), QStringLiteral("PETROV^PETR"), QStringLiteral("ID-1"), QStringLiteral("2019"), QStringLiteral("Head"));
        addStudy(QStringLiteral("s2"), QString(), QStringLiteral("ID-2"), QStringLiteral("20200102"), QString());
        addStudy(QStringLiteral("s3"), QStringLiteral("SIDOROV^S"), QStringLiteral("ID-3"), QStringLiteral("20240115"), QStringLiteral("Chest CT"));
    }

    // Every study but the viewer's own, oldest first, with the shown forms of names and dates;
    // the filter searches name, ID and description only.
    void listsAndFilters()
    {
        StudyPickerDialog dialog(&archive, uids[2]);
        auto* table = dialog.findChild<QTableWidget*>();
        auto* filter = dialog.findChild<QLineEdit*>();
        QCOMPARE(column(table, 0), (QStringList{QStringLiteral("PETROV PETR"), QStringLiteral("(без имени)")}));
        QCOMPARE(column(table, 2), (QStringList{QStringLiteral("2019"), QStringLiteral("02.01.2020")}));
        QCOMPARE(column(table, 3), (QStringList{QStringLiteral("Head"), QStringLiteral("(без описания)")}));
        // The first cell carries the study UID as user data, which ties a row to its study
        // whatever the filter shows.
        QCOMPARE(table->item(0, 0)->data(Qt::UserRole).toString(), uids[0]);

        // Typed in lower case with blanks at both ends, none of which may keep the stored
        // PETROV^PETR from being found.
        testsupport::typeText(filter, QStringLiteral("  petrov "));
        QCOMPARE(column(table, 1), QStringList{QStringLiteral("ID-1")});
        for (const char* name : {"petrov petr", "petrov^petr"}) { // as shown and as stored
            filter->setText(QString::fromLatin1(name));
            QCOMPARE(column(table, 1), QStringList{QStringLiteral("ID-1")});
        }
        filter->setText(QStringLiteral("id-2"));
        QCOMPARE(column(table, 1), QStringList{QStringLiteral("ID-2")});
        filter->setText(QStringLiteral("CT")); // modality only: not searched
        QCOMPARE(table->rowCount(), 0);
        filter->setText(QStringLiteral("chest")); // the viewer's own study stays out
        QCOMPARE(table->rowCount(), 0);
        filter->clear();
        QCOMPARE(table->rowCount(), 2);

        StudyPickerDialog none(nullptr, QString());
        QCOMPARE(none.findChild<QTableWidget*>()->rowCount(), 0);
    }

    // A double click accepts with that row's study; cancel and an empty selection take nothing.
    void choosing()
    {
        // An empty UID excludes nothing, so all three studies are listed and row 1 is the second
        // one imported.
        StudyPickerDialog dialog(&archive, QString());
        auto* table = dialog.findChild<QTableWidget*>();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.onAccept(); // nothing selected: stays open
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.selectedStudyUid.isEmpty());
        // The click lands in the date column, so the choice must come from the row and not from
        // the cell that was hit.
        const QRect cell = table->visualRect(table->model()->index(1, 2));
        // As the platform delivers a double click: press, release, then press as a double click.
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedStudyUid, uids[1]);

        // A row is selected before cancelling, to show that a selection alone does not set the
        // result.
        StudyPickerDialog cancelled(&archive, QString());
        cancelled.show();
        cancelled.findChild<QTableWidget*>()->selectRow(0);
        for (QPushButton* b : cancelled.findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("Отмена"))
                b->click();
        }
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        QVERIFY(cancelled.selectedStudyUid.isEmpty());
    }
};

QW_TEST_CLASS(TestStudyPicker)
#include "tst_studypicker.moc"
