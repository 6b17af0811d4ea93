#pragma once
// What the viewer window keeps per panel, and the fixed panel count. A panel's index is also its
// place in the grid: row index / kGridSide, column index % kGridSide, whatever grid is shown.

#include "db/InstanceRow.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

namespace viewerpanels {

inline constexpr int kGridSide = 3;
inline constexpr int kCount = kGridSide * kGridSide;

inline bool validIndex(int index)
{
    return index >= 0 && index < kCount;
}

} // namespace viewerpanels

struct PanelSlot {
    QList<db::InstanceRow> instances; // the rows the panel was loaded with
    QString title;                    // the series description, or "Серия"
    QString seriesUid;
    QString studyUid; // the study the series belongs to: priors scroll by its pair's offset
    QList<QLineF> referenceLines;       // as last handed to the panel
    std::optional<QPointF> cursorMarker; // as last handed to the panel

    // A series went into the panel.
    void holdSeries(const QList<db::InstanceRow>& rows, const QString& description, const QString& uid,
                    const QString& study)
    {
        studyUid = study;
        instances = rows;
        title = description.isEmpty() ? QStringLiteral("Серия") : description;
        seriesUid = uid;
    }
};
