#include "render/ImageStretch.h"

#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace render {

namespace {

// Where output pixel i of n falls among `length` input pixels: the left or upper neighbour and
// the weight of the other one, in 1/256.
struct Tap {
    int index = 0;
    int weight = 0;
};

std::vector<Tap> taps(int length, int n)
{
    std::vector<Tap> out(static_cast<size_t>(n));
    const double scale = double(length) / double(n);
    for (int i = 0; i < n; ++i) {
        const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(length - 1));
        int index = int(at);
        int weight = int(std::lround((at - index) * 256.0));
        if (index >= length - 1) {
            index = length - 1;
            weight = 0;
        }
        out[size_t(i)] = {index, weight};
    }
    return out;
}

// (256 - weight) parts of p and weight parts of q, red and blue in one product and green in
// another.
inline QRgb mixPixels(QRgb p, QRgb q, int weight)
{
    const quint32 w = quint32(weight), v = 256 - w;
    const quint32 rb = (((p & 0xff00ffu) * v + (q & 0xff00ffu) * w + 0x800080u) >> 8) & 0xff00ffu;
    const quint32 g = (((p & 0xff00u) * v + (q & 0xff00u) * w + 0x8000u) >> 8) & 0xff00u;
    return 0xff000000u | rb | g;
}

} // namespace

QImage stretchSmooth(const QImage& image, int side)
{
    if (image.isNull() || side <= 0)
        return {};
    if (side < image.width() || side < image.height())
        return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    QImage out(side, side, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    const std::vector<Tap> xs = taps(src.width(), side);
    const std::vector<Tap> ys = taps(src.height(), side);
    const int w = src.width();
    uchar* bits = out.bits(); // once: scanLine() on the threads would each ask whether to detach
    const qsizetype stride = out.bytesPerLine();
    parallelRows(side, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const Tap ty = ys[size_t(y)];
            const QRgb* a = reinterpret_cast<const QRgb*>(src.constScanLine(ty.index));
            const QRgb* b = reinterpret_cast<const QRgb*>(src.constScanLine(std::min(ty.index + 1, src.height() - 1)));
            QRgb* line = reinterpret_cast<QRgb*>(bits + stride * y);
            for (int x = 0; x < side; ++x) {
                const Tap tx = xs[size_t(x)];
                const int x1 = std::min(tx.index + 1, w - 1);
                line[x] = mixPixels(mixPixels(a[tx.index], a[x1], tx.weight), mixPixels(b[tx.index], b[x1], tx.weight),
                                    ty.weight);
            }
        }
    });
    return out;
}

} // namespace render
