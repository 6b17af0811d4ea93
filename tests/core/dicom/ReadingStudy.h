#pragma once
// A small study the reading-object tests write their reports about (a CT series and an enhanced
// multi-frame file of the same study), and the outside tools that check what was written:
// DCMTK's dsrdump and dsr2xml, dicom3tools' dciodvfy and the pydicom reference script.

#include "support/DicomFixtures.h"

#include "dicom/DicomFile.h"
#include "dicom/ReadingObjects.h"
#include "dicom/internal/ReadingObjectFile.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariant>

namespace readingtest {

struct ToolRun {
    int exitCode = -1;
    QByteArray out; // standard output
    QByteArray err;
};

// Every tool run is bounded: a minute, then it is killed and counts as failed.
inline ToolRun runTool(const QString& program, const QStringList& args)
{
    ToolRun run;
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        run.err = "timed out";
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// The pydicom reference script's JSON answer; empty on failure (the tool's text in *why).
inline QJsonObject runReference(const QStringList& args, QString* why)
{
    const ToolRun run = runTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(QW_SR_REFERENCE)} + args);
    if (run.exitCode != 0) {
        *why = QString::fromUtf8(run.err);
        return {};
    }
    return QJsonDocument::fromJson(run.out).object();
}

// Lines dciodvfy flags as errors.
inline QStringList dciodvfyErrors(const QString& path)
{
    const ToolRun run = runTool(QStringLiteral("/usr/bin/dciodvfy"), {path});
    QStringList errors;
    for (const QByteArray& line : (run.out + run.err).split('\n'))
        if (line.startsWith("Error"))
            errors.append(QString::fromUtf8(line));
    if (run.exitCode < 0)
        errors.append(QStringLiteral("dciodvfy did not finish"));
    return errors;
}

// The fields of a summary that differ from the archive's own read of the file at path, each named
// with both values; empty when the writer's summary is what the file says.
inline QStringList summaryDifferences(const dicom::DicomFileSummary& given, const QString& path)
{
    const std::optional<dicom::DicomFileSummary> read = dicom::DicomFile::readSummary(path);
    if (!read)
        return {QStringLiteral("%1 gives no summary").arg(path)};
    QStringList out;
    const auto same = [&](const char* name, const QVariant& a, const QVariant& b) {
        if (a != b)
            out.append(QStringLiteral("%1: %2 / %3").arg(QLatin1String(name), a.toString(), b.toString()));
    };
#define QW_SAME(field) same(#field, QVariant::fromValue(given.field), QVariant::fromValue(read->field))
    QW_SAME(patientId); QW_SAME(patientName); QW_SAME(birthDate); QW_SAME(sex); QW_SAME(weightKg);
    QW_SAME(heightCm); QW_SAME(studyInstanceUid); QW_SAME(studyDate); QW_SAME(studyTime);
    QW_SAME(studyDescription); QW_SAME(accessionNumber); QW_SAME(referringPhysician); QW_SAME(studyId);
    QW_SAME(seriesInstanceUid); QW_SAME(seriesNumber); QW_SAME(seriesDescription); QW_SAME(modality);
    QW_SAME(bodyPartExamined); QW_SAME(laterality); QW_SAME(sopInstanceUid); QW_SAME(sopClassUid);
    QW_SAME(instanceNumber); QW_SAME(rows); QW_SAME(columns); QW_SAME(numberOfFrames); QW_SAME(pixelSpacingX);
    QW_SAME(pixelSpacingY); QW_SAME(imagerPixelSpacingX); QW_SAME(imagerPixelSpacingY); QW_SAME(pixelAspectRatio);
    QW_SAME(sliceThickness); QW_SAME(sliceLocation); QW_SAME(windowCenter); QW_SAME(windowWidth);
    QW_SAME(rescaleSlope); QW_SAME(rescaleIntercept); QW_SAME(repetitionTime); QW_SAME(echoTime);
    QW_SAME(triggerTimeMs); QW_SAME(cardiacNumberOfImages); QW_SAME(acquisitionTimeSeconds);
    QW_SAME(temporalPositionIndex); QW_SAME(frameOfReferenceUid); QW_SAME(imagePositionX); QW_SAME(imagePositionY);
    QW_SAME(imagePositionZ); QW_SAME(orientationRowX); QW_SAME(orientationRowY); QW_SAME(orientationRowZ);
    QW_SAME(orientationColX); QW_SAME(orientationColY); QW_SAME(orientationColZ); QW_SAME(hasSpatialInfo);
    QW_SAME(frameSliceLocations); QW_SAME(framePositionsX); QW_SAME(framePositionsY); QW_SAME(framePositionsZ);
    QW_SAME(frameTemporalPositionIndices); QW_SAME(frameRescaleSlopes); QW_SAME(frameRescaleIntercepts);
    QW_SAME(frameWindowCenters); QW_SAME(frameWindowWidths); QW_SAME(filePath); QW_SAME(damage);
#undef QW_SAME
    return out;
}

inline dicom::reading::ImageRef refOf(const QString& path, int frame = 0)
{
    DcmFileFormat file;
    dicom::loadFile(file, path, true);
    dicom::reading::ImageRef ref;
    ref.sopClassUid = dicom::reading::detail::text(*file.getDataset(), 0x0008, 0x0016);
    ref.sopInstanceUid = dicom::reading::detail::text(*file.getDataset(), 0x0008, 0x0018);
    ref.seriesInstanceUid = dicom::reading::detail::text(*file.getDataset(), 0x0020, 0x000E);
    ref.frame = frame;
    return ref;
}

class ReadingStudy {
public:
    QTemporaryDir dir;
    fixtures::WrittenSeries series;
    QString multiFrame;
    QString frameOfReferenceUid;

    ReadingStudy()
    {
        fixtures::SeriesPlan plan; // anisotropic: 0.7 x 0.9 mm
        plan.studyUid = fixtures::newUid();
        plan.frameOfReferenceUid = frameOfReferenceUid = fixtures::newUid();
        plan.patientName = QStringLiteral("Петров^Пётр");
        plan.slices = 3;
        series = fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), plan);
        fixtures::SeriesPlan enhanced = plan;
        enhanced.seriesUid.clear();
        enhanced.seriesNumber = 2;
        enhanced.slices = 5;
        multiFrame = fixtures::writeMultiFrame(dir.filePath(QStringLiteral("mf.dcm")), enhanced, true);
    }

    dicom::reading::ImageRef image(int slice) const { return refOf(series.files.at(slice)); }
    dicom::reading::ImageRef frame(int frame) const { return refOf(multiFrame, frame); }

    dicom::reading::NewObject newObject(int seriesNumber) const
    {
        dicom::reading::NewObject o;
        o.studySourcePath = series.files.first();
        o.seriesInstanceUid = fixtures::newUid();
        o.seriesNumber = seriesNumber;
        o.seriesDescription = QStringLiteral("Измерения");
        o.sopInstanceUid = fixtures::newUid();
        o.contentDateTime = QDateTime(QDate(2024, 1, 16), QTime(10, 20, 30, 125)); // milliseconds rank saves of one second
        o.author = QStringLiteral("Иванов^Иван");
        return o;
    }

    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace readingtest
