#pragma once
// The pairing of narrowing records: a whole vessel is drawn first, then its lumen, which is
// compared with it. Views that show one vessel in several pictures hand the waiting vessel
// between their engines.

#include "viewport/Measurement.h"

#include <optional>

class StenosisPair {
public:
    // Stage, colour and label rule of a narrowing record about to be made.
    void start(PanelMeasurement& m, bool hideLabels) const;
    // Before the finished record is laid out: a lumen takes the vessel it is compared with.
    void compare(PanelMeasurement& m) const;
    // The laid-out record is complete: a whole vessel waits for its lumen, a lumen ends the pair.
    void complete(const PanelMeasurement& m);
    // The whole vessel the next record is compared with (empty: the next one is a whole vessel).
    std::optional<double> wholeVessel() const;
    void setWholeVessel(std::optional<double> vessel);
    // Starts over from a whole vessel; true when a vessel was waiting.
    bool restart();

private:
    // The next record is a lumen (1) or a whole vessel (0), and the vessel's value.
    int step = 0;
    double vessel = 0.0;
};
