#pragma once

#include "analysis/DceSeriesGrouper.h"

#include <QList>
#include <QString>

#include <memory>

namespace analysis {

// The decoded frames the calculator keeps belong to an owner (the application's context, a
// test's); the newest owner alive is the one used, else the process's own.
class DceFrameCacheStore {
public:
    DceFrameCacheStore();
    ~DceFrameCacheStore();
    DceFrameCacheStore(const DceFrameCacheStore&) = delete;
    DceFrameCacheStore& operator=(const DceFrameCacheStore&) = delete;

    struct Data; // defined with the calculator

private:
    std::shared_ptr<Data> m_data;
};

// An axis-aligned elliptic ROI in image pixel coordinates.
struct DceRoiEllipse {
    double centerX = 0.0;
    double centerY = 0.0;
    double radiusX = 0.0;
    double radiusY = 0.0;
};

struct DceCurvePoint {
    double time = 0.0;
    double mean = 0.0;
    double stdDev = 0.0;
    int pixelCount = 0; // 0: the phase could not be read
};

struct DceCurve {
    QList<DceCurvePoint> points;
    bool timeInPhaseNumbers = false;
    int curveType = 0; // 0 none, 1 persistent, 2 plateau, 3 washout
    QString errorMessage;
    QString warningMessage;
};

// Time-intensity curves of an elliptic ROI through the phases of a DCE series.
class DceCurveCalculator {
public:
    DceCurveCalculator() = delete;

    // The end of the initial phase, counted from the baseline (the first readable point).
    static constexpr double kInitialPhaseSeconds = 120.0;

    static DceCurve computeCurve(const DceSeries& series, int sliceIndex, const DceRoiEllipse& roi);
    // 1 persistent, 2 plateau, 3 washout: the last point against the initial phase's peak;
    // 0 when the curve cannot be read so (no enhancement, no delayed point, under three points).
    static int classifyCurve(const QList<DceCurvePoint>& points, bool timeInPhaseNumbers = false);
    static DceCurvePoint sampleSlice(const db::InstanceRow& row, const DceRoiEllipse& roi);
    // The error a curve on this slice carries before any file is read; empty when it can be read.
    static QString curveError(const DceSeries& series, int sliceIndex);
    // Decodes the frame into the kept frames, so that a curve through it reads no file; false
    // when it cannot be read. Any thread.
    static bool prefetchFrame(const db::InstanceRow& row);

    // Frames are decoded once and kept (within a memory budget) for the next ROI on the same
    // slice; tests and memory pressure drop them.
    static void clearFrameCache();
};

} // namespace analysis
