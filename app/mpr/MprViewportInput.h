#pragma once
// Mouse, wheel and keys of a plane viewport. Navigation gestures (crosshair, axes turn, pan,
// zoom, window/level) are handled here and reported through the viewport's signals; every
// measurement gesture goes to the measurement engine, which holds the one copy of those rules.

#include <QPoint>
#include <QPointF>

#include <optional>

class MprPlaneMeasurements;
class MprPlanePicture;
class MprViewportWidget;
class QEvent;
class QKeyEvent;
class QMouseEvent;

class MprViewportInput {
public:
    MprViewportInput(MprViewportWidget& owner, MprPlanePicture& picture, MprPlaneMeasurements& measurements);

    // An event of the view's viewport; true when it was used.
    bool viewportEvent(QEvent* event);
    // A key on the viewport; true when it was used.
    bool keyPress(QKeyEvent* event);
    // Drops any gesture in progress (the tool changed).
    void clearGestures();

private:
    bool handlePress(QMouseEvent* event);
    bool handleMove(QMouseEvent* event);
    bool handleRelease(QMouseEvent* event);
    void placeCrosshair(const QPointF& scenePos);
    // Crosshair and rotation drags: the newest position and the summed turn wait for one pass
    // of the event loop, so a burst of moves costs one re-render, not one each.
    void queueMoveFlush();
    void flushMoves();

    MprViewportWidget& m_owner;
    MprPlanePicture& m_picture;
    MprPlaneMeasurements& m_measurements;
    QPoint m_lastDrag;
    // The pointer's last place in an axes-capture drag, in viewport pixels.
    QPoint m_lastTurnPos;
    bool m_wlDrag = false, m_panDrag = false, m_zoomDrag = false, m_crossDrag = false, m_rotating = false;
    bool m_flushQueued = false;
    std::optional<QPointF> m_pendingCross;
    double m_pendingTurn = 0.0;
};
