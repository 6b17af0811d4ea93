/*
 * Builds DICOM files with DCMTK from plans and fixed values, so that readers can be fed images and
 * derived objects with known contents. A SeriesPlan flows through shared helpers that turn it into
 * attributes and pixels, then to disk either as one file per slice or as one multi-frame file. The
 * report, presentation state, key object, segmentation and structure set writers instead load an
 * image already on disk and copy its patient, study and UIDs, so that image has to be written
 * first. Failures come back as an empty path, an empty list or a shorter file list.
 */
#include "DicomFixtures.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <cmath>
#include <vector>

namespace fixtures {

namespace {

// The operand order sets the sign: row direction first, then column direction, gives the slice
// normal. For (1,0,0) and (0,1,0) the result is (0,0,1). It is a unit vector only if the inputs
// are unit length and perpendicular.
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Ten significant digits keep the text within the 16 characters DICOM allows for a decimal string:
// "-1.234567891e-05" is exactly 16.
QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 10);
}

// Replaces an element that already has this tag. Only the C string is passed, so the value ends at
// its first zero byte; putRawString passes a length instead.
void put(DcmItem& item, const DcmTagKey& tag, const QByteArray& value)
{
    item.putAndInsertString(tag, value.constData());
}

// Explicit positions win for the slices they cover. Later slices are placed from the origin by
// their own index, not continued from the last explicit position: with two positions given and a
// spacing of 5, slice 2 lies 10 along the normal from the origin.
Vec3 slicePosition(const SeriesPlan& plan, int k)
{
    if (k < plan.positions.size())
        return plan.positions[k];
    // The normal is not normalised, so the step equals sliceSpacing only when rowDir and colDir
    // are perpendicular unit vectors.
    const Vec3 n = cross(plan.rowDir, plan.colDir);
    const double d = k * plan.sliceSpacing;
    return {plan.origin.x + d * n.x, plan.origin.y + d * n.y, plan.origin.z + d * n.z};
}

// The backslash is DICOM's separator between the values of one element.
QByteArray positionText(const Vec3& p)
{
    return num(p.x) + '\\' + num(p.y) + '\\' + num(p.z);
}

// Row direction first, then column direction; planeOf reads the six values back by the same
// indices, 0 to 2 and 3 to 5.
QByteArray orientationText(const SeriesPlan& plan)
{
    return num(plan.rowDir.x) + '\\' + num(plan.rowDir.y) + '\\' + num(plan.rowDir.z) + '\\' + num(plan.colDir.x)
        + '\\' + num(plan.colDir.y) + '\\' + num(plan.colDir.z);
}

// DICOM puts the distance between rows first and the distance between columns second. Swapping
// them would go unnoticed with square pixels and distort all others.
QByteArray spacingText(const SeriesPlan& plan)
{
    return num(plan.rowSpacing) + '\\' + num(plan.columnSpacing);
}

// Both image writers call this before they add their own attributes. The SOP Instance UID and
// instance number are left to them, because those differ from file to file.
void putCommon(DcmDataset& ds, const SeriesPlan& plan, const QString& studyUid, const QString& seriesUid,
               const QString& forUid, const char* sopClass)
{
    put(ds, DCM_SOPClassUID, sopClass);
    put(ds, DCM_PatientName, plan.patientName.toUtf8());
    // An empty ID leaves the element out altogether, while an empty birth date or sex is still
    // written as an element without a value.
    if (!plan.patientId.isEmpty())
        put(ds, DCM_PatientID, plan.patientId.toUtf8());
    put(ds, DCM_PatientBirthDate, plan.birthDate.toUtf8());
    put(ds, DCM_PatientSex, plan.sex.toUtf8());
    put(ds, DCM_StudyInstanceUID, studyUid.toUtf8());
    put(ds, DCM_SeriesInstanceUID, seriesUid.toUtf8());
    put(ds, DCM_FrameOfReferenceUID, forUid.toUtf8());
    put(ds, DCM_StudyDate, plan.studyDate.toUtf8());
    put(ds, DCM_StudyTime, plan.studyTime.toUtf8());
    put(ds, DCM_StudyDescription, plan.studyDescription.toUtf8());
    put(ds, DCM_SeriesDescription, plan.seriesDescription.toUtf8());
    put(ds, DCM_Modality, plan.modality.toUtf8());
    put(ds, DCM_SeriesNumber, QByteArray::number(plan.seriesNumber));
    // ISO_IR 192 declares UTF-8, which is what the toUtf8 calls above produce. Changing one
    // without the other would garble names outside ASCII.
    put(ds, DCM_SpecificCharacterSet, "ISO_IR 192");
    // Rows and columns are 16-bit in DICOM, so the plan has to stay within 65535 for the header to
    // agree with the pixel count.
    ds.putAndInsertUint16(DCM_Rows, Uint16(plan.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(plan.columns));
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    put(ds, DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, Uint16(plan.bitsStored));
    // The high bit counts from zero: 12 stored bits give a high bit of 11.
    ds.putAndInsertUint16(DCM_HighBit, Uint16(plan.bitsStored - 1));
    // This flag decides how a reader takes the 16-bit words from slicePixels, which look the same
    // for signed and unsigned data.
    ds.putAndInsertUint16(DCM_PixelRepresentation, plan.signedPixels ? 1 : 0);
    put(ds, DCM_RescaleSlope, num(plan.rescaleSlope));
    put(ds, DCM_RescaleIntercept, num(plan.rescaleIntercept));
    // Zero for both centre and width means no window at all. A centre of 0 with a width of 400 is
    // still written.
    if (plan.windowCenter != 0.0 || plan.windowWidth != 0.0) {
        put(ds, DCM_WindowCenter, num(plan.windowCenter));
        put(ds, DCM_WindowWidth, num(plan.windowWidth));
    }
}

// Gives rows times columns words, row after row. Without a pixel callback the slice is all zeros.
std::vector<Uint16> slicePixels(const SeriesPlan& plan, int k)
{
    std::vector<Uint16> pixels(size_t(plan.rows) * size_t(plan.columns), 0);
    if (plan.pixel) {
        // The mask keeps the low 16 bits, so negative values become two's complement: -1000 is
        // stored as 64536. It does not cut to bitsStored, so the callback has to keep values in
        // that range.
        for (int y = 0; y < plan.rows; ++y)
            for (int x = 0; x < plan.columns; ++x)
                pixels[size_t(y) * plan.columns + x] = Uint16(plan.pixel(x, y, k) & 0xFFFF);
    }
    return pixels;
}

// Turns seconds since midnight into DICOM time text: 3725.5 becomes "010205.500000". It expects a
// value from 0 to below 86400, as hours are not wrapped; the caller drops negative times
// beforehand.
QString timeText(double seconds)
{
    const int whole = int(std::floor(seconds));
    const int h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const int micro = int(std::lround((seconds - whole) * 1e6));
    QString t = QStringLiteral("%1%2%3").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    // Whole seconds get no fraction. Otherwise the microseconds are padded to six digits, as 250
    // without leading zeros would read as a quarter of a second instead of ".000250".
    if (micro > 0)
        t += QStringLiteral(".%1").arg(micro, 6, 10, QLatin1Char('0'));
    return t;
}

// Creates the parent folder first, since saveFile does not. The result of mkpath is not needed: if
// the folder is missing, the save itself fails and returns false.
bool save(DcmFileFormat& file, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(dicom::toToolkitPath(path).constData(), EXS_LittleEndianExplicit).good();
}

} // namespace

// Each call gives a different UID, so a value that several objects share must be kept by the
// caller. The buffer has ample room for the 64 characters a UID may have and the terminating zero.
QString newUid()
{
    char buf[100];
    dcmGenerateUniqueIdentifier(buf, SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(buf);
}

// Writes one file per slice and goes on after a failed save, leaving that path out. A caller
// detects failure by comparing the size of files with plan.slices.
WrittenSeries writeSeries(const QString& dir, const SeriesPlan& plan, const QString& prefix)
{
    WrittenSeries out;
    // The study, series and frame of reference UIDs are settled once before the loop, because
    // slices with differing UIDs would no longer form one series. Passing them in the plan ties
    // several series together.
    out.studyUid = plan.studyUid.isEmpty() ? newUid() : plan.studyUid;
    out.seriesUid = plan.seriesUid.isEmpty() ? newUid() : plan.seriesUid;
    const QString forUid = plan.frameOfReferenceUid.isEmpty() ? newUid() : plan.frameOfReferenceUid;
    QDir().mkpath(dir);
    for (int k = 0; k < plan.slices; ++k) {
        DcmFileFormat file;
        // The dataset belongs to file, so the reference is valid only within this pass of the
        // loop.
        DcmDataset& ds = *file.getDataset();
        // Only the exact modality "MR" selects MR storage; any other text is written with the CT
        // class.
        putCommon(ds, plan, out.studyUid, out.seriesUid, forUid,
                  plan.modality == QLatin1String("MR") ? UID_MRImageStorage : UID_CTImageStorage);
        // The instance UID is made inside the loop, since each slice is an object of its own.
        put(ds, DCM_SOPInstanceUID, newUid().toLatin1());
        put(ds, DCM_InstanceNumber, QByteArray::number(plan.firstInstanceNumber + k));
        // With writeGeometry off, the slice has no position, orientation, spacing, thickness or
        // location, which also removes its physical pixel size.
        if (plan.writeGeometry) {
            const Vec3 p = slicePosition(plan, k);
            put(ds, DCM_ImagePositionPatient, positionText(p));
            put(ds, DCM_ImageOrientationPatient, orientationText(plan));
            put(ds, DCM_PixelSpacing, spacingText(plan));
            put(ds, DCM_SliceThickness, num(plan.sliceThickness));
            const Vec3 n = cross(plan.rowDir, plan.colDir);
            // The location is the position projected on the normal, so it also fits oblique
            // slices. For the position (-100, -100, 15) and the normal (0, 0, 1) it is 15.
            put(ds, DCM_SliceLocation, num(p.x * n.x + p.y * n.y + p.z * n.z));
        }
        if (plan.acquisitionTime) {
            // A negative time marks a slice without an acquisition time, so one series can mix
            // slices that have the element with slices that lack it.
            const double t = plan.acquisitionTime(k);
            if (t >= 0.0)
                put(ds, DCM_AcquisitionTime, timeText(t).toLatin1());
        }
        const std::vector<Uint16> pixels = slicePixels(plan, k);
        ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        // Runs after all other attributes and the pixels are set and just before the save, so the
        // callback can replace or remove anything written above.
        if (plan.customize)
            plan.customize(ds, k);
        // The number in the name is the slice index plus one, padded to four digits, so names sort
        // in slice order. It does not follow firstInstanceNumber: slice 0 with the prefix "CT" is
        // CT0001.dcm.
        const QString path = QDir(dir).filePath(QStringLiteral("%1%2.dcm").arg(prefix).arg(k + 1, 4, 10, QLatin1Char('0')));
        if (save(file, path))
            out.files << path;
    }
    return out;
}

// Writes all slices of the plan as frames of one enhanced object. Returns the path as it was
// given, or an empty string when the save fails.
QString writeMultiFrame(const QString& path, const SeriesPlan& plan, bool perFramePositions)
{
    const QString studyUid = plan.studyUid.isEmpty() ? newUid() : plan.studyUid;
    const QString seriesUid = plan.seriesUid.isEmpty() ? newUid() : plan.seriesUid;
    const QString forUid = plan.frameOfReferenceUid.isEmpty() ? newUid() : plan.frameOfReferenceUid;
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    // This also puts the rescale and window values at the top level; they are taken out again
    // below when valuePlace asks for another place.
    putCommon(ds, plan, studyUid, seriesUid, forUid,
              plan.modality == QLatin1String("MR") ? UID_EnhancedMRImageStorage : UID_EnhancedCTImageStorage);
    put(ds, DCM_SOPInstanceUID, newUid().toLatin1());
    put(ds, DCM_InstanceNumber, QByteArray::number(plan.firstInstanceNumber));
    put(ds, DCM_NumberOfFrames, QByteArray::number(plan.slices));

    // The same rule as in putCommon, so a window is present or absent alike wherever the values
    // end up.
    const bool windowed = plan.windowCenter != 0.0 || plan.windowWidth != 0.0;
    // Adds rescale and window to one functional groups item. It serves the shared item and the
    // per-frame items alike, hence slope and intercept are parameters while the window comes from
    // the plan.
    auto putValues = [&](DcmItem& groups, double slope, double intercept) {
        DcmItem* rescale = nullptr;
        groups.findOrCreateSequenceItem(DCM_PixelValueTransformationSequence, rescale, 0);
        put(*rescale, DCM_RescaleSlope, num(slope));
        put(*rescale, DCM_RescaleIntercept, num(intercept));
        put(*rescale, DCM_RescaleType, "HU");
        if (windowed) {
            DcmItem* voi = nullptr;
            groups.findOrCreateSequenceItem(DCM_FrameVOILUTSequence, voi, 0);
            put(*voi, DCM_WindowCenter, num(plan.windowCenter));
            put(*voi, DCM_WindowWidth, num(plan.windowWidth));
        }
    };
    // Leaving the top-level copies would give a reader two sources for the same value and hide
    // whether it looked in the groups. DCMTK's remove hands over the detached element, so it is
    // deleted here; for an absent tag it returns null, which delete accepts.
    if (plan.valuePlace != SeriesPlan::ValuePlace::TopLevel) {
        for (const DcmTagKey& tag : {DCM_RescaleSlope, DCM_RescaleIntercept, DCM_WindowCenter, DCM_WindowWidth})
            delete ds.remove(tag);
    }
    if (plan.valuePlace == SeriesPlan::ValuePlace::SharedGroups) {
        DcmItem* shared = nullptr;
        ds.findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0);
        putValues(*shared, plan.rescaleSlope, plan.rescaleIntercept);
    }
    if (plan.writeGeometry) {
        DcmItem* shared = nullptr;
        // Item 0 is found again if the block above has created it, so the shared values and the
        // geometry end up in the same single item.
        ds.findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0);
        DcmItem* measures = nullptr;
        shared->findOrCreateSequenceItem(DCM_PixelMeasuresSequence, measures, 0);
        put(*measures, DCM_PixelSpacing, spacingText(plan));
        put(*measures, DCM_SliceThickness, num(plan.sliceThickness));
        DcmItem* plane = nullptr;
        shared->findOrCreateSequenceItem(DCM_PlaneOrientationSequence, plane, 0);
        put(*plane, DCM_ImageOrientationPatient, orientationText(plan));
    }
    // Item k of the per-frame sequence describes frame k of the pixel data, so this loop and the
    // pixel loop below have to run in the same order.
    for (int k = 0; k < plan.slices; ++k) {
        DcmItem* frame = nullptr;
        ds.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, k);
        DcmItem* content = nullptr;
        frame->findOrCreateSequenceItem(DCM_FrameContentSequence, content, 0);
        // DICOM counts this index from 1, so frame 0 gets 1.
        content->putAndInsertUint32(DCM_TemporalPositionIndex, Uint32(k + 1));
        // The frameRescale callback lets each frame have its own slope and intercept, in which
        // case one rescale for the whole file would give wrong values. Without it the frames
        // repeat those of the plan.
        if (plan.valuePlace == SeriesPlan::ValuePlace::PerFrameGroups) {
            const auto rescale = plan.frameRescale ? plan.frameRescale(k)
                                                   : std::make_pair(plan.rescaleSlope, plan.rescaleIntercept);
            putValues(*frame, rescale.first, rescale.second);
        }
        if (perFramePositions && plan.writeGeometry) {
            DcmItem* pos = nullptr;
            frame->findOrCreateSequenceItem(DCM_PlanePositionSequence, pos, 0);
            put(*pos, DCM_ImagePositionPatient, positionText(slicePosition(plan, k)));
        }
    }
    // Without per-frame positions only the first frame's position is written, at the top level,
    // and the file says nothing about where the other frames lie.
    if (!perFramePositions && plan.writeGeometry)
        put(ds, DCM_ImagePositionPatient, positionText(slicePosition(plan, 0)));

    // Frames lie one after another without gaps: frame k starts at word k * rows * columns. The
    // size_t factor comes first so that the product is not computed in int.
    std::vector<Uint16> all;
    all.reserve(size_t(plan.rows) * plan.columns * plan.slices);
    for (int k = 0; k < plan.slices; ++k) {
        const std::vector<Uint16> frame = slicePixels(plan, k);
        all.insert(all.end(), frame.begin(), frame.end());
    }
    ds.putAndInsertUint16Array(DCM_PixelData, all.data(), static_cast<unsigned long>(all.size()));
    // Called once for the whole file with index 0, not once per frame.
    if (plan.customize)
        plan.customize(ds, 0);
    return save(file, path) ? path : QString();
}

// Plans one slice with a disc that is round in physical units. With a field of 120, rows 2 apart
// and columns 1 apart there are 60 rows and 120 columns; the radius is 40, so the disc covers
// about 80 columns but only 40 rows. A reader that ignores pixel shape shows an ellipse.
SeriesPlan discPlan(PixelShape shape, double rowSize, double columnSize, double fieldSize, int value)
{
    SeriesPlan plan;
    plan.slices = 1;
    plan.rows = int(std::lround(fieldSize / rowSize));
    plan.columns = int(std::lround(fieldSize / columnSize));
    plan.rowSpacing = rowSize;
    plan.columnSpacing = columnSize;
    // This window spans roughly 0 to 1000, so a disc value in that range stands out from the
    // background of 0.
    plan.windowCenter = 500;
    plan.windowWidth = 1000;
    const double r = fieldSize / 3.0, c = fieldSize / 2.0;
    // The values are captured by copy because the callback outlives this call inside the returned
    // plan.
    plan.pixel = [=](int x, int y, int) {
        // Adding a half measures from the pixel centre: with columns 1 apart and a centre of 60,
        // column 0 lies at -59.5. Without it the disc would sit half a pixel off.
        const double dx = (x + 0.5) * columnSize - c, dy = (y + 0.5) * rowSize - c;
        return dx * dx + dy * dy <= r * r ? value : 0;
    };
    // The standard geometry is switched off so that the pixel shape can be learnt only from the
    // one tag written below.
    if (shape != PixelShape::PixelSpacing) {
        plan.writeGeometry = false;
        // The aspect ratio takes whole numbers. Multiplying by three keeps the ratio exact for
        // sizes that are multiples of a third: 2 and 1 become "6\3".
        const QByteArray text = shape == PixelShape::ImagerSpacing
            ? QByteArray::number(rowSize) + "\\" + QByteArray::number(columnSize)
            : QByteArray::number(std::lround(rowSize * 3)) + "\\" + QByteArray::number(std::lround(columnSize * 3));
        // This occupies the plan's customize hook, so a caller who sets its own must write the
        // shape tag itself.
        plan.customize = [shape, text](DcmDataset& ds, int) {
            ds.putAndInsertString(shape == PixelShape::ImagerSpacing ? DCM_ImagerPixelSpacing : DCM_PixelAspectRatio,
                                  text.constData());
        };
    }
    return plan;
}

// Writes through writeSeries under a temporary name in the target folder, then renames the file.
// That name is the same for each call, so calls for one folder must not overlap.
QString writeSingle(const QString& path, const SeriesPlan& plan)
{
    SeriesPlan one = plan;
    one.slices = 1;
    const QFileInfo info(path);
    const WrittenSeries s = writeSeries(info.absolutePath(), one, QStringLiteral("__single_"));
    if (s.files.isEmpty())
        return QString();
    // QFile::rename does not overwrite, so an older file has to go first. If the rename then
    // fails, the older file is gone as well.
    QFile::remove(path);
    return QFile::rename(s.files.first(), path) ? info.absoluteFilePath() : QString();
}

// Encodes Russian text in the single-byte Windows-1251 code page without needing a codec. Anything
// else outside ASCII becomes '?', and a character beyond the basic plane gives two of them, one
// for each surrogate.
QByteArray toCp1251(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // The letters U+0410 to U+044F are contiguous in both encodings, so an offset is enough:
        // U+0411 becomes 0xC1. U+0401 and U+0451 lie outside that run and need their own cases.
        if (u < 0x80)
            out += char(u);
        else if (u >= 0x0410 && u <= 0x044F)
            out += char(0xC0 + (u - 0x0410));
        else if (u == 0x0401)
            out += char(0xA8);
        else if (u == 0x0451)
            out += char(0xB8);
        else
            out += '?';
    }
    return out;
}

// The explicit length lets bytes through unchanged, zero bytes included. Nothing here sets the
// character set, so the caller must make the declared one fit the bytes, or differ on purpose.
void putRawString(DcmDataset& ds, unsigned short group, unsigned short element, const QByteArray& bytes)
{
    ds.putAndInsertString(DcmTagKey(group, element), bytes.constData(), Uint32(bytes.size()));
}

} // namespace fixtures

namespace fixtures {

namespace {

// Fills item 0 of the sequence, so a second call with the same parent and sequence overwrites the
// code instead of adding another.
void putCode(DcmItem& parent, const DcmTagKey& sequence, const char* value, const char* scheme, const char* meaning)
{
    DcmItem* code = nullptr;
    parent.findOrCreateSequenceItem(sequence, code, 0);
    code->putAndInsertString(DCM_CodeValue, value);
    code->putAndInsertString(DCM_CodingSchemeDesignator, scheme);
    code->putAndInsertString(DCM_CodeMeaning, meaning);
}

} // namespace

// Builds a dose report with depth containers nested in one another, and the total in the
// innermost. A large depth exercises readers that walk the tree recursively; an empty totalDlp
// leaves the number out.
QString writeDoseReport(const QString& path, int depth, const QByteArray& totalDlp)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    ds.putAndInsertString(DCM_SOPClassUID, UID_XRayRadiationDoseSRStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, newUid().toLatin1().constData());
    ds.putAndInsertString(DCM_StudyInstanceUID, newUid().toLatin1().constData());
    ds.putAndInsertString(DCM_SeriesInstanceUID, newUid().toLatin1().constData());
    ds.putAndInsertString(DCM_Modality, "SR");
    ds.putAndInsertString(DCM_PatientName, "DOSE^REPORT");
    ds.putAndInsertString(DCM_ValueType, "CONTAINER");
    putCode(ds, DCM_ConceptNameCodeSequence, "113701", "DCM", "X-Ray Radiation Dose Report");

    // Moves one container deeper with each pass. At depth 0 it stays at the root, so the number
    // becomes a direct child of the report. The items belong to the dataset and are not freed
    // here.
    DcmItem* level = &ds;
    for (int d = 0; d < depth; ++d) {
        DcmItem* child = nullptr;
        level->findOrCreateSequenceItem(DCM_ContentSequence, child, -2); // append
        child->putAndInsertString(DCM_RelationshipType, "CONTAINS");
        child->putAndInsertString(DCM_ValueType, "CONTAINER");
        putCode(*child, DCM_ConceptNameCodeSequence, "113811", "DCM", "CT Accumulated Dose Data");
        level = child;
    }
    if (!totalDlp.isEmpty()) {
        // Within this block the name hides the num function above.
        DcmItem* num = nullptr;
        level->findOrCreateSequenceItem(DCM_ContentSequence, num, -2);
        num->putAndInsertString(DCM_RelationshipType, "CONTAINS");
        num->putAndInsertString(DCM_ValueType, "NUM");
        putCode(*num, DCM_ConceptNameCodeSequence, "113813", "DCM", "CT Dose Length Product Total");
        DcmItem* measured = nullptr;
        num->findOrCreateSequenceItem(DCM_MeasuredValueSequence, measured, 0);
        // The text goes in as given, with no number formatting, so a caller can also supply a
        // value that is not a valid number.
        measured->putAndInsertString(DCM_NumericValue, totalDlp.constData());
        putCode(*measured, DCM_MeasurementUnitsCodeSequence, "mGy.cm", "UCUM", "mGy.cm");
    }
    return save(file, path) ? QFileInfo(path).absoluteFilePath() : QString();
}

} // namespace fixtures

namespace fixtures {

namespace {

// Patient and study of the image, a series and an instance of their own.
bool startObject(DcmDataset& ds, DcmDataset& image, const char* sopClass, const char* modality, int seriesNumber)
{
    // The character set is copied along with the names, because the name bytes are taken over
    // without conversion and mean nothing under another set.
    for (const DcmTagKey& tag : {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
                                 DCM_StudyInstanceUID, DCM_StudyDate, DCM_StudyTime, DCM_StudyID,
                                 DCM_AccessionNumber, DCM_ReferringPhysicianName, DCM_SpecificCharacterSet}) {
        OFString value;
        // The array form fetches all values of an element joined by backslashes, so a character
        // set with several values is kept whole. A tag the image lacks is still added, but empty.
        if (image.findAndGetOFStringArray(tag, value).good())
            ds.putAndInsertString(tag, value.c_str());
        else
            ds.insertEmptyElement(tag);
    }
    // Without a study UID the new object could not be tied to the image. The dataset is already
    // partly filled at this point, so a caller must drop it on false.
    OFString study;
    if (image.findAndGetOFString(DCM_StudyInstanceUID, study).bad() || study.empty())
        return false;
    ds.putAndInsertString(DCM_SOPClassUID, sopClass);
    ds.putAndInsertString(DCM_SOPInstanceUID, newUid().toLatin1().constData());
    ds.putAndInsertString(DCM_SeriesInstanceUID, newUid().toLatin1().constData());
    ds.putAndInsertString(DCM_Modality, modality);
    ds.putAndInsertString(DCM_SeriesNumber, QByteArray::number(seriesNumber).constData());
    ds.putAndInsertString(DCM_InstanceNumber, "1");
    ds.putAndInsertString(DCM_Manufacturer, "Other Tool");
    ds.putAndInsertString(DCM_ContentDate, "20240115");
    ds.putAndInsertString(DCM_ContentTime, "101500");
    return true;
}

// Expects the reference item itself, not the dataset or the item around it; callers create the
// sequence that fits their object.
void putImageReference(DcmItem& item, const OFString& sopClass, const OFString& sopInstance)
{
    item.putAndInsertString(DCM_ReferencedSOPClassUID, sopClass.c_str());
    item.putAndInsertString(DCM_ReferencedSOPInstanceUID, sopInstance.c_str());
}

// The evidence of a structured document: the one image, in its study and series.
void putEvidence(DcmDataset& ds, DcmDataset& image, const OFString& sopClass, const OFString& sopInstance)
{
    // The series UID here is the image's own, not the new one startObject gave to the document.
    OFString study, series;
    image.findAndGetOFString(DCM_StudyInstanceUID, study);
    image.findAndGetOFString(DCM_SeriesInstanceUID, series);
    DcmItem* evidence = nullptr;
    // The levels are study, series and instance, each with a single item, so a reader can find the
    // image without searching the content tree.
    ds.findOrCreateSequenceItem(DCM_CurrentRequestedProcedureEvidenceSequence, evidence, 0);
    evidence->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    DcmItem* seriesItem = nullptr;
    evidence->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, seriesItem, 0);
    seriesItem->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    DcmItem* sop = nullptr;
    seriesItem->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, sop, 0);
    putImageReference(*sop, sopClass, sopInstance);
}

// Appends a child, so the order of calls is the order in the document. The returned item belongs
// to the parent. A null code skips the concept name, as the coordinate and image items below need
// none.
DcmItem* addContent(DcmItem& parent, const char* relationship, const char* valueType, const char* code,
                    const char* scheme, const char* meaning)
{
    DcmItem* item = nullptr;
    parent.findOrCreateSequenceItem(DCM_ContentSequence, item, -2); // append
    item->putAndInsertString(DCM_RelationshipType, relationship);
    item->putAndInsertString(DCM_ValueType, valueType);
    if (code)
        putCode(*item, DCM_ConceptNameCodeSequence, code, scheme, meaning);
    return item;
}

} // namespace

// Fills the parts of a presentation state that show one image with a window and a text note. The
// caller's callback writes the image reference, so tests can supply other references while the
// rest stays equal. The callback runs once, before this returns, so it may capture locals by
// reference.
void putNoteState(DcmDataset& ds, const char* seriesUid, const std::function<void(DcmItem&)>& reference)
{
    DcmItem* series = nullptr;
    ds.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, 0);
    series->putAndInsertString(DCM_SeriesInstanceUID, seriesUid);
    DcmItem* ref = nullptr;
    series->findOrCreateSequenceItem(DCM_ReferencedImageSequence, ref, 0);
    reference(*ref);
    DcmItem* voi = nullptr;
    ds.findOrCreateSequenceItem(DCM_SoftcopyVOILUTSequence, voi, 0);
    // Centre 40 with width 400 shows values from about -160 to 240.
    voi->putAndInsertString(DCM_WindowCenter, "40");
    voi->putAndInsertString(DCM_WindowWidth, "400");
    DcmItem* annotation = nullptr;
    ds.findOrCreateSequenceItem(DCM_GraphicAnnotationSequence, annotation, 0);
    // The name has to match the entry in the layer sequence below, or the note would belong to an
    // undefined layer.
    annotation->putAndInsertString(DCM_GraphicLayer, "NOTES");
    DcmItem* text = nullptr;
    annotation->findOrCreateSequenceItem(DCM_TextObjectSequence, text, 0);
    // With PIXEL units the anchor is given as column and row of the image, here column 5 and row
    // 6, and not as a fraction of the display.
    text->putAndInsertString(DCM_AnchorPointAnnotationUnits, "PIXEL");
    text->putAndInsertString(DCM_UnformattedTextValue, "note");
    const Float32 anchor[2] = {5.0f, 6.0f};
    text->putAndInsertFloat32Array(DCM_AnchorPoint, anchor, 2);
    text->putAndInsertString(DCM_AnchorPointVisibility, "N");
    DcmItem* layer = nullptr;
    ds.findOrCreateSequenceItem(DCM_GraphicLayerSequence, layer, 0);
    layer->putAndInsertString(DCM_GraphicLayer, "NOTES");
    layer->putAndInsertString(DCM_GraphicLayerOrder, "1");
    ds.putAndInsertString(DCM_PresentationLUTShape, "IDENTITY");
}

// Returns the absolute paths of the report, the presentation state and the key object selection,
// in that order. The first failure gives an empty list, though files saved before it stay on disk.
QStringList writeReadingObjects(const QString& dir, const QString& imagePath)
{
    DcmFileFormat imageFile;
    if (imageFile.loadFile(dicom::toToolkitPath(imagePath).constData()).bad())
        return {};
    DcmDataset& image = *imageFile.getDataset();
    OFString imageClass, imageInstance, imageSeries;
    image.findAndGetOFString(DCM_SOPClassUID, imageClass);
    image.findAndGetOFString(DCM_SOPInstanceUID, imageInstance);
    image.findAndGetOFString(DCM_SeriesInstanceUID, imageSeries);
    const QString paths[] = {QDir(dir).filePath(QStringLiteral("SR.dcm")), QDir(dir).filePath(QStringLiteral("PR.dcm")),
                             QDir(dir).filePath(QStringLiteral("KO.dcm"))};

    { // A measurement report: report, measurements, one group with its tracking name and length.
        // Each object has its own scope, so its dataset is released before the next one is built.
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        if (!startObject(ds, image, UID_Comprehensive3DSRStorage, "SR", 901))
            return {};
        ds.putAndInsertString(DCM_SeriesDescription, "Measurements");
        ds.putAndInsertString(DCM_ValueType, "CONTAINER");
        ds.putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
        ds.putAndInsertString(DCM_CompletionFlag, "COMPLETE");
        ds.putAndInsertString(DCM_VerificationFlag, "UNVERIFIED");
        putCode(ds, DCM_ConceptNameCodeSequence, "126000", "DCM", "Imaging Measurement Report");
        DcmItem* author = addContent(ds, "HAS OBS CONTEXT", "PNAME", "121008", "DCM", "Person Observer Name");
        author->putAndInsertString(DCM_PersonName, "Observer^Other");
        DcmItem* measurements = addContent(ds, "CONTAINS", "CONTAINER", "126010", "DCM", "Imaging Measurements");
        measurements->putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
        DcmItem* group = addContent(*measurements, "CONTAINS", "CONTAINER", "125007", "DCM", "Measurement Group");
        group->putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
        addContent(*group, "HAS OBS CONTEXT", "TEXT", "112039", "DCM", "Tracking Identifier")
            ->putAndInsertString(DCM_TextValue, "Lesion 1");
        DcmItem* length = addContent(*group, "CONTAINS", "NUM", "410668003", "SCT", "Length");
        DcmItem* measured = nullptr;
        length->findOrCreateSequenceItem(DCM_MeasuredValueSequence, measured, 0);
        measured->putAndInsertString(DCM_NumericValue, "12.5");
        putCode(*measured, DCM_MeasurementUnitsCodeSequence, "mm", "UCUM", "millimeter");
        // The coordinates hang below the length and the image below the coordinates, so a reader
        // must follow two links down from the number to reach the image it was measured on.
        DcmItem* region = addContent(*length, "INFERRED FROM", "SCOORD", nullptr, nullptr, nullptr);
        region->putAndInsertString(DCM_GraphicType, "POLYLINE");
        // Column and row pairs: a line from (4, 5) to (14, 5), ten pixels long. The 12.5 mm above
        // is a fixed value, not computed from the spacing, and matches the line only when columns
        // are 1.25 mm apart.
        const Float32 line[4] = {4.0f, 5.0f, 14.0f, 5.0f};
        region->putAndInsertFloat32Array(DCM_GraphicData, line, 4);
        DcmItem* source = addContent(*region, "SELECTED FROM", "IMAGE", nullptr, nullptr, nullptr);
        DcmItem* ref = nullptr;
        source->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, ref, 0);
        putImageReference(*ref, imageClass, imageInstance);
        // The image referenced in the content tree has to be listed in the evidence too, so both
        // use the same UIDs.
        putEvidence(ds, image, imageClass, imageInstance);
        if (!save(file, paths[0]))
            return {};
    }
    { // A grayscale presentation state: a window and a text over the image.
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        // The result needs no check: the report block has already returned if the same image had
        // no study UID.
        startObject(ds, image, UID_GrayscaleSoftcopyPresentationStateStorage, "PR", 902);
        ds.putAndInsertString(DCM_ContentLabel, "OTHER");
        ds.putAndInsertString(DCM_ContentDescription, "Window and note");
        ds.putAndInsertString(DCM_PresentationCreationDate, "20240115");
        ds.putAndInsertString(DCM_PresentationCreationTime, "101500");
        ds.putAndInsertString(DCM_ContentCreatorName, "Observer^Other");
        putNoteState(ds, imageSeries.c_str(), [&](DcmItem& ref) { putImageReference(ref, imageClass, imageInstance); });
        if (!save(file, paths[1]))
            return {};
    }
    { // A key object selection flagging the image.
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        startObject(ds, image, UID_KeyObjectSelectionDocumentStorage, "KO", 903);
        ds.putAndInsertString(DCM_ValueType, "CONTAINER");
        ds.putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
        putCode(ds, DCM_ConceptNameCodeSequence, "113000", "DCM", "Of Interest");
        // Flagging is nothing more than this reference under the "Of Interest" title; no pixels or
        // coordinates are stored.
        DcmItem* key = addContent(ds, "CONTAINS", "IMAGE", nullptr, nullptr, nullptr);
        DcmItem* ref = nullptr;
        key->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, ref, 0);
        putImageReference(*ref, imageClass, imageInstance);
        putEvidence(ds, image, imageClass, imageInstance);
        if (!save(file, paths[2]))
            return {};
    }
    QStringList out;
    for (const QString& p : paths)
        out << QFileInfo(p).absoluteFilePath();
    return out;
}


namespace {

// The plane of an image: its position, row and column directions and pixel spacing (between rows,
// between columns) and size; false without them.
struct ImagePlane {
    double position[3] = {};
    // Points along a row, the way the column index grows; column points the way the row index
    // grows.
    double row[3] = {};
    double column[3] = {};
    // rowSpacing is the distance between rows, so it scales the column vector, and columnSpacing
    // scales the row vector.
    double rowSpacing = 0.0, columnSpacing = 0.0;
    Uint16 rows = 0, columns = 0;
    OFString frameOfReference;

    // Maps a zero-based column and row to the patient position of that pixel's centre. With the
    // position at zero, axis-aligned directions, columns 0.5 apart and rows 2 apart, at(8, 6) is
    // (4, 12, 0).
    std::array<double, 3> at(double c, double r) const
    {
        std::array<double, 3> p{};
        for (int a = 0; a < 3; ++a)
            p[size_t(a)] = position[a] + c * columnSpacing * row[a] + r * rowSpacing * column[a];
        return p;
    }
};

// Reads only the top level of the dataset. Files from writeSeries with geometry qualify, whereas
// writeMultiFrame puts orientation and spacing in the shared groups. On false the plane may be
// partly filled and must not be used.
bool planeOf(DcmDataset& image, ImagePlane* plane)
{
    for (int a = 0; a < 3; ++a)
        if (image.findAndGetFloat64(DCM_ImagePositionPatient, plane->position[a], unsigned(a)).bad()
            || image.findAndGetFloat64(DCM_ImageOrientationPatient, plane->row[a], unsigned(a)).bad()
            || image.findAndGetFloat64(DCM_ImageOrientationPatient, plane->column[a], unsigned(a + 3)).bad())
            return false;
    // Not required: an image without this UID still has a plane, and the text stays empty.
    image.findAndGetOFString(DCM_FrameOfReferenceUID, plane->frameOfReference);
    return image.findAndGetFloat64(DCM_PixelSpacing, plane->rowSpacing, 0).good()
           && image.findAndGetFloat64(DCM_PixelSpacing, plane->columnSpacing, 1).good()
           && image.findAndGetUint16(DCM_Rows, plane->rows).good()
           && image.findAndGetUint16(DCM_Columns, plane->columns).good();
}

// Formats with the same ten digits as num, joined by backslashes, for the position, orientation,
// spacing and contour points alike.
QString decimals(const double* values, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << QString::number(values[i], 'g', 10);
    return parts.join(QLatin1Char('\\'));
}

} // namespace

// Marks known pixels of the image twice, as a bit mask and as a contour in patient coordinates.
// Returns the absolute paths of the segmentation and the structure set, or an empty list at the
// first failure.
QStringList writeSegmentationObjects(const QString& dir, const QString& imagePath)
{
    DcmFileFormat imageFile;
    if (imageFile.loadFile(dicom::toToolkitPath(imagePath).constData()).bad())
        return {};
    DcmDataset& image = *imageFile.getDataset();
    ImagePlane plane;
    // The contour reaches column 8 and row 6 counted from zero, so the image needs at least 9
    // columns and 7 rows.
    if (!planeOf(image, &plane) || plane.columns < 9 || plane.rows < 7)
        return {};
    OFString imageClass, imageInstance, imageSeries;
    image.findAndGetOFString(DCM_SOPClassUID, imageClass);
    image.findAndGetOFString(DCM_SOPInstanceUID, imageInstance);
    image.findAndGetOFString(DCM_SeriesInstanceUID, imageSeries);
    const QString paths[] = {QDir(dir).filePath(QStringLiteral("SEG.dcm")), QDir(dir).filePath(QStringLiteral("RTSTRUCT.dcm"))};

    { // A binary segmentation of one frame: the block of columns 2..5, rows 1..3.
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        if (!startObject(ds, image, UID_SegmentationStorage, "SEG", 903))
            return {};
        ds.putAndInsertString(DCM_SeriesDescription, "Segmentation");
        // The mask is placed by patient coordinates, which can be compared with the image's only
        // within the same frame of reference.
        ds.putAndInsertString(DCM_FrameOfReferenceUID, plane.frameOfReference.c_str());
        ds.putAndInsertString(DCM_ImageType, "DERIVED\\PRIMARY");
        ds.putAndInsertString(DCM_ContentLabel, "LESION");
        ds.putAndInsertString(DCM_SegmentationType, "BINARY");
        ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds.putAndInsertUint16(DCM_Rows, plane.rows);
        ds.putAndInsertUint16(DCM_Columns, plane.columns);
        // A binary segmentation has one bit per pixel, hence one stored bit and a high bit of 0.
        ds.putAndInsertUint16(DCM_BitsAllocated, 1);
        ds.putAndInsertUint16(DCM_BitsStored, 1);
        ds.putAndInsertUint16(DCM_HighBit, 0);
        ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds.putAndInsertString(DCM_NumberOfFrames, "1");
        DcmItem* segment = nullptr;
        ds.findOrCreateSequenceItem(DCM_SegmentSequence, segment, 0);
        // The frame below names its segment by this number, so the two have to stay equal.
        segment->putAndInsertUint16(DCM_SegmentNumber, 1);
        segment->putAndInsertString(DCM_SegmentLabel, "Lesion");
        segment->putAndInsertString(DCM_SegmentAlgorithmType, "MANUAL");
        putCode(*segment, DCM_SegmentedPropertyCategoryCodeSequence, "49755003", "SCT", "Morphologically Abnormal Structure");
        putCode(*segment, DCM_SegmentedPropertyTypeCodeSequence, "52988006", "SCT", "Lesion");
        DcmItem* shared = nullptr;
        ds.findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0);
        // Reused for one sequence after another: each findOrCreateSequenceItem call points it
        // elsewhere, so an item's values must be written before the next call.
        DcmItem* item = nullptr;
        shared->findOrCreateSequenceItem(DCM_PlaneOrientationSequence, item, 0);
        const double orientation[6] = {plane.row[0], plane.row[1], plane.row[2], plane.column[0], plane.column[1], plane.column[2]};
        item->putAndInsertString(DCM_ImageOrientationPatient, decimals(orientation, 6).toLatin1().constData());
        shared->findOrCreateSequenceItem(DCM_PixelMeasuresSequence, item, 0);
        const double spacing[2] = {plane.rowSpacing, plane.columnSpacing};
        item->putAndInsertString(DCM_PixelSpacing, decimals(spacing, 2).toLatin1().constData());
        item->putAndInsertString(DCM_SliceThickness, "1");
        DcmItem* frame = nullptr;
        ds.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, 0);
        frame->findOrCreateSequenceItem(DCM_PlanePositionSequence, item, 0);
        // The mask takes over the image's position, orientation, spacing and size, so mask pixel
        // (c, r) lies exactly on image pixel (c, r).
        item->putAndInsertString(DCM_ImagePositionPatient, decimals(plane.position, 3).toLatin1().constData());
        frame->findOrCreateSequenceItem(DCM_SegmentIdentificationSequence, item, 0);
        item->putAndInsertUint16(DCM_ReferencedSegmentNumber, 1);
        frame->findOrCreateSequenceItem(DCM_DerivationImageSequence, item, 0);
        DcmItem* source = nullptr;
        item->findOrCreateSequenceItem(DCM_SourceImageSequence, source, 0);
        putImageReference(*source, imageClass, imageInstance);
        DcmItem* series = nullptr;
        ds.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, 0);
        series->putAndInsertString(DCM_SeriesInstanceUID, imageSeries.c_str());
        series->findOrCreateSequenceItem(DCM_ReferencedInstanceSequence, item, 0);
        putImageReference(*item, imageClass, imageInstance);
        const size_t pixels = size_t(plane.rows) * plane.columns;
        // Rounds up to whole bytes, then to an even count, which DICOM requires of values. 10 by 7
        // pixels are 70 bits, so 9 bytes, padded to 10.
        std::vector<Uint8> bits((pixels + 7) / 8 + ((pixels + 7) / 8) % 2, 0);
        for (int r = 1; r <= 3; ++r)
            for (int c = 2; c <= 5; ++c) {
                // Bits run on across rows without padding at the row ends, lowest bit first. With
                // 10 columns, row 1 and column 2 give i = 12, which is bit 4 of byte 1.
                const size_t i = size_t(r) * plane.columns + size_t(c);
                bits[i / 8] |= Uint8(1u << (i % 8));
            }
        ds.putAndInsertUint8Array(DCM_PixelData, bits.data(), unsigned(bits.size()));
        if (!save(file, paths[0]))
            return {};
    }
    { // A structure set: one closed square through the pixel centres (2, 2) and (8, 6).
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        if (!startObject(ds, image, UID_RTStructureSetStorage, "RTSTRUCT", 904))
            return {};
        ds.putAndInsertString(DCM_SeriesDescription, "Structures");
        ds.putAndInsertString(DCM_StructureSetLabel, "Structures");
        ds.putAndInsertString(DCM_StructureSetDate, "20240115");
        ds.putAndInsertString(DCM_StructureSetTime, "101500");
        DcmItem* forItem = nullptr;
        ds.findOrCreateSequenceItem(DCM_ReferencedFrameOfReferenceSequence, forItem, 0);
        forItem->putAndInsertString(DCM_FrameOfReferenceUID, plane.frameOfReference.c_str());
        DcmItem* study = nullptr;
        forItem->findOrCreateSequenceItem(DCM_RTReferencedStudySequence, study, 0);
        OFString studyUid;
        image.findAndGetOFString(DCM_StudyInstanceUID, studyUid);
        study->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.3.1.2.3.1");
        study->putAndInsertString(DCM_ReferencedSOPInstanceUID, studyUid.c_str());
        DcmItem* series = nullptr;
        study->findOrCreateSequenceItem(DCM_RTReferencedSeriesSequence, series, 0);
        series->putAndInsertString(DCM_SeriesInstanceUID, imageSeries.c_str());
        DcmItem* contourImage = nullptr;
        series->findOrCreateSequenceItem(DCM_ContourImageSequence, contourImage, 0);
        putImageReference(*contourImage, imageClass, imageInstance);
        DcmItem* roi = nullptr;
        ds.findOrCreateSequenceItem(DCM_StructureSetROISequence, roi, 0);
        // The contour and the observation below refer to the region by this number; a different
        // one there would leave them without a name or a shape.
        roi->putAndInsertString(DCM_ROINumber, "1");
        roi->putAndInsertString(DCM_ReferencedFrameOfReferenceUID, plane.frameOfReference.c_str());
        roi->putAndInsertString(DCM_ROIName, "Square");
        roi->putAndInsertString(DCM_ROIGenerationAlgorithm, "MANUAL");
        DcmItem* contours = nullptr;
        ds.findOrCreateSequenceItem(DCM_ROIContourSequence, contours, 0);
        contours->putAndInsertString(DCM_ReferencedROINumber, "1");
        contours->putAndInsertString(DCM_ROIDisplayColor, "0\\255\\0");
        DcmItem* contour = nullptr;
        contours->findOrCreateSequenceItem(DCM_ContourSequence, contour, 0);
        // Closed means the last point joins the first, so the four corners are listed once and the
        // first is not repeated.
        contour->putAndInsertString(DCM_ContourGeometricType, "CLOSED_PLANAR");
        contour->putAndInsertString(DCM_NumberOfContourPoints, "4");
        double points[12];
        // Column and row pairs in order around the outline; another order would make the edges
        // cross. The sides are six columns and four rows, so their physical lengths depend on the
        // pixel spacing.
        const double corners[4][2] = {{2, 2}, {8, 2}, {8, 6}, {2, 6}};
        for (int k = 0; k < 4; ++k) {
            const std::array<double, 3> p = plane.at(corners[k][0], corners[k][1]);
            // Each corner takes three numbers, so corner k starts at index 3 * k and the four fill
            // all twelve.
            std::copy(p.begin(), p.end(), points + 3 * k);
        }
        contour->putAndInsertString(DCM_ContourData, decimals(points, 12).toLatin1().constData());
        DcmItem* image0 = nullptr;
        contour->findOrCreateSequenceItem(DCM_ContourImageSequence, image0, 0);
        putImageReference(*image0, imageClass, imageInstance);
        DcmItem* observation = nullptr;
        ds.findOrCreateSequenceItem(DCM_RTROIObservationsSequence, observation, 0);
        observation->putAndInsertString(DCM_ObservationNumber, "1");
        observation->putAndInsertString(DCM_ReferencedROINumber, "1");
        observation->putAndInsertString(DCM_RTROIInterpretedType, "ORGAN");
        // The standard wants this element present even when there is no value for it, so it is
        // added empty.
        observation->insertEmptyElement(DCM_ROIInterpreter);
        if (!save(file, paths[1]))
            return {};
    }
    return {QFileInfo(paths[0]).absoluteFilePath(), QFileInfo(paths[1]).absoluteFilePath()};
}

} // namespace fixtures
