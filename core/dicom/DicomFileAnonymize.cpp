// Anonymised copies (one file as its own export) and JPEG-LS Lossless transfer copies.
#include "dicom/DicomFile.h"
#include "dicom/Deidentification.h"
#include "dicom/glue/toolkit.h"
#include "dicom/glue/DicomFileWrite.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dicom {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Loads every value into memory, so that source and destination may be the same file.
bool loadWhole(DcmFileFormat& file, const QString& path, QString* error)
{
    if (!loadFile(file, path, false)) {
        setError(error, QStringLiteral("Не удалось открыть файл: %1").arg(path));
        return false;
    }
    if (file.getDataset() == nullptr) {
        setError(error, QStringLiteral("Пустой набор данных: %1").arg(path));
        return false;
    }
    return true;
}

void makeParentFolder(const QString& path)
{
    // A failure shows up as a failed save.
    QDir().mkpath(QFileInfo(path).absolutePath());
}

} // namespace

bool DicomFile::anonymizeAndSave(const QString& sourcePath, const QString& destPath, const QString& newPatientName,
                                 const QString& newPatientId, QString* error)
{
    deid::Options options;
    options.patientName = newPatientName;
    options.patientId = newPatientId;
    return deid::deidentifyFile(deid::newExport(options), sourcePath, destPath, error);
}

bool DicomFile::recompressJpegLsLossless(const QString& sourcePath, const QString& destPath, QString* error)
{
    DcmFileFormat file;
    if (!loadWhole(file, sourcePath, error))
        return false;
    DcmDataset* dataset = file.getDataset();

    makeParentFolder(destPath);

    bool writeAttempted = false;
    // A report, note or presentation state has no pixels: the toolkit would still label the copy
    // with the compressed syntax, which peers then have to accept for a class that never has it.
    if (!DcmXfer(dataset->getOriginalXfer()).isEncapsulated() && dataset->tagExists(DCM_PixelData)) {
        if (dataset->chooseRepresentation(EXS_JPEGLSLossless, nullptr).good()
            && dataset->canWriteXfer(EXS_JPEGLSLossless)) {
            writeAttempted = true;
            if (detail::saveFileReplacing(file, destPath, int(EXS_JPEGLSLossless), nullptr))
                return true;
        }
    }

    // Already compressed, refused by the encoder, or the recompressed write failed: plain copy.
    const bool inPlace = detail::sameFile(sourcePath, destPath);
    if (!writeAttempted && inPlace)
        return true;
    // QFile::copy refuses an existing target; an earlier export's file is replaced.
    if (!inPlace && QFileInfo::exists(destPath))
        QFile::remove(destPath);
    if (!QFile::copy(sourcePath, destPath)) {
        setError(error, QStringLiteral("Не удалось скопировать: %1").arg(sourcePath));
        return false;
    }
    return true;
}

} // namespace dicom
