/*
 * Small helpers over instance rows and series texts: a tolerance check between two rows, a
 * forgiving number parse, and a scan for the smallest usable time.
 */
#include "analysis/SeriesGeometry.h"

#include <cmath>

namespace render {

bool seriesGeometryMatches(const db::InstanceRow& a, const db::InstanceRow& b)
{
    const bool sameFrame = a.frameOfReferenceUid.isEmpty() || b.frameOfReferenceUid.isEmpty()
        || a.frameOfReferenceUid == b.frameOfReferenceUid;
    return sameFrame && std::abs(a.pixelSpacingX - b.pixelSpacingX) <= 0.01
        && std::abs(a.pixelSpacingY - b.pixelSpacingY) <= 0.01
        && std::abs(a.sliceThickness - b.sliceThickness) <= 0.15;
}

int seriesNumberValue(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

double earliestAcquisitionTime(const QList<db::InstanceRow>& rows)
{
    // Negative times are skipped below, so -1 can mark "nothing found yet" without being mistaken
    // for a real time.
    double best = -1.0;
    for (const db::InstanceRow& r : rows) {
        if (r.acquisitionTimeSeconds >= 0.0 && (best < 0.0 || r.acquisitionTimeSeconds < best))
            best = r.acquisitionTimeSeconds;
    }
    return best;
}

} // namespace render
