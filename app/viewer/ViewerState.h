#pragma once
// The state the viewer window's collaborators share: the archive and study, the headers of the
// studies in the series list, the nine panels with what each was last given, and which panel is
// active. The window owns it; each collaborator reads it and changes only its own part (the sync
// its lines and cursor marks, the window what was loaded where and which panel is active).

#include "db/InstanceRow.h"
#include "viewer/PanelSlot.h"
#include "viewer/ViewerWindowPanels.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <array>

namespace db {
class Database;
}

struct ViewerState {
    db::Database* database = nullptr; // borrowed
    QString studyUid;
    // The window's own study.
    db::SeriesOverlayInfo studyHeader;
    // Every study of the series list by its UID: the window's own and those added for comparison.
    QMap<QString, db::SeriesOverlayInfo> studyHeaders;
    ViewerWindowPanels panels;
    std::array<PanelSlot, viewerpanels::kCount> panelSlots;
    int activeIndex = 0;

    // The slot of the active panel; null outside 0..8.
    const PanelSlot* activeSlot() const { return slot(activeIndex); }
    const PanelSlot* slot(int index) const
    {
        return viewerpanels::validIndex(index) ? &panelSlots[size_t(index)] : nullptr;
    }
    // What panel `index` was last loaded with; empty outside 0..8.
    QString seriesUidOf(int index) const { return viewerpanels::validIndex(index) ? slot(index)->seriesUid : QString(); }
    QString titleOf(int index) const { return viewerpanels::validIndex(index) ? slot(index)->title : QString(); }
    QList<db::InstanceRow> rowsOf(int index) const
    {
        return viewerpanels::validIndex(index) ? slot(index)->instances : QList<db::InstanceRow>();
    }
};
