#pragma once
// What one reader makes of a study in a viewer window and keeps beyond it: the measurements and
// annotations drawn on the panels, the display of each series and the key images. The session
// reads the study's measurement reports, presentation states and key object selections when the
// window opens, and those that arrive later, and brings them onto the panels as their series are
// shown; it takes the panels' work back whenever a panel lets a series go, and saves everything as
// new objects of the study (its own report, state and selection series, a later save replacing the
// earlier one). Every window of the study (a protocol's companion on a further screen) shares one
// session. Work on a prior shown beside the study (measurements, key images) goes into this
// study's report and selection, which name the prior's images under the prior's study; the prior's
// own objects are drawn on its panels and left as they are.

#include "db/InstanceRow.h"
#include "db/SopInstanceRow.h"
#include "dicom/ReadingObjects.h"
#include "dicom/Segmentation.h"
#include "viewer/ReadingArchive.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class ImageViewportWidget;

namespace db {
class Database;
}

class ReadingSession : public QObject {
    Q_OBJECT
public:
    // The settings key of the reader's name written into every object.
    static constexpr const char* kAuthorKey = "reading/author";

    ReadingSession(db::Database* database, const QString& studyUid, QObject* parent = nullptr);
    ~ReadingSession() override;

    // The session of the study for one more window: the one its other windows hold, or a new one.
    static ReadingSession* acquire(db::Database* database, const QString& studyUid);
    // A window closes: its panels' work stays in the session and they are no longer followed. The
    // last window's release deletes the session.
    void release(const QList<ImageViewportWidget*>& windowPanels);
    // Windows holding the session.
    int holders() const { return holderCount; }

    // Reads the study's objects in the background; panels shown meanwhile get them on arrival.
    // Once: a second window of the study finds them read.
    void start();
    // Files of the series arrived after the window opened (a retrieve, a colleague's objects
    // fetched later): reading objects among them are read in the background and drawn, beside the
    // reader's work, without drawing twice what is already on the panels.
    void filesArrived(const QString& seriesUid);
    // Files of the study may have reached the archive unannounced (fetched from the browser): the
    // archive is looked at once more, in the background.
    void archiveMayHaveGrown();
    bool loaded() const { return loadDone; }
    // Follows the panel: its series' saved work is drawn when it is shown and taken back when the
    // panel lets it go.
    void attachPanel(ImageViewportWidget* panel);

    bool hasUnsavedWork() const { return dirty; }
    // What the last save could not keep, for the reader (empty when it kept everything).
    QString lastSaveNote() const { return notSaved; }
    bool saving() const { return saveRunning; }
    // Writes the work as new objects of the study off the GUI thread; `done` hears the outcome
    // (empty error on success). False when a save already runs or nothing is to be saved.
    bool save(std::function<void(const QString& error)> done = {});

    // ---- key images ----
    // Marks or unmarks the image shown in panel; returns whether it is now a key image.
    bool toggleKeyImage(ImageViewportWidget* panel);
    bool isKeyImage(const dicom::reading::ImageRef& image) const
    {
        return keys.contains(keyOf(image)) || otherKeys.contains(keyOf(image));
    }
    QList<dicom::reading::ImageRef> keyImages() const { return keyList; }
    // The image a panel shows (SOP instance and frame), when the study holds it.
    std::optional<dicom::reading::ImageRef> imageShownIn(const ImageViewportWidget* panel) const;
    std::optional<dicom::reading::ImageRef> imageOfFile(const QString& filePath, int frameIndex) const;
    bool seriesHasKeyImages(const QString& seriesUid) const;
    // The image's Instance Number in its series (1 when unknown), for lists that name slices.
    int sliceNumberOf(const dicom::reading::ImageRef& image) const;
    // The rows of key images among rows.
    QList<db::InstanceRow> keyRows(const QList<db::InstanceRow>& rows) const;

    // ---- images rejection notes name (hidden unless asked for) ----
    // The mark of a rejected image («Отклонено: …»); empty when no note rejects it.
    QString rejectionOf(const dicom::reading::ImageRef& image) const;
    bool rowRejected(const db::InstanceRow& row) const;
    bool anyRejected() const { return !rejectedMarks.isEmpty(); }
    // The rows of a series to show: without its rejected images unless showRejected (all rows when
    // every one is rejected, each then marked), and only its key images when keysOnly finds any.
    QList<db::InstanceRow> shownRows(const QList<db::InstanceRow>& rows, bool keysOnly, bool showRejected) const;
    // Every instance the study holds of the series is rejected.
    bool seriesRejected(const QString& seriesUid) const;

    // ---- presentation states of a series ----
    struct StateChoice {
        QString title; // label, author, date
        bool applied = false;
    };
    // The saved states of the series, newest first; index -1 is "without a state".
    QList<StateChoice> stateChoices(const QString& seriesUid) const;
    int appliedState(const QString& seriesUid) const { return chosenState.value(seriesUid, 0); }
    // Applies state `index` of the series to panel (-1: the series' own display, no annotations).
    void chooseState(ImageViewportWidget* panel, int index);

    // ---- results of the analysis windows ----
    // Results of one analysis (a score, a volume: no region; their tracking identifiers start
    // with "<kind>:") measured on the series of `source`. They replace that analysis' earlier
    // results of the series, whoever saved them, and are saved now with the rest of the work;
    // `done` hears the outcome. False when `source` is not of this study or a save already runs.
    bool putAnalysisResults(const db::InstanceRow& source, const QString& kind,
                            const QList<dicom::reading::Measurement>& results,
                            std::function<void(const QString& error)> done = {});

    // ---- measurements in space drawn by the study's other windows (the MPR planes) ----
    // What such a window changed since it was last given or handed them: `changed` (new or
    // edited, each with its tracking UID) replaces every other copy of the same measurement, the
    // panels' included; `withdrawn` (tracking UIDs) are deleted everywhere. A measurement the
    // window did not touch is not handed, so an edit made meanwhile on a panel stays. Saved now
    // with the rest of the work; `done` hears the outcome. False when `source` is not of this
    // study, nothing is handed or a save already runs.
    bool putMeasurements(const db::InstanceRow& source, const QList<dicom::reading::Measurement>& changed,
                         const QStringList& withdrawn, std::function<void(const QString& error)> done = {});

    // ---- segmentations of the analysis windows ----
    using SegmentationBuild = std::function<bool(dicom::seg::Segmentation* seg, QString* error)>;
    // Writes what `build` makes (run off the GUI thread) as a binary Segmentation, a new series of
    // the study with the next series number, and adds it to the archive; `done` hears the outcome.
    // source: one of the segmented images, which must be of this study. False when it is not or
    // a segmentation is being saved.
    bool saveSegmentation(const db::InstanceRow& source, SegmentationBuild build, const QString& seriesDescription,
                          std::function<void(const QString& error)> done = {});
    bool savingSegmentation() const { return segmentationRunning; }
    // The archive the study is read from (its series, for a window that picks one).
    db::Database* database() const { return db; }

    // Every measurement the session would save now, with its series (for the report draft).
    struct ListedMeasurement {
        QString seriesUid;
        dicom::reading::Measurement measurement;
    };
    QList<ListedMeasurement> allMeasurements();
    // Problems met while reading other objects (shown once in the status bar).
    QStringList loadProblems() const { return loadedObjects.problems; }
    // This study's measurements that no panel shows and none can (an image the archive lacks, a
    // plane in space no slice lies in, a shape without a drawing): each with its value and why.
    QStringList notDrawn() const;

signals:
    void loadFinished();
    // Reading objects that arrived after the open were read and drawn.
    void objectsArrived(int count);
    void unsavedWorkChanged(bool unsaved);
    // The reader drew, edited or deleted a measurement on a panel, or another window did so
    // through the session: windows that draw the same measurements look again (after the save
    // running then, if any: saved() follows).
    void panelMeasurementsChanged();
    void keyImagesChanged();
    void saved(const QString& error);
    // A segmentation series was added to the study (or could not be: the error).
    void segmentationSaved(const QString& error);

private:
    struct SeriesWork {
        // Once a panel held the series, what it drew is the truth; before, the loaded reports are.
        bool captured = false;
        QList<dicom::reading::Measurement> measurements;
        // The series' display and annotations as a panel last showed them.
        std::optional<dicom::reading::PresentationState> display;
        bool displayTouched = false;
    };

    static QString keyOf(const dicom::reading::ImageRef& image);
    // This study's instances and those of the other studies shown beside it.
    void indexStudy();
    void indexRows(const QList<db::SopInstanceRow>& rows);
    void onLoaded(const readingarchive::Loaded& result);
    // ---- objects read after the open (ReadingSessionArrivals.cpp) ----
    void refreshObjects();
    void onArrived(const readingarchive::Arrived& arrived);
    // A series of a study not yet followed: its images are indexed and its own objects read.
    void followStudyOfSeries(const QString& seriesUid);
    void onOtherLoaded(const QString& otherStudy, const readingarchive::Loaded& result);
    // Draws what objects read later hold on the panels that show their series.
    void takeArrived(const readingarchive::Loaded& more, bool ownStudy);
    // Draws the measurements the panel does not show yet; returns those it cannot place.
    QList<dicom::reading::Measurement> drawOn(ImageViewportWidget* panel,
                                              const QList<dicom::reading::Measurement>& measurements);
    // ---- measurements in patient coordinates (ReadingSessionShapes.cpp) ----
    QList<dicom::reading::Measurement> spatialMeasurements() const;
    // Draws m on the panel's slice whose plane it lies in (within half a slice); false when none.
    bool drawSpatial(ImageViewportWidget* panel, const dicom::reading::Measurement& m);
    // Measurements kept as unplaceable whose image has since been indexed.
    void reconsiderKept();
    // An unchanged measurement of another study's own report (not this reading's to save).
    bool foreignUnchanged(const dicom::reading::Measurement& m) const;
    QList<readingarchive::LoadedState> statesOf(const QString& seriesUid) const;
    // The image when it belongs to this study (not to a prior shown beside it).
    std::optional<dicom::reading::ImageRef> ownImageOfFile(const QString& filePath, int frameIndex) const;
    // The image a window's results go with, indexing the study first when the archive grew.
    std::optional<dicom::reading::ImageRef> ownImageOfSource(const db::InstanceRow& source);
    // ---- panels that show one series (ReadingSessionPanels.cpp) ----
    // What a panel drew is drawn at once on every other panel of the series.
    void mirror(ImageViewportWidget* from);
    void copyRecords(ImageViewportWidget* from, ImageViewportWidget* to);
    ImageViewportWidget* settledSibling(ImageViewportWidget* panel, const QString& seriesUid) const;
    void setDirty(bool on);
    // The reader named in the settings, as a DICOM person name (empty when nobody is named).
    static QString authorPersonName();
    // Takes the panel's records and display of its series into the work (the panel keeps them);
    // what lies on images of the series the panel does not show stays in the work.
    void capture(ImageViewportWidget* panel, const QString& seriesUid);
    static bool drawnAlike(const dicom::reading::GraphicObject& a, const dicom::reading::GraphicObject& b);
    static bool drawnAlike(const dicom::reading::TextObject& a, const dicom::reading::TextObject& b);
    void restore(ImageViewportWidget* panel, const QString& seriesUid);
    void drawRecords(ImageViewportWidget* panel, const QString& seriesUid);
    // Draws the records of a restore still waiting for its turn, now.
    void finishRestore(ImageViewportWidget* panel);
    void restoreAnnotations(ImageViewportWidget* panel, const dicom::reading::PresentationState& state);
    QString seriesOfImage(const QString& sopInstanceUid) const;
    // Measurements of the series as loaded, before any panel drew them.
    QList<dicom::reading::Measurement> loadedMeasurements(const QString& seriesUid) const;
    void captureAll();
    QList<ImageViewportWidget*> livePanels() const;
    // The largest series number of the study and of the series this session has numbered.
    int largestSeriesNumber() const;
    // A saved analysis result that a result put since replaces.
    bool replacedResult(const dicom::reading::Measurement& m) const;
    // The measurement as the study has it now: the version another window handed since it was
    // read, or none when it was withdrawn.
    std::optional<dicom::reading::Measurement> currentOf(const dicom::reading::Measurement& m) const;
    // Removes the records of these tracking UIDs from every panel, none mirrored.
    void removeFromPanels(const QSet<QString>& uids);

    db::Database* db;
    QString studyUid;
    int holderCount = 0;
    bool started = false;
    QList<QPointer<ImageViewportWidget>> panels;
    // Panels whose records of their series are drawn (by a restore or the reader), by series.
    QHash<ImageViewportWidget*, QString> settled;
    bool mirroring = false;
    // Reading objects read so far (this study's and the others'), by SOP instance UID.
    QSet<QString> seenObjects;
    bool refreshRunning = false;
    bool refreshPending = false;
    // Other studies whose series panels show (priors): their own objects, read once.
    struct OtherStudy {
        readingarchive::Loaded loaded;
        bool loadDone = false;
    };
    QHash<QString, OtherStudy> others;
    QSet<QString> followedSeries;
    // Measurements of the other studies' own reports, by tracking UID.
    QHash<QString, dicom::reading::Measurement> foreignByUid;
    // Measurements of this study's reports as read, by tracking UID.
    QHash<QString, dicom::reading::Measurement> asReadByUid;
    // The points of these and the priors' as first drawn: a record still there is the
    // measurement as its report has it, unchanged.
    QHash<QString, QList<QPointF>> foreignDrawn;
    QSet<QString> otherKeys;
    // Series whose saved display was put on a panel.
    QSet<QString> stateShown;
    QHash<QString, db::SopInstanceRow> byPath;
    QHash<QString, db::SopInstanceRow> bySop;
    // The series of the study's instances (an image series or a reading object's).
    QSet<QString> studySeries;
    readingarchive::Loaded loadedObjects;
    bool loadDone = false;
    QHash<QString, SeriesWork> work;
    // Measurements whose image this study does not hold or no panel can draw: written back as read.
    QList<dicom::reading::Measurement> kept;
    struct AnalysisResults {
        QString seriesUid;
        QString kind;
        QList<dicom::reading::Measurement> results;
    };
    QList<AnalysisResults> analysisResults;
    // Measurements another window edited or deleted since they were read, by tracking UID.
    QHash<QString, dicom::reading::Measurement> revised;
    QSet<QString> withdrawnUids;
    QHash<QString, int> chosenState;
    // Panels shown a series whose records are drawn on the next turn.
    struct PendingRestore {
        QString seriesUid;
        std::optional<dicom::reading::PresentationState> display;
    };
    QHash<ImageViewportWidget*, PendingRestore> pendingRestore;
    QSet<QString> keys;
    QList<dicom::reading::ImageRef> keyList;
    // Marks of rejected images, by image key (frame 0: the whole instance).
    QHash<QString, QString> rejectedMarks;
    // Adds the images of rejection notes read; true when one was new.
    bool takeRejected(const QList<readingarchive::RejectedImage>& rejected);
    bool keysChanged = false;
    bool dirty = false;
    bool saveRunning = false;
    // This session's own series, made at its first save.
    QString reportSeries, stateSeries, keySeries;
    int nextSeriesNumber = 0;
    // The largest series number this session gave a segmentation.
    int segmentationNumber = 0;
    bool segmentationRunning = false;
    int saveCount = 0;
    QString notSaved;
    QList<dicom::reading::ImageRef> replaced;
};
