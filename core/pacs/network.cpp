#include "pacs/network.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdlib>
#include <memory>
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

} // namespace

StoredInstance storeReceivedDataset(DcmDataset* dataset, const QString& folder, const QString& expectedStudyUid)
{
    StoredInstance out;
    if (!dataset) {
        out.status = STATUS_STORE_Error_CannotUnderstand;
        out.error = QStringLiteral("Получен пустой набор данных");
        return out;
    }
    std::unique_ptr<DcmDataset> owned(dataset);

    OFString sopInstance;
    OFString study;
    owned->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    owned->findAndGetOFString(DCM_StudyInstanceUID, study);
    if (sopInstance.empty()) {
        out.status = STATUS_STORE_Error_CannotUnderstand;
        out.error = QStringLiteral("Получен объект без SOP Instance UID — не сохранён");
        return out;
    }
    if (!expectedStudyUid.isEmpty() && QString::fromUtf8(study.c_str()) != expectedStudyUid) {
        out.status = STATUS_STORE_Error_CannotUnderstand;
        out.error = QStringLiteral("Получен объект другого исследования (%1) — не сохранён")
                        .arg(QString::fromUtf8(study.c_str()));
        return out;
    }

    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        out.status = STATUS_STORE_Refused_OutOfResources;
        out.error = QStringLiteral("Не удалось создать папку %1").arg(folder);
        return out;
    }
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    // A process-wide counter keeps temporary names of concurrent writers apart.
    static std::atomic<quint64> sequence{0};
    const QString temp = dir.filePath(QStringLiteral(".%1-%2-%3.part")
                                          .arg(QCoreApplication::applicationPid())
                                          .arg(stamp)
                                          .arg(sequence.fetch_add(1)));

    DcmFileFormat file(owned.release(), OFFalse); // takes the dataset over, no copy
    const OFCondition saved = file.saveFile(dicom::toToolkitPath(temp).constData(), EXS_LittleEndianExplicit,
                                            EET_UndefinedLength, EGL_recalcGL, EPD_noChange);
    if (saved.bad()) {
        QFile::remove(temp);
        out.status = STATUS_STORE_Refused_OutOfResources;
        out.error = QStringLiteral("Не удалось записать файл: %1").arg(conditionText(saved));
        return out;
    }
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QString name = uniqueFinalName(dir, stamp, attempt);
        if (QFileInfo::exists(name))
            continue;
        if (QFile::rename(temp, name)) { // never replaces an existing file
            out.path = name;
            return out;
        }
        if (!QFileInfo::exists(name))
            break; // the rename failed for another reason
    }
    QFile::remove(temp);
    out.status = STATUS_STORE_Refused_OutOfResources;
    out.error = QStringLiteral("Не удалось записать файл в папку %1").arg(folder);
    return out;
}

} // namespace pacs::network
