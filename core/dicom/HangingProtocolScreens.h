#pragma once
// How a stage's screens land on the screens the workstation has: each screen of the stage gets a
// window of its own while there are screens for it; the panels of the screens beyond those fold
// onto the ones there are, and the viewer's grid bounds every window. Pure layout arithmetic.

#include "dicom/HangingProtocol.h"

#include <QList>

namespace dicom::hanging {

// One window's grid: rows * columns cells, row-major, each the stage's panel it shows; a cell
// with screen < 0 is blank.
struct ScreenPlan {
    int rows = 1;
    int columns = 1;
    QList<PanelRef> cells;
};

struct ScreenFolding {
    QList<ScreenPlan> windows; // window 0 is the viewer, 1.. its companions
    int folded = 0;            // screens of the stage whose panels went onto another screen
    int dropped = 0;           // panels with something to show that found no cell
};

// available: the screens there are (at least one is assumed); maxSide: the viewer's largest
// grid side. An extra screen of the stage goes onto window (its number mod the windows there
// are): beside that window's panels when the rows agree and the columns fit, else all of them in
// the squarest grid that holds them.
ScreenFolding foldScreens(const Stage& stage, int available, int maxSide);

} // namespace dicom::hanging
