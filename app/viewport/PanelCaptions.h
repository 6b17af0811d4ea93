#pragma once
// The panel's corner texts, side letters and print-selection box: written for the shown source
// slice (a plane writes its own), and placed around the view clear of each other and of the
// reconstruction controls.

#include "viewport/PanelParts.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

class QFont;

class PanelCaptions {
public:
    struct Hooks {
        std::function<bool()> planeShown;
        std::function<void()> showPlaneCaption;
        // Places the reconstruction controls; their right and bottom edges (0 while hidden).
        std::function<QPoint()> placeControls;
        // Whether the file is selected for printing.
        std::function<bool(const QString&)> selected;
        std::function<double()> calibrationFactor;
        // Where the quick-tool buttons stand in the view (empty while there are none).
        std::function<QRect()> quickToolsArea;
        // A PET panel's uptake lines for the lower right corner (empty for other series).
        std::function<QString()> suvText;
    };

    PanelCaptions(PanelParts& parts, Hooks hooks);

    // The texts written anew for what is shown, then placed.
    void update();
    void reposition();
    // The side letters of the shown source slice (made at their first need in the panel's font).
    void updateSideLetters(const QFont& panelFont);

private:
    // The mammogram view lines of the file last shown, read once per file.
    QString mammoText(const QString& filePath);

    PanelParts& parts;
    Hooks hooks;
    QString mammoPath;
    QString mammoLines;
};
