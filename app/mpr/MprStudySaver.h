#pragma once
// «Сохранить в исследование» of the MPR window: the planes' measurements go to the reader's
// session of the viewer that opened the window, which saves them into the study's measurement
// report beside the reader's own. The button shows only when the window was opened from a viewer
// of an archived study.

#include "db/InstanceRow.h"
#include "dicom/ReadingObjects.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QMainWindow;
class QPushButton;
class ReadingSession;

class MprStudySaver : public QObject {
    Q_OBJECT
public:
    // kind: the name the results are put under in the session (a later save replaces them).
    MprStudySaver(QMainWindow* window, const QString& kind);

    QPushButton* button() const { return m_button; }
    // The session of the viewer that is the window's parent, found on construction; tests set one.
    void setSession(ReadingSession* session);
    ReadingSession* session() const;
    // The measurements to save and the image of the series they were measured on; none: nothing.
    void setResults(const db::InstanceRow& source, const QList<dicom::reading::Measurement>& results);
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
