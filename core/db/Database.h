#pragma once

#include "db/ArchiveStatistics.h"
#include "db/ImportReport.h"
#include "db/InstanceRow.h"
#include "db/MammoImageRow.h"
#include "db/SeriesRow.h"
#include "db/SopInstanceRow.h"
#include "db/StudyQuery.h"
#include "db/StudyRow.h"
#include "dicom/DicomFileSummary.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class QSqlError;
class QSqlQuery;

namespace db {

// The SQLite study archive. One object per thread; each has its own named connection.
class Database : public QObject {
    Q_OBJECT
public:
    struct PatientAnthropometry {
        QString sex;
        double heightCm = 0.0;
        double weightKg = 0.0;
    };

    explicit Database(QObject* parent = nullptr);
    ~Database() override;

    bool open(const QString& path);
    // For readers on threads of their own: no schema step, no write lock, a missing file is not
    // made. lastError says why it failed.
    bool openForReading(const QString& path);
    // How long a statement waits for another connection's lock before it fails (5 s); a caller
    // that must not wait long (the GUI thread's first open) sets less before opening.
    void setLockWait(int ms) { lockWaitMs = ms; }
    QString lastError() const { return lastErrorText; }
    QString connectionName() const { return connName; }
    // The archive file this connection reads (empty when none is open): readers on other
    // threads open their own connection to it.
    QString filePath() const;

    // One file: patient, study, series and one instance row per frame. A file whose instance is
    // already stored follows the rule of db::copies; a file that cannot be read is refused (false,
    // with the reason in lastError). report, when given, gains what became of the file.
    bool importFile(const dicom::DicomFileSummary& summary, ImportReport* report = nullptr);
    // Many files in one transaction, so that bulk imports pay one disk sync. Files that fail are
    // skipped (lastError names the last failure; failed, when given, gets their indexes); returns
    // how many were stored (identical copies of stored instances included). report gains the
    // outcomes once they are committed.
    int importFiles(const QList<dicom::DicomFileSummary>& summaries, QList<int>* failed = nullptr,
                    ImportReport* report = nullptr);

    QList<StudyRow> allStudies() const;
    // The same; error, when given, gets why the list is empty or short (a damaged file).
    QList<StudyRow> allStudies(QString* error) const;
    // The list in parts that readers on several threads can read at once: up to parts - 1
    // ascending study dates that cut it into parts of about equal size, and the studies from one
    // date (inclusive; empty: from the start, undated ones included) to another (exclusive;
    // empty: to the end), in the order of allStudies. The parts joined in order are allStudies.
    QStringList studyDateBounds(int parts) const;
    // At most limit studies of allStudies from position offset on, in its order, and in total the
    // number of all studies: a large archive read page by page without reading it whole each time.
    QList<StudyRow> studiesPage(int offset, int limit, int* total, QString* error = nullptr) const;
    QList<StudyRow> studiesBetween(const QString& from, const QString& to, QString* error = nullptr) const;
    // The studies that match a query, in the order of allStudies. Only matching studies are read
    // (their counts and modalities included), so a narrow search of a large archive stays quick.
    QList<StudyRow> findStudies(const StudyQuery& query) const;
    QList<StudyRow> studiesForPatient(const QString& patientId, const QString& excludeStudyUid) const;
    QList<SeriesRow> seriesForStudy(const QString& studyUid) const;
    QList<InstanceRow> instancesForSeries(const QString& seriesUid) const;
    QStringList instanceFilePathsForStudy(const QString& studyUid) const;
    QStringList allInstanceFilePaths() const;
    // Every study UID of the archive into *uids; false when the archive could not be read.
    bool allStudyUids(QSet<QString>* uids) const;
    // The files of every study in one pass (each path once per study), for rules that weigh all
    // studies at once.
    QHash<QString, QStringList> instanceFilePathsByStudy() const;
    // SOP instances (one per file, frames not counted), in Instance Number order.
    QList<SopInstanceRow> sopInstancesForSeries(const QString& seriesUid) const;
    QList<SopInstanceRow> sopInstancesForStudy(const QString& studyUid) const;
    std::optional<SopInstanceRow> sopInstance(const QString& sopInstanceUid) const;
    // The series' images (first frames) with their view, side and orientation, in Instance Number order.
    QList<MammoImageRow> mammoImagesForSeries(const QString& seriesUid) const;
    // Number of SOP instances per study UID (studies without any are absent).
    QHash<QString, int> sopInstanceCountsForStudies(const QStringList& studyUids) const;
    // Number of SOP instances per series UID of one study.
    QHash<QString, int> sopInstanceCountsForSeries(const QString& studyUid) const;
    bool studyExists(const QString& studyUid);
    PatientAnthropometry patientAnthropometryForStudy(const QString& studyUid) const;
    ArchiveStatistics statistics() const;

    // One study's rows in one transaction; false (lastError empty) when the study is not there.
    bool deleteStudy(const QString& studyUid);
    // Many studies in one transaction: all or none. Studies not there are passed over, protected
    // ones too when keepProtected (the clean-up's choice may predate a protection). files gains
    // the distinct files of the deleted studies, deleted their UIDs; both once committed.
    bool deleteStudies(const QStringList& studyUids, QStringList* files = nullptr, bool keepProtected = false,
                       QStringList* deleted = nullptr);
    bool setStudyProtected(const QString& studyUid, bool isProtected);

    // Archive key of a summary's patient. Files without a Patient ID are kept apart by name and
    // birth date instead of all sharing one anonymous patient.
    static QString patientKey(const dicom::DicomFileSummary& summary);
    // The Patient ID to show for an archive key (empty for the keys made above).
    static QString displayedPatientId(const QString& key);

private:
    struct Statements;

    bool applySchema();
    void noteFailure(const QSqlError& error);
    // Starts a write transaction holding the write lock from the start; false (noted) when the
    // lock could not be had.
    bool beginWrite();
    // beginWrite for the deletions: own tells whether they started the transaction (false inside
    // a caller's); false when the archive refused the write lock (noted).
    bool beginOwnWrite(bool* own);
    // Whether the last failure was the archive's own (a full disk, a lock, a damaged file) rather
    // than one file's.
    bool archiveFailed() const;
    bool importOne(const dicom::DicomFileSummary& summary, ImportReport* report);
    bool writeRows(const dicom::DicomFileSummary& summary);
    // Fills the objectKind of the study's series that hold no image.
    void markNonImageSeries(const QString& studyUid, QList<SeriesRow>& rows) const;
    QList<StudyRow> queryStudies(const QString& whereAndOrder, const QString& pid, const QString& exclude,
                                 QString* error = nullptr) const;
    QList<StudyRow> readStudies(QSqlQuery& query, QString* error = nullptr) const;
    QList<SopInstanceRow> querySopInstances(const QString& where, const QString& value) const;

    QSqlDatabase database;
    QString connName;
    QString lastErrorText;
    int lastCode = 0;
    int lockWaitMs = 5000; // the driver's own default // SQLite's primary result code of the last failure noted
    std::unique_ptr<Statements> statements;
    // The patient, study and series rows the running import transaction wrote last.
    struct WrittenRows {
        QVariantList patient, study, series;
    } writtenRows;
};

} // namespace db
