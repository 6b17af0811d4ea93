#pragma once
// Digit window/level hotkeys for every window that shows images: 1-7 recall the fixed CT
// presets, 8 and 9 the user's own windows (stored with Ctrl+8 and Ctrl+9), 0 the default window.

#include <functional>

class QObject;
class QWidget;

namespace wlhotkeys {

// How one window reads, applies and resets its window/level.
struct Target {
    std::function<bool(double& centre, double& width)> read;
    std::function<void(double centre, double width)> apply;
    std::function<void()> reset;
};

void installFilter(QObject* application);
void registerWindow(QWidget* window, Target target);
bool targetFor(QWidget* window, Target& target);
void recallPreset(QWidget* window, int digit);
void storePreset(QWidget* window, int digit);

} // namespace wlhotkeys
