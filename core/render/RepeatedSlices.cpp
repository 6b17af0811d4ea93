#include "render/RepeatedSlices.h"

#include "db/InstanceRow.h"
#include "render/RawPixelSampler.h"
#include "render/render.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace render {

namespace {

// An image as the reader knows it: its Instance Number (and the frame of a multi-frame file), or
// its file when it has no number.
QString imageName(const MprSliceInput& in)
{
    const qint64 number = in.instanceNumber / db::kInstanceNumberStride;
    if (number <= 0)
        return QFileInfo(in.filePath).fileName();
    if (in.frameIndex > 0)
        return QStringLiteral("№ %1 (кадр %2)").arg(number).arg(in.frameIndex + 1);
    return QStringLiteral("№ %1").arg(number);
}

// Lists at most this many images by number; the rest are counted.
constexpr int listedImages = 12;

} // namespace

bool repeatsMatchKept(const MprVolume& volume, const QList<MprSliceInput>& inputs, const SliceStack& stack,
                      QString* refusal)
{
    const size_t planeSize = size_t(volume.width) * size_t(volume.height);
    for (const auto& [left, kept] : stack.repeats) {
        if (workStopped())
            return true; // the caller reports the stop
        const int k = int(stack.order.indexOf(kept));
        RawPixelSampler sampler;
        bool same = k >= 0 && k < volume.depth && sampler.load(inputs[left].filePath, inputs[left].frameIndex)
            && sampler.width == volume.width && sampler.height == volume.height && sampler.values.size() >= planeSize;
        const size_t base = planeSize * size_t(std::max(k, 0));
        for (size_t i = 0; same && i < planeSize; ++i) {
            // Stored as floats or as whole codes: the same value reads back within a float's precision.
            const double a = sampler.values[i], b = volume.voxelAt(base + i);
            same = std::abs(a - b) <= 1e-4 * std::max(1.0, std::abs(a));
        }
        if (!same) {
            if (refusal)
                *refusal = QStringLiteral("В одной позиции (%1 мм) лежат разные изображения %2 и %3 — похоже, в "
                                          "серии смешаны несколько проходов; объём не построен. Откройте проходы "
                                          "отдельными сериями.")
                               .arg(QString::number(stack.at[std::max(k, 0)], 'f', 2), imageName(inputs[kept]),
                                    imageName(inputs[left]));
            return false;
        }
    }
    return true;
}

QString repeatedSlicesText(const QList<MprSliceInput>& inputs, const SliceStack& stack)
{
    if (stack.repeats.isEmpty())
        return QString();
    QStringList names;
    for (const auto& repeat : stack.repeats) {
        if (names.size() == listedImages) {
            names << QStringLiteral("…");
            break;
        }
        names << imageName(inputs[repeat.first]);
    }
    return QStringLiteral("Повторяющиеся позиции срезов: в объём взято по одному срезу на позицию (первый по номеру), "
                          "исключены совпадающие изображения (%1): %2")
        .arg(stack.repeats.size())
        .arg(names.join(QStringLiteral(", ")));
}

} // namespace render
