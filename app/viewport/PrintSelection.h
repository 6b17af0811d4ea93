#pragma once
// The panel's print selection: the images of the shown series the user ticked for printing
// (the "Выбрать" box over the picture, or all of the series at once). Remembered by file, so
// that a re-sorted or grown series keeps what was ticked.

#include "viewport/PanelParts.h"

#include <QList>
#include <QSet>
#include <QString>

class PrintSelection {
public:
    explicit PrintSelection(PanelParts& parts);

    void selectAllInSeries();
    void deselectAllInSeries();
    // Ticks or unticks the shown slice; the box over the picture follows without echoing back.
    void setCurrentSliceSelected(bool on);
    QList<db::InstanceRow> selectedInstances() const;
    bool contains(const QString& filePath) const { return paths.contains(filePath); }

private:
    PanelParts& parts;
    QSet<QString> paths;
};
