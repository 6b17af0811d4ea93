#pragma once
// Statistics of the ellipse inscribed in a rectangle over a row-major grid of values (pixel
// centres at whole coordinates), shared by the curved-MPR panes' ROIs.

#include <QList>
#include <QRectF>

namespace mprroi {

struct EllipseStatistics {
    qint64 count = 0; // 0: nothing inside, or the grid or rectangle was unusable
    double mean = 0, sd = 0, min = 0, max = 0;
};

EllipseStatistics ellipseStatistics(const QList<float>& values, int width, int height, const QRectF& rect);

} // namespace mprroi
