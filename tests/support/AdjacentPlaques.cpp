#include "AdjacentPlaques.h"

namespace fixtures {

AdjacentPlaques writeAdjacentPlaques(const QString& dir)
{
    AdjacentPlaques out;
    out.first = QRect(30, 34, 2, 3);
    out.second = QRect(33, 28, 2, 2); // 0.8 mm across and 2.4 mm up from the first: 2.5 mm apart
    out.firstHu = 450.0;
    out.secondHu = 250.0;
    const double pixelArea = 0.6 * 0.8;
    out.firstScore = out.first.width() * out.first.height() * pixelArea * 4;
    out.secondScore = out.second.width() * out.second.height() * pixelArea * 2;

    SeriesPlan plan;
    plan.seriesDescription = QStringLiteral("Calcium adjacent plaques");
    plan.rows = plan.columns = 64;
    plan.rowSpacing = 0.6;
    plan.columnSpacing = 0.8;
    plan.slices = 3;
    plan.sliceSpacing = plan.sliceThickness = 3.0;
    plan.pixel = [p = out](int x, int y, int z) {
        if (z == p.slice && p.first.contains(x, y))
            return int(p.firstHu);
        if (z == p.slice && p.second.contains(x, y))
            return int(p.secondHu);
        return 40;
    };
    out.series = writeSeries(dir, plan);
    return out;
}

} // namespace fixtures
