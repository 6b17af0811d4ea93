// The study list's model: newest first, sort, filter and removal over its index arrays with the
// view's selection carried along, and a large archive's list and filters against sqlite3's own
// answer.
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "db/StudyRow.h"
#include "shell/StudyListModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using testsupport::sqlite;

namespace {

// All rows share one study time, so newest-first order rests on the date alone. The patient ID is
// the UID in upper case, for example "A" for "a", so the name filter below cannot match by way of
// the ID.
db::StudyRow row(const QString& uid, const QString& name, const QString& date, const QString& modalities)
{
    db::StudyRow r;
    r.studyInstanceUid = uid;
    r.patientName = name;
    r.patientId = uid.toUpper();
    r.studyDate = date;
    r.studyTime = QStringLiteral("101500");
    r.modalities = modalities;
    r.seriesCount = 1;
    r.instanceCount = 2;
    return r;
}

// Keeps the model's row order, so comparing the result checks both which studies are shown and how
// they are sorted.
QStringList shownUids(const StudyListModel& model)
{
    QStringList uids;
    for (int r = 0; r < model.rowCount(); ++r)
        uids << model.uidAt(r);
    return uids;
}

// The selection model reports rows in the order of its own ranges, not of the table. Sorting makes
// the result comparable, so expected selections must be written in alphabetical order.
QStringList selectedUids(const QTableView& view, const StudyListModel& model)
{
    QStringList uids;
    for (const QModelIndex& i : view.selectionModel()->selectedRows())
        uids << model.uidAt(i.row());
    uids.sort();
    return uids;
}

} // namespace

class TestStudyList : public QObject {
    Q_OBJECT

private slots:
    // Each step changes the rows shown; the selection stays on the studies still shown, and the
    // view's row header always counts the model's rows.
    void selectionFollowsTheStudies()
    {
        StudyListModel model;
        model.setEntries(StudyListModel::entriesFor({
            row("a", "SMITH^ANN", "20240103", "CT"),
            row("b", "DOE^JOHN", "20240101", "MR"),
            row("c", "SMITH^BOB", "20240102", "CT,SR"),
            row("d", "DOE^JANE", "20240104", "US"),
            row("e", "SMITH^ANN", "20240105", "MR"),
        }));
        QTableView view;
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        // In this mode a second selectRow() adds to the selection instead of replacing it, so "a"
        // and "d" end up selected together.
        view.setSelectionMode(QAbstractItemView::MultiSelection);
        QCOMPARE(shownUids(model), (QStringList{"e", "d", "a", "c", "b"})); // newest first
        view.selectRow(model.rowOf("a"));
        view.selectRow(model.rowOf("d"));

        // The steps build on one another: each starts from the filter, sort and selection the one
        // before it left, so moving a step changes what the later ones must expect. The shown list
        // is in row order, the selected list in alphabetical order.
        struct Step {
            const char* what;
            std::function<void()> act;
            QStringList shown;
            QStringList selected;
        };
        // Returns an action to run later. The text and modalities are captured by value because
        // the arguments are gone by the time the step runs; the two empty braces leave the period
        // open at both ends.
        const auto filter = [&model](const QString& text, const QStringList& modalities = {}) {
            return [&model, text, modalities] { model.setFilter({text, modalities, {}, {}}); };
        };
        // A study that a filter hides loses its selection for good: "smith" hides "d", and
        // clearing the filter brings the row back unselected. The modality step hides "a" too,
        // which leaves nothing selected; there "sr" finds the "SR" within "CT,SR". Of the two
        // equal names, "e" stays before "a" in both sort directions because it is newer. The
        // removal also passes "zz", a UID the model does not hold, which must change nothing.
        const Step steps[] = {
            {"name, any case", filter("smith"), {"e", "a", "c"}, {"a"}},
            {"back to all", filter(""), {"e", "d", "a", "c", "b"}, {"a"}},
            {"modality", filter("", {"sr", "US"}), {"d", "c"}, {}},
            {"all again", filter(""), {"e", "d", "a", "c", "b"}, {}},
            {"select two", [&] { view.selectRow(model.rowOf("e")); view.selectRow(model.rowOf("c")); },
             {"e", "d", "a", "c", "b"}, {"c", "e"}},
            // Equal names keep their order in both directions.
            {"name descending", [&] { model.sort(0, Qt::DescendingOrder); }, {"c", "e", "a", "b", "d"}, {"c", "e"}},
            {"name ascending", [&] { model.sort(0, Qt::AscendingOrder); }, {"d", "b", "e", "a", "c"}, {"c", "e"}},
            {"filter keeps the sort", filter("smith"), {"e", "a", "c"}, {"c", "e"}},
            {"removal", [&] { model.removeStudies({"a", "c", "zz"}); }, {"e"}, {"e"}},
            {"removal keeps the filter", filter(""), {"d", "b", "e"}, {"e"}},
        };
        for (const Step& s : steps) {
            s.act();
            // The message carries the step's name and the rows found, since the line number alone
            // would not tell which step of the loop failed.
            QVERIFY2(shownUids(model) == s.shown, qPrintable(QStringLiteral("%1: %2").arg(s.what, shownUids(model).join(','))));
            QVERIFY2(selectedUids(view, model) == s.selected, s.what);
            // The header keeps a section count of its own, updated through the model's signals. A
            // change of rows announced wrongly shows up here even when the model's own answers are
            // right.
            QCOMPARE(view.verticalHeader()->count(), model.rowCount());
        }
        // The studies "a" and "c" were removed, not just hidden, so three of the five remain with
        // the filter cleared.
        QCOMPARE(model.studyCount(), 3);
        QCOMPARE(model.rowOf("a"), -1);
    }

    // A large archive's list in the model's order and under its filters, against the same
    // questions put to the file by sqlite3.
    void largeListMatchesSqlite()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("index.sqlite3"));
        constexpr int kStudies = 3000;
        {
            // This connection lives only for the import; the list and sqlite3 read the file after
            // the block has ended.
            db::Database archive;
            QVERIFY(archive.open(path));
            static const char* const names[] = {"SMITH^JOHN", "ИВАНОВ^ИВАН", "Müller^Hans", "doe^jane", "O'NEIL^A"};
            static const char* const modalities[] = {"CT", "MR", "US", "CR"};
            QList<dicom::DicomFileSummary> batch;
            // Both 5 and 4 divide 700, so a patient ID comes with the same name and modality each
            // time it returns: P12 is Müller^Hans12 for studies 12, 712, 1412 and so on. Changing
            // one of these counts can give one patient several names, and the name filters would
            // then depend on which one was stored.
            for (int i = 0; i < kStudies; ++i) {
                dicom::DicomFileSummary s;
                s.patientId = QStringLiteral("P%1").arg(i % 700);
                s.patientName = QString::fromUtf8(names[i % 5]) + QString::number(i % 700);
                s.studyInstanceUid = QStringLiteral("1.2.%1").arg(i);
                // The step of 37 days scatters the dates against the import order: study 1 falls
                // on 20200207, study 2 on 20200315. With 3000 studies over 900 days each date
                // occurs three or four times.
                s.studyDate = QDate(2020, 1, 1).addDays((i * 37) % 900).toString(QStringLiteral("yyyyMMdd"));
                // The time differs for every study, so it settles the order among equal dates and
                // the sorted list has exactly one right answer.
                s.studyTime = QStringLiteral("%1").arg(100000 + i, 6, 10, QLatin1Char('0'));
                s.seriesInstanceUid = s.studyInstanceUid + QStringLiteral(".1");
                s.sopInstanceUid = s.seriesInstanceUid + QStringLiteral(".1");
                s.modality = QLatin1String(modalities[i % 4]);
                s.filePath = QStringLiteral("/data/%1.dcm").arg(i);
                batch << s;
            }
            QCOMPARE(archive.importFiles(batch), kStudies);
        }
        QString error;
        StudyListModel model;
        model.setEntries(StudyListModel::readArchive(path, &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(model.rowCount(), kStudies);

        const QString uids = QStringLiteral("SELECT st.study_instance_uid FROM studies st JOIN patients p ON "
                                            "p.patient_id = st.patient_id ");
        struct Case {
            const char* what;
            studytable::Filter filter;
            QString where; // the same question in SQL
        };
        // SQLite's LIKE ignores case for ASCII letters only. The patterns for the Cyrillic and "ü"
        // names are therefore spelled as stored, while the filter gets the other case and has to
        // fold it itself. The filter "o'neil a12" must find stored names such as O'NEIL^A124, with
        // the caret shown as a space. BETWEEN includes both end dates, so the filter's period has
        // to include them too.
        const Case cases[] = {
            {"none", {}, ""},
            {"name, ASCII", {"smith", {}, {}, {}}, "WHERE p.patient_name LIKE '%smith%'"},
            {"name, upper case finds lower", {"DOE", {}, {}, {}}, "WHERE p.patient_name LIKE '%doe%'"},
            {"name as shown, components spaced", {"o'neil a12", {}, {}, {}}, "WHERE p.patient_name LIKE 'o''neil^a12%'"},
            {"Cyrillic, lower case", {QStringLiteral("иванов"), {}, {}, {}}, "WHERE p.patient_name LIKE 'ИВАНОВ%'"},
            {"Latin letter beyond ASCII", {QStringLiteral("MÜLLER"), {}, {}, {}}, "WHERE p.patient_name LIKE 'Müller%'"},
            {"patient ID", {"p69", {}, {}, {}}, "WHERE st.patient_id LIKE 'P69%'"},
            {"modality", {"", {"MR", "CR"}, {}, {}},
             "WHERE st.study_instance_uid IN (SELECT study_instance_uid FROM series WHERE modality IN ('MR','CR'))"},
            {"period", {"", {}, QDate(2021, 2, 1), QDate(2021, 3, 31)},
             "WHERE st.study_date BETWEEN '20210201' AND '20210331'"},
        };
        for (const Case& c : cases) {
            model.setFilter(c.filter);
            const QString expected =
                sqlite(path, uids + c.where + QStringLiteral(" ORDER BY st.study_date DESC, st.study_time DESC;"));
            // UIDs are compared as one text, so order counts as well as content. The message
            // derives the expected row count from the line breaks, one more than there are breaks,
            // or zero for an empty answer.
            QVERIFY2(shownUids(model).join('\n') == expected,
                     qPrintable(QStringLiteral("%1: %2 rows against %3").arg(QLatin1String(c.what)).arg(model.rowCount())
                                    .arg(expected.count('\n') + (expected.isEmpty() ? 0 : 1))));
        }
    }
};

QW_TEST_CLASS(TestStudyList)
#include "tst_studylist.moc"
