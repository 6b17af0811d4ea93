#pragma once

#include <QImage>

namespace render {

// A picture stretched to side x side for the screen, as RGB32 (what a widget paints as a plain
// copy). Enlarging interpolates bilinearly between pixel centres, a band of rows per core: Qt's
// smooth scaling does it on one thread and took a third of a settled 3D picture's time at full
// screen. Shrinking goes to Qt's smooth scaling, which averages areas.
QImage stretchSmooth(const QImage& image, int side);

} // namespace render
