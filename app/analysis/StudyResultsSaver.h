#pragma once
// «Сохранить в исследование» of an analysis window: its results (a score, a volume) go to the
// reader's session of the viewer that opened the window, which saves them into the study as
// measurement report groups beside the reader's own measurements. The button shows only when the
// window was opened from a viewer of an archived study.

#include "db/InstanceRow.h"
#include "dicom/ReadingObjects.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMainWindow;
class QPushButton;
class ReadingSession;

class StudyResultsSaver : public QObject {
    Q_OBJECT
public:
    // kind: the analysis' name, which starts every result's tracking identifier ("<kind>: …").
    StudyResultsSaver(QMainWindow* window, const QString& kind);

    QPushButton* button() const { return m_button; }
    // The session of the viewer that is the window's parent, found on construction; tests set one.
    void setSession(ReadingSession* session);
    ReadingSession* session() const;
    // The latest results and the image they were measured from (the series' first slice will do);
    // none: nothing to save.
    void setResults(const db::InstanceRow& source, const QList<dicom::reading::Measurement>& results);
    void clearResults();
    QList<dicom::reading::Measurement> results() const { return m_results; }
    void save();

private:
    QMainWindow* m_window;
    QString m_kind;
    QPointer<ReadingSession> m_session;
    QPushButton* m_button = nullptr;
    db::InstanceRow m_source;
    QList<dicom::reading::Measurement> m_results;
};
