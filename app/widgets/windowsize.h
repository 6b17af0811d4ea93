#pragma once
// Top-level windows open at their preferred size, but never larger than the screen's free area:
// on a 1280 px laptop the right end of a wide toolbar would otherwise be off the screen.

class QWidget;

namespace windowsize {

void resizeWithinScreen(QWidget* window, int preferredWidth, int preferredHeight);

} // namespace windowsize
