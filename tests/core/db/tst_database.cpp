/*
 * Drives db::Database end to end: summaries, built by hand or read from generated DICOM files, go
 * in through the import calls and are checked through the class's queries. Where stored form
 * matters, raw SQL run through sqlite() looks at the database file itself. A test that needs this
 * second view opens a path from freshPath(); others use an in-memory database, which lives and
 * dies with its connection. Tests share the temporary folder and the path counter but no database,
 * so they do not depend on the order they run in.
 */
#include "support/DicomFixtures.h"
#include "support/Mammograms.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using testsupport::sqlite;

using dicom::DicomFileSummary;

namespace {

// Fills just enough of a summary for an import to succeed. The path is derived from the SOP UID,
// so two different UIDs mean two different files: "I1" gives /data/I1.dcm. Nothing is created on
// disk there, so these imports have to work from the summary alone. Tests overwrite single fields
// before importing.
DicomFileSummary summary(const QString& patientId, const QString& study, const QString& series, const QString& sop,
                         int instanceNumber = 1)
{
    DicomFileSummary s;
    s.patientId = patientId;
    s.patientName = QStringLiteral("NAME^%1").arg(patientId);
    s.studyInstanceUid = study;
    s.seriesInstanceUid = series;
    s.sopInstanceUid = sop;
    s.instanceNumber = instanceNumber;
    s.modality = QStringLiteral("CT");
    s.studyDate = QStringLiteral("20240115");
    s.filePath = QStringLiteral("/data/%1.dcm").arg(sop);
    return s;
}

} // namespace

class DatabaseTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Raised before use, so the first path is archive1.sqlite3 and no two calls in a run give the
    // same name.
    int fileCounter = 0;
    // Hands out a name only. The file does not exist until a Database or sqlite() opens it, which
    // lets a test choose between a new archive and a prepared old one. The folder and its files go
    // when tmp is destroyed.
    QString freshPath() { return tmp.filePath(QStringLiteral("archive%1.sqlite3").arg(++fileCounter)); }
    // "table.column type", one line per column of every table.
    static QString columns(const QString& file)
    {
        return sqlite(file, "SELECT m.name || '.' || c.name || ' ' || c.type FROM sqlite_master m, "
                            "pragma_table_info(m.name) c WHERE m.type = 'table' ORDER BY 1;");
    }

private slots:
    // Checks the schema by name and then asks SQLite for its query plans, so an index that exists
    // but is not used also fails the test.
    void newFileHasSchema()
    {
        const QString file = freshPath();
        {
            // The inner scope closes the connection before the file is looked at from outside.
            db::Database database;
            QVERIFY2(database.open(file), qPrintable(database.lastError()));
        }
        // The name filter leaves out the indexes SQLite makes by itself for primary keys, which
        // carry the sqlite_ prefix. What remains is the exact list of tables and explicit indexes,
        // so adding or dropping one means changing this list too.
        QCOMPARE(sqlite(file, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE "
                              "'sqlite_%' ORDER BY name;")
                     .split('\n'),
                 QStringList({"idx_instances_series", "idx_patients_name", "idx_series_study", "idx_studies_date",
                              "idx_studies_patient", "instances", "patients", "series", "studies"}));
        // The study list walks the date index instead of sorting 50,000 rows on every refresh.
        const QString plan = sqlite(file, "EXPLAIN QUERY PLAN SELECT study_instance_uid FROM studies st "
                                          "ORDER BY st.study_date ASC, st.study_time ASC;");
        // SQLite reports a temporary B-tree when it has to sort rows itself. Its absence, together
        // with the index name, shows that the rows already leave the index in date and time order.
        QVERIFY2(plan.contains(QLatin1String("idx_studies_date")) && !plan.contains(QLatin1String("TEMP B-TREE")),
                 qPrintable(plan));
        // A search by a name's start walks a range of the name index, not every study.
        const QString byName = sqlite(file, "EXPLAIN QUERY PLAN SELECT st.study_instance_uid FROM studies st LEFT JOIN "
                                            "patients p ON p.patient_id = st.patient_id WHERE p.patient_name >= "
                                            "'smith' COLLATE NOCASE AND p.patient_name < 'smiti' "
                                            "COLLATE NOCASE ORDER BY +st.study_date;");
        // The range is half open: the last letter of the prefix is raised by one, so everything
        // from 'smith' up to but not including 'smiti' starts with smith. The comparisons name
        // NOCASE because SQLite can use an index for a range only when the collations agree. The
        // unary plus on study_date keeps the sort from drawing the planner to the date index.
        QVERIFY2(byName.contains(QLatin1String("idx_patients_name")) && !byName.contains(QLatin1String("SCAN st")),
                 qPrintable(byName));
        // Pins the line format of columns(). Without one known line, the later comparison of two
        // files could pass on two empty results.
        QVERIFY(columns(file).contains(QStringLiteral("instances.file_path TEXT")));
    }

    // Builds an archive with an earlier set of columns and one row per table, opens it through
    // Database, and then checks three things: the old rows still read, the schema equals that of a
    // new file, and new imports land beside the old rows.
    void oldFileIsUpgradedInPlace()
    {
        const QString file = freshPath();
        // These tables lack, among others, the protection flag, the patient weight, the frame
        // index and the image position, and no explicit index exists. The row has instance_number
        // 100000, which is how Instance Number 1, first frame, is stored: 1 x 100000 + 0.
        sqlite(file,
               "CREATE TABLE patients (patient_id TEXT PRIMARY KEY, patient_name TEXT, birth_date TEXT, sex TEXT);"
               "CREATE TABLE studies (study_instance_uid TEXT PRIMARY KEY, patient_id TEXT, study_date TEXT, "
               "study_time TEXT, study_description TEXT, accession_number TEXT, referring_physician TEXT);"
               "CREATE TABLE series (series_instance_uid TEXT PRIMARY KEY, study_instance_uid TEXT, "
               "series_number TEXT, series_description TEXT, modality TEXT, body_part_examined TEXT);"
               "CREATE TABLE instances (sop_instance_uid TEXT PRIMARY KEY, series_instance_uid TEXT, "
               "instance_number INTEGER, rows INTEGER, columns INTEGER, number_of_frames INTEGER, "
               "pixel_spacing_x REAL, pixel_spacing_y REAL, slice_thickness REAL, slice_location REAL, "
               "window_center REAL, window_width REAL, rescale_slope REAL, rescale_intercept REAL, "
               "file_path TEXT NOT NULL);"
               "INSERT INTO patients VALUES ('P1', 'OLD^NAME', '19500101', 'F');"
               "INSERT INTO studies VALUES ('ST1', 'P1', '20100101', '120000', 'old', '', '');"
               "INSERT INTO series VALUES ('SE1', 'ST1', '3', 'old series', 'MR', 'HEAD');"
               "INSERT INTO instances VALUES ('I1', 'SE1', 100000, 64, 64, 1, 1, 1, 3, 7.5, 0, 0, 1, 0, '/old/i1.dcm');");

        db::Database database;
        QVERIFY2(database.open(file), qPrintable(database.lastError()));
        const auto studies = database.allStudies();
        QCOMPARE(studies.size(), 1);
        QCOMPARE(studies[0].patientName, QStringLiteral("OLD^NAME"));
        // The old row never had this column, so the value comes from the upgrade. A study must not
        // become protected merely because its archive was upgraded.
        QVERIFY(!studies[0].isProtected);
        QCOMPARE(studies[0].weightKg, 0.0);
        const auto rows = database.instancesForSeries(QStringLiteral("SE1"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].frameIndex, 0);
        // Times that are not known read as -1, because 0 is a possible acquisition or trigger
        // time. The frame index above can default to 0, since an old row stands for the first
        // frame.
        QCOMPARE(rows[0].acquisitionTimeSeconds, -1.0);
        QCOMPARE(rows[0].triggerTimeMs, -1.0);
        QCOMPARE(rows[0].sliceLocation, 7.5);
        // The old table has a slice location but no image position or orientation. The flag has to
        // stay false so that zeros in the added columns are not taken for real geometry.
        QVERIFY(!rows[0].hasSpatialInfo);
        QCOMPARE(database.seriesForStudy(QStringLiteral("ST1")).value(0).laterality, QString());
        // An upgraded file ends with exactly the columns a new file is made with.
        const QString fresh = freshPath();
        {
            db::Database made;
            QVERIFY2(made.open(fresh), qPrintable(made.lastError()));
        }
        QCOMPARE(columns(file), columns(fresh));
        // Here SQLite's own primary key indexes stay in the list, so the two files must agree on
        // those as well as on the named ones.
        const char* const indexes = "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name;";
        QCOMPARE(sqlite(file, indexes), sqlite(fresh, indexes));
        // Read straight from the file: the stored value is 0 and not NULL, so SQL conditions on
        // the flag also work for rows from before the upgrade.
        QCOMPARE(sqlite(file, "SELECT is_protected FROM studies;"), QStringLiteral("0"));
        QCOMPARE(rows[0].imagerPixelSpacingX, 0.0);
        QCOMPARE(rows[0].pixelAspectRatio, 0.0);
        // The upgraded file takes new imports, with the projection spacings row by row.
        dicom::DicomFileSummary radiograph =
            summary(QStringLiteral("P1"), QStringLiteral("ST1"), QStringLiteral("SE1"), QStringLiteral("I2"), 2);
        // The two spacings differ on purpose, 0.15 and 0.2, so that swapping X and Y on the way in
        // or out is caught.
        radiograph.imagerPixelSpacingY = 0.15;
        radiograph.imagerPixelSpacingX = 0.2;
        radiograph.pixelAspectRatio = 0.75;
        QVERIFY(database.importFile(radiograph));
        const auto both = database.instancesForSeries(QStringLiteral("SE1"));
        // The order is by stored instance number: the old row has 100000 and the new one, Instance
        // Number 2, has 200000, so the radiograph is at index 1.
        QCOMPARE(both.size(), 2);
        QCOMPARE(both[1].imagerPixelSpacingY, 0.15);
        QCOMPARE(both[1].imagerPixelSpacingX, 0.2);
        QCOMPARE(both[1].pixelAspectRatio, 0.75);
        // Rows of before keep no view or side (their files are read when asked); new ones do.
        dicom::DicomFileSummary mammogram =
            summary(QStringLiteral("P1"), QStringLiteral("ST1"), QStringLiteral("SE1"), QStringLiteral("I3"), 3);
        mammogram.mammoView = QStringLiteral("MLO");
        mammogram.imageLaterality = QStringLiteral("L");
        // The value has two parts separated by a backslash, as DICOM writes multiple values. It
        // has to come back as one string with the separator intact.
        mammogram.patientOrientation = QStringLiteral("P\\FR");
        QVERIFY(database.importFile(mammogram));
        const QList<db::MammoImageRow> images = database.mammoImagesForSeries(QStringLiteral("SE1"));
        QCOMPARE(images.size(), 3);
        // The known flag separates two kinds of empty view. The upgraded row was stored before
        // these columns existed, so its file must still be asked. The radiograph imported above
        // also has no view, but there the absence is a recorded fact and known is true.
        QVERIFY(!images[0].known);
        QCOMPARE(images[0].filePath, QStringLiteral("/old/i1.dcm"));
        QVERIFY(images[1].known && images[1].view.isEmpty() && images[1].laterality.isEmpty());
        QVERIFY(images[2].known);
        QCOMPARE(images[2].sopInstanceUid, QStringLiteral("I3"));
        QCOMPARE(images[2].view, QStringLiteral("MLO"));
        QCOMPARE(images[2].laterality, QStringLiteral("L"));
        QCOMPARE(images[2].patientOrientation, QStringLiteral("P\\FR"));
    }

    // An imported mammogram keeps its view from the View Code Sequence (either code scheme), its
    // side from Image Laterality (else the series' Laterality) and its Patient Orientation; the
    // descriptions, which here name other views, count for nothing. Each file once, first frame only.
    void mammogramViewsAreKept()
    {
        QTemporaryDir dir;
        const QString study = fixtures::newUid();
        const QString series = fixtures::newUid();
        // Builds the path and the settings for file n. The extra values are inserted after the
        // common ones and replace a key that is already there, so a case could also override the
        // description or the number.
        const auto plan = [&](int n, const QJsonObject& extra) {
            // The description says "R CC" in every file. It contradicts the first file, which is a
            // left MLO, and for the third it is the one hint of a view, so any code that reads
            // descriptions fails on both.
            QJsonObject p{{"studyUid", study}, {"seriesUid", series}, {"instanceNumber", n}, {"description", "R CC"}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                p.insert(it.key(), it.value());
            return qMakePair(dir.filePath(QStringLiteral("%1.dcm").arg(n)), p);
        };
        // The first file states view and side directly. The second gives its view as a code from
        // another scheme and its side only at series level. The third gives neither, nor an
        // orientation.
        const QList<QPair<QString, QJsonObject>> files = {
            plan(1, {{"view", "MLO"}, {"laterality", "L"}, {"orientation", "P\\FR"}}),
            plan(2, {{"viewCode", QJsonArray{"R-10242", "SRT", "cranio-caudal"}}, {"seriesLaterality", "R"},
                     {"orientation", "A\\L"}}),
            plan(3, {}),
        };
        QString error;
        QVERIFY2(mammograms::writeMany(files, &error), qPrintable(error));
        db::Database database;
        QVERIFY(database.open(freshPath()));
        for (const auto& f : files) {
            const auto summary = dicom::DicomFile::readSummary(f.first);
            QVERIFY(summary);
            QVERIFY(database.importFile(*summary));
        }
        const QList<db::MammoImageRow> images = database.mammoImagesForSeries(series);
        QCOMPARE(images.size(), 3);
        // Three values joined by single spaces, so the third file, with all three empty, gives a
        // string of exactly two spaces.
        const QStringList expected = {"MLO L P\\FR", "CC R A\\L", "  "};
        for (int i = 0; i < 3; ++i) {
            // True for the third file as well: it was read at import and found to have no view,
            // which differs from never having been looked at.
            QVERIFY(images[i].known);
            QCOMPARE(images[i].filePath, files[i].first);
            QCOMPARE(QStringList({images[i].view, images[i].laterality, images[i].patientOrientation}).join(' '),
                     expected[i]);
        }
    }

    // Imports the same 30-slice plan as two multi-frame files, one with a position per frame and
    // one without, and checks that each frame becomes a row while the file is still counted as one
    // file.
    void framesBecomeRows()
    {
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.slices = 30;
        plan.sliceThickness = 2.5;
        plan.sliceSpacing = 2.5;
        plan.origin = {0.0, 0.0, -40.0};
        // The last argument decides whether the frames carry their own positions. Both files go
        // into one database, so the checks also show that their rows stay apart.
        const QString withPos = fixtures::writeMultiFrame(dir.filePath("pos.dcm"), plan, true);
        const QString noPos = fixtures::writeMultiFrame(dir.filePath("nopos.dcm"), plan, false);
        const auto a = dicom::DicomFile::readSummary(withPos);
        const auto b = dicom::DicomFile::readSummary(noPos);
        QVERIFY(a && b);

        const QString file = freshPath();
        db::Database database;
        QVERIFY(database.open(file));
        QVERIFY(database.importFile(*a));
        QVERIFY(database.importFile(*b));

        const auto rowsA = database.instancesForSeries(a->seriesInstanceUid);
        QCOMPARE(rowsA.size(), 30);
        for (int i = 0; i < 30; ++i) {
            QCOMPARE(rowsA[i].frameIndex, i);
            // The stored number is Instance Number x 100000 plus the frame index. Here that runs
            // from 100000 to 100029, so the frames sort in order and stay clear of the next
            // instance, which begins at 200000.
            QCOMPARE(rowsA[i].instanceNumber, qint64(100000 + i));
            QCOMPARE(rowsA[i].imagePositionZ, -40.0 + 2.5 * i);
            QCOMPARE(rowsA[i].sliceLocation, -40.0 + 2.5 * i);
            // The temporal position counts from 1 and the frame index from 0, so the last frame
            // has 30 against 29.
            QCOMPARE(rowsA[i].temporalPositionIndex, i + 1);
            QVERIFY(rowsA[i].hasSpatialInfo);
        }
        // All frames share one SOP Instance UID, but the column must be unique. The first frame
        // keeps the plain UID and the later ones get a suffix with their frame index, #f1, #f2 and
        // so on. Code that looks up a row by the UID from the file therefore finds the first
        // frame.
        QCOMPARE(sqlite(file, QStringLiteral("SELECT sop_instance_uid FROM instances WHERE series_instance_uid = '%1' "
                                             "ORDER BY instance_number LIMIT 3;")
                                  .arg(a->seriesInstanceUid))
                     .split('\n'),
                 QStringList({a->sopInstanceUid, a->sopInstanceUid + "#f1", a->sopInstanceUid + "#f2"}));

        // Without per-frame positions: a synthetic stack along patient z, step = thickness.
        const auto rowsB = database.instancesForSeries(b->seriesInstanceUid);
        QCOMPARE(rowsB.size(), 30);
        // Frame 29 lies 29 x 2.5 = 72.5 past the start. The z position counts from the origin,
        // -40, and ends at 32.5, whereas the slice location of a synthetic stack counts from 0.
        QCOMPARE(rowsB[29].imagePositionZ, -40.0 + 72.5);
        QCOMPARE(rowsB[29].sliceLocation, 72.5);
        QCOMPARE(rowsB[0].sliceLocation, 0.0);
        QVERIFY(rowsB[17].hasSpatialInfo);

        // Thirty rows carry the same path, and the list must name it once; otherwise work done per
        // file would be repeated for every frame.
        QCOMPARE(database.instanceFilePathsForStudy(a->studyInstanceUid).size(), 1);
        const auto studies = database.allStudies();
        QCOMPARE(studies.size(), 2);
        // The instance count of a study is a count of rows, so frames are counted and not files.
        QCOMPARE(studies[0].instanceCount, 30);
    }

    // An enhanced file rescaling each frame on its own, one frame without its plane position:
    // every row carries its own frame's values and place.
    void framesKeepTheirOwnValues()
    {
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.slices = 4;
        plan.sliceThickness = 2.0;
        plan.sliceSpacing = 2.0;
        plan.origin = {5.0, 6.0, -10.0};
        plan.windowCenter = 40.0;
        plan.windowWidth = 400.0;
        plan.valuePlace = fixtures::SeriesPlan::ValuePlace::PerFrameGroups;
        // Slope and intercept depend on the frame, so no two rows may agree: frame 0 has 1 and
        // -1000, frame 3 has 4 and -1003. A single value taken for the whole file would show at
        // once.
        plan.frameRescale = [](int k) { return std::make_pair(1.0 + k, -1000.0 - k); };
        plan.customize = [](DcmDataset& ds, int) {
            DcmItem* frame = nullptr;
            // Sequence items count from 0, so item 1 is the second frame.
            ds.findAndGetSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, 1);
            // remove() only detaches the element and hands it to the caller, who has to delete it.
            delete frame->remove(DCM_PlanePositionSequence);
        };
        const auto s = dicom::DicomFile::readSummary(fixtures::writeMultiFrame(dir.filePath("mf.dcm"), plan, true));
        QVERIFY(s);
        const QString file = freshPath();
        db::Database database;
        QVERIFY(database.open(file));
        QVERIFY(database.importFile(*s));
        // Frame 1 lost its position but must still get z = -8.0, which is the origin -10 plus one
        // step of 2.0 and fits between its neighbours at -10 and -6. The decimals in the expected
        // text also show that these values are stored as REAL, while the frame index prints as a
        // whole number.
        QCOMPARE(sqlite(file, QStringLiteral("SELECT frame_index, rescale_slope, rescale_intercept, window_center, "
                                             "window_width, image_position_z FROM instances ORDER BY frame_index;")),
                 QStringLiteral("0|1.0|-1000.0|40.0|400.0|-10.0\n1|2.0|-1001.0|40.0|400.0|-8.0\n"
                                "2|3.0|-1002.0|40.0|400.0|-6.0\n3|4.0|-1003.0|40.0|400.0|-4.0"));
    }

    // Imports the same SOP Instance UID twice with changed values and checks which fields follow
    // the newer import and which keep what was stored first.
    void reimportRulesAndPatients()
    {
        db::Database database;
        QVERIFY(database.open(QStringLiteral(":memory:")));
        DicomFileSummary s = summary("P1", "ST1", "SE1", "I1");
        s.imagePositionZ = 5.0;
        s.seriesNumber = "4";
        QVERIFY(database.importFile(s));
        QVERIFY(database.setStudyProtected("ST1", true));

        // Renamed file: new path, first geometry kept, protection kept.
        DicomFileSummary moved = s;
        moved.filePath = "/elsewhere/I1.dcm";
        moved.imagePositionZ = 99.0;
        moved.patientName = "RENAMED^P1";
        moved.studyInstanceUid = "ST1";
        QVERIFY(database.importFile(moved));
        const auto rows = database.instancesForSeries("SE1");
        QCOMPARE(rows.size(), 1);
        // The row is found again by its SOP Instance UID, so a moved file updates the path in
        // place and does not add a second row.
        QCOMPARE(rows[0].filePath, QStringLiteral("/elsewhere/I1.dcm"));
        // The second import said 99.0. Geometry stays as first stored, unlike the path and the
        // patient's name, which follow the later import.
        QCOMPARE(rows[0].imagePositionZ, 5.0);
        const auto studies = database.allStudies();
        QVERIFY(studies[0].isProtected);
        QCOMPARE(studies[0].patientName, QStringLiteral("RENAMED^P1"));

        // A series never moves to another study by re-import.
        DicomFileSummary otherStudy = summary("P1", "ST2", "SE1", "I9");
        // The import succeeds even though the summary names another study for SE1. The series
        // keeps its link to ST1, and ST2 gets no series from it.
        QVERIFY(database.importFile(otherStudy));
        QCOMPARE(database.seriesForStudy("ST1").size(), 1);
        QCOMPARE(database.seriesForStudy("ST2").size(), 0);
    }

    // Follows the number of patients through a chain of imports: two without an ID, a namesake, a
    // repeat of the first, and two studies under one real ID. Each count builds on the imports
    // before it, so the order of the steps matters.
    void patientsWithoutIdStayApart()
    {
        db::Database database;
        QVERIFY(database.open(QStringLiteral(":memory:")));
        DicomFileSummary a = summary("", "STA", "SEA", "IA");
        a.patientName = "FIRST^ANON";
        a.birthDate = "19600101";
        a.weightKg = 70;
        DicomFileSummary b = summary("", "STB", "SEB", "IB");
        b.patientName = "SECOND^ANON";
        b.birthDate = "19700101";
        b.weightKg = 80;
        QVERIFY(database.importFile(a));
        QVERIFY(database.importFile(b));
        QCOMPARE(database.statistics().patientCount, 2);
        QStringList names;
        for (const auto& st : database.allStudies()) {
            // However the two are told apart in storage, callers must see an empty ID and no
            // substitute that could be taken for a real one.
            QVERIFY(st.patientId.isEmpty());
            names << st.patientName;
        }
        names.sort();
        QCOMPARE(names, QStringList({"FIRST^ANON", "SECOND^ANON"}));
        QCOMPARE(database.patientAnthropometryForStudy("STA").weightKg, 70.0);
        // An empty ID must match nobody. Otherwise asking for a patient's other studies would list
        // those of unrelated people who also lack an ID.
        QVERIFY(database.studiesForPatient(QString(), QString()).isEmpty());

        // Without an ID the name and the birth date together tell patients apart: a namesake born
        // on another day is someone else, the same name and birth date are the same patient.
        DicomFileSummary namesake = summary("", "STE", "SEE", "IE");
        namesake.patientName = a.patientName;
        namesake.birthDate = "19650101";
        namesake.weightKg = 90;
        QVERIFY(database.importFile(namesake));
        QCOMPARE(database.statistics().patientCount, 3);
        QCOMPARE(database.patientAnthropometryForStudy("STA").weightKg, 70.0);
        DicomFileSummary again = summary("", "STF", "SEF", "IF");
        again.patientName = a.patientName;
        again.birthDate = a.birthDate;
        again.weightKg = 72;
        QVERIFY(database.importFile(again));
        QCOMPARE(database.statistics().patientCount, 3);
        // STA and STF now share one patient row, so the weight of 72 from the later import shows
        // up for the earlier study too. The namesake's 90 is unaffected.
        QCOMPARE(database.patientAnthropometryForStudy("STA").weightKg, 72.0);
        QCOMPARE(database.patientAnthropometryForStudy("STE").weightKg, 90.0);

        // A shared non-empty Patient ID stays one patient; the later import's data win.
        DicomFileSummary c = summary("P7", "STC", "SEC", "IC");
        c.patientName = "OLD^NAME";
        DicomFileSummary d = summary("P7", "STD", "SED", "ID");
        d.patientName = "NEW^NAME";
        d.sex = "F";
        QVERIFY(database.importFile(c));
        QVERIFY(database.importFile(d));
        // Three patients without an ID, counted above, plus P7 once for both of its studies.
        QCOMPARE(database.statistics().patientCount, 4);
        // The second argument is the study to leave out, so the result holds the patient's other
        // studies.
        const auto others = database.studiesForPatient("P7", "STD");
        QCOMPARE(others.size(), 1);
        QCOMPARE(others[0].studyInstanceUid, QStringLiteral("STC"));
        // The name was imported with STD but is read here through STC: it belongs to the patient
        // row and not to the study.
        QCOMPARE(others[0].patientName, QStringLiteral("NEW^NAME"));
        QCOMPARE(database.patientAnthropometryForStudy("STC").sex, QStringLiteral("F"));
    }

    // Covers two orderings that go wrong quietly: instance numbers past the 32-bit range, and
    // series numbers kept as text.
    void largeInstanceNumbersAndSeriesOrder()
    {
        db::Database database;
        QVERIFY(database.open(QStringLiteral(":memory:")));
        // 30000 x 100000 does not fit 32 bits; ordering must still follow the Instance Number.
        QVERIFY(database.importFile(summary("P", "ST", "SE", "big", 30000)));
        // 21474 is the largest Instance Number whose product with 100000 still fits a signed
        // 32-bit integer: 2147400000 against a limit of 2147483647. In 32 bits, 30000 would wrap
        // to a negative number and sort first.
        QVERIFY(database.importFile(summary("P", "ST", "SE", "small", 21474)));
        const auto rows = database.instancesForSeries("SE");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].instanceNumber, qint64(2147400000));
        QCOMPARE(rows[1].instanceNumber, qint64(3000000000));

        // The numbers are imported out of order, and the last is empty. The series UID is built
        // from the same text, so the empty one becomes just "SER" and still passes the filter
        // below, while the earlier "SE" does not.
        for (const char* number : {"2", "10", "1", ""}) {
            DicomFileSummary s = summary("P", "ST", QStringLiteral("SER%1").arg(number), QStringLiteral("X%1").arg(number));
            s.seriesNumber = number;
            QVERIFY(database.importFile(s));
        }
        QStringList order;
        for (const auto& se : database.seriesForStudy("ST"))
            if (se.seriesInstanceUid.startsWith("SER"))
                order << se.seriesNumber;
        // Sorted by value: plain text order would put "10" before "2". A series without a number
        // comes first.
        QCOMPARE(order, QStringList({"", "1", "2", "10"}));
    }

    void deleteStudyAndStatistics()
    {
        db::Database database;
        QVERIFY(database.open(QStringLiteral(":memory:")));
        const auto empty = database.statistics();
        // One comparison is enough for an empty archive, since counts cannot be negative and
        // cancel out.
        QCOMPARE(empty.patientCount + empty.studyCount + empty.seriesCount + empty.instanceCount, 0);
        QVERIFY(empty.studiesByModality.isEmpty() && empty.studiesByDay.isEmpty());

        QVERIFY(database.importFile(summary("P1", "ST1", "SE1", "I1")));
        // Same study, second modality: ST1 now holds both CT and PT, which the counts by modality
        // and the study's modality list rely on.
        DicomFileSummary pet = summary("P1", "ST1", "SE2", "I2");
        pet.modality = "PT";
        QVERIFY(database.importFile(pet));
        DicomFileSummary second = summary("P1", "ST2", "SE3", "I3");
        second.studyDate = "20240220";
        QVERIFY(database.importFile(second));

        const auto st = database.statistics();
        QCOMPARE(st.studyCount, 2);
        // A study counts once under each modality it contains, so the numbers add up to 3 although
        // there are 2 studies.
        QCOMPARE(st.studiesByModality, (db::ArchiveStatistics::LabelCounts{{"CT", 2}, {"PT", 1}}));
        // The label is the year and month, the first six digits of the study date.
        QCOMPARE(st.studiesByMonth, (db::ArchiveStatistics::LabelCounts{{"202401", 1}, {"202402", 1}}));
        QCOMPARE(st.studiesByDay.size(), 2);
        QCOMPARE(database.allStudies()[0].modalities.split(',').size(), 2);
        // The one-pass file list gives each study the files the per-study one does.
        DicomFileSummary frames = summary("P1", "ST2", "SE3", "I4");
        frames.numberOfFrames = 3; // three rows, one file
        QVERIFY(database.importFile(frames));
        const QHash<QString, QStringList> byStudy = database.instanceFilePathsByStudy();
        QCOMPARE(byStudy.size(), 2);
        for (const QString study : {"ST1", "ST2"}) {
            // Both lists are sorted before comparing, so the two queries have to agree on the
            // files but not on their order.
            QStringList one = database.instanceFilePathsForStudy(study);
            QStringList all = byStudy.value(study);
            one.sort();
            all.sort();
            QCOMPARE(all, one);
        }
        // ST2 has four rows, one for I3 and three for the frames of I4, but only two files.
        QCOMPARE(byStudy.value("ST2").size(), 2);

        // False with an empty error text means there was no such study. A caller needs both values
        // to tell this from a delete that failed.
        QVERIFY(!database.deleteStudy("NOPE"));
        QVERIFY(database.lastError().isEmpty());
        QVERIFY(database.deleteStudy("ST1"));
        QCOMPARE(database.statistics().patientCount, 1); // P1 still has ST2
        QVERIFY(database.instancesForSeries("SE1").isEmpty());
        QVERIFY(database.deleteStudy("ST2"));
        // The patient goes with the last study. After ST1 was deleted the row had to stay, because
        // ST2 still pointed to it.
        QCOMPARE(database.statistics().patientCount, 0);
        QVERIFY(!database.studyExists("ST2"));
    }

    // Many studies go in one transaction: studies not there are passed over, protected ones are
    // kept when asked, and the files of exactly the deleted studies come back, each once.
    void deleteStudiesTogether()
    {
        db::Database database;
        QVERIFY(database.open(QStringLiteral(":memory:")));
        for (const char* study : {"ST1", "ST2", "ST3"}) {
            DicomFileSummary s = summary("P1", study, QStringLiteral("SE-%1").arg(study), QStringLiteral("I-%1").arg(study));
            s.filePath = QStringLiteral("/a/%1.dcm").arg(study);
            QVERIFY(database.importFile(s));
        }
        // Another instance of ST2 that points to the path already stored for it, so the list of
        // files to hand back has a duplicate to remove.
        DicomFileSummary frames = summary("P1", "ST2", "SE-ST2", "I-ST2b");
        frames.filePath = "/a/ST2.dcm"; // a second row of the same file
        QVERIFY(database.importFile(frames));
        QVERIFY(database.setStudyProtected("ST1", true));

        QStringList files;
        QStringList deleted;
        // The call succeeds although ST1 is protected and kept, NOPE does not exist and ST2 is
        // named twice. The two output lists therefore matter more than the return value: they say
        // what was really deleted and which files no longer have rows.
        QVERIFY(database.deleteStudies({"ST1", "ST2", "NOPE", "ST2"}, &files, true, &deleted));
        QCOMPARE(deleted, QStringList({"ST2"}));
        QCOMPARE(files, QStringList({"/a/ST2.dcm"}));
        QVERIFY(database.studyExists("ST1") && database.studyExists("ST3") && !database.studyExists("ST2"));

        // Emptied first, so the comparison below sees only the files of the second call.
        files.clear();
        // With false for the third argument, protection is not considered and ST1 is deleted as
        // well.
        QVERIFY(database.deleteStudies({"ST1", "ST3"}, &files, false, &deleted));
        files.sort();
        QCOMPARE(files, QStringList({"/a/ST1.dcm", "/a/ST3.dcm"}));
        QCOMPARE(database.statistics().patientCount + database.statistics().instanceCount, 0);
    }

    // Runs of files of one series, as a folder gives them, whose patient, study and series values
    // change within the run; studies met again later; the batch again after some of its studies
    // were deleted, and a last file alone after its study was deleted: the bulk import writes
    // what single imports write.
    void bulkImportMatchesSingleImports()
    {
        QList<DicomFileSummary> batch;
        for (int i = 0; i < 200; ++i) {
            // Twenty runs of ten files. The study follows run % 13 and the patient run % 7, so run
            // 13 comes back to ST0 with patient P6, where run 0 had P0. A bulk import that
            // remembers rows it has already written has to notice such changes.
            const int run = i / 10;
            DicomFileSummary s = summary(QStringLiteral("P%1").arg(run % 7), QStringLiteral("ST%1").arg(run % 13),
                                         QStringLiteral("SE%1").arg(run % 13), QStringLiteral("I%1").arg(i), i);
            s.patientName = QStringLiteral("NAME^%1^V%2").arg(run % 7).arg(i / 25);
            // The weight changes in the middle of each run, while the name, study and series texts
            // below change every 25, 4 and 7 files. The changes therefore fall at different
            // places, inside a run as well as between runs.
            s.weightKg = i % 10 < 5 ? 70.0 : 71.5;
            s.studyDescription = QStringLiteral("study v%1").arg(i / 4);
            s.seriesDescription = QStringLiteral("series v%1").arg(i / 7);
            batch << s;
        }
        const QString lastStudy = batch.last().studyInstanceUid;
        const QString bulkFile = freshPath();
        const QString singleFile = freshPath();
        {
            // Both databases live in this scope, so both files are closed before they are dumped
            // and compared.
            db::Database bulk;
            QVERIFY(bulk.open(bulkFile));
            db::Database single;
            QVERIFY(single.open(singleFile));
            for (int pass = 0; pass < 2; ++pass) {
                // The result is the number of files imported, which must be the whole batch on the
                // second pass too, although most rows already exist by then.
                QCOMPARE(bulk.importFiles(batch), 200);
                for (const auto& s : batch)
                    QVERIFY(single.importFile(s));
                // ST0 and ST5 are deleted between the passes. Anything the bulk import remembers
                // from the first pass about these studies is then out of date, and the second pass
                // has to write them again.
                if (pass == 0) {
                    QVERIFY(bulk.deleteStudies({"ST0", "ST5"}));
                    QVERIFY(single.deleteStudies({"ST0", "ST5"}));
                }
            }
            QVERIFY(bulk.deleteStudy(lastStudy));
            QVERIFY(single.deleteStudy(lastStudy));
            // A list of one file, right after its study was deleted, has to create the study,
            // series and instance rows anew.
            QCOMPARE(bulk.importFiles({batch.last()}), 1);
            QVERIFY(single.importFile(batch.last()));
        }
        // Each table is ordered by its first column, so the dumps compare content and not the
        // order in which rows were written.
        const char* dump = "SELECT * FROM patients ORDER BY 1; SELECT * FROM studies ORDER BY 1; "
                           "SELECT * FROM series ORDER BY 1; SELECT * FROM instances ORDER BY 1;";
        QCOMPARE(sqlite(bulkFile, dump), sqlite(singleFile, dump));
        // ST1 appears in run 1 and again in run 14, files 140 to 149. The last one wins: 149 / 4 =
        // 37 in whole numbers.
        QCOMPARE(sqlite(bulkFile, "SELECT study_description FROM studies WHERE study_instance_uid = 'ST1';"),
                 QStringLiteral("study v37"));
    }

    // The archive's own search gives what matching every study of allStudies one by one gives.
    void findStudiesMatchesLikeAFullScan()
    {
        db::Database database;
        QVERIFY(database.open(freshPath()));
        struct Row {
            const char* id;
            QString name;
            const char* date;
            const char* modality;
            const char* accession;
        };
        // Row i becomes study STi. The accession numbers contain characters that are special in
        // LIKE patterns or often used to escape them, one study has no date, one patient has no
        // ID, and one modality is in lower case. Changing a row can change the expected result of
        // several cases below.
        const QList<Row> rows = {
            {"P1", QStringLiteral("DOE^JOHN"), "20240115", "CT", "A_1"},
            {"P2", QStringLiteral("DOE^JANE"), "20240301", "MR", "A%2"},
            {"P3", QStringLiteral("ИВАНОВ^ИВАН"), "", "CT", "B\\3"},
            {"P4", QStringLiteral("O'BRIEN^X"), "20231231", "US", "AX1"},
            {"", QStringLiteral("NOID^Ё"), "20240115", "ct", "C1"},
        };
        QList<DicomFileSummary> batch;
        for (int i = 0; i < rows.size(); ++i) {
            DicomFileSummary s = summary(QLatin1String(rows[i].id), QStringLiteral("ST%1").arg(i),
                                         QStringLiteral("SE%1").arg(i), QStringLiteral("I%1").arg(i));
            s.patientName = rows[i].name;
            s.studyDate = QLatin1String(rows[i].date);
            s.modality = QLatin1String(rows[i].modality);
            s.accessionNumber = QLatin1String(rows[i].accession);
            batch << s;
        }
        QCOMPARE(database.importFiles(batch), rows.size());

        struct Case {
            const char* name;
            db::StudyQuery query;
            QStringList expected; // study UIDs
        };
        // Starts from a default query and lets the setter fill some fields. Fields left alone do
        // not restrict the result, which the "everything" case checks with a query that has none
        // set.
        auto q = [](auto setter) {
            db::StudyQuery query;
            setter(query);
            return query;
        };
        // In these patterns * stands for any run of characters and ? for exactly one, and a value
        // without either must match as a whole. The literal cases need a near miss in the data: if
        // _ were left as a LIKE wildcard, "A_*" would also find AX1, which is ST3. "?*" asks for
        // at least one character and so leaves out the patient without an ID. Date ranges include
        // both ends and leave out undated studies.
        const QList<Case> cases = {
            {"everything", {}, {"ST0", "ST1", "ST2", "ST3", "ST4"}},
            {"prefix ignoring case", q([](auto& x) { x.patientName = "doe*"; }), {"ST0", "ST1"}},
            {"one character", q([](auto& x) { x.patientName = "DOE^JA?E"; }), {"ST1"}},
            {"exact, not partial", q([](auto& x) { x.patientName = "DOE"; }), {}},
            {"Cyrillic ignoring case", q([](auto& x) { x.patientName = QStringLiteral("иванов*"); }), {"ST2"}},
            {"Cyrillic letter is not any letter", q([](auto& x) { x.patientName = QStringLiteral("ИВАНОВ^ИВАЖ"); }), {}},
            {"Ё is one character", q([](auto& x) { x.patientName = QStringLiteral("NOID^?"); }), {"ST4"}},
            {"quote is data", q([](auto& x) { x.patientName = "O'BRIEN*"; }), {"ST3"}},
            {"lower-case start with a caret", q([](auto& x) { x.patientName = "doe^j*"; }), {"ST0", "ST1"}},
            {"ASCII start, Cyrillic after it", q([](auto& x) { x.patientName = QStringLiteral("noid^ё"); }), {"ST4"}},
            {"start before a Cyrillic letter", q([](auto& x) { x.patientName = "NOID*"; }), {"ST4"}},
            {"injection is data", q([](auto& x) { x.patientName = "x' OR 1=1 --"; }), {}},
            {"LIKE's _ is literal", q([](auto& x) { x.accessionNumber = "A_*"; }), {"ST0"}},
            {"LIKE's % is literal", q([](auto& x) { x.accessionNumber = "A%2"; }), {"ST1"}},
            {"backslash is literal", q([](auto& x) { x.accessionNumber = "B\\3"; }), {"ST2"}},
            {"patient without an ID has none", q([](auto& x) { x.patientId = "?*"; }), {"ST0", "ST1", "ST2", "ST3"}},
            {"one day", q([](auto& x) { x.studyDate = "20240115"; }), {"ST0", "ST4"}},
            {"from", q([](auto& x) { x.studyDate = "20240116-"; }), {"ST1"}},
            {"up to, no undated", q([](auto& x) { x.studyDate = "-20240115"; }), {"ST0", "ST3", "ST4"}},
            {"range", q([](auto& x) { x.studyDate = "20240101-20240301"; }), {"ST0", "ST1", "ST4"}},
            {"modalities ignoring case", q([](auto& x) { x.modalities = QStringList{"XA", "ct"}; }), {"ST0", "ST2", "ST4"}},
            {"UIDs", q([](auto& x) { x.studyInstanceUids = QStringList{"ST3", "ST1", "NONE"}; }), {"ST1", "ST3"}},
            {"all together",
             q([](auto& x) {
                 // Latin O occurs in ST0, ST1, ST3 and ST4; the similar letter in ST2 is Cyrillic
                 // and does not count. The date then drops ST3, from 2023, and the modality drops
                 // ST1, an MR study, which leaves ST0 and ST4.
                 x.patientName = "*O*";
                 // A bare year works as a lower bound: the longer 20240115 comes after 2024 in
                 // text order.
                 x.studyDate = "2024-";
                 x.modalities = QStringList{"CT"};
             }),
             {"ST0", "ST4"}},
        };
        for (const Case& c : cases) {
            QStringList got;
            for (const db::StudyRow& row : database.findStudies(c.query))
                got << row.studyInstanceUid;
            // The expected lists are written in UID order, so the order in which the search
            // returns its rows is not part of this check.
            got.sort();
            QVERIFY2(got == c.expected, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), got.join(QLatin1Char(',')))));
        }
        // Rows carry what allStudies gives for the same study.
        const auto found = database.findStudies(q([](auto& x) { x.patientId = "P2"; }));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].modalities, QStringLiteral("MR"));
        QCOMPARE(found[0].instanceCount, 1);
        QCOMPARE(found[0].patientName, QStringLiteral("DOE^JANE"));
        QCOMPARE(database.allStudies().size(), 5); // the search changed nothing
    }

    // A study whose patient row is missing has to stay visible in the list, with empty patient
    // fields. A query that requires a matching patient would hide it.
    void studyWithoutPatientRowIsListed()
    {
        const QString file = freshPath();
        db::Database database;
        QVERIFY(database.open(file));
        // Written straight into the file while the database is open, because an import would also
        // have created the patient.
        sqlite(file, "INSERT INTO studies (study_instance_uid, patient_id, study_date) VALUES ('LONE', 'GHOST', '2020');");
        const auto studies = database.allStudies();
        QCOMPARE(studies.size(), 1);
        QCOMPARE(studies[0].patientName, QString());
        QCOMPARE(studies[0].weightKg, 0.0);
    }

    // The list read in parts by date, joined in order, is the whole list: undated studies (NULL
    // or empty) and studies on a boundary date included, for any number of parts.
    void partsJoinedAreTheWholeList()
    {
        const QString file = freshPath();
        db::Database database;
        QVERIFY(database.open(file));
        // The date 20240301 appears three times and 20230105 twice, so a boundary is likely to
        // fall on a shared date. A year alone and an empty date add values of unusual length.
        const char* const dates[] = {"20240301", "20230105", "2024", "20230105", "20240301", "", "20220101", "20240301"};
        QList<DicomFileSummary> batch;
        for (int i = 0; i < 8; ++i) {
            DicomFileSummary s = summary(QStringLiteral("P%1").arg(i), QStringLiteral("ST%1").arg(i),
                                         QStringLiteral("SE%1").arg(i), QStringLiteral("I%1").arg(i));
            s.studyDate = QLatin1String(dates[i]);
            batch << s;
        }
        QCOMPARE(database.importFiles(batch), 8);
        // Leaves the date out of the INSERT, so it is NULL. The empty date from the batch is a
        // different value in SQL, and the parts have to include both.
        sqlite(file, "INSERT INTO studies (study_instance_uid, patient_id) VALUES ('NODATE', 'P0');");
        const auto uids = [](const QList<db::StudyRow>& rows) {
            QStringList out;
            for (const db::StudyRow& r : rows)
                out << r.studyInstanceUid;
            return out;
        };
        const QStringList whole = uids(database.allStudies());
        QCOMPARE(whole.size(), 9);
        for (int parts : {1, 2, 3, 4, 9}) {
            const QStringList bounds = database.studyDateBounds(parts);
            // n bounds cut the list into n + 1 parts, so there are at most parts - 1 of them.
            // There can be fewer, since studies that share a date cannot be separated by a date.
            QVERIFY(bounds.size() < std::max(parts, 1));
            QStringList joined;
            // A null string leaves that end open: the first part has no lower bound and the last
            // no upper one. With no bounds at all the loop runs once and reads everything. Each
            // boundary date has to belong to exactly one of its two neighbours, or its studies
            // would be missing or listed twice.
            for (int i = 0; i <= bounds.size(); ++i)
                joined += uids(database.studiesBetween(i > 0 ? bounds[i - 1] : QString(),
                                                       i < bounds.size() ? bounds[i] : QString()));
            // Compared without sorting, so the parts must also keep the order of the whole list.
            QVERIFY2(joined == whole, qPrintable(QStringLiteral("%1 parts: %2").arg(parts).arg(joined.join(','))));
        }
    }

    void badArchiveFilesAreRefused()
    {
        // Not SQLite: refused with the driver's text, the file untouched.
        const QString notDb = tmp.filePath("not-a-database.sqlite3");
        {
            // The scope closes the file, which writes its content out before the database opens
            // it.
            QFile f(notDb);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        {
            db::Database database;
            QVERIFY(!database.open(notDb));
            QVERIFY(!database.lastError().isEmpty());
        }
        QFile f(notDb);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray(4096, 'x'));

        // SQLite can create a missing file but not a missing folder, so this open has to fail with
        // a message.
        db::Database missing;
        QVERIFY(!missing.open(tmp.filePath("no/such/folder/index.sqlite3")));
        QVERIFY(!missing.lastError().isEmpty());

        // A file whose upgrade cannot run (patients is a view without the newer columns and cannot
        // be indexed): the open stops with the driver's text instead of going on without them.
        const QString crafted = freshPath();
        // Tables and views share one set of names in SQLite, so the view occupies the name
        // patients and no table of that name can be made beside it.
        sqlite(crafted, "CREATE TABLE people (patient_id TEXT PRIMARY KEY, patient_name TEXT, birth_date TEXT, "
                        "sex TEXT);"
                        "CREATE VIEW patients AS SELECT * FROM people;");
        db::Database upgrade;
        QVERIFY(!upgrade.open(crafted));
        // The wording is SQLite's own, which shows that the first cause of the failure reaches the
        // caller.
        QVERIFY2(upgrade.lastError().contains(QStringLiteral("views may not be indexed")),
                 qPrintable(upgrade.lastError()));
    }

    // Number of Frames from a damaged or hostile file is refused before it turns into rows, with
    // nothing of the file written; a real multi-frame file next to it is stored whole.
    void implausibleFrameCountsAreRefused_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("fileBytes"); // 0: no file at the summary's path
        QTest::addColumn<QString>("error");
        // The placeholder at the end is filled with the file path by the test itself. No file
        // exists for this row, so the limit has to be checked without opening one.
        QTest::newRow("largest IS value") << 2147483647 << 0 << QStringLiteral("Число кадров в файле (2147483647) больше допустимого (100000): %1");
        // One past the limit. With at most 100000 frames the highest frame index is 99999, which
        // keeps the stored numbers of one instance below those of the next.
        QTest::newRow("one above the cap") << 100001 << 0 << QStringLiteral("Число кадров в файле (100001) больше допустимого (100000): %1");
        // Below the limit, so the size has to give it away: 1000 bytes are 8000 bits, less than
        // one bit for each of 90000 frames.
        QTest::newRow("more frames than bits") << 90000 << 1000 << QStringLiteral("Число кадров в файле (90000) не согласуется с его размером (1000 байт): %1");
    }
    void implausibleFrameCountsAreRefused()
    {
        QFETCH(int, frames);
        QFETCH(int, fileBytes);
        QFETCH(QString, error);
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const auto real = dicom::DicomFile::readSummary(fixtures::writeMultiFrame(dir.filePath("real.dcm"), plan, true));
        QVERIFY(real);

        DicomFileSummary hostile = summary("P", "ST", "SE", "HOSTILE", 7);
        hostile.numberOfFrames = frames;
        // The file holds only zero bytes. Its size is what the check needs, not its content.
        if (fileBytes > 0) {
            hostile.filePath = dir.filePath("hostile.dcm");
            QFile f(hostile.filePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(QByteArray(fileBytes, '\0')), qint64(fileBytes));
        }
        const QString file = freshPath();
        db::Database database;
        QVERIFY(database.open(file));
        QVERIFY(!database.importFile(hostile));
        QCOMPARE(database.lastError(), error.arg(hostile.filePath));
        // The refused file comes first in the list, so this also shows that the bulk import goes
        // on after a refusal and counts only what it stored.
        QCOMPARE(database.importFiles({hostile, *real}), 1);
        // The three frames of the real file and nothing else, after the other one was offered both
        // alone and in the list.
        QCOMPARE(sqlite(file, "SELECT COUNT(*) FROM instances;"), QStringLiteral("3"));
        // The refusal has to come before the patient row is written, or a patient without any
        // study would be left behind.
        QCOMPARE(sqlite(file, "SELECT COUNT(*) FROM patients WHERE patient_id = 'P';"), QStringLiteral("0"));
    }

    void twoObjectsShareOneFile()
    {
        const QString file = freshPath();
        db::Database writer;
        db::Database reader;
        QVERIFY(writer.open(file));
        QVERIFY(reader.open(file));
        // Qt keeps connections by name for the whole process, and adding one under a name in use
        // replaces the earlier one. Two objects on one file therefore need different names.
        QVERIFY(writer.connectionName() != reader.connectionName());
        QVERIFY(writer.importFile(summary("P", "ST", "SE", "I")));
        QVERIFY(reader.studyExists("ST"));
    }

    // An import on another thread holds the file while it commits: a reader meeting that lock
    // waits for it instead of failing.
    void readerWaitsForAnotherConnectionsLock()
    {
        const QString file = freshPath();
        db::Database reader;
        QVERIFY(reader.open(file));
        QVERIFY(reader.importFile(summary("P", "ST", "SE", "I")));
        // Both flags are written by the holder thread and read by this one, so they are atomic.
        std::atomic<bool> locked{false};
        std::atomic<bool> committed{false};
        std::thread holder([&] {
            {
                // A Qt database connection may be used only in the thread that created it, so the
                // holder makes its own here.
                QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lockHolder"));
                c.setDatabaseName(file);
                QSqlQuery q(c);
                // EXCLUSIVE takes the lock at once, without waiting for a first write, so the file
                // is held from the moment the flag is set.
                if (c.open() && q.exec(QStringLiteral("BEGIN EXCLUSIVE;"))) {
                    locked = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    committed = q.exec(QStringLiteral("COMMIT;"));
                }
                locked = true; // never leave the reader spinning
            }
            // The query and the connection object are gone by now, since the inner scope has
            // ended. Qt warns that the connection is still in use if it is removed earlier.
            QSqlDatabase::removeDatabase(QStringLiteral("lockHolder"));
        });
        // Waits until the holder has the lock. Reading before that would succeed without any
        // waiting and prove nothing.
        while (!locked)
            std::this_thread::yield();
        const bool found = reader.studyExists(QStringLiteral("ST"));
        // Joined before the checks: a failing QVERIFY returns from the test at once, and
        // destroying a thread that is still joinable ends the program.
        holder.join();
        // The locked flag is also set when the lock could not be taken, so this is what shows that
        // the file really was held and then released.
        QVERIFY(committed);
        QVERIFY2(found, qPrintable(reader.lastError()));
    }
};

// The moc include that follows supplies the meta-object code for a Q_OBJECT class defined in a
// .cpp file; without it the program does not link.
QW_TEST_CLASS(DatabaseTest)
#include "tst_database.moc"
