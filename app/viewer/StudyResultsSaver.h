#pragma once
// «Сохранить в исследование» of an analysis or MPR window: its results (a score, a volume, the
// planes' measurements) go to the reader's session of the viewer that opened the window, which
// saves them into the study as measurement report groups beside the reader's own measurements.
// The button shows only when the window was opened from a viewer of an archived study.

#include "db/InstanceRow.h"
#include "dicom/ReadingObjects.h"
#include "viewer/SessionSaveButton.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;
class ReadingSession;

class StudyResultsSaver : public SessionSaveButton {
    Q_OBJECT
public:
    // kind: the analysis' name, which starts every result's tracking identifier ("<kind>: …").
    // window: a main window (messages go to its status bar) or a dialog (to statusLabel(), which
    // the dialog places).
    StudyResultsSaver(QWidget* window, const QString& kind);

    // The latest results and the image they were measured from (the series' first slice will do);
    // none: nothing to save.
    void setResults(const db::InstanceRow& source, const QList<dicom::reading::Measurement>& results);
    void clearResults();
    // The window draws measurements the viewer draws too (the MPR planes): they are the study's,
    // and a save hands over only what changed since `given` (what the window was given, or
    // handed last), deletions included, so that an edit made meanwhile in the viewer stays.
    void setShared(const QList<dicom::reading::Measurement>& given);
    QList<dicom::reading::Measurement> given() const { return m_given; }
    // setShared({}) for a window that draws the study's measurements: `restore` draws the
    // study's once its objects are read; `follow` looks again a moment after the viewer or
    // another window changed them (and after the save then running).
    void shareWithStudy(std::function<void()> restore, std::function<void()> follow);
    // What the study holds now of the measurements the window was given, each put in the
    // window's space by `inSpace` (none: the window cannot show it): `stale` names those deleted
    // or edited elsewhere since, `fresh` holds the edited ones' new versions.
    struct Followed {
        QSet<QString> stale;
        QList<dicom::reading::Measurement> fresh;
    };
    Followed followStudy(const std::function<std::optional<dicom::reading::Measurement>(
                             const dicom::reading::Measurement&)>& inSpace) const;
    // The window drew the fresh versions again: `redrawn` (as the window now computes them)
    // replace what it was given of the stale ones.
    void takeFollowed(const QSet<QString>& stale, const QList<dicom::reading::Measurement>& redrawn);
    // What changed from `before` to `now`: new or edited measurements and the tracking UIDs gone.
    static void changesSince(const QList<dicom::reading::Measurement>& before,
                             const QList<dicom::reading::Measurement>& now,
                             QList<dicom::reading::Measurement>* changed, QStringList* withdrawn);
    QList<dicom::reading::Measurement> results() const { return m_results; }
    // Called at the start of each save, so that the window may pick the image its results go with
    // from what the archive holds then; a non-empty answer says why nothing can be saved.
    void setPrepare(std::function<QString()> prepare) { m_prepare = std::move(prepare); }
    void save() override;

private:
    QString m_kind;
    db::InstanceRow m_source;
    QList<dicom::reading::Measurement> m_results;
    std::function<QString()> m_prepare;
    bool m_shared = false;
    QList<dicom::reading::Measurement> m_given;
    bool hasChanges() const;
    void afterSave(const QString& error, const QList<dicom::reading::Measurement>& handed);
};
