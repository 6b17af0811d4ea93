#include "analysis/DceCurveCalculator.h"

#include "render/RawPixelSampler.h"

namespace render {

namespace {

// One sampler serves many slices: its value buffer is reused instead of mapped afresh per slice.
DceCurvePoint sampleWith(RawPixelSampler& sampler, const db::InstanceRow& row, const DceRoiEllipse& roi)
{
    if (roi.radiusX <= 0.0 || roi.radiusY <= 0.0)
        return {};
    if (!sampler.load(row.filePath, row.frameIndex) || !sampler.loaded)
        return {};
    const RoiStats stats = sampler.ellipseStats(roi.centerX, roi.centerY, roi.radiusX, roi.radiusY);
    if (stats.count == 0)
        return {};
    DceCurvePoint p;
    p.mean = stats.mean;
    p.stdDev = stats.stdDev;
    p.pixelCount = stats.count;
    return p;
}

} // namespace

DceCurvePoint DceCurveCalculator::sampleSlice(const db::InstanceRow& row, const DceRoiEllipse& roi)
{
    RawPixelSampler sampler;
    return sampleWith(sampler, row, roi);
}

DceCurve DceCurveCalculator::computeCurve(const DceSeries& series, int sliceIndex, const DceRoiEllipse& roi)
{
    DceCurve curve;
    if (series.phases.isEmpty() || !series.errorMessage.isEmpty()) {
        curve.errorMessage = series.errorMessage.isEmpty() ? QStringLiteral("Временные фазы не определены")
                                                           : series.errorMessage;
        return curve;
    }
    curve.timeInPhaseNumbers = series.timeInPhaseNumbers;
    // Every phase must hold the slice before anything is read: a curve with an error has no points.
    for (const DcePhase& phase : series.phases) {
        if (sliceIndex < 0 || sliceIndex >= phase.slices.size()) {
            curve.errorMessage = QStringLiteral("Индекс среза (%1) вне диапазона одной из фаз (в ней %2 срезов) — у фаз "
                                                "оказалось разное число срезов.")
                                     .arg(sliceIndex)
                                     .arg(phase.slices.size());
            return curve;
        }
    }
    // One file per phase, one after another: this runs on the GUI thread, where waiting for
    // helper threads on a loaded machine cost more than it saved (measured 100–150 ms stalls).
    RawPixelSampler sampler;
    curve.points.reserve(series.phases.size());
    for (const DcePhase& phase : series.phases) {
        DceCurvePoint p = sampleWith(sampler, phase.slices[sliceIndex], roi);
        p.time = phase.time;
        curve.points.append(p);
    }
    for (const DceCurvePoint& p : curve.points) {
        if (p.pixelCount == 0) {
            curve.warningMessage = QStringLiteral(
                "Не удалось прочитать ROI на одной или нескольких фазах — эти точки на графике будут пропущены.");
            break;
        }
    }
    curve.curveType = classifyCurve(curve.points);
    return curve;
}

int DceCurveCalculator::classifyCurve(const QList<DceCurvePoint>& points)
{
    QList<qsizetype> readable;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (points[i].pixelCount > 0)
            readable.append(i);
    }
    if (readable.size() < 3)
        return 0;
    qsizetype peak = readable.first();
    for (qsizetype i : readable) {
        if (points[i].mean > points[peak].mean)
            peak = i;
    }
    const double rise = points[peak].mean - points[readable.first()].mean;
    if (rise <= 1e-6)
        return 0;
    if (peak == readable.last())
        return 1;
    const double drop = (points[peak].mean - points[readable.last()].mean) / rise;
    return drop > 0.1 ? 3 : 2;
}

} // namespace render
