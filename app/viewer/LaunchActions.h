#pragma once
// The viewer's launchers: what each toolbar and menu entry that opens another window does when it
// is triggered (its precondition and message, what it computes first, the window it asks the
// launch registry for and with which arguments), the DCE and subtraction entries' states, the
// fusion and curtain series menus, the four background builds, comparison with another study and
// printing. Entries whose window has no factory in the registry stay disabled. The launchers see
// their viewer only through a LaunchContext.

#include "viewer/LaunchRegistry.h"
#include "viewer/ViewerServices.h"

#include <QHash>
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
    // «MIP ПЭТ (вращение)»: the rotating MIP of the active panel's PET, else of the study's first
    // PET, in a window of its own.
    void openPetMip();
    // The rotating MIP laid over a panel (a hanging protocol's MIP panel) until the panel's series
    // changes; null without its factory. A click on it moves every panel as the menu's window does.
    QWidget* showPetMipOver(ImageViewportWidget* panel, const QList<db::InstanceRow>& rows, const QString& caption);
    QWidget* petMipOver(const ImageViewportWidget* panel) const;
    void removePetMipOver(const ImageViewportWidget* panel);
    // A series of study studyUid laid over the panel as its fusion layer without a busy dialog (a
    // protocol's fused panel); a PET in its ramp over 0–6 SUVbw.
    void fuseIntoPanel(ImageViewportWidget* panel, const QString& studyUid, const QString& seriesUid);
    // The values of a PET series in one SUVbw (0: the series gives no SUV). Reads one header.
    static double unitsPerSuv(const QList<db::InstanceRow>& rows);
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
    QHash<const ImageViewportWidget*, QPointer<QWidget>> mipCovers;
    launch::CurvedMprPresentation pathPresentation = launch::CurvedMpr;
};
