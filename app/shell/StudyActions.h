#pragma once
// The study actions of the study browser: the context menu of the study table, deleting studies
// (the record alone, or the record and its managed files, off the GUI thread) and their
// protection from deletion. The exports the menu offers are asked for by signals; the browser
// hands them to their owners.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QPoint;
class QWidget;
class StudyListPresenter;

namespace db {
class Database;
}
namespace studydeletion {
struct Outcome;
}

class StudyActions : public QObject {
    Q_OBJECT
public:
    StudyActions(db::Database* archive, const QString& databasePath, StudyListPresenter* list, QWidget* window);

    // The menu over the study table at a position of its viewport.
    void showContextMenu(const QPoint& position);
    void deleteStudiesRecordOnly(const QStringList& studyUids);
    void deleteStudiesCompletely(const QStringList& studyUids);
    // True when the record is gone (the list is left to the caller).
    bool deleteStudyRecordOnly(const QString& studyUid);
    // Starts the deletion on a pool thread and returns; false when the study is being deleted
    // already. The study leaves the list when its rows are committed, a failure shows its warning
    // then, and the managed files go after the commit. A closed window loses none of it.
    bool deleteStudyCompletely(const QString& studyUid);
    bool completeDeletionRunning() const { return !m_deleting.isEmpty(); }
    void toggleStudyProtection(const QString& studyUid, bool currentlyProtected);

signals:
    void exportToExternalArchiveRequested(const QStringList& studyUids);
    void exportPortableRequested(const QString& studyUid);
    void burnToDiscRequested(const QString& studyUid);
    void sendByEmailRequested(const QString& studyUid);

private:
    bool startCompleteDeletion(const QStringList& studyUids);
    void applyCompleteDeletion(const studydeletion::Outcome& outcome);

    db::Database* m_db = nullptr;
    QString m_databasePath;
    StudyListPresenter* m_list = nullptr;
    QWidget* m_window = nullptr;
    QSet<QString> m_deleting; // complete deletions not committed yet
};
