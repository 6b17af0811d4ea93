#pragma once
// What a user on a small screen can reach of a window: its frame within the screen's free area,
// every shown button and text whole (inside the window and inside every widget that holds it,
// except where a scroll area lets it be scrolled to), texts not cut, panel corner texts apart,
// and the page names of a tree readable in full.

#include <QString>
#include <QStringList>

class QTreeWidget;
class QWidget;

namespace screenfit {

// Everything out of reach in this top-level window, one line each; empty when all is reachable.
QStringList misfits(QWidget* window);

// The items of the tree (all expanded) whose text does not fit the row the tree gives it.
QStringList cutTreeItems(QTreeWidget* tree);

} // namespace screenfit
