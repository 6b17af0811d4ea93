// The long image's Secondary Capture file: the data set built from the topmost source's, and its
// storing, with the sources' own values read and stitched as the shown composite is.
#include "analysis/internal/StitchedSeriesFile.h"

#include "dicom/Uid.h"
#include "dicom/glue/DicomFileWrite.h"
#include "dicom/glue/toolkit.h"
#include "render/RawPixelSampler.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace analysis::stitch {

namespace {

QImage asGray(const QImage& image)
{
    return image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

// The first value of a string element of source, or nothing.
bool copyString(DcmDataset& source, DcmDataset& target, const DcmTagKey& key, OFString* value = nullptr)
{
    OFString text;
    if (source.findAndGetOFString(key, text).bad())
        return false;
    target.putAndInsertOFStringArray(key, text);
    if (value)
        *value = text;
    return true;
}


QByteArray decimalText(double v)
{
    return QByteArray::number(v, 'g', 10); // at most 16 characters, as DS allows
}

// The shown grey levels, 8 bits: for sources whose own values cannot be read.
bool putShownPixels(DcmDataset& ds, const QImage& composite)
{
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds.putAndInsertString(DCM_WindowCenter, "127.5");
    ds.putAndInsertString(DCM_WindowWidth, "255");
    const size_t w = size_t(composite.width()), h = size_t(composite.height());
    std::vector<Uint8> pixels(w * h);
    for (size_t row = 0; row < h; ++row) {
        const uchar* line = composite.constScanLine(int(row));
        std::copy(line, line + w, pixels.data() + row * w);
    }
    return ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size())).good();
}

// The sources' values at 16 bits, with the topmost source's rescale, polarity and the shown
// window, so the long image reads as the sources do and can be windowed again.
bool putValuePixels(DcmDataset& ds, DcmDataset& source, const StitchedSeriesInput& input)
{
    const ValuePlane& plane = input.values;
    if (plane.width != input.composite.width() || plane.height != input.composite.height())
        return false;
    SourceScale scale;
    Float64 number = 0.0;
    if (source.findAndGetFloat64(DCM_RescaleSlope, number).good() && number > 0.0)
        scale.slope = number;
    if (source.findAndGetFloat64(DCM_RescaleIntercept, number).good())
        scale.intercept = number;
    Uint16 word = 0;
    if (source.findAndGetUint16(DCM_BitsStored, word).good() && word >= 1 && word <= 16)
        scale.bitsStored = word;
    if (source.findAndGetUint16(DCM_PixelRepresentation, word).good())
        scale.signedPixels = word == 1;
    OFString photometric;
    source.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    const bool inverted = photometric == "MONOCHROME1";

    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const float v : plane.values) {
        if (!std::isnan(v)) {
            lo = std::min(lo, double(v));
            hi = std::max(hi, double(v));
        }
    }
    if (!(lo <= hi))
        lo = hi = 0.0;
    double center = input.windowCenter, width = input.windowWidth;
    if (!(width > 0.0)) {
        center = (lo + hi) / 2.0;
        width = std::max(hi - lo, 1.0);
    }
    // Ground no image covers shows black, as in the window: below the window on a MONOCHROME2
    // image, above it on a MONOCHROME1 one; the source's own range is kept when its end already
    // lies past the window.
    double fill = inverted ? std::max(hi, center + width / 2.0) : std::min(lo, center - width / 2.0);
    if (!scale.signedPixels) {
        const double first = scale.intercept;
        const double last = scale.intercept + scale.slope * (std::ldexp(1.0, scale.bitsStored) - 1.0);
        if (!inverted && fill < first && first <= center - width / 2.0)
            fill = first;
        if (inverted && fill > last && last >= center + width / 2.0)
            fill = last;
    }
    const EncodedValues encoded = encodeValues(plane, scale, fill);
    if (encoded.words.size() != plane.values.size())
        return false;
    OFString rescaleType;
    if (source.findAndGetOFString(DCM_RescaleType, rescaleType).bad() || rescaleType.empty())
        rescaleType = "US";
    ds.putAndInsertString(DCM_PhotometricInterpretation, inverted ? "MONOCHROME1" : "MONOCHROME2");
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, Uint16(encoded.bitsStored));
    ds.putAndInsertUint16(DCM_HighBit, Uint16(encoded.bitsStored - 1));
    ds.putAndInsertUint16(DCM_PixelRepresentation, encoded.signedPixels ? 1 : 0);
    ds.putAndInsertString(DCM_RescaleIntercept, decimalText(encoded.intercept).constData());
    ds.putAndInsertString(DCM_RescaleSlope, decimalText(encoded.slope).constData());
    ds.putAndInsertString(DCM_RescaleType, rescaleType.c_str());
    ds.putAndInsertString(DCM_WindowCenter, decimalText(center).constData());
    ds.putAndInsertString(DCM_WindowWidth, decimalText(width).constData());
    return ds.putAndInsertUint16Array(DCM_PixelData, encoded.words.data(),
                                      static_cast<unsigned long>(encoded.words.size()))
        .good();
}

} // namespace

StitchedSeriesResult buildStitchedSeries(DcmDataset& source, const StitchedSeriesInput& input)
{
    StitchedSeriesResult result;
    const QImage composite = input.composite.isNull() ? QImage() : asGray(input.composite);
    if (composite.isNull()) {
        result.error = QStringLiteral("no image");
        return result;
    }
    if (composite.width() > kMaxStitchedSide || composite.height() > kMaxStitchedSide) {
        result.error = QStringLiteral("too large");
        return result;
    }
    OFString studyUid;
    if (source.findAndGetOFString(DCM_StudyInstanceUID, studyUid).bad() || studyUid.empty()) {
        result.error = QStringLiteral("no study");
        return result;
    }
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& ds = *file->getDataset();
    OFString charset;
    copyString(source, ds, DCM_SpecificCharacterSet, &charset);
    for (const DcmTagKey& key : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
                                 DCM_StudyInstanceUID, DCM_StudyDate, DCM_StudyTime, DCM_StudyID,
                                 DCM_AccessionNumber, DCM_ReferringPhysicianName, DCM_StudyDescription,
                                 DCM_Modality, DCM_BodyPartExamined, DCM_Laterality, DCM_FrameOfReferenceUID})
        copyString(source, ds, key);
    if (!ds.tagExists(DCM_Modality))
        ds.putAndInsertString(DCM_Modality, "OT");
    // Type 2 attributes the source lacks are written empty, as the storage class requires them;
    // so is laterality, required while nothing says the body part is unpaired.
    for (const DcmTagKey& key : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
                                 DCM_StudyDate, DCM_StudyTime, DCM_StudyID, DCM_AccessionNumber,
                                 DCM_ReferringPhysicianName, DCM_PatientOrientation, DCM_Laterality})
        if (!ds.tagExists(key))
            ds.insertEmptyElement(key);

    const QString seriesUid = dicom::newUid();
    result.sopInstanceUid = dicom::newUid();
    const QDateTime now = input.now.isValid() ? input.now : QDateTime::currentDateTime();
    const bool utf8 = QString::fromLatin1(charset.c_str()).contains(QLatin1String("192"));
    ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, result.sopInstanceUid.toLatin1().constData());
    ds.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
    ds.putAndInsertString(DCM_SeriesNumber, "9001");
    ds.putAndInsertString(DCM_InstanceNumber, "1");
    ds.putAndInsertString(DCM_SeriesDate, now.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
    ds.putAndInsertString(DCM_SeriesTime, now.toString(QStringLiteral("HHmmss")).toLatin1().constData());
    ds.putAndInsertString(DCM_ConversionType, "WSD");
    ds.putAndInsertString(DCM_ImageType, "DERIVED\\SECONDARY\\STITCHED");
    ds.putAndInsertString(DCM_SeriesDescription,
                          utf8 ? QStringLiteral("Склейка").toUtf8().constData() : "STITCHED");
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertUint16(DCM_Rows, Uint16(composite.height()));
    ds.putAndInsertUint16(DCM_Columns, Uint16(composite.width()));
    if (input.pixelSpacingX > 0 && input.pixelSpacingY > 0) {
        const QString spacing = QStringLiteral("%1\\%2")
                                    .arg(input.pixelSpacingY, 0, 'f', 6)
                                    .arg(input.pixelSpacingX, 0, 'f', 6);
        ds.putAndInsertString(input.detectorPlane ? DCM_ImagerPixelSpacing : DCM_PixelSpacing,
                              spacing.toLatin1().constData());
    }
    const bool stored = input.values.isNull() ? putShownPixels(ds, composite) : putValuePixels(ds, source, input);
    if (!stored) {
        result.error = QStringLiteral("pixel data");
        return result;
    }
    result.file = std::move(file);
    return result;
}


namespace {

// A source's own values on the grid of its prepared image; null when they cannot be read.
ValuePlane valuesOf(const StitchedSource& source)
{
    if (source.preparedSize.isEmpty())
        return ValuePlane();
    render::RawPixelSampler sampler;
    if (!sampler.load(source.filePath, source.frameIndex) || sampler.width <= 0 || sampler.height <= 0)
        return ValuePlane();
    ValuePlane plane;
    plane.width = sampler.width;
    plane.height = sampler.height;
    plane.values.assign(sampler.values.begin(), sampler.values.end());
    return resampled(plane, source.preparedSize.width(), source.preparedSize.height());
}

} // namespace

SavedStitchedSeries saveStitchedSeries(const StitchedSeriesRequest& request)
{
    SavedStitchedSeries saved;
    if (request.sources.isEmpty()) {
        saved.failure = SavedStitchedSeries::Failure::NotBuilt;
        saved.error = QStringLiteral("no image");
        return saved;
    }
    // Without the source's patient and study attributes the archive would blank the study's own
    // when it files the new series, so an unreadable source stops the save.
    const QString sourcePath = request.sources.first().filePath;
    DcmFileFormat source;
    // Through the structure guard, like every file the core opens.
    if (!dicom::loadFile(source, sourcePath, false)) {
        saved.failure = SavedStitchedSeries::Failure::SourceUnreadable;
        saved.error = sourcePath;
        return saved;
    }
    StitchedSeriesInput input = request.input;
    // The stored image keeps the sources' values and depth, stitched exactly as the shown one; a
    // source whose values cannot be read (colour) leaves the shown grey levels to be stored.
    QList<ValuePlane> planes;
    bool readable = true;
    for (const StitchedSource& s : request.sources) {
        planes.append(valuesOf(s));
        readable = !planes.last().isNull() || s.preparedSize.isEmpty();
        if (!readable)
            break;
    }
    input.values = readable ? composeStitchedValues(planes, request.offsets) : ValuePlane();
    if (input.values.width != input.composite.width() || input.values.height != input.composite.height())
        input.values = ValuePlane();
    StitchedSeriesResult built = buildStitchedSeries(*source.getDataset(), input);
    if (!built.file) {
        saved.failure = SavedStitchedSeries::Failure::NotBuilt;
        saved.error = built.error;
        return saved;
    }
    const QString path = QDir(request.folder).filePath(built.sopInstanceUid + QStringLiteral(".dcm"));
    if (!QDir().mkpath(request.folder)) {
        saved.error = QStringLiteral("cannot create %1").arg(request.folder);
    } else if (!dicom::detail::saveFileReplacing(*built.file, path, EXS_LittleEndianExplicit, &saved.error)) {
        if (saved.error.isEmpty())
            saved.error = QStringLiteral("write failed");
    } else {
        saved.error.clear();
        saved.path = path;
        saved.sopInstanceUid = built.sopInstanceUid;
        return saved;
    }
    saved.failure = SavedStitchedSeries::Failure::NotWritten;
    return saved;
}

} // namespace analysis::stitch
