#pragma once
// A window (centre, width) turned into 8-bit grey, as the MPR pictures are drawn.

#include <QtGlobal>

namespace render::internal {

struct GreyWindow {
    double low = 0.0;
    double scale = 1.0;

    GreyWindow(double centre, double width)
        : low(centre - width * 0.5), scale(width > 0.0 ? 255.0 / width : 1.0)
    {
    }

    uchar operator()(double value) const
    {
        double b = (value - low) * scale;
        if (!(b > 0.0)) // NaN lands here too
            b = 0.0;
        else if (b > 255.0)
            b = 255.0;
        return uchar(int(b));
    }
};

} // namespace render::internal
