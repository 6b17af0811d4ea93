#pragma once
// Vertebra labels placed one after another by clicks: the name sequence C1…S1, what a click does
// (removes a label near it, or places the one that is due) and which labels a panel shows. The
// panel's geometry comes in as a projection, so the rules run without a window.

#include "viewport/ViewerMarkers.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <functional>
#include <optional>

// C1…C7, Th1…Th12, L1…L5, S1: index 0 is C1, index 24 is S1.
const QStringList& vertebraLabelNames();

struct VertebraLabel {
    QString name;
    QVector3D position; // patient millimetres
};

namespace vertebralabels {

// How near a label must lie to a panel's plane to be shown there, and how near a click must come
// to a shown label (image pixels) to remove it.
constexpr double kPlaneToleranceMm = 12.0;
constexpr double kRemoveRadiusPixels = 14.0;

// A patient point to the clicked panel's pixel within the given tolerance, or none.
using Projection = std::function<std::optional<QPointF>(const QVector3D& point, double toleranceMm)>;

struct ClickResult {
    QString message;
    int timeoutMs = 0;
    bool changed = false; // labels were added or removed: the panels need the new list
};

// A click at `pos` whose patient point is `point` (none when the series has no geometry).
ClickResult click(QList<VertebraLabel>& labels, int& nextIndex, int step, const std::optional<QVector3D>& point,
                  const QPointF& pos, const Projection& project);

// The labels a panel shows on its current plane, in stored order.
QList<viewermarkers::LabelledPoint> shownLabels(const QList<VertebraLabel>& labels, const Projection& project);

// One viewer's labelling: the placed labels and the click sequence, which persists between uses
// of the tool (clearing the labels keeps it).
struct Sequence {
    QList<VertebraLabel> labels;
    int nextIndex = 0;
    int step = 1; // +1 towards the sacrum, -1 towards the skull

    ClickResult click(const std::optional<QVector3D>& point, const QPointF& pos, const Projection& project)
    {
        return vertebralabels::click(labels, nextIndex, step, point, pos, project);
    }
};

} // namespace vertebralabels
