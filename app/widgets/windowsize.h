#pragma once
// Top-level windows and dialogs open at their preferred size, but never larger than the free area
// of the screen they open on, and never partly off it: on a 1280 × 800 or 1366 × 768 laptop the
// lower control row or the right end of a wide toolbar would otherwise be out of reach.

#include <QList>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace windowsize {

// The free area (without panels and task bars) of the screen the window opens on: its parent
// window's screen when it has a parent, else its own, else the primary screen. Null without any.
QRect availableArea(const QWidget* window);

// Where a window whose frame would be `frame` goes so that it lies within `area`: as large as
// asked but not larger than the area (nor smaller than `minimum`), then moved in from any edge it
// crosses.
QRect fittedFrame(const QRect& frame, const QSize& minimum, const QRect& area);

// Sizes the window to its preferred size bounded by the screen's free area, and keeps it within
// that area each time it is shown (after its layout has set its final minimum size).
void resizeWithinScreen(QWidget* window, int preferredWidth, int preferredHeight);

// Only the keeping within, for windows and dialogs that take the size their layout asks for.
void keepWithinScreen(QWidget* window);

// Grows the window to the height its layout needs at its present width, wrapped texts included
// (a window's minimum size does not count the extra lines of wrapped labels), within the screen.
// Done on each show of a window kept within the screen; call it again after texts change.
void growToContents(QWidget* window);

// The screens there are, left to right and then top to bottom: screen 1 of a layout is the first.
QList<QScreen*> screensInOrder();

// Where a frame saved on some screen goes now: within the screen under its centre (else the one
// it overlaps most, else the nearest), fitted there as fittedFrame() does, so that a
// frame left on a screen no longer attached comes back whole on one that is (the nearest).
QRect frameOnScreens(const QRect& saved, const QSize& minimum, const QList<QRect>& areas);

// Puts a window at a geometry saved in an earlier run, within the screens there are now (see
// frameOnScreens), and on the screen that is under it.
void restoreFrame(QWidget* window, const QRect& saved);

// Moves a top-level window onto `screen` and shows it maximised there (its normal geometry the
// screen's free area, where a window manager that ignores the maximising leaves it).
void showMaximizedOn(QWidget* window, QScreen* screen);

} // namespace windowsize
