#include "pacs/internal/network.h"

#include "dicom/glue/toolkit.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>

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

const std::vector<const char*>& storedTransferSyntaxes()
{
    static const std::vector<const char*> syntaxes = {
        UID_JPEGProcess1TransferSyntax,
        UID_JPEGProcess2_4TransferSyntax,
        UID_JPEGProcess14SV1TransferSyntax,
        UID_JPEGProcess14TransferSyntax,
        UID_JPEGLSLosslessTransferSyntax,
        UID_JPEGLSLossyTransferSyntax,
        UID_RLELosslessTransferSyntax,
        UID_JPEG2000LosslessOnlyTransferSyntax,
        UID_JPEG2000TransferSyntax,
        // Not HTJ2K (1.2.840.10008.1.2.4.201/.202/.203): the toolkit's message layer refuses every
        // message, even the C-STORE command, on a context in a syntax it does not know, and ends
        // the association. Refusing the context lets the sender convert or fail that one file.
        UID_DeflatedExplicitVRLittleEndianTransferSyntax,
        UID_LittleEndianExplicitTransferSyntax,
        UID_LittleEndianImplicitTransferSyntax,
        UID_BigEndianExplicitTransferSyntax,
    };
    return syntaxes;
}

bool isUncompressed(const char* transferSyntax)
{
    return std::strcmp(transferSyntax, UID_LittleEndianExplicitTransferSyntax) == 0
           || std::strcmp(transferSyntax, UID_LittleEndianImplicitTransferSyntax) == 0;
}

bool isStorageSopClass(const char* uid)
{
    static const std::set<std::string> known = [] {
        std::set<std::string> all;
        for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
            all.insert(dcmAllStorageSOPClassUIDs[i]);
        return all;
    }();
    if (known.count(uid) > 0)
        return true;
    static const char kStorageRoot[] = "1.2.840.10008.5.1.4.1.1.";
    return std::strncmp(uid, kStorageRoot, sizeof(kStorageRoot) - 1) == 0;
}

int negotiateContexts(T_ASC_Parameters* params, const ContextRules& rules)
{
    const int count = ASC_countPresentationContexts(params);
    int accepted = 0;
    // Context IDs are odd bytes: a request with more than 128 contexts is malformed, whatever
    // it asks for, and is refused whole.
    if (count > 128) {
        for (int i = 0; i < count; ++i) {
            T_ASC_PresentationContext pc;
            if (ASC_getPresentationContext(params, i, &pc).good())
                ASC_refusePresentationContext(params, pc.presentationContextID, ASC_P_NOREASON);
        }
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(params, i, &pc).bad())
            continue;
        const std::string abstract = pc.abstractSyntax;
        const bool service = std::find(rules.services.begin(), rules.services.end(), abstract) != rules.services.end();
        const bool storage = !service
                             && (isStorageSopClass(pc.abstractSyntax)
                                 || std::find(rules.extraStorage.begin(), rules.extraStorage.end(), abstract)
                                        != rules.extraStorage.end());
        // A requester asking for the SCP role receives the instances (C-GET); any other role
        // sends them to us.
        const bool requesterReceives = pc.proposedRole == ASC_SC_ROLE_SCP || pc.proposedRole == ASC_SC_ROLE_SCUSCP;
        T_ASC_SC_ROLE role = ASC_SC_ROLE_DEFAULT;
        bool allowed = service && !requesterReceives;
        if (storage && requesterReceives && rules.storageToPeer) {
            allowed = true;
            role = ASC_SC_ROLE_SCP;
        } else if (storage && !requesterReceives && rules.storageFromPeer) {
            allowed = true;
            role = pc.proposedRole == ASC_SC_ROLE_SCU ? ASC_SC_ROLE_SCU : ASC_SC_ROLE_DEFAULT;
        }
        if (!allowed) {
            ASC_refusePresentationContext(params, pc.presentationContextID, ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
            continue;
        }
        const char* chosen = nullptr;
        // Where we send (C-GET), an uncompressed syntax among several: every file can go out in
        // it (decompressed where stored otherwise), while a compressed one would strand the files
        // stored in any other. A requester that wants stored bytes proposes each syntax alone.
        for (int t = 0; t < pc.transferSyntaxCount && !chosen && role == ASC_SC_ROLE_SCP; ++t) {
            if (isUncompressed(pc.proposedTransferSyntaxes[t]))
                chosen = pc.proposedTransferSyntaxes[t];
        }
        for (int t = 0; t < pc.transferSyntaxCount && !chosen; ++t) {
            const char* offered = pc.proposedTransferSyntaxes[t];
            if (service) {
                if (isUncompressed(offered))
                    chosen = offered;
                continue;
            }
            for (const char* ours : storedTransferSyntaxes()) {
                if (std::strcmp(ours, offered) == 0) {
                    chosen = offered;
                    break;
                }
            }
        }
        if (!chosen) {
            ASC_refusePresentationContext(params, pc.presentationContextID, ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
            continue;
        }
        if (ASC_acceptPresentationContext(params, pc.presentationContextID, chosen, role).good())
            ++accepted;
    }
    return accepted;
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
