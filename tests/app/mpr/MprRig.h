/*
 * Builds Qt mouse and wheel events by hand and delivers them with sendEvent, so the handlers have
 * run by the time a helper returns. Drags and plain clicks are composed of press, moveTo and
 * release, which all end in mouse(). Positions are viewport pixels, except in at() and
 * dragImage(), which take scene coordinates.
 */
#pragma once
// Mouse input for plane viewports, sent as the user's events on the view's viewport, at image
// pixel positions.

#include "mpr/MprPlaneMeasurements.h"
#include "mpr/MprPlanePicture.h"
#include "mpr/MprViewportWidget.h"

#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QWheelEvent>

namespace mprrig {

// Rounds to a whole pixel and holds only for the view's current zoom and scroll, so map again
// after either changes.
inline QPoint at(MprViewportWidget& w, const QPointF& imagePos)
{
    return w.graphicsView()->mapFromScene(imagePos);
}

inline void mouse(MprViewportWidget& w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                  Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = w.graphicsView()->viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(target, &event);
}

inline void press(MprViewportWidget& w, const QPoint& p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, p, b, b);
}
inline void moveTo(MprViewportWidget& w, const QPoint& p, Qt::MouseButtons held = Qt::LeftButton)
{
    // Qt reports no causing button for a move; held buttons travel only in the button state.
    mouse(w, QEvent::MouseMove, p, Qt::NoButton, held);
}
inline void release(MprViewportWidget& w, const QPoint& p, Qt::MouseButton b = Qt::LeftButton)
{
    // The state after a release no longer includes the released button.
    mouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}
inline void doubleClick(MprViewportWidget& w, const QPoint& p)
{
    mouse(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
}
// A press, moves in small steps and a release, in viewport pixels.
inline void drag(MprViewportWidget& w, const QPoint& from, const QPoint& to, Qt::MouseButton b = Qt::LeftButton)
{
    press(w, from, b);
    // Multiplying before dividing makes the last step land exactly on the end point: for a 10
    // pixel drag the offsets are 3, 5, 8 and 10, as QPoint rounds.
    for (int i = 1; i <= 4; ++i)
        moveTo(w, from + (to - from) * i / 4, b);
    release(w, to, b);
}
inline void dragImage(MprViewportWidget& w, const QPointF& a, const QPointF& b)
{
    // Both ends are mapped before the press, so a view that moves during the drag doesn't shift
    // the target.
    drag(w, at(w, a), at(w, b));
}
inline void click(MprViewportWidget& w, const QPoint& p)
{
    press(w, p);
    release(w, p);
}
// A click with Shift held: the crosshair's modifier whatever the tool.
inline void shiftClick(MprViewportWidget& w, const QPoint& p)
{
    mouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
}
inline void wheel(QWidget* target, const QPoint& p, const QPoint& angle, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent event(QPointF(p), QPointF(target->mapToGlobal(p)), QPoint(), angle, Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace mprrig
