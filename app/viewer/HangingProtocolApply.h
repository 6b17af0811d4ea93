#pragma once
// Hanging protocols in the viewer: when a study opens, the protocol that fits it best lays out the
// grid, puts the current study's and its priors' series in their panels with their windows and
// turns on scrolling together; keys step through the protocol's stages; the arrangement on screen
// can be saved as a protocol, and the protocols file imported and exported. The rules themselves
// are dicom::hanging's; this gathers the studies' facts from the archive and drives the window
// through its public calls.

#include "db/StudyRow.h"
#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolHeader.h"
#include "dicom/ReadingObjects.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class HangingProtocolStore;
class QAction;
class QLabel;
class QTimer;
class ScreenSpan;
class ViewerWindow;

namespace db {
class Database;
}

class HangingProtocolApply : public QObject {
    Q_OBJECT

public:
    // The patient's earlier studies that are in the archive; see ViewerServices::priorStudies.
    using PriorStudies = std::function<QList<db::StudyRow>(const db::StudyRow& current)>;

    // Without a store no protocol is applied: the window keeps its default layout.
    HangingProtocolApply(ViewerWindow* window, db::Database* archive, const QString& studyUid,
                         std::shared_ptr<HangingProtocolStore> store, PriorStudies priors);

    // Makes a companion viewer of the same study, which shows a further screen of a stage; without
    // one every stage is folded onto the viewer alone.
    void setCompanionFactory(std::function<ViewerWindow*()> make);
    // The viewer's windows over the screens (null before a stage of several screens wanted them).
    ScreenSpan* screenSpan() const { return span; }

    // Applies the best protocol's first stage; false (nothing changed) when none fits or the
    // protocols file cannot be read, which the status bar then says. A companion's is true at
    // once: the viewer it belongs to lays it out. The panel showing
    // preferredSeries (the one the window was opened on), if any, becomes the active one.
    bool applyOnOpen(const QString& preferredSeries = QString());
    // Why applyOnOpen() laid nothing out when the user should know (an unreadable protocols
    // file); the window shows it once its default layout is up.
    QString openProblem() const { return problem; }
    bool hasProtocol() const { return protocolIndex >= 0; }
    QString protocolName() const { return protocol.name; }
    int stage() const { return stageIndex; }
    int stageCount() const { return int(protocol.stages.size()); }
    // The next or previous stage (delta +1 or -1); stays at the ends. A companion's keys step
    // the viewer it belongs to.
    void stepStage(int delta);
    // A prior came into the archive after the open (fetched from a node): when the protocol wants
    // priors and it is the one chosen now, its panels of the current stage are filled; the panels
    // of the current study, and the panel the user works in, stay as they are.
    void priorArrived(const QString& priorStudyUid);
    // True while a stage's panels are still being filled: one panel per event-loop turn, so that
    // the window answers in between.
    bool layingOut() const { return layoutActive; }

    // Files of the study arrived after the open (a retrieve still running). The layout is looked
    // at again shortly after, once for a whole burst: the study's facts are gathered anew; while
    // the reader has not touched the layout the protocol is chosen again, else the protocol stays;
    // either way panels the reader has not touched take the series that now fit them, and panels
    // the reader scrolled, zoomed, windowed or filled by hand stay as they are.
    void studyGrew();
    // The window opened on no images (only reports or notes had arrived) and images are here now:
    // true when a protocol lays them out, else the window shows them its own way.
    bool layOutArrivedImages();
    // How many times the layout was looked at again after arrivals (for tests).
    int reevaluationCount() const { return reevaluations; }

    // «Сохранить раскладку как протокол»: asks a name, stores the arrangement on screen.
    void saveArrangementAsProtocol();
    void importProtocols();
    void exportProtocols();

    // The stage keys and the menu's entries, for the window and its menus.
    QList<QAction*> stageActions() const { return {nextStage, previousStage}; }
    QList<QAction*> fileActions() const { return {saveArrangement, importFile, exportFile}; }

    // The study as the rules see it: its image series with their orientation (from the first
    // slice's cosines). Exposed for the arrangement and for tests.
    // What is read once per series from its files (see SeriesHeader), kept across looks.
    struct SeriesExtras {
        dicom::hanging::SeriesHeader header;
        dicom::hanging::Orientation orientation = dicom::hanging::Orientation::Any;
    };
    using ExtrasCache = QHash<QString, SeriesExtras>;
    static dicom::hanging::StudyFacts studyFacts(db::Database* archive, const db::StudyRow& study,
                                                 ExtrasCache* cache = nullptr);

private:
    // Full: the whole stage, grid included. PriorsOnly: only the panels of prior studies, on the
    // grid as it is. Refill: only panels the reader has not touched whose series changed.
    enum class Pass { Full, PriorsOnly, Refill };
    void applyStage(int index, Pass pass = Pass::Full);
    // What a panel showed when the protocol filled it, to tell the reader's work from its own.
    struct PanelMark {
        QString seriesUid;
        QString file;
        int frame = 0;
        double centre = 0.0;
        double width = 0.0;
    };
    void markPanel(int target, int cell);
    bool touched(int target, int cell) const;
    bool layoutTouched() const;
    // The window's own open (no protocol fitted): one panel, not scrolled, zoomed or windowed.
    bool defaultOpenUntouched() const;
    bool adoptBestProtocol(const dicom::hanging::StudyFacts& facts);
    void reevaluate();
    // Shows a slice of an untouched panel again: the start the protocol asks for, of the series as it is now.
    void showStartSlice(int target, int cell, bool middle);
    // The protocols file's problems, in the status bar until the file is right.
    void showFileProblems();
    bool findCurrentRow();
    // Fills the next panel of the stage being laid out; the last one finishes the stage.
    void loadNextPanel();
    void scheduleNextPanel();
    void finishStage();
    // Chooses the priors the protocol wants and puts them in the window's list.
    void gatherPriors();
    dicom::hanging::Arrangement arrangementOnScreen() const;
    void say(const QString& text) const;
    ViewerWindow* windowAt(int index) const;

    ViewerWindow* window;
    db::Database* archive;
    QString studyUid;
    std::shared_ptr<HangingProtocolStore> store;
    PriorStudies priorStudies;

    db::StudyRow currentRow;
    dicom::hanging::StudyFacts current;
    QList<db::StudyRow> priorRows;                // by prior number - 1; an empty UID when not found
    QList<dicom::hanging::StudyFacts> priors;
    dicom::hanging::Protocol protocol;
    std::function<ViewerWindow*()> makeCompanion;
    ScreenSpan* span = nullptr;
    QPointer<HangingProtocolApply> leader; // set on a companion's own
    int windowsInUse = 1;
    QString foldNote; // said with the stage when its screens did not all fit
    struct PendingPanel {
        int target = 0; // 0 the viewer, 1.. its companions
        int cell = -1;
        QString seriesUid;
        dicom::hanging::WindowSetting window;
        int study = 0;
        bool startMiddle = false;
        dicom::hanging::PanelKind kind = dicom::hanging::PanelKind::Series;
        QString overlaySeriesUid;
        QString imageFile; // one image of the series (a mammogram), not the series from its start
        bool flip = false; // that image flipped left to right
    };
    // Shows the pending panel's one image, flipped as it asks; false when the panel lacks it.
    bool showImage(ViewerWindow* target, const PendingPanel& panel);
    // A fused panel's layer and a MIP panel's view, once its series is in.
    void layPanelKind(ViewerWindow* target, const PendingPanel& next);
    QList<PendingPanel> pending;
    QList<QPair<int, int>> filledCells; // window, cell
    int missingPanels = 0;
    bool layoutActive = false;
    Pass pass = Pass::Full;      // of the stage being laid out
    int activeBeforePass = 0;    // the panel the user worked in, given back after a partial pass
    QString deferredPrior;       // reported while a stage was being laid out
    QHash<QPair<int, int>, PanelMark> marks; // window, cell
    // Each panel's view as a stage left it ("stage/window/cell"), given back when the stage returns.
    struct KeptView {
        QString seriesUid;
        dicom::reading::PresentationState view;
    };
    QHash<QString, KeptView> keptViews;
    void keepViewsOfStage();
    void restoreView(int target, int cell);
    // After a prior came in: its panels go to the slice of the current study the reader is on.
    void alignPriorsWithReader();
    ExtrasCache extras;
    QTimer* arrivalTimer = nullptr;
    int reevaluations = 0;
    int laidRows = 0; // the viewer's grid as the last full stage made it
    int laidColumns = 0;
    QLabel* problemLabel = nullptr;
    int layoutRun = 0; // a newer stage drops the turns an older one has still queued
    QString problem;
    QString preferred;
    int protocolIndex = -1;
    int stageIndex = 0;

    QAction* nextStage = nullptr;
    QAction* previousStage = nullptr;
    QAction* saveArrangement = nullptr;
    QAction* importFile = nullptr;
    QAction* exportFile = nullptr;
};
