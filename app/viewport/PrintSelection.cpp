#include "viewport/PrintSelection.h"

#include <QCheckBox>
#include <QSignalBlocker>

PrintSelection::PrintSelection(PanelParts& panelParts)
    : parts(panelParts)
{
}

void PrintSelection::selectAllInSeries()
{
    for (const db::InstanceRow& r : std::as_const(parts.instances))
        paths.insert(r.filePath);
    if (!parts.instances.isEmpty()) {
        const QSignalBlocker block(parts.selectCheckBox);
        parts.selectCheckBox->setChecked(true);
    }
}

void PrintSelection::deselectAllInSeries()
{
    paths.clear();
    const QSignalBlocker block(parts.selectCheckBox);
    parts.selectCheckBox->setChecked(false);
}

void PrintSelection::setCurrentSliceSelected(bool on)
{
    if (!parts.instances.isEmpty()) {
        const QString path = parts.instances.at(parts.shown.sliceIndex).filePath;
        if (on)
            paths.insert(path);
        else
            paths.remove(path);
    }
    const QSignalBlocker block(parts.selectCheckBox);
    parts.selectCheckBox->setChecked(on);
}

QList<db::InstanceRow> PrintSelection::selectedInstances() const
{
    QList<db::InstanceRow> out;
    for (const db::InstanceRow& r : parts.instances) {
        if (paths.contains(r.filePath))
            out << r;
    }
    return out;
}
