#pragma once
// The viewer's launchers: what each toolbar and menu entry that opens another window does when it
// is triggered (its precondition and message, what it computes first, the window it asks the
// launch registry for and with which arguments), the DCE and subtraction entries' states, the
// fusion and curtain series menus, comparison with another study and printing. Entries whose
// window has no factory in the registry stay disabled.

#include "viewer/LaunchRegistry.h"

#include <QObject>

#include <array>

class ImageViewportWidget;

class QAction;
class QWidget;
class ViewerWindow;

class ViewerLaunchers : public QObject {
    Q_OBJECT
public:
    explicit ViewerLaunchers(ViewerWindow* window);

    // Connects the entries the toolbar built and sets their enabled states; also listens to the
    // panels' path and seed signals.
    void wire();
    // The path and seed signals of one panel.
    void connectPanel(ImageViewportWidget* panel);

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

    QAction* dceEntry() const;
    QAction* subtractionEntry() const;

private slots:
    void onStitchedSeriesSaved();

private:
    void openSliceWindow(const launch::Factories::SliceWindow& factory, const char* entryText, const char* title);
    QAction* find(const QString& text) const;
    void connectEntry(const QString& key, bool available, void (ViewerLaunchers::*handler)());
    // Records and shows a window opened from a toggled entry; false when nothing was created.
    bool showFor(QAction* action, QWidget* window);
    bool activeRowsOrInform(const QString& title) const;
    QAction* entry(const char* text) const;

    ViewerWindow* w;
};
