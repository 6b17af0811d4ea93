#include "calc/RadioCalcCommon.h"

#include <cmath>

namespace radiocalc {

double calculateRatio(double a, double b)
{
    // "!(b > 0)" also refuses NaN, so a page never prints "nan".
    if (!(b > 0.0))
        return 0.0;
    return a / b;
}

double roundHalfAwayFromZero(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale; // std::round rounds halves away from zero
}

QString noVerdictText()
{
    return QStringLiteral("—");
}

bool isMeasurement(double value)
{
    return std::isfinite(value) && value >= 0.0;
}

bool isPositiveMeasurement(double value)
{
    return std::isfinite(value) && value > 0.0;
}

bool isWithin(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

} // namespace radiocalc
