#pragma once
// The interpolation rule shared by TransferFunctionPreset and the volume renderer's lookup
// tables, so that both give bit-identical colours and opacities.

namespace render::transfer {

struct Position {
    int index = 0;  // the stop whose values apply (lower stop of the pair)
    int next = -1;  // upper stop of the enclosing pair, -1 when index alone applies
    double t = 0.0; // weight of next
};

// valueAt(i) gives the density of stop i; count > 0. Stops are assumed sorted.
template <typename ValueAt>
inline Position locate(int count, ValueAt valueAt, double value)
{
    Position p;
    if (value <= valueAt(0))
        return p;
    if (value >= valueAt(count - 1)) {
        p.index = count - 1;
        return p;
    }
    for (int i = 0; i + 1 < count; ++i) {
        const double lo = valueAt(i);
        const double hi = valueAt(i + 1);
        if (lo <= value && value <= hi) {
            p.index = i;
            p.next = i + 1;
            const double span = hi - lo;
            p.t = span > 0.0 ? (value - lo) / span : 0.0;
            return p;
        }
    }
    // A value that compares false with everything (NaN) takes the last stop.
    p.index = count - 1;
    return p;
}

inline double lerp(double a, double b, double t)
{
    return a + t * (b - a);
}

} // namespace render::transfer
