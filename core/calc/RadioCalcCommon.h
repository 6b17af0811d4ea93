#pragma once
// Shared records and helpers of the formula library: pure functions that turn measured numbers
// into derived values and fixed Russian verdict texts. No state, no exceptions; input a formula
// cannot use gives its neutral result.

#include <QString>

namespace radiocalc {

struct ScoreResult {
    double value = 0.0;
    QString text;
};

struct CategoryResult {
    QString category;
    QString recommendation;
};

// a / b; 0 when b is not positive (or not a number).
double calculateRatio(double a, double b);

// Rounds to the given decimals, halves away from zero.
double roundHalfAwayFromZero(double value, int decimals);

// What a grader shows instead of a verdict when its input is not a measurement.
QString noVerdictText();

// A size, volume, area or count: finite and not negative.
bool isMeasurement(double value);

// A size, volume or denominator that was measured: finite and above zero (a size of 0 is one not
// measured).
bool isPositiveMeasurement(double value);

// A finite value inside [low, high]: a score on its scale, a percentage, a plausible range.
bool isWithin(double value, double low, double high);

} // namespace radiocalc
