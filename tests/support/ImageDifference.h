#pragma once

class QImage;

namespace testsupport {

// The largest difference of one colour channel (red, green or blue) between two pictures of one
// size, whatever their formats; 256 when the sizes differ or there is no picture.
int largestChannelDifference(const QImage& a, const QImage& b);

} // namespace testsupport
