#pragma once
// One measurement's figures in millimetres and degrees, as a measurement sheet takes them over
// from the panel it was drawn on.

namespace measuregeom {

struct Summary {
    int type = 0; // the panel's measurement kind
    double lengthMm = 0.0;
    double angleDeg = 0.0;
    double areaMm2 = 0.0;
    double perimeterMm = 0.0;
    double minDiameterMm = 0.0;
    double maxDiameterMm = 0.0;
};

} // namespace measuregeom
