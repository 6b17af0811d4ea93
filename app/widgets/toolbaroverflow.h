#pragma once
// A toolbar wider than its window puts the entries that do not fit behind its extension button.
// The shared tool-button padding leaves that narrow button no room for the style's arrow, and the
// style's dark arrow would not show on a dark toolbar: this gives it an arrow in the toolbar's
// text colour and the tooltip «Ещё».

class QToolBar;

namespace toolbaroverflow {

void showArrow(QToolBar* bar);

} // namespace toolbaroverflow
