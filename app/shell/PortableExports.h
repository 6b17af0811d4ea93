#pragma once
// Copies of a study to take away: the portable study for a stick (the files with the program
// copy that opens them), the plain copy into an external archive, and the study's file list and
// program files the disc and the e-mail ZIP take too. The files are written on pool threads; the
// GUI thread shows the busy and progress windows meanwhile.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
struct ExternalArchiveRun;

namespace db {
class Database;
struct StudyRow;
}

class PortableExports : public QObject {
    Q_OBJECT
public:
    // `window` parents the choosers, the busy windows and the boxes.
    PortableExports(db::Database* archive, QWidget* window);

    // The folder whose program copy travels with a portable study: the program's own by default.
    QString programFolder() const { return m_programFolder; }
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }

    // These return once the copying has started.
    void exportPortableViewer(const QString& studyUid);
    void exportStudiesToExternalArchive(const QStringList& studyUids);
    bool exportStudyFilesOnly(const QString& studyUid, const QString& folder, QString* error = nullptr);
    // Synchronous forms of the layout, for callers already off the GUI thread's hot path (tests).
    bool buildPortableExport(const QString& studyUid, const QString& target, QString* error, bool anonymize,
                             bool compressLossless);
    void addPreparedViewers(const QString& target, bool includeMac, bool includeWindows, const QString& title);
    bool createPortableStudyZip(const QStringList& files, const QString& zipPath, QString* error,
                                const std::function<void(int, int)>& progress, QString* savedPath = nullptr) const;

    bool findStudyRow(const QString& studyUid, db::StudyRow* row) const;
    // Each distinct file of the study once, in series and instance order.
    QStringList studyFileList(const QString& studyUid) const;
    QStringList programFiles() const;

private:
    void runExternalArchiveStep(const std::shared_ptr<ExternalArchiveRun>& run);

    db::Database* m_db = nullptr;
    QWidget* m_window = nullptr;
    QString m_programFolder;
};
