#pragma once
// The viewer's anatomical marks: vertebra labels placed by clicks, the MS-lesion lines handed to
// the study's lesion list, and the liver-segment scheme; the marks of each panel's plane drawn on
// every panel. It owns the marks' state; the panels come from the viewer's shared state, and the
// tool changes it asks for go through the hooks the window hands in.

#include "viewer/LiverScheme.h"
#include "viewer/VertebraLabels.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVector3D>

#include <functional>

class MsLesionsTracker;
class QStatusBar;
class QWidget;
struct ViewerState;

class AnatomicalMarking : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> overview;             // the pan tool, through its menu entry
        std::function<void(int mode)> modeOnAllPanels; // a tool on every panel, the menu's tick unmoved
    };

    // window: the parent of the dialogs; lesions may be null (the MS-lesion tool then stays off).
    AnatomicalMarking(QWidget* window, ViewerState* state, QStatusBar* status, MsLesionsTracker* lesions, Hooks hooks);

    // Vertebra labels
    bool chooseVertebraLabelStart();
    void onVertebraLabelClicked(int viewportIndex, const QPointF& imagePixelPos);
    void clearVertebraLabels();
    QList<VertebraLabel> placedVertebraLabels() const { return vertebraSequence.labels; }
    int nextVertebraLabelIndex() const { return vertebraSequence.nextIndex; }

    // MS lesions
    MsLesionsTracker* msLesions() const;
    void onMsLesionDrawn(int viewportIndex, const QPointF& a, const QPointF& b);
    void onMsLesionMarkerClicked(int id);
    void updateMsLesionMarkers();
    // The nearest slice to a patient point on every panel of original slices.
    void showPatientPoint(const QVector3D& point);

    // Liver-segment scheme
    void toggleLiverScheme();
    bool liverSchemeActive() const { return liverScheme.active(); }
    int liverSchemeStepValue() const { return liverScheme.step(); }
    void onSchemePointClicked(int viewportIndex, const QPointF& imagePixelPos);
    void updateLiverSchemeOverlay();
    void showLiverSchemeHint();
    // True while the scheme is placed with the active panel's tool: its prompt keeps the status
    // bar.
    bool liverSchemePromptDue() const;

    // All three kinds of marks on all panels.
    void updateAnatomicalMarkers();

signals:
    // Panels moved to another slice (the reference lines are due).
    void slicesMoved();

private:
    QWidget* window;
    ViewerState* state;
    QStatusBar* status;
    QPointer<MsLesionsTracker> lesions;
    Hooks hooks;
    vertebralabels::Sequence vertebraSequence;
    liverscheme::Placement liverScheme;
};
