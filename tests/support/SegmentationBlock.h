#pragma once
// A CT series whose pixels are bright inside a box of voxels and dark outside, and an in-memory
// segmentation of that very box on the series' grid: wherever a picture shows the box, a
// segmentation drawn over it in the right place colours the bright pixels and leaves the dark
// ones alone. Anisotropic (0.7 x 0.9 mm pixels, 1.25 mm slices), wider than tall.

#include "support/DicomFixtures.h"

#include "db/InstanceRow.h"
#include "dicom/Segmentation.h"

#include <QColor>
#include <QImage>
#include <QList>

#include <algorithm>
#include <memory>

namespace segblock {

constexpr int kColumns = 20;
constexpr int kRows = 16;
constexpr int kSlices = 12;

struct Box {
    int c0 = 6, c1 = 13; // columns, inclusive
    int r0 = 5, r1 = 11; // rows
    int k0 = 3, k1 = 9;  // slices
    bool contains(int c, int r, int k) const { return c >= c0 && c <= c1 && r >= r0 && r <= r1 && k >= k0 && k <= k1; }
    int voxels() const { return (c1 - c0 + 1) * (r1 - r0 + 1) * (k1 - k0 + 1); }
};

// Windowed at 500 / 1000: the box shows at grey 229, the rest at 25.
inline fixtures::SeriesPlan plan(const QString& studyUid, const Box& box = {})
{
    fixtures::SeriesPlan p;
    p.studyUid = studyUid;
    p.seriesDescription = QStringLiteral("Box CT");
    p.columns = kColumns;
    p.rows = kRows;
    p.slices = kSlices;
    p.windowCenter = 500;
    p.windowWidth = 1000;
    p.pixel = [box](int x, int y, int k) { return box.contains(x, y, k) ? 900 : 100; };
    return p;
}

// One red segment holding the box, on the grid of the series' rows (as the archive gives them).
inline std::shared_ptr<dicom::seg::Segmentation> segmentation(const QList<db::InstanceRow>& rows, const Box& box = {})
{
    auto seg = std::make_shared<dicom::seg::Segmentation>();
    QString error;
    if (!dicom::seg::gridOfImages(rows, kColumns, kRows, &seg->grid, &error))
        return nullptr;
    dicom::seg::Segment segment;
    segment.number = 1;
    segment.label = QStringLiteral("Очаг");
    segment.colour = QColor(255, 0, 0);
    segment.algorithmType = QStringLiteral("MANUAL");
    const int s = seg->addSegment(segment);
    // Planes are sorted along the normal: the fixture's slices ascend along it.
    for (int k = box.k0; k <= box.k1; ++k)
        for (int r = box.r0; r <= box.r1; ++r)
            for (int c = box.c0; c <= box.c1; ++c)
                seg->editableMask(s, k).setBit(r * kColumns + c);
    return seg;
}

inline bool reddish(QRgb p)
{
    return qRed(p) - std::max(qGreen(p), qBlue(p)) > 40;
}

// Pixels of two grabs of the same picture, without and with the segmentation drawn: the bright
// ones (the box) that turned red, and the dark ones that stayed as they were.
struct Tally {
    int bright = 0, brightRed = 0, dark = 0, darkSame = 0;
    bool boxCovered() const { return bright > 200 && brightRed >= bright * 95 / 100; }
    bool restUntouched() const { return dark > 200 && darkSame >= dark * 99 / 100; }
};

inline Tally compare(const QImage& before, const QImage& after)
{
    Tally t;
    const int w = std::min(before.width(), after.width()), h = std::min(before.height(), after.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb b = before.pixel(x, y), a = after.pixel(x, y);
            const int grey = qGray(b);
            if (reddish(b))
                continue;
            if (grey > 180) {
                ++t.bright;
                t.brightRed += reddish(a);
            } else if (grey > 10 && grey < 60) {
                ++t.dark;
                t.darkSame += std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3;
            }
        }
    return t;
}

inline int reddishCount(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += reddish(image.pixel(x, y));
    return n;
}

} // namespace segblock
