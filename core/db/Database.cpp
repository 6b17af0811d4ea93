#include "db/Database.h"
#include "db/FailureText.h"
#include "dicom/privatefiles.h"
#include "db/StoredCopies.h"

#include <QFileInfo>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace db {

namespace {

constexpr int kLockPollUs = 500;

// SQLite's timeout handler sleeps 1, 2, 5, 10, 15 … ms between tries, so a reader that met a
// commit of 3 ms waited 8 ms and one of 9 ms waited 18 ms. The GUI thread reads the archive
// while imports commit on other threads: it polls finely instead, for the connection's lock wait
// (limitMs) in all.
int waitForLock(void* limitMs, int attempt)
{
    if (attempt >= *static_cast<const int*>(limitMs) * 1000 / kLockPollUs)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(kLockPollUs));
    return 1;
}

void pollForLocks(const QSqlDatabase& database, const int* limitMs)
{
    const QVariant handle = database.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return;
    if (sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData()))
        sqlite3_busy_handler(connection, waitForLock, const_cast<int*>(limitMs));
}

const char* const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS patients ("
    "patient_id TEXT PRIMARY KEY, patient_name TEXT, birth_date TEXT, sex TEXT, weight_kg REAL, height_cm REAL);",
    "CREATE TABLE IF NOT EXISTS studies ("
    "study_instance_uid TEXT PRIMARY KEY, patient_id TEXT REFERENCES patients(patient_id), study_date TEXT, "
    "study_time TEXT, study_description TEXT, accession_number TEXT, referring_physician TEXT, "
    "is_protected INTEGER DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS series ("
    "series_instance_uid TEXT PRIMARY KEY, study_instance_uid TEXT REFERENCES studies(study_instance_uid), "
    "series_number TEXT, series_description TEXT, modality TEXT, body_part_examined TEXT, laterality TEXT);",
    "CREATE TABLE IF NOT EXISTS instances ("
    "sop_instance_uid TEXT PRIMARY KEY, series_instance_uid TEXT REFERENCES series(series_instance_uid), "
    "instance_number INTEGER, rows INTEGER, columns INTEGER, number_of_frames INTEGER, "
    "pixel_spacing_x REAL, pixel_spacing_y REAL, slice_thickness REAL, slice_location REAL, "
    "window_center REAL, window_width REAL, rescale_slope REAL, rescale_intercept REAL, "
    "repetition_time REAL, echo_time REAL, image_position_x REAL, image_position_y REAL, image_position_z REAL, "
    "orientation_row_x REAL, orientation_row_y REAL, orientation_row_z REAL, "
    "orientation_col_x REAL, orientation_col_y REAL, orientation_col_z REAL, has_spatial_info INTEGER, "
    "frame_index INTEGER DEFAULT 0, acquisition_time_seconds REAL, temporal_position_index INTEGER DEFAULT 0, "
    "frame_of_reference_uid TEXT, trigger_time_ms REAL, cardiac_number_of_images INTEGER DEFAULT 0, "
    "file_path TEXT NOT NULL);",
    "CREATE INDEX IF NOT EXISTS idx_studies_patient ON studies(patient_id);",
    "CREATE INDEX IF NOT EXISTS idx_series_study ON series(study_instance_uid);",
    "CREATE INDEX IF NOT EXISTS idx_instances_series ON instances(series_instance_uid);",
    // The study list is read in date order: walked along this index rather than sorted each time.
    // Files of earlier versions gain it when they are opened.
    "CREATE INDEX IF NOT EXISTS idx_studies_date ON studies(study_date, study_time);",
    // Searches by patient name ("IVANOV*") walk a range of this index instead of every patient;
    // NOCASE as the searches ignore the case of ASCII letters.
    "CREATE INDEX IF NOT EXISTS idx_patients_name ON patients(patient_name COLLATE NOCASE);",
};

// Columns added since the first schema: each runs only when its column is missing, so that a
// failure is a real one (a damaged or read-only file) and stops the open.
struct Migration {
    const char* table;
    const char* column;
    const char* sql;
};

const Migration kMigrations[] = {
    {"instances", "repetition_time", "ALTER TABLE instances ADD COLUMN repetition_time REAL;"},
    {"instances", "echo_time", "ALTER TABLE instances ADD COLUMN echo_time REAL;"},
    {"instances", "image_position_x", "ALTER TABLE instances ADD COLUMN image_position_x REAL;"},
    {"instances", "image_position_y", "ALTER TABLE instances ADD COLUMN image_position_y REAL;"},
    {"instances", "image_position_z", "ALTER TABLE instances ADD COLUMN image_position_z REAL;"},
    {"instances", "orientation_row_x", "ALTER TABLE instances ADD COLUMN orientation_row_x REAL;"},
    {"instances", "orientation_row_y", "ALTER TABLE instances ADD COLUMN orientation_row_y REAL;"},
    {"instances", "orientation_row_z", "ALTER TABLE instances ADD COLUMN orientation_row_z REAL;"},
    {"instances", "orientation_col_x", "ALTER TABLE instances ADD COLUMN orientation_col_x REAL;"},
    {"instances", "orientation_col_y", "ALTER TABLE instances ADD COLUMN orientation_col_y REAL;"},
    {"instances", "orientation_col_z", "ALTER TABLE instances ADD COLUMN orientation_col_z REAL;"},
    {"instances", "has_spatial_info", "ALTER TABLE instances ADD COLUMN has_spatial_info INTEGER;"},
    {"studies", "is_protected", "ALTER TABLE studies ADD COLUMN is_protected INTEGER DEFAULT 0;"},
    {"series", "laterality", "ALTER TABLE series ADD COLUMN laterality TEXT;"},
    {"instances", "frame_index", "ALTER TABLE instances ADD COLUMN frame_index INTEGER DEFAULT 0;"},
    {"instances", "acquisition_time_seconds", "ALTER TABLE instances ADD COLUMN acquisition_time_seconds REAL;"},
    {"instances", "temporal_position_index", "ALTER TABLE instances ADD COLUMN temporal_position_index INTEGER DEFAULT 0;"},
    {"instances", "frame_of_reference_uid", "ALTER TABLE instances ADD COLUMN frame_of_reference_uid TEXT;"},
    {"instances", "trigger_time_ms", "ALTER TABLE instances ADD COLUMN trigger_time_ms REAL;"},
    {"instances", "cardiac_number_of_images", "ALTER TABLE instances ADD COLUMN cardiac_number_of_images INTEGER DEFAULT 0;"},
    {"patients", "weight_kg", "ALTER TABLE patients ADD COLUMN weight_kg REAL;"},
    {"patients", "height_cm", "ALTER TABLE patients ADD COLUMN height_cm REAL;"},
    {"studies", "study_id", "ALTER TABLE studies ADD COLUMN study_id TEXT;"},
    {"instances", "sop_class_uid", "ALTER TABLE instances ADD COLUMN sop_class_uid TEXT;"},
    {"instances", "imager_pixel_spacing_x", "ALTER TABLE instances ADD COLUMN imager_pixel_spacing_x REAL;"},
    {"instances", "imager_pixel_spacing_y", "ALTER TABLE instances ADD COLUMN imager_pixel_spacing_y REAL;"},
    {"instances", "pixel_aspect_ratio", "ALTER TABLE instances ADD COLUMN pixel_aspect_ratio REAL;"},
    // Rows of earlier versions keep NULL here: their files are read when a protocol asks.
    {"instances", "mammo_view", "ALTER TABLE instances ADD COLUMN mammo_view TEXT;"},
    {"instances", "image_laterality", "ALTER TABLE instances ADD COLUMN image_laterality TEXT;"},
    {"instances", "patient_orientation", "ALTER TABLE instances ADD COLUMN patient_orientation TEXT;"},
};

const char kUpsertPatient[] =
    "INSERT INTO patients (patient_id, patient_name, birth_date, sex, weight_kg, height_cm) "
    "VALUES (:id, :name, :birth, :sex, :weight, :height) "
    "ON CONFLICT(patient_id) DO UPDATE SET patient_name = excluded.patient_name, "
    "birth_date = excluded.birth_date, sex = excluded.sex, weight_kg = excluded.weight_kg, "
    "height_cm = excluded.height_cm;";

// A later object of the study that leaves a value empty (a report or a state written by another
// tool often has no Study Description) keeps what the study's other files gave.
const char kUpsertStudy[] =
    "INSERT INTO studies (study_instance_uid, patient_id, study_date, study_time, study_description, "
    "accession_number, referring_physician, study_id) VALUES (:uid, :patient_id, :date, :time, :desc, :acc, :ref, "
    ":study_id) ON CONFLICT(study_instance_uid) DO UPDATE SET "
    "study_date = COALESCE(NULLIF(excluded.study_date, ''), studies.study_date), "
    "study_id = COALESCE(NULLIF(excluded.study_id, ''), studies.study_id), "
    "study_time = COALESCE(NULLIF(excluded.study_time, ''), studies.study_time), "
    "study_description = COALESCE(NULLIF(excluded.study_description, ''), studies.study_description), "
    "accession_number = COALESCE(NULLIF(excluded.accession_number, ''), studies.accession_number), "
    "referring_physician = COALESCE(NULLIF(excluded.referring_physician, ''), studies.referring_physician);";

const char kUpsertSeries[] =
    "INSERT INTO series (series_instance_uid, study_instance_uid, series_number, series_description, modality, "
    "body_part_examined, laterality) VALUES (:uid, :study_uid, :num, :desc, :modality, :body_part, :laterality) "
    "ON CONFLICT(series_instance_uid) DO UPDATE SET series_number = excluded.series_number, "
    "series_description = excluded.series_description, modality = excluded.modality, "
    "body_part_examined = excluded.body_part_examined, laterality = excluded.laterality;";

const char kUpsertInstance[] =
    "INSERT INTO instances (sop_instance_uid, series_instance_uid, instance_number, rows, columns, "
    "number_of_frames, pixel_spacing_x, pixel_spacing_y, slice_thickness, slice_location, window_center, "
    "window_width, rescale_slope, rescale_intercept, repetition_time, echo_time, image_position_x, "
    "image_position_y, image_position_z, orientation_row_x, orientation_row_y, orientation_row_z, "
    "orientation_col_x, orientation_col_y, orientation_col_z, has_spatial_info, frame_index, "
    "acquisition_time_seconds, temporal_position_index, frame_of_reference_uid, trigger_time_ms, "
    "cardiac_number_of_images, sop_class_uid, imager_pixel_spacing_x, imager_pixel_spacing_y, pixel_aspect_ratio, "
    "mammo_view, image_laterality, patient_orientation, file_path) VALUES (:uid, :series_uid, :inum, :rows, :cols, :frames, :psx, :psy, "
    ":thick, :loc, :wc, :ww, :slope, :intercept, :tr, :te, :ipx, :ipy, :ipz, :orx, :ory, :orz, :ocx, :ocy, :ocz, "
    ":hasspatial, :frameidx, :acqtime, :temporalidx, :forUid, :triggertime, :cardiacnimages, :sopclass, :ipsx, :ipsy, "
    ":aspect, :mview, :mside, :porient, :path) "
    "ON CONFLICT(sop_instance_uid) DO UPDATE SET file_path = excluded.file_path, sop_class_uid = excluded.sop_class_uid, "
    "imager_pixel_spacing_x = excluded.imager_pixel_spacing_x, imager_pixel_spacing_y = excluded.imager_pixel_spacing_y, "
    "pixel_aspect_ratio = excluded.pixel_aspect_ratio, mammo_view = excluded.mammo_view, "
    "image_laterality = excluded.image_laterality, patient_orientation = excluded.patient_orientation, "
    "instance_number = excluded.instance_number, window_center = excluded.window_center, "
    "window_width = excluded.window_width, slice_thickness = excluded.slice_thickness, "
    "slice_location = excluded.slice_location;";

// Number of Frames comes from the file and drives one row per frame, so it is bounded first. The
// bound is also the stride of instance numbers: a frame's number never reaches the next instance's.
constexpr int kMaxFramesPerFile = int(kInstanceNumberStride);

// Patients without a Patient ID get a key no DICOM Patient ID (LO, no control characters) can equal.
const QChar kNoIdMarker = QChar(0x0001);

const char kStoredFile[] = "SELECT file_path FROM instances WHERE sop_instance_uid = :uid;";
// A file's rows: its first frame under the SOP Instance UID, the others under "<uid>#f<n>".
const char kRemoveFileRows[] =
    "DELETE FROM instances WHERE sop_instance_uid = :uid OR (sop_instance_uid > :lo AND sop_instance_uid < :hi);";



} // namespace

// Prepared once per connection: preparing four upserts per file would dominate bulk imports.
struct Database::Statements {
    explicit Statements(const QSqlDatabase& db)
        : patient(db), study(db), series(db), instance(db), storedFile(db), removeFileRows(db)
    {
    }
    bool prepare()
    {
        return patient.prepare(QLatin1String(kUpsertPatient)) && study.prepare(QLatin1String(kUpsertStudy))
            && series.prepare(QLatin1String(kUpsertSeries)) && instance.prepare(QLatin1String(kUpsertInstance))
            && storedFile.prepare(QLatin1String(kStoredFile)) && removeFileRows.prepare(QLatin1String(kRemoveFileRows));
    }
    QSqlQuery patient;
    QSqlQuery study;
    QSqlQuery series;
    QSqlQuery instance;
    QSqlQuery storedFile;
    QSqlQuery removeFileRows;
    bool prepared = false;
};

Database::Database(QObject* parent)
    : QObject(parent)
    , connName(QStringLiteral("quarnelwick_%1").arg(QUuid::createUuid().toString()))
{
}

Database::~Database()
{
    statements.reset();
    if (database.isValid()) {
        if (database.isOpen())
            database.close();
        database = QSqlDatabase();
    }
    if (QSqlDatabase::contains(connName))
        QSqlDatabase::removeDatabase(connName);
}

bool Database::open(const QString& path)
{
    // A second open re-opens on the new path rather than registering the name twice.
    if (database.isValid()) {
        statements.reset();
        database.close();
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(connName);
    }
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connName);
    database.setDatabaseName(path);
    if (!database.open()) {
        noteFailure(database.lastError());
        return false;
    }
    // Before the first write creates a journal: the journal takes the index's mode.
    dicom::privatefiles::tightenArchive(path);
    pollForLocks(database, &lockWaitMs);
    {
        QSqlQuery pragma(database);
        pragma.exec(QStringLiteral("PRAGMA journal_mode=DELETE;")); // results ignored: an unwritable file
        pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL;"));  // fails at the schema step instead
        pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON;"));
    }
    if (!applySchema())
        return false;
    // An archive we cannot write to would silently lose every import: refuse it at open.
    QSqlQuery probe(database);
    if (!probe.exec(QStringLiteral("BEGIN IMMEDIATE;"))) {
        noteFailure(probe.lastError());
        return false;
    }
    probe.exec(QStringLiteral("ROLLBACK;"));
    return true;
}

bool Database::openForReading(const QString& path)
{
    if (database.isValid()) {
        statements.reset();
        database.close();
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(connName);
    }
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connName);
    database.setDatabaseName(path);
    // Read-only: a reader neither creates a missing file nor takes a write lock to probe it.
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!database.open()) {
        noteFailure(database.lastError());
        return false;
    }
    pollForLocks(database, &lockWaitMs);
    return true;
}

bool Database::applySchema()
{
    QSqlQuery create(database);
    for (const char* sql : kCreateStatements) {
        if (!create.exec(QLatin1String(sql))) {
            noteFailure(create.lastError());
            return false;
        }
    }
    QSqlQuery migrate(database);
    QString columnsOf;
    QSet<QString> columns;
    for (const Migration& m : kMigrations) {
        const QString table = QLatin1String(m.table);
        if (table != columnsOf) {
            columnsOf = table;
            columns.clear();
            if (!migrate.exec(QStringLiteral("PRAGMA table_info(%1);").arg(table))) {
                noteFailure(migrate.lastError());
                return false;
            }
            while (migrate.next())
                columns.insert(migrate.value(1).toString());
        }
        if (columns.contains(QLatin1String(m.column)))
            continue;
        if (!migrate.exec(QLatin1String(m.sql))) {
            noteFailure(migrate.lastError());
            return false;
        }
        columns.insert(QLatin1String(m.column));
    }
    return true;
}

QString Database::patientKey(const dicom::DicomFileSummary& s)
{
    if (!s.patientId.isEmpty())
        return s.patientId;
    return QString(kNoIdMarker) + s.patientName + kNoIdMarker + s.birthDate;
}

QString Database::displayedPatientId(const QString& key)
{
    return key.startsWith(kNoIdMarker) ? QString() : key;
}

bool Database::importFile(const dicom::DicomFileSummary& summary, ImportReport* report)
{
    // One file, one transaction: the old rows of a replaced copy never go without the new ones,
    // and a file that fails half-written leaves nothing.
    lastCode = 0;
    writtenRows = {};
    const bool inTransaction = beginWrite();
    if (!inTransaction && archiveFailed())
        return false; // locked or unwritable: nothing is written outside a transaction
    ImportReport outcome;
    const bool ok = importOne(summary, &outcome);
    if (inTransaction && !ok) {
        database.rollback();
        if (report)
            report->merge(outcome); // a refusal's reasons
        return false;
    }
    if (inTransaction && !database.commit()) {
        noteFailure(database.lastError());
        database.rollback();
        return false;
    }
    if (report)
        report->merge(outcome);
    return ok;
}

int Database::importFiles(const QList<dicom::DicomFileSummary>& summaries, QList<int>* failed, ImportReport* report)
{
    if (summaries.isEmpty())
        return 0;
    lastCode = 0;
    writtenRows = {};
    const bool inTransaction = beginWrite();
    int stored = 0;
    ImportReport outcome;
    const auto everyFileFailed = [&] {
        if (failed) {
            failed->clear();
            for (int i = 0; i < summaries.size(); ++i)
                failed->append(i);
        }
        return 0;
    };
    if (!inTransaction && archiveFailed())
        return everyFileFailed(); // locked or unwritable: nothing is written outside a transaction
    for (int i = 0; i < summaries.size(); ++i) {
        const qsizetype refusedBefore = outcome.refused.size();
        if (importOne(summaries[i], &outcome)) {
            ++stored;
            continue;
        }
        if (inTransaction && archiveFailed()) {
            // The file could not be written (disk full, the file locked or damaged): the next ones
            // would fail alike, and what this batch wrote goes with the transaction. Nothing
            // committed before is touched.
            database.rollback();
            return everyFileFailed();
        }
        if (inTransaction && outcome.refused.size() == refusedBefore) {
            // A file failed after some of its rows were written (a replaced copy's old rows gone,
            // its new ones refused): the batch goes back and each file is stored on its own, so
            // that the half-written one leaves nothing. Rare, so the batch pays no savepoints.
            database.rollback();
            if (failed)
                failed->clear();
            ImportReport one;
            int alone = 0;
            for (int k = 0; k < summaries.size(); ++k) {
                if (importFile(summaries[k], &one))
                    ++alone;
                else if (failed)
                    failed->append(k);
            }
            if (report)
                report->merge(one);
            return alone;
        }
        if (failed)
            failed->append(i);
    }
    if (inTransaction && !database.commit()) {
        noteFailure(database.lastError());
        database.rollback();
        return everyFileFailed();
    }
    if (report)
        report->merge(outcome);
    return stored;
}

bool Database::beginWrite()
{
    // IMMEDIATE: the write lock is taken (or waited for) at the start. A plain BEGIN reads first
    // and asks for the lock at its first write; two connections doing so at once (a folder import
    // beside a received study) deadlock, and SQLite fails one of them at once without waiting.
    QSqlQuery begin(database);
    if (begin.exec(QStringLiteral("BEGIN IMMEDIATE;")))
        return true;
    noteFailure(begin.lastError());
    return false;
}

void Database::noteFailure(const QSqlError& error)
{
    lastErrorText = failureText(error);
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    lastCode = ok ? code & 0xff : 0;
}

bool Database::archiveFailed() const
{
    switch (lastCode) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
        return true;
    default:
        return false;
    }
}

bool Database::importOne(const dicom::DicomFileSummary& s, ImportReport* report)
{
    const auto refuse = [&](const QString& reason, bool offeredUnused) {
        lastErrorText = QStringLiteral("%1: %2").arg(s.filePath, reason);
        report->refused << lastErrorText;
        if (offeredUnused)
            report->unusedFiles << s.filePath;
        return false;
    };
    // Checked before any row is written, so that a refused file leaves nothing behind. Every frame
    // takes at least a bit of the file (or an 8-byte item when compressed), which bounds a count
    // that a damaged or hostile header inflates.
    if (s.numberOfFrames > kMaxFramesPerFile) {
        lastErrorText = QStringLiteral("Число кадров в файле (%1) больше допустимого (%2): %3")
                            .arg(s.numberOfFrames)
                            .arg(kMaxFramesPerFile)
                            .arg(s.filePath);
        report->refused << lastErrorText;
        return false;
    }
    if (s.numberOfFrames > 1) {
        const QFileInfo file(s.filePath);
        if (file.exists() && qint64(s.numberOfFrames) > file.size() * 8) {
            lastErrorText = QStringLiteral("Число кадров в файле (%1) не согласуется с его размером (%2 байт): %3")
                                .arg(s.numberOfFrames)
                                .arg(file.size())
                                .arg(s.filePath);
            report->refused << lastErrorText;
            return false;
        }
    }
    if (!statements) {
        statements = std::make_unique<Statements>(database);
        if (!statements->prepare()) {
            noteFailure(statements->instance.lastError());
            for (QSqlQuery* q : {&statements->patient, &statements->study, &statements->series}) {
                if (q->lastError().isValid())
                    noteFailure(q->lastError());
            }
            statements.reset();
            return false;
        }
    }

    QSqlQuery& look = statements->storedFile;
    look.bindValue(QStringLiteral(":uid"), s.sopInstanceUid);
    if (!look.exec()) {
        noteFailure(look.lastError());
        return false;
    }
    const QString storedPath = look.next() ? look.value(0).toString() : QString();
    look.finish();

    const copies::Decision decision = copies::decide(s, storedPath);
    switch (decision.verdict) {
    case copies::Verdict::Refuse:
        return refuse(decision.reason, storedPath != s.filePath);
    case copies::Verdict::Keep:
        ++report->alreadyStored;
        report->unusedFiles << s.filePath;
        return true;
    case copies::Verdict::Replace: {
        // The old copy's rows go in the same transaction as the new ones are written; its file is
        // left to the caller, after the commit.
        QSqlQuery& drop = statements->removeFileRows;
        drop.bindValue(QStringLiteral(":uid"), s.sopInstanceUid);
        drop.bindValue(QStringLiteral(":lo"), s.sopInstanceUid + QStringLiteral("#f"));
        drop.bindValue(QStringLiteral(":hi"), s.sopInstanceUid + QStringLiteral("#g"));
        if (!drop.exec()) {
            noteFailure(drop.lastError());
            return false;
        }
        if (!writeRows(s))
            return false;
        ++report->replaced;
        report->unusedFiles << storedPath;
        return true;
    }
    case copies::Verdict::Refresh:
        if (!writeRows(s))
            return false;
        ++report->alreadyStored;
        return true;
    case copies::Verdict::Add:
        break;
    }
    if (!writeRows(s))
        return false;
    ++report->added;
    return true;
}

bool Database::writeRows(const dicom::DicomFileSummary& s)
{
    auto run = [this](QSqlQuery& q) {
        if (q.exec())
            return true;
        noteFailure(q.lastError());
        return false;
    };

    // The files of a series carry the same patient, study and series: a row written earlier in
    // this transaction with the same values is not written again (each upsert costs a dozen
    // B-tree seeks, more the larger the archive). Forgotten when a transaction starts.
    const auto upsert = [&run](QSqlQuery& q, const QStringList& names, const QVariantList& values,
                               QVariantList& written) {
        if (values == written)
            return true;
        for (int i = 0; i < names.size(); ++i)
            q.bindValue(names[i], values[i]);
        if (!run(q)) {
            written.clear();
            return false;
        }
        written = values;
        return true;
    };
    static const QStringList patientNames{":id", ":name", ":birth", ":sex", ":weight", ":height"};
    static const QStringList studyNames{":uid", ":patient_id", ":date", ":time", ":desc", ":acc", ":ref", ":study_id"};
    static const QStringList seriesNames{":uid", ":study_uid", ":num", ":desc", ":modality", ":body_part", ":laterality"};
    const QString pid = patientKey(s);
    if (!upsert(statements->patient, patientNames,
                {pid, s.patientName, s.birthDate, s.sex, s.weightKg, s.heightCm}, writtenRows.patient)
        || !upsert(statements->study, studyNames,
                   {s.studyInstanceUid, pid, s.studyDate, s.studyTime, s.studyDescription, s.accessionNumber,
                    s.referringPhysician, s.studyId},
                   writtenRows.study)
        || !upsert(statements->series, seriesNames,
                   {s.seriesInstanceUid, s.studyInstanceUid, s.seriesNumber, s.seriesDescription, s.modality,
                    s.bodyPartExamined, s.laterality},
                   writtenRows.series))
        return false;

    const int frames = qMax(s.numberOfFrames, 1);
    const qsizetype n = s.frameSliceLocations.size();
    const double step = s.sliceThickness > 0.0 ? s.sliceThickness : 1.0;
    QSqlQuery& in = statements->instance;
    for (int i = 0; i < frames; ++i) {
        const bool perFrame = i < n;
        const bool synthetic = n == 0 && frames > 1;
        in.bindValue(QStringLiteral(":uid"),
                     i == 0 ? s.sopInstanceUid : QStringLiteral("%1#f%2").arg(s.sopInstanceUid).arg(i));
        in.bindValue(QStringLiteral(":series_uid"), s.seriesInstanceUid);
        // 64-bit: Instance Numbers above 21474 would overflow a 32-bit product.
        in.bindValue(QStringLiteral(":inum"), qint64(s.instanceNumber) * kInstanceNumberStride + i);
        in.bindValue(QStringLiteral(":rows"), s.rows);
        in.bindValue(QStringLiteral(":cols"), s.columns);
        in.bindValue(QStringLiteral(":frames"), s.numberOfFrames);
        in.bindValue(QStringLiteral(":psx"), s.pixelSpacingX);
        in.bindValue(QStringLiteral(":psy"), s.pixelSpacingY);
        in.bindValue(QStringLiteral(":ipsx"), s.imagerPixelSpacingX);
        in.bindValue(QStringLiteral(":ipsy"), s.imagerPixelSpacingY);
        in.bindValue(QStringLiteral(":aspect"), s.pixelAspectRatio);
        in.bindValue(QStringLiteral(":thick"), s.sliceThickness);
        in.bindValue(QStringLiteral(":loc"),
                     perFrame ? s.frameSliceLocations[i] : synthetic ? i * step : s.sliceLocation);
        // Enhanced files may rescale and window every frame differently.
        auto frameValue = [i](const QList<double>& perFrameValues, double fileValue) {
            return i < perFrameValues.size() ? perFrameValues[i] : fileValue;
        };
        in.bindValue(QStringLiteral(":wc"), frameValue(s.frameWindowCenters, s.windowCenter));
        in.bindValue(QStringLiteral(":ww"), frameValue(s.frameWindowWidths, s.windowWidth));
        in.bindValue(QStringLiteral(":slope"), frameValue(s.frameRescaleSlopes, s.rescaleSlope));
        in.bindValue(QStringLiteral(":intercept"), frameValue(s.frameRescaleIntercepts, s.rescaleIntercept));
        in.bindValue(QStringLiteral(":tr"), s.repetitionTime);
        in.bindValue(QStringLiteral(":te"), s.echoTime);
        in.bindValue(QStringLiteral(":ipx"), perFrame ? s.framePositionsX[i] : s.imagePositionX);
        in.bindValue(QStringLiteral(":ipy"), perFrame ? s.framePositionsY[i] : s.imagePositionY);
        in.bindValue(QStringLiteral(":ipz"), perFrame ? s.framePositionsZ[i]
                                             : synthetic ? s.imagePositionZ + i * step
                                                         : s.imagePositionZ);
        in.bindValue(QStringLiteral(":orx"), s.orientationRowX);
        in.bindValue(QStringLiteral(":ory"), s.orientationRowY);
        in.bindValue(QStringLiteral(":orz"), s.orientationRowZ);
        in.bindValue(QStringLiteral(":ocx"), s.orientationColX);
        in.bindValue(QStringLiteral(":ocy"), s.orientationColY);
        in.bindValue(QStringLiteral(":ocz"), s.orientationColZ);
        in.bindValue(QStringLiteral(":hasspatial"), (s.hasSpatialInfo || synthetic) ? 1 : 0);
        in.bindValue(QStringLiteral(":frameidx"), i);
        in.bindValue(QStringLiteral(":acqtime"), s.acquisitionTimeSeconds);
        in.bindValue(QStringLiteral(":temporalidx"),
                     i < s.frameTemporalPositionIndices.size() ? s.frameTemporalPositionIndices[i]
                                                               : s.temporalPositionIndex);
        in.bindValue(QStringLiteral(":forUid"), s.frameOfReferenceUid);
        in.bindValue(QStringLiteral(":triggertime"), s.triggerTimeMs);
        in.bindValue(QStringLiteral(":cardiacnimages"), s.cardiacNumberOfImages);
        in.bindValue(QStringLiteral(":sopclass"), s.sopClassUid);
        // Empty, not NULL: NULL marks a row written before these were kept.
        const auto kept = [](const QString& v) { return v.isNull() ? QStringLiteral("") : v; };
        in.bindValue(QStringLiteral(":mview"), kept(s.mammoView));
        in.bindValue(QStringLiteral(":mside"), kept(s.imageLaterality));
        in.bindValue(QStringLiteral(":porient"), kept(s.patientOrientation));
        in.bindValue(QStringLiteral(":path"), s.filePath);
        if (!run(in))
            return false;
    }
    return true;
}

namespace {
QStringList stringColumn(QSqlQuery& q)
{
    QStringList out;
    if (!q.exec())
        return out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}
} // namespace

QStringList Database::instanceFilePathsForStudy(const QString& studyUid) const
{
    QSqlQuery q(database);
    q.prepare(QStringLiteral("SELECT DISTINCT i.file_path FROM instances i JOIN series se ON "
                             "se.series_instance_uid = i.series_instance_uid WHERE se.study_instance_uid = :uid;"));
    q.bindValue(QStringLiteral(":uid"), studyUid);
    return stringColumn(q);
}

QStringList Database::allInstanceFilePaths() const
{
    QSqlQuery q(database);
    q.prepare(QStringLiteral("SELECT DISTINCT file_path FROM instances;"));
    return stringColumn(q);
}

QString Database::filePath() const
{
    return database.isValid() ? database.databaseName() : QString();
}

bool Database::allStudyUids(QSet<QString>* uids) const
{
    QSqlQuery q(database);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT study_instance_uid FROM studies;")))
        return false;
    while (q.next())
        uids->insert(q.value(0).toString());
    return true;
}

QHash<QString, QStringList> Database::instanceFilePathsByStudy() const
{
    QHash<QString, QStringList> paths;
    QSqlQuery q(database);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT se.study_instance_uid, i.file_path FROM series se JOIN instances i ON "
                               "i.series_instance_uid = se.series_instance_uid ORDER BY se.study_instance_uid;")))
        return paths;
    QString study;
    QStringList* list = nullptr;
    QSet<QString> seen;
    while (q.next()) {
        const QString uid = q.value(0).toString();
        if (!list || uid != study) {
            study = uid;
            list = &paths[uid];
            seen.clear();
        }
        const QString path = q.value(1).toString();
        if (!seen.contains(path)) {
            seen.insert(path);
            list->append(path);
        }
    }
    return paths;
}

bool Database::studyExists(const QString& studyUid)
{
    QSqlQuery q(database);
    q.prepare(QStringLiteral("SELECT 1 FROM studies WHERE study_instance_uid = :uid LIMIT 1"));
    q.bindValue(QStringLiteral(":uid"), studyUid);
    return q.exec() && q.next();
}

Database::PatientAnthropometry Database::patientAnthropometryForStudy(const QString& studyUid) const
{
    PatientAnthropometry a;
    QSqlQuery q(database);
    q.prepare(QStringLiteral("SELECT p.sex, p.weight_kg, p.height_cm FROM studies st JOIN patients p ON "
                             "p.patient_id = st.patient_id WHERE st.study_instance_uid = :uid LIMIT 1"));
    q.bindValue(QStringLiteral(":uid"), studyUid);
    if (q.exec() && q.next()) {
        a.sex = q.value(0).toString();
        a.weightKg = q.value(1).toDouble();
        a.heightCm = q.value(2).toDouble();
    }
    return a;
}

ArchiveStatistics Database::statistics() const
{
    ArchiveStatistics st;
    auto count = [this](const char* sql) {
        QSqlQuery q(database);
        if (q.exec(QLatin1String(sql)) && q.next())
            return q.value(0).toInt();
        return 0;
    };
    st.patientCount = count("SELECT COUNT(*) FROM patients;");
    st.studyCount = count("SELECT COUNT(*) FROM studies;");
    st.seriesCount = count("SELECT COUNT(*) FROM series;");
    st.instanceCount = count("SELECT COUNT(*) FROM instances;");
    auto grouped = [this](const char* sql) {
        ArchiveStatistics::LabelCounts out;
        QSqlQuery q(database);
        if (!q.exec(QLatin1String(sql)))
            return out;
        while (q.next())
            out.append({q.value(0).toString(), q.value(1).toInt()});
        return out;
    };
    st.studiesByModality = grouped(
        "SELECT COALESCE(NULLIF(modality, ''), '?') AS m, COUNT(DISTINCT study_instance_uid) FROM series "
        "GROUP BY m ORDER BY 2 DESC;");
    st.instancesByModality = grouped(
        "SELECT COALESCE(NULLIF(se.modality, ''), '?') AS m, COUNT(*) FROM instances i JOIN series se ON "
        "se.series_instance_uid = i.series_instance_uid GROUP BY m ORDER BY 2 DESC;");
    st.studiesByMonth = grouped(
        "SELECT substr(study_date, 1, 6) AS ym, COUNT(*) FROM studies WHERE length(study_date) >= 6 "
        "GROUP BY ym ORDER BY ym;");
    st.studiesByDay = grouped(
        "SELECT substr(study_date, 1, 8) AS d, COUNT(*) FROM studies WHERE length(study_date) >= 8 "
        "GROUP BY d ORDER BY d;");
    return st;
}

bool Database::setStudyProtected(const QString& studyUid, bool isProtected)
{
    QSqlQuery q(database);
    q.prepare(QStringLiteral("UPDATE studies SET is_protected = :prot WHERE study_instance_uid = :uid;"));
    q.bindValue(QStringLiteral(":prot"), isProtected ? 1 : 0);
    q.bindValue(QStringLiteral(":uid"), studyUid);
    if (!q.exec()) {
        noteFailure(q.lastError());
        return false;
    }
    return true;
}

} // namespace db
