/*
 * Resamples a curved reformat result onto a grid with one spacing in both directions, and works
 * out beforehand whether a curve's full picture stays within the pixel cap. fullStepMm() supplies
 * the step that fitsTheCap() plans with, and squarePixels() takes such a step as its target. The
 * Grid it returns carries the counts and spacing that lateralOffsetMm() later needs to turn a
 * position in the picture back into millimetres.
 */
#include "mpr/CurvedMprDisplay.h"

#include "render/FusionVolume.h"

#include <algorithm>
#include <cmath>

namespace curvedmprdisplay {

Grid squarePixels(const analysis::CurvedMprResult& r, double fullStepMm, double maxPixels)
{
    Grid g;
    const int srcAlong = r.vertical ? r.imageHeight : r.imageWidth;
    const int srcLateral = r.vertical ? r.imageWidth : r.imageHeight;
    // The negated comparisons also reject NaN. Two lateral samples are the minimum because the row
    // distance divides by srcLateral - 1, and the size test keeps the reads below inside values.
    if (srcAlong < 1 || srcLateral < 2 || !(fullStepMm > 0.0) || !(r.stepMm > 0.0) || !(r.widthMm > 0.0)
        || r.values.size() < qsizetype(srcAlong) * srcLateral)
        return g;
    const double rowMm = r.widthMm / (srcLateral - 1);
    // A draft covers the same curve as the full result would.
    const bool draft = r.stepMm > fullStepMm * (1 + 1e-9);
    // A full result at the full step keeps its own sample count; otherwise the count comes from
    // the curve length. The 1e-9 guards against division falling just short: 0.3 / 0.1 gives
    // 2.9999999999999996, which must still count as 3 intervals and so 4 samples.
    auto alongAt = [&](double step) {
        return draft || step > fullStepMm ? std::floor(r.curveLengthMm / step + 1e-9) + 1.0 : double(srcAlong);
    };
    auto lateralAt = [&](double step) { return std::floor(r.widthMm / step + 1e-9) + 1.0; };
    double step = fullStepMm;
    // The count shrinks at least as fast as the step grows, so a few rounds reach the cap.
    for (int round = 0; round < 64 && !(alongAt(step) * lateralAt(step) <= maxPixels); ++round)
        step *= std::max(std::sqrt(alongAt(step) * lateralAt(step) / maxPixels), 1.0 + 1e-6);
    // Checked again before the casts to int, since the loop may also end by running out of rounds.
    if (!(alongAt(step) * lateralAt(step) <= maxPixels))
        return g;
    const int along = int(alongAt(step));
    const int lateral = int(lateralAt(step));
    g.spacingMm = step;
    g.alongCount = along;
    g.lateralCount = lateral;
    g.vertical = r.vertical;
    g.width = r.vertical ? lateral : along;
    g.height = r.vertical ? along : lateral;
    g.values.resize(qsizetype(along) * lateral);

    auto raw = [&](int a, int l) {
        return r.vertical ? r.values[qsizetype(a) * srcLateral + l] : r.values[qsizetype(l) * srcAlong + a];
    };
    struct Tap {
        int i0, i1;
        float f;
    };
    // Works out, per output index, the two source samples and the weight between them. With a
    // source step of 1 mm and an output step of 0.4 mm, index 4 lies at 1.6, so it takes samples 1
    // and 2 with weight 0.6. At the far end both indices are the last sample, which avoids reading
    // past it.
    auto taps = [](int n, int count, double srcStep, double mmAt0, double step) {
        QList<Tap> out(n);
        for (int i = 0; i < n; ++i) {
            const double x = std::clamp((mmAt0 + i * step) / srcStep, 0.0, double(count - 1));
            const int i0 = int(std::floor(x));
            out[i] = {i0, std::min(i0 + 1, count - 1), float(x - i0)};
        }
        return out;
    };
    const QList<Tap> ta = taps(along, srcAlong, r.stepMm, 0.0, step);
    // The lateral grid is centred on the centreline: a width of 100 mm at 0.3 mm gives 334 samples
    // spanning 99.9 mm, so the first lies 0.05 mm in from the edge.
    const QList<Tap> tl = taps(lateral, srcLateral, rowMm, r.widthMm / 2.0 - (lateral - 1) / 2.0 * step, step);
    for (int a = 0; a < along; ++a)
        for (int l = 0; l < lateral; ++l) {
            const Tap& p = ta[a];
            const Tap& q = tl[l];
            const float v0 = raw(p.i0, q.i0) * (1 - q.f) + raw(p.i0, q.i1) * q.f;
            const float v1 = raw(p.i1, q.i0) * (1 - q.f) + raw(p.i1, q.i1) * q.f;
            const float v = v0 * (1 - p.f) + v1 * p.f;
            g.values[r.vertical ? qsizetype(a) * lateral + l : qsizetype(l) * along + a] = v;
        }
    return g;
}

double lateralOffsetMm(const Grid& grid, double normalised)
{
    return (normalised - 0.5) * grid.lateralCount * grid.spacingMm;
}

double fullStepMm(const render::FusionVolume& volume)
{
    const auto& sp = volume.geometry.spacing;
    return std::max(std::min(sp[0], sp[1]), 0.1);
}

bool fitsTheCap(const render::FusionVolume& volume, const QList<std::array<double, 3>>& points, double widthMm,
                double smoothing, QString* warning, analysis::CurvedMprSize* size)
{
    const analysis::CurvedMprSize planned
        = analysis::CurvedMprRenderer::plannedSize(volume, points, widthMm, fullStepMm(volume), smoothing);
    // Filled before the cap is tested, so the caller gets the planned size on refusal too.
    if (size)
        *size = planned;
    if (!planned.overCap())
        return true;
    if (warning) {
        const double millions = planned.pixels() / 1e6;
        *warning = QStringLiteral("Кривая слишком длинная для построения: изображение заняло бы %1 млн точек при "
                                  "пределе %2 млн (длина кривой %3 мм, ширина %4 мм). Уменьшите длину кривой "
                                  "или ширину.")
                       .arg(std::isfinite(millions) ? QString::number(millions, 'f', 0) : QStringLiteral("∞"))
                       .arg(analysis::kCurvedMprMaxPixels / 1e6, 0, 'f', 0)
                       .arg(planned.lengthMm, 0, 'f', 0)
                       .arg(widthMm, 0, 'f', 0);
    }
    return false;
}

} // namespace curvedmprdisplay
