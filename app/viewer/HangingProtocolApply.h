#pragma once
// Hanging protocols in the viewer: when a study opens, the protocol that fits it best lays out the
// grid, puts the current study's and its priors' series in their panels with their windows and
// turns on scrolling together; keys step through the protocol's stages; the arrangement on screen
// can be saved as a protocol, and the protocols file imported and exported. The rules themselves
// are dicom::hanging's; this gathers the studies' facts from the archive and drives the window
// through its public calls.

#include "db/StudyRow.h"
#include "dicom/HangingProtocolDefaults.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class HangingProtocolStore;
class QAction;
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

    // «Сохранить раскладку как протокол»: asks a name, stores the arrangement on screen.
    void saveArrangementAsProtocol();
    void importProtocols();
    void exportProtocols();

    // The stage keys and the menu's entries, for the window and its menus.
    QList<QAction*> stageActions() const { return {nextStage, previousStage}; }
    QList<QAction*> fileActions() const { return {saveArrangement, importFile, exportFile}; }

    // The study as the rules see it: its image series with their orientation (from the first
    // slice's cosines). Exposed for the arrangement and for tests.
    static dicom::hanging::StudyFacts studyFacts(db::Database* archive, const db::StudyRow& study);

private:
    // priorsOnly: only the panels of prior studies, on the grid as it is.
    void applyStage(int index, bool priorsOnly = false);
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
    };
    QList<PendingPanel> pending;
    QList<QPair<int, int>> filledCells; // window, cell
    int missingPanels = 0;
    bool layoutActive = false;
    bool priorsOnlyPass = false; // the stage being laid out fills the priors' panels alone
    int activeBeforePass = 0;    // the panel the user worked in, given back after such a pass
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
