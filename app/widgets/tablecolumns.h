#pragma once
// Show and hide table columns from the header's context menu, remembered under a caller's key.

#include <QString>

class QTableView;

namespace tablecolumns {

void installColumnVisibilityMenu(QTableView* table, const QString& settingsKey);

} // namespace tablecolumns
