#include "dicom/DicomFile.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace dicom {

namespace {

QString readText(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return QString();
    return decodeText(value.c_str(), qsizetype(value.length())).trimmed();
}

// The whole value as UTF-8, untrimmed; empty when absent.
QString readRawUtf8(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return QString();
    return QString::fromUtf8(value.c_str(), qsizetype(value.length()));
}

void readNumber(DcmItem& item, const DcmTagKey& tag, double& field)
{
    const QString text = readRawUtf8(item, tag).trimmed();
    if (text.isEmpty())
        return;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok)
        field = v;
}

int readInteger(DcmItem& item, const DcmTagKey& tag, int defaultValue)
{
    DcmElement* element = nullptr;
    if (item.findAndGetElement(tag, element).bad() || element == nullptr || element->getVM() < 1)
        return defaultValue;
    switch (element->ident()) {
    case EVR_IS:
    case EVR_SL: {
        Sint32 v = 0;
        return element->getSint32(v, 0).good() ? int(v) : defaultValue;
    }
    case EVR_US: {
        Uint16 v = 0;
        return element->getUint16(v, 0).good() ? int(v) : defaultValue;
    }
    case EVR_UL: {
        Uint32 v = 0;
        return element->getUint32(v, 0).good() ? int(v) : defaultValue;
    }
    case EVR_SS: {
        Sint16 v = 0;
        return element->getSint16(v, 0).good() ? int(v) : defaultValue;
    }
    default:
        return defaultValue;
    }
}

std::optional<double> parseTimeSeconds(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    if (text.contains(QLatin1Char(':'))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() < 2)
            return std::nullopt;
        const int h = parts[0].toInt(&ok);
        if (!ok)
            return std::nullopt;
        const int m = parts[1].toInt(&ok);
        if (!ok)
            return std::nullopt;
        double s = 0.0;
        if (parts.size() >= 3) {
            s = parts[2].toDouble(&ok);
            if (!ok)
                return std::nullopt;
        }
        return h * 3600.0 + m * 60.0 + s;
    }
    if (text.size() < 2)
        return std::nullopt;
    const int h = text.left(2).toInt(&ok);
    if (!ok)
        return std::nullopt;
    int m = 0;
    if (text.size() >= 4) {
        m = text.mid(2, 2).toInt(&ok);
        if (!ok)
            m = 0;
    }
    double s = 0.0;
    if (text.size() >= 6) {
        s = text.mid(4).toDouble(&ok);
        if (!ok)
            s = 0.0;
    }
    return h * 3600.0 + m * 60.0 + s;
}

QStringList splitValues(DcmItem& item, const DcmTagKey& tag)
{
    const QString raw = readRawUtf8(item, tag);
    if (raw.isEmpty())
        return {};
    return raw.split(QLatin1Char('\\'));
}

double toDoubleOrZero(const QString& s)
{
    bool ok = false;
    const double v = s.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

// Pixel Spacing (row spacing \ column spacing).
bool readPixelSpacing(DcmItem& item, DicomFileSummary& s)
{
    const QStringList parts = splitValues(item, DCM_PixelSpacing);
    if (parts.size() != 2)
        return false;
    s.pixelSpacingY = toDoubleOrZero(parts[0]);
    s.pixelSpacingX = toDoubleOrZero(parts[1]);
    return true;
}

bool readOrientation(DcmItem& item, DicomFileSummary& s)
{
    const QStringList parts = splitValues(item, DCM_ImageOrientationPatient);
    if (parts.size() != 6)
        return false;
    s.orientationRowX = toDoubleOrZero(parts[0]);
    s.orientationRowY = toDoubleOrZero(parts[1]);
    s.orientationRowZ = toDoubleOrZero(parts[2]);
    s.orientationColX = toDoubleOrZero(parts[3]);
    s.orientationColY = toDoubleOrZero(parts[4]);
    s.orientationColZ = toDoubleOrZero(parts[5]);
    return true;
}

DcmItem* firstItem(DcmItem& parent, const DcmTagKey& sequenceTag)
{
    DcmItem* item = nullptr;
    if (parent.findAndGetSequenceItem(sequenceTag, item, 0).bad())
        return nullptr;
    return item;
}

// Pixel Measures and Plane Orientation of one functional-groups item.
void readFunctionalGroups(DcmItem& groups, DicomFileSummary& s, bool& orientationFound)
{
    if (DcmItem* measures = firstItem(groups, DCM_PixelMeasuresSequence)) {
        if (s.pixelSpacingX <= 0.0 || s.pixelSpacingY <= 0.0)
            readPixelSpacing(*measures, s);
        if (s.sliceThickness <= 0.0)
            readNumber(*measures, DCM_SliceThickness, s.sliceThickness);
    }
    if (!orientationFound) {
        if (DcmItem* plane = firstItem(groups, DCM_PlaneOrientationSequence))
            orientationFound = readOrientation(*plane, s);
    }
}

void readMultiFrameGeometry(DcmDataset& ds, DicomFileSummary& s, bool& orientationFound)
{
    if (s.pixelSpacingX <= 0.0 || s.pixelSpacingY <= 0.0 || !orientationFound) {
        if (DcmItem* shared = firstItem(ds, DCM_SharedFunctionalGroupsSequence))
            readFunctionalGroups(*shared, s, orientationFound);
    }

    DcmSequenceOfItems* perFrame = nullptr;
    if (ds.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).bad() || perFrame == nullptr)
        return;

    if (s.pixelSpacingX <= 0.0 || s.pixelSpacingY <= 0.0 || s.sliceThickness <= 0.0 || !orientationFound) {
        if (perFrame->card() > 0 && perFrame->getItem(0) != nullptr)
            readFunctionalGroups(*perFrame->getItem(0), s, orientationFound);
    }

    bool normalValid = false;
    double nx = 0.0, ny = 0.0, nz = 0.0;
    const double rowLen2 = s.orientationRowX * s.orientationRowX + s.orientationRowY * s.orientationRowY
        + s.orientationRowZ * s.orientationRowZ;
    const double colLen2 = s.orientationColX * s.orientationColX + s.orientationColY * s.orientationColY
        + s.orientationColZ * s.orientationColZ;
    if (orientationFound && rowLen2 > 1e-6 && colLen2 > 1e-6) {
        nx = s.orientationRowY * s.orientationColZ - s.orientationRowZ * s.orientationColY;
        ny = s.orientationRowZ * s.orientationColX - s.orientationRowX * s.orientationColZ;
        nz = s.orientationRowX * s.orientationColY - s.orientationRowY * s.orientationColX;
        const double len2 = nx * nx + ny * ny + nz * nz;
        if (len2 > 1e-6) {
            const double len = std::sqrt(len2);
            nx /= len;
            ny /= len;
            nz /= len;
            normalValid = true;
        }
    }

    const unsigned long count = perFrame->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmItem* frame = perFrame->getItem(i);
        if (frame == nullptr)
            continue;
        int temporalIndex = 0;
        if (DcmItem* content = firstItem(*frame, DCM_FrameContentSequence))
            temporalIndex = readInteger(*content, DCM_TemporalPositionIndex, 0);
        s.frameTemporalPositionIndices.append(temporalIndex);

        DcmItem* position = firstItem(*frame, DCM_PlanePositionSequence);
        if (position == nullptr)
            continue;
        const QStringList parts = splitValues(*position, DCM_ImagePositionPatient);
        if (parts.size() != 3)
            continue;
        const double x = toDoubleOrZero(parts[0]);
        const double y = toDoubleOrZero(parts[1]);
        const double z = toDoubleOrZero(parts[2]);
        s.framePositionsX.append(x);
        s.framePositionsY.append(y);
        s.framePositionsZ.append(z);
        s.frameSliceLocations.append(normalValid ? x * nx + y * ny + z * nz : z);
    }
}

QString lateralityFromComment(const QString& comment)
{
    static const QSet<QString> sideWords = {QStringLiteral("L"), QStringLiteral("R"),
                                            QStringLiteral("LEFT"), QStringLiteral("RIGHT")};
    const QString word = comment.trimmed().toUpper();
    return sideWords.contains(word) ? word : QString();
}

} // namespace

bool DicomFile::looksLikeDicom(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() <= 131)
        return false;
    if (!file.seek(128))
        return false;
    return file.read(4) == "DICM";
}

std::optional<DicomFileSummary> DicomFile::readSummary(const QString& path)
{
    DcmFileFormat fileFormat;
    // Parsing stops at Pixel Data: a summary never needs the pixels, and large CT files then
    // cost only their header.
    if (!loadFile(fileFormat, path, true))
        return std::nullopt;
    DcmDataset& ds = *fileFormat.getDataset();

    DicomFileSummary s;
    s.patientId = readText(ds, DCM_PatientID);
    s.patientName = readText(ds, DCM_PatientName);
    s.birthDate = readText(ds, DCM_PatientBirthDate);
    s.sex = readText(ds, DCM_PatientSex);
    readNumber(ds, DCM_PatientWeight, s.weightKg);

    double size = 0.0;
    readNumber(ds, DCM_PatientSize, size);
    if (size > 0.0)
        s.heightCm = size > 3.0 ? size : size * 100.0;

    s.studyInstanceUid = readText(ds, DCM_StudyInstanceUID);
    s.studyDate = readText(ds, DCM_StudyDate);
    s.studyTime = readText(ds, DCM_StudyTime);
    s.studyDescription = readText(ds, DCM_StudyDescription);
    s.accessionNumber = readText(ds, DCM_AccessionNumber);
    s.referringPhysician = readText(ds, DCM_ReferringPhysicianName);
    s.seriesInstanceUid = readText(ds, DCM_SeriesInstanceUID);
    s.seriesNumber = readText(ds, DCM_SeriesNumber);
    s.seriesDescription = readText(ds, DCM_SeriesDescription);
    s.modality = readText(ds, DCM_Modality);
    s.bodyPartExamined = readText(ds, DCM_BodyPartExamined);

    s.laterality = readText(ds, DCM_Laterality);
    if (s.laterality.isEmpty())
        s.laterality = readText(ds, DCM_ImageLaterality);
    if (s.laterality.isEmpty())
        s.laterality = lateralityFromComment(readText(ds, DCM_ImageComments));

    s.sopInstanceUid = readText(ds, DCM_SOPInstanceUID);
    s.instanceNumber = readInteger(ds, DCM_InstanceNumber, 0);
    s.rows = readInteger(ds, DCM_Rows, 0);
    s.columns = readInteger(ds, DCM_Columns, 0);
    s.numberOfFrames = readInteger(ds, DCM_NumberOfFrames, 1);
    readNumber(ds, DCM_SliceThickness, s.sliceThickness);
    readNumber(ds, DCM_SliceLocation, s.sliceLocation);
    readNumber(ds, DCM_WindowCenter, s.windowCenter);
    readNumber(ds, DCM_WindowWidth, s.windowWidth);
    readNumber(ds, DCM_RescaleSlope, s.rescaleSlope);
    readNumber(ds, DCM_RescaleIntercept, s.rescaleIntercept);
    readNumber(ds, DCM_RepetitionTime, s.repetitionTime);
    readNumber(ds, DCM_EchoTime, s.echoTime);
    s.cardiacNumberOfImages = readInteger(ds, DCM_CardiacNumberOfImages, 0);
    s.filePath = QFileInfo(path).absoluteFilePath();

    std::optional<double> acquisition = parseTimeSeconds(readText(ds, DCM_AcquisitionTime));
    if (!acquisition)
        acquisition = parseTimeSeconds(readText(ds, DCM_ContentTime));
    if (acquisition)
        s.acquisitionTimeSeconds = *acquisition;

    s.temporalPositionIndex = readInteger(ds, DCM_TemporalPositionIndex, 0);
    s.frameOfReferenceUid = readText(ds, DCM_FrameOfReferenceUID);

    OFString trigger;
    if (ds.findAndGetOFString(DCM_TriggerTime, trigger).good()) {
        bool ok = false;
        const double v = QString::fromUtf8(trigger.c_str(), qsizetype(trigger.length())).toDouble(&ok);
        if (ok)
            s.triggerTimeMs = v;
    }

    readPixelSpacing(ds, s);
    bool positionFound = false;
    {
        const QStringList parts = splitValues(ds, DCM_ImagePositionPatient);
        if (parts.size() == 3) {
            s.imagePositionX = toDoubleOrZero(parts[0]);
            s.imagePositionY = toDoubleOrZero(parts[1]);
            s.imagePositionZ = toDoubleOrZero(parts[2]);
            positionFound = true;
        }
    }
    bool orientationFound = readOrientation(ds, s);

    if (s.numberOfFrames > 1)
        readMultiFrameGeometry(ds, s, orientationFound);

    s.hasSpatialInfo = orientationFound && (!s.framePositionsX.isEmpty() || positionFound);

    if (s.studyInstanceUid.isEmpty() || s.seriesInstanceUid.isEmpty() || s.sopInstanceUid.isEmpty())
        return std::nullopt;
    return s;
}

} // namespace dicom
