#pragma once

#include <QMetaType>
#include <QString>

namespace dicom {

// Rows store a file's Instance Number times this stride plus the frame index, so that the frames of
// a multi-frame file sort between their file and the next one.
constexpr qint64 kInstanceNumberStride = 100000;

// One stored frame (the archive's row, and what readers of a series are handed): the file, the frame inside it, and the geometry and timing that imaging and
// analysis code needs. Series travel through the system as QList<InstanceRow>.
struct InstanceRow {
    QString filePath;
    qint64 instanceNumber = 0; // Instance Number x kInstanceNumberStride + frame
    int frameIndex = 0;
    double pixelSpacingX = 0.0;
    double pixelSpacingY = 0.0;
    // Detector-plane spacing and vertical / horizontal pixel aspect, for rows without the above.
    double imagerPixelSpacingX = 0.0;
    double imagerPixelSpacingY = 0.0;
    double pixelAspectRatio = 0.0;
    double sliceThickness = 0.0;
    double sliceLocation = 0.0;
    double repetitionTime = 0.0;
    double echoTime = 0.0;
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
    double acquisitionTimeSeconds = -1.0;
    int temporalPositionIndex = 0;
    QString frameOfReferenceUid;
    double triggerTimeMs = -1.0;
    int cardiacNumberOfImages = 0;
};

} // namespace dicom

Q_DECLARE_METATYPE(dicom::InstanceRow)
