#pragma once
// The viewer's launchers: what each toolbar and menu entry that opens another window does when it
// is triggered (its precondition and message, what it computes first, the window it asks the
// launch registry for and with which arguments), the DCE and subtraction entries' states, the
// fusion and curtain series menus, the four background builds, comparison with another study and
// printing. Entries whose window has no factory in the registry stay disabled. The launchers see
// their viewer only through a LaunchContext.

#include "viewer/LaunchRegistry.h"
#include "viewer/ViewerServices.h"

#include <QObject>
#include <QPointer>

#include <array>

class ImageViewportWidget;
class LaunchContext;
class QAction;
class QWidget;

class ViewerLaunchers : public QObject {
    Q_OBJECT
public:
    // context must outlive the launchers (the viewer owns both).
    ViewerLaunchers(LaunchContext* context, ViewerServices services, QObject* parent);

    // Connects the entries the toolbar built and sets their enabled states; dce and subtraction
    // are the two entries whose state follows the active panel.
    void wire(QAction* dce, QAction* subtraction);
    // The path and seed signals of one panel.
    void connectPanel(ImageViewportWidget* panel);

    // Which window a finished curved path opens; the toolbar's entries that arm the path tool set
    // it.
    void setCurvedPathPresentation(launch::CurvedMprPresentation presentation) { pathPresentation = presentation; }
    launch::CurvedMprPresentation curvedPathPresentation() const { return pathPresentation; }

    // Handlers of the entries, one each.
    void exportImages();
    void print();
    void compareWithOtherStudy();
    void openTagEditor();
    void openMpr();
    void openVrt3D();
    void openDce();
    void openCtaSubtraction();
    void openLungNodule();
    void openStitching();
    void openCardiacMri();
    void openCoronaryCalcium();
    void openHematomaVolume();
    void openPhaseHuTable();
    void openStoneAnalysis();
    void openCalculators();
    void openClassifications();
    void showFusionMenu();
    void showCurtainMenu();
    void runStudyPicker();
    void openEndoscopy(const std::array<double, 3>& seed);
    // The endoscopy window opened last, while it lives.
    QWidget* endoscopyWindow() const { return lastEndoscopy; }

    // Background builds on the active panel's series (see ViewerWindow).
    void startFusionBuild(const QString& seriesUid, const QString& caption);
    void startCurtainBuild(const QString& seriesUid, const QString& caption);
    void startCurvedMprBuild(const QList<std::array<double, 3>>& points, int presentation);
    void startVesselAutoTrack(const QList<std::array<double, 3>>& points);

    void updateDceState();
    void updateSubtractionState();
    QAction* dceEntry() const { return dceAction; }
    QAction* subtractionEntry() const { return subtractionAction; }

private slots:
    void onStitchedSeriesSaved();
    void onSubtractionVolumeOpened(QWidget* window);

private:
    void openSliceWindow(const launch::Factories::SliceWindow& factory, const char* entryText, const char* title);
    QAction* find(const QString& text) const;
    void connectEntry(const QString& key, bool available, void (ViewerLaunchers::*handler)());
    // Records and shows a window opened from a toggled entry; false when nothing was created.
    bool showFor(QAction* action, QWidget* window);
    bool activeRowsOrInform(const QString& title) const;
    QAction* entry(const char* text) const;

    LaunchContext* ctx;
    ViewerServices services;
    QPointer<QAction> dceAction;
    QPointer<QAction> subtractionAction;
    QPointer<QWidget> lastEndoscopy;
    launch::CurvedMprPresentation pathPresentation = launch::CurvedMpr;
};
