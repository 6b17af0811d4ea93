// Anonymised copies and JPEG-LS Lossless transfer copies.
#include "dicom/DicomFile.h"
#include "dicom/internal/toolkit.h"
#include "dicom/internal/DicomFileWrite.h"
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

bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo fa(a), fb(b);
    const QString ca = fa.canonicalFilePath(), cb = fb.canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

// Emptied, and inserted empty when missing.
const DcmTagKey kEmptied[] = {
    DCM_PatientBirthDate,          DCM_PatientSex,           DCM_PatientAge,
    DCM_PatientAddress,            DCM_PatientTelephoneNumbers, DCM_OtherPatientNames,
    DCM_ReferringPhysicianName,    DCM_PerformingPhysicianName, DCM_OperatorsName,
    DCM_InstitutionName,           DCM_InstitutionAddress,   DCM_InstitutionalDepartmentName,
    DCM_AccessionNumber,           DCM_RequestingPhysician,  DCM_StudyID,
};

// Further identifying patient attributes: emptied when present, not added when absent.
const DcmTagKey kEmptiedWhenPresent[] = {
    DcmTagKey(0x0010, 0x1000), // Other Patient IDs
    DcmTagKey(0x0010, 0x1002), // Other Patient IDs Sequence
    DcmTagKey(0x0010, 0x1005), // Patient's Birth Name
    DcmTagKey(0x0010, 0x1060), // Patient's Mother's Birth Name
    DcmTagKey(0x0010, 0x1090), // Medical Record Locator
    DcmTagKey(0x0010, 0x4000), // Patient Comments
};

} // namespace

bool DicomFile::anonymizeAndSave(const QString& sourcePath, const QString& destPath, const QString& newPatientName,
                                 const QString& newPatientId, QString* error)
{
    DcmFileFormat file;
    if (!loadWhole(file, sourcePath, error))
        return false;
    DcmDataset* dataset = file.getDataset();

    // A copy that kept an identifying value would pass for anonymised: any put that fails stops
    // the copy before anything is written.
    auto failed = [error](const DcmTagKey& tag, const OFCondition& status) {
        if (status.good())
            return false;
        setError(error, QStringLiteral("Не удалось записать тег (%1,%2): %3")
                            .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
                            .arg(tag.getElement(), 4, 16, QLatin1Char('0'))
                            .arg(QString::fromLocal8Bit(status.text())));
        return true;
    };
    if (failed(DCM_PatientName, dataset->putAndInsertString(DCM_PatientName, newPatientName.toUtf8().constData()))
        || failed(DCM_PatientID, dataset->putAndInsertString(DCM_PatientID, newPatientId.toUtf8().constData())))
        return false;
    for (const DcmTagKey& tag : kEmptied) {
        if (failed(tag, dataset->putAndInsertString(tag, "")))
            return false;
    }
    for (const DcmTagKey& tag : kEmptiedWhenPresent) {
        if (dataset->tagExists(tag) && failed(tag, dataset->insertEmptyElement(tag, OFTrue)))
            return false;
    }

    makeParentFolder(destPath);

    E_TransferSyntax xfer = dataset->getOriginalXfer();
    if (DcmXfer(xfer).isEncapsulated() && dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good())
        xfer = EXS_LittleEndianExplicit;

    // Pixels that could not be decoded are never written under a syntax they are not in.
    if (!writesTrueSyntax(file, xfer) || !detail::saveFileReplacing(file, destPath, int(xfer), nullptr)) {
        setError(error, QStringLiteral("Не удалось сохранить: %1").arg(destPath));
        return false;
    }
    return true;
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
    const bool inPlace = sameFile(sourcePath, destPath);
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
