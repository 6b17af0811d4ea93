#pragma once
// Show and hide table columns from the header's context menu, remembered under a caller's key.

#include <QString>

class QTableWidget;

namespace tablecolumns {

void installColumnVisibilityMenu(QTableWidget* table, const QString& settingsKey);

} // namespace tablecolumns
