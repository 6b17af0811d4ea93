/*
 * Locks a point to an image axis and computes percent narrowing, keeping no state.
 */
#include "calc/VesselMeasure.h"

#include <algorithm>
#include <cmath>

namespace radiocalc::vesselmeasure {

QPointF axisLocked(const QPointF& anchor, const QPointF& p, bool vertical)
{
    return vertical ? QPointF(anchor.x(), p.y()) : QPointF(p.x(), anchor.y());
}

double stenosisPercent(double vessel, double lumen)
{
    if (!std::isfinite(vessel) || !std::isfinite(lumen) || !(vessel > 1e-9))
        return 0.0;
    // Lumen 3 in vessel 4 gives 25; a wider lumen gives 0.
    return std::clamp((1.0 - lumen / vessel) * 100.0, 0.0, 100.0);
}

} // namespace radiocalc::vesselmeasure
