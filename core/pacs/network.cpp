#include "pacs/network.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace pacs::network {

void prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* current = std::getenv("TCP_NODELAY");
        if (!current || qstrcmp(current, "1") != 0)
            ::setenv("TCP_NODELAY", "1", 1);
        OFLog::getLogger("dcmtk.dcmnet").setLogLevel(OFLogger::WARN_LOG_LEVEL);
        // Socket-level limits: every blocking read or write on an association gives up after
        // this long, so DIMSE messages can be read in blocking mode (no poll per fragment)
        // and a silent peer still ends in an error.
        dcmSocketReceiveTimeout.set(kTimeoutSeconds);
        dcmSocketSendTimeout.set(kTimeoutSeconds);
    });
}

const std::vector<const char*>& storageSopClasses()
{
    static const std::vector<const char*> classes = {
        "1.2.840.10008.5.1.4.1.1.2",     // CT Image Storage
        "1.2.840.10008.5.1.4.1.1.4",     // MR Image Storage
        "1.2.840.10008.5.1.4.1.1.6.1",   // Ultrasound Image Storage
        "1.2.840.10008.5.1.4.1.1.7",     // Secondary Capture Image Storage
        "1.2.840.10008.5.1.4.1.1.1.1",   // Digital X-Ray Image Storage, For Presentation
        "1.2.840.10008.5.1.4.1.1.1",     // Computed Radiography Image Storage
        "1.2.840.10008.5.1.4.1.1.12.1",  // X-Ray Angiographic Image Storage
        "1.2.840.10008.5.1.4.1.1.128",   // Positron Emission Tomography Image Storage
        "1.2.840.10008.5.1.4.1.1.20",    // Nuclear Medicine Image Storage
        "1.2.840.10008.5.1.4.1.1.104.1", // Encapsulated PDF Storage
    };
    return classes;
}

OFList<OFString> uncompressedTransferSyntaxes()
{
    OFList<OFString> list;
    list.push_back(UID_LittleEndianExplicitTransferSyntax);
    list.push_back(UID_LittleEndianImplicitTransferSyntax);
    return list;
}

QString conditionText(const OFCondition& cond)
{
    return QString::fromUtf8(cond.text());
}

namespace {

QString uniqueFinalName(const QDir& dir, qint64 stamp, int attempt)
{
    return dir.filePath(attempt == 0 ? QStringLiteral("%1.dcm").arg(stamp)
                                     : QStringLiteral("%1_%2.dcm").arg(stamp).arg(attempt));
}

QString temporaryName()
{
    // A process-wide counter keeps the names of concurrent receivers apart.
    static std::atomic<quint64> sequence{0};
    return QStringLiteral(".%1-%2-%3.part")
        .arg(QCoreApplication::applicationPid())
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(sequence.fetch_add(1));
}

StoredInstance refuse(const QString& tempPath, Uint16 status, const QString& error)
{
    QFile::remove(tempPath);
    StoredInstance out;
    out.status = status;
    out.error = error;
    return out;
}

} // namespace

bool readHeader(const QString& path, DcmFileFormat& file, QString* error, Uint32 maxReadLength)
{
    // The guard first: the toolkit's parser recurses once per nesting level.
    if (dicom::exceedsSequenceDepth(path)) {
        if (error)
            *error = QStringLiteral("Вложенность последовательностей в файле глубже %1 уровней")
                         .arg(dicom::kMaxSequenceDepth);
        return false;
    }
    const OFCondition cond = file.loadFile(dicom::toToolkitPath(path).constData(), EXS_Unknown, EGL_noChange, maxReadLength);
    if (cond.bad() || !file.getDataset()) {
        if (error)
            *error = conditionText(cond);
        return false;
    }
    return true;
}

QString temporaryPath(const QString& folder)
{
    QDir dir(folder);
    if (folder.isEmpty() || !dir.mkpath(QStringLiteral(".")))
        return QString();
    return dir.filePath(temporaryName());
}

QString drainPath()
{
    return QDir(QDir::tempPath()).filePath(temporaryName());
}

StoredInstance adoptReceivedFile(const QString& tempPath, const QString& folder, const QString& expectedStudyUid)
{
    DcmFileFormat file;
    QString loadError;
    if (!readHeader(tempPath, file, &loadError))
        return refuse(tempPath, STATUS_STORE_Error_CannotUnderstand,
                      QStringLiteral("Получен повреждённый объект — не сохранён: %1").arg(loadError));
    OFString sopInstance;
    OFString study;
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study);
    if (sopInstance.empty())
        return refuse(tempPath, STATUS_STORE_Error_CannotUnderstand,
                      QStringLiteral("Получен объект без SOP Instance UID — не сохранён"));
    if (!expectedStudyUid.isEmpty() && QString::fromUtf8(study.c_str()) != expectedStudyUid)
        return refuse(tempPath, STATUS_STORE_Error_CannotUnderstand,
                      QStringLiteral("Получен объект другого исследования (%1) — не сохранён")
                          .arg(QString::fromUtf8(study.c_str())));

    const QDir dir(folder);
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QString name = uniqueFinalName(dir, stamp, attempt);
        if (QFileInfo::exists(name))
            continue;
        if (QFile::rename(tempPath, name)) { // never replaces an existing file
            StoredInstance out;
            out.path = name;
            return out;
        }
        if (!QFileInfo::exists(name))
            break; // the rename failed for another reason
    }
    return refuse(tempPath, STATUS_STORE_Refused_OutOfResources,
                  QStringLiteral("Не удалось записать файл в папку %1").arg(folder));
}

} // namespace pacs::network
