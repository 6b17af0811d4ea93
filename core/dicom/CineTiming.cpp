#include "dicom/CineTiming.h"

#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cmath>

namespace dicom::cine {

namespace {

// A frame shown for less than this, or longer than this, is not a timing anyone recorded.
constexpr double kShortestMs = 1.0;
constexpr double kLongestMs = 10000.0;

bool usable(double ms)
{
    return std::isfinite(ms) && ms >= kShortestMs && ms <= kLongestMs;
}

double number(DcmItem& item, const DcmTagKey& tag, unsigned long index = 0)
{
    Float64 value = 0;
    if (item.findAndGetFloat64(tag, value, index).good())
        return value;
    bool ok = false;
    const double parsed = itemText(item, tag).section(QLatin1Char('\\'), int(index), int(index)).toDouble(&ok);
    return ok ? parsed : 0.0;
}

} // namespace

QList<double> frameIntervals(const QString& path, int frameCount)
{
    if (frameCount < 1)
        return {};
    DcmFileFormat file;
    if (!loadFile(file, path, true) || !file.getDataset())
        return {};
    DcmItem& data = *file.getDataset();
    QList<double> out;
    // The vector's first value is the time before the first frame (0); each next one is the time
    // since the frame before it.
    DcmElement* vector = nullptr;
    if (data.findAndGetElement(DCM_FrameTimeVector, vector).good() && vector
        && int(vector->getVM()) >= frameCount) {
        for (int i = 1; i < frameCount; ++i)
            out << number(data, DCM_FrameTimeVector, (unsigned long)i);
        double sum = 0.0;
        for (double ms : std::as_const(out))
            sum += ms;
        out << (out.isEmpty() ? 0.0 : sum / out.size()); // back to the first frame
        bool good = true;
        for (double ms : std::as_const(out))
            good = good && usable(ms);
        if (good)
            return out;
        out.clear();
    }
    double each = number(data, DCM_FrameTime);
    if (!usable(each)) {
        const double rate = number(data, DCM_CineRate) > 0 ? number(data, DCM_CineRate)
                                                            : number(data, DCM_RecommendedDisplayFrameRate);
        each = rate > 0 ? 1000.0 / rate : 0.0;
    }
    if (!usable(each))
        return {};
    for (int i = 0; i < frameCount; ++i)
        out << each;
    return out;
}

} // namespace dicom::cine
