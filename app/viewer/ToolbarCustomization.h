#pragma once
// The viewer side of toolbar customisation: the stored order and hidden list, the one-time reset
// of that choice, and the rule that applies it to a built toolbar without moving any button out of
// its group (separators and menu buttons keep their places).

#include <QList>
#include <QStringList>

class QAction;
class QWidget;

namespace toolbarcustomization {

struct Choice {
    QStringList order;
    QStringList hidden;
};

// Reads "toolbar/order" and "toolbar/hidden" from the default settings store. The first call in a
// store whose "toolbar/resetToDefaultDone_v3" is not true first writes the catalogue order, removes
// the hidden list and sets that flag. Values that are not lists of texts read as empty lists.
Choice readWithOneTimeReset();

// Rearranges `toolbar`: each run of consecutive customisable actions is reordered by `order`
// inside the run (ids listed nowhere keep their built order after the listed ones), and listed
// actions are shown exactly when `hidden` lacks their id. An empty order changes nothing.
void apply(QWidget* toolbar, const QList<QAction*>& customizable, const QStringList& order,
           const QStringList& hidden);

} // namespace toolbarcustomization
