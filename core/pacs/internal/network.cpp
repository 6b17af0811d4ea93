#include "pacs/internal/network.h"

#include "dicom/internal/toolkit.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/oflog/oflog.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>

namespace pacs::network {

DcmTransportConnection* TransportLayer::createConnection(DcmNativeSocketType openSocket, OFBool /*useSecureLayer*/)
{
    tuneSocket(openSocket);
    if (onConnection)
        onConnection(openSocket);
    return new DcmTCPConnection(openSocket);
}

void tuneSocket(DcmNativeSocketType socket)
{
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

namespace {

// The toolkit's process-wide network settings, set while the program starts (static
// initialisation, before any thread of ours runs) and never again, so that no worker changes
// them while another reads them:
// - Nagle's algorithm: the toolkit as Debian builds it leaves it on unless TCP_NODELAY=1 is in
//   the environment, which it reads at every connect and accept. Its client class offers no way
//   to reach the sockets it opens, so the environment is the one switch that covers them.
// - Socket time limits for every blocking read and write of its connections (DIMSE messages
//   are read in blocking mode: no poll per fragment, and a silent peer still ends in an error).
// - Its network log at WARN: at INFO it writes several lines per instance on stderr, at a
//   measurable cost. A program that configures the toolkit's logging later overrides this.
[[maybe_unused]] const bool toolkitConfigured = [] {
    const char* current = std::getenv("TCP_NODELAY");
    if (!current || std::strcmp(current, "1") != 0)
        ::setenv("TCP_NODELAY", "1", 1);
    dcmSocketReceiveTimeout.set(kTimeoutSeconds);
    dcmSocketSendTimeout.set(kTimeoutSeconds);
    OFLog::getLogger("dcmtk.dcmnet").setLogLevel(OFLogger::WARN_LOG_LEVEL);
    return true;
}();

} // namespace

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

StoredInstance refuse(Uint16 status, const QString& error)
{
    StoredInstance out;
    out.status = status;
    out.error = error;
    return out;
}

} // namespace

bool readHeader(const QString& path, DcmFileFormat& file, QString* error, bool headersOnly)
{
    // The whole structure is parsed either way (stopping at the pixels would log a warning per
    // instance); headersOnly only leaves values longer than 4096 bytes on disk.
    return dicom::loadFile(file, path, false, error, headersOnly ? 4096 : 0);
}

namespace {

std::unique_ptr<QTemporaryFile> createIn(const QDir& dir)
{
    // Hidden, so that nothing watching the folder takes a half-written file for an instance.
    auto file = std::make_unique<QTemporaryFile>(dir.filePath(QStringLiteral(".receiving-XXXXXX.part")));
    if (!file->open())
        return nullptr;
    file->close(); // the toolkit writes it by name; the object still removes it at the end
    return file;
}

} // namespace

std::unique_ptr<QTemporaryFile> temporaryFile(const QString& folder)
{
    QDir dir(folder);
    if (folder.isEmpty() || !dir.mkpath(QStringLiteral(".")))
        return nullptr;
    return createIn(dir);
}

std::unique_ptr<QTemporaryFile> drainFile()
{
    return createIn(QDir(QDir::tempPath()));
}

StoredInstance adoptReceivedFile(const QString& tempPath, const QString& folder, const QString& expectedStudyUid)
{
    DcmFileFormat file;
    QString loadError;
    if (!readHeader(tempPath, file, &loadError))
        return refuse(STATUS_STORE_Error_CannotUnderstand,
                      QStringLiteral("Получен повреждённый объект — не сохранён: %1").arg(loadError));
    OFString sopInstance;
    OFString study;
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study);
    if (sopInstance.empty())
        return refuse(STATUS_STORE_Error_CannotUnderstand,
                      QStringLiteral("Получен объект без SOP Instance UID — не сохранён"));
    if (!expectedStudyUid.isEmpty() && QString::fromUtf8(study.c_str()) != expectedStudyUid)
        return refuse(STATUS_STORE_Error_CannotUnderstand,
                      QStringLiteral("Получен объект другого исследования (%1) — не сохранён")
                          .arg(QString::fromUtf8(study.c_str())));

    StoredInstance out;
    out.path = renameWithoutReplacing(tempPath, QDir(folder), QString::number(QDateTime::currentMSecsSinceEpoch()));
    if (out.path.isEmpty())
        return refuse(STATUS_STORE_Refused_OutOfResources,
                      QStringLiteral("Не удалось записать файл в папку %1").arg(folder));
    return out;
}

QString renameWithoutReplacing(const QString& tempPath, const QDir& dir, const QString& base)
{
    const QByteArray from = QFile::encodeName(tempPath);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QString name = dir.filePath(attempt == 0 ? QStringLiteral("%1.dcm").arg(base)
                                                       : QStringLiteral("%1_%2.dcm").arg(base).arg(attempt));
        const QByteArray to = QFile::encodeName(name);
        int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) { // a file system without it
            rc = ::link(from.constData(), to.constData());
            if (rc == 0)
                ::unlink(from.constData());
        }
        if (rc == 0)
            return name;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace pacs::network
