#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace dicom {

// Everything the archive stores about one DICOM file.
struct DicomFileSummary {
    QString patientId;
    QString patientName;
    QString birthDate;
    QString sex;
    double weightKg = 0.0;
    double heightCm = 0.0;

    QString studyInstanceUid;
    QString studyDate;
    QString studyTime;
    QString studyDescription;
    QString accessionNumber;
    QString referringPhysician;
    QString studyId;

    QString seriesInstanceUid;
    QString seriesNumber;
    QString seriesDescription;
    QString modality;
    QString bodyPartExamined;
    QString laterality;
    // A mammogram's view ("CC", "MLO" …) from its View Code Sequence, its side from Image
    // Laterality (else Laterality), and Patient Orientation as written ("P\\FL"): the hanging
    // protocols place single images by them. Empty when the file has none.
    QString mammoView;
    QString imageLaterality;
    QString patientOrientation;

    QString sopInstanceUid;
    QString sopClassUid;
    int instanceNumber = 0;
    int rows = 0;
    int columns = 0;
    int numberOfFrames = 1;
    double pixelSpacingX = 0.0; // mm between columns
    double pixelSpacingY = 0.0; // mm between rows
    // Projection radiographs: Imager Pixel Spacing (at the detector plane, not the patient) and
    // Pixel Aspect Ratio (vertical / horizontal size), for files that give no Pixel Spacing.
    double imagerPixelSpacingX = 0.0; // mm between columns
    double imagerPixelSpacingY = 0.0; // mm between rows
    double pixelAspectRatio = 0.0;    // 0 when absent
    double sliceThickness = 0.0;
    double sliceLocation = 0.0;
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    double repetitionTime = 0.0;
    double echoTime = 0.0;
    double triggerTimeMs = -1.0;
    int cardiacNumberOfImages = 0;
    double acquisitionTimeSeconds = -1.0;
    int temporalPositionIndex = 0;
    QString frameOfReferenceUid;

    double imagePositionX = 0.0;
    double imagePositionY = 0.0;
    double imagePositionZ = 0.0;
    double orientationRowX = 0.0;
    double orientationRowY = 0.0;
    double orientationRowZ = 0.0;
    double orientationColX = 0.0;
    double orientationColY = 0.0;
    double orientationColZ = 0.0;
    bool hasSpatialInfo = false;

    QList<double> frameSliceLocations;
    QList<double> framePositionsX;
    QList<double> framePositionsY;
    QList<double> framePositionsZ;
    QList<int> frameTemporalPositionIndices;
    // Per frame of an enhanced file: rescale and window from its functional groups (shared groups
    // and top-level elements as fall-backs); empty for single-frame files.
    QList<double> frameRescaleSlopes;
    QList<double> frameRescaleIntercepts;
    QList<double> frameWindowCenters;
    QList<double> frameWindowWidths;

    QString filePath;
    // Why the file's pixels cannot be read (cut short, missing); empty when they can. The archive
    // refuses such files.
    QString damage;
};

} // namespace dicom

Q_DECLARE_METATYPE(dicom::DicomFileSummary)
