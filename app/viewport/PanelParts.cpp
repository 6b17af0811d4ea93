/*
 * Finds the shown row, inverts the picture, and writes the corner message and the slice bar for
 * whoever shares the record.
 */
#include "viewport/PanelParts.h"

#include <QLabel>
#include <QScrollBar>

const db::InstanceRow* PanelParts::shownRow() const
{
    if (shown.sliceIndex < 0 || shown.sliceIndex >= instances.size())
        return nullptr;
    return &instances.at(shown.sliceIndex);
}

QImage PanelParts::withInversion(const QImage& image) const
{
    if (!inverted)
        return image;
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    out.invertPixels(QImage::InvertRgb);
    return out;
}

void PanelParts::cornerMessage(const QString& text) const
{
    corners[0]->setText(text);
    corners[0]->adjustSize();
}

void PanelParts::setSliceBarRange(int maximum)
{
    // setRange can clamp the value and emit valueChanged at once, so the guard must be up before
    // the call for listeners that ask sliceBarQuiet.
    sliceBarGuard = true;
    sliceScrollBar->setRange(0, maximum);
    sliceBarGuard = false;
}

void PanelParts::setSliceBarValue(int value)
{
    sliceBarGuard = true;
    sliceScrollBar->setValue(value);
    sliceBarGuard = false;
}
