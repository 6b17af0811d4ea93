#include "pacs/MiniPacs.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "pacs/internal/AssociationLoop.h"
#include "pacs/internal/MiniPacsScp.h"
#include "pacs/internal/tlslayer.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pacs {

namespace minipacs {

bool isDicomUid(const QString& text)
{
    static const QRegularExpression uid(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return !text.isEmpty() && text.size() <= 64 && uid.match(text).hasMatch();
}

QString nameForUid(const QString& uid)
{
    if (isDicomUid(uid))
        return uid;
    return QStringLiteral("x")
        + QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

} // namespace minipacs

namespace internal {

namespace {

bool sameContent(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

bool syncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

bool isUnder(const QString& path, const QString& root)
{
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString cleanPath = QDir::cleanPath(QDir(root).absoluteFilePath(path));
    return cleanPath.startsWith(cleanRoot + QLatin1Char('/'));
}

MiniPacsScp::MiniPacsScp(db::Database* archive, const QString& aeTitle, const QString& receiveRoot,
                         MiniPacsCallback log, MiniPacsCallback stored, std::shared_ptr<std::atomic_bool> stop)
    : m_archive(archive)
    , m_aeTitle(aeTitle)
    , m_receiveRoot(receiveRoot)
    , m_log(std::move(log))
    , m_stored(std::move(stored))
    , m_stop(std::move(stop))
{
}

db::Database* MiniPacsScp::archive() const
{
    if (m_archive)
        return m_archive;
    if (!m_ownArchive) {
        auto opened = std::make_unique<db::Database>();
        if (!opened->open(m_archivePath)) {
            m_log(QStringLiteral("Мини-PACS: не удалось открыть базу: %1").arg(opened->lastError()));
            return nullptr;
        }
        m_ownArchive = std::move(opened);
    }
    return m_ownArchive.get();
}

QString MiniPacsScp::peerAeTitle() const
{
    return QString::fromLatin1(getPeerAETitle().c_str()).trimmed();
}

OFBool MiniPacsScp::checkCalledAETitleAccepted(const OFString& calledAE)
{
    // Only associations addressed to us, as any PACS does.
    const QString called = QString::fromLatin1(calledAE.c_str()).trimmed();
    if (called == m_aeTitle.trimmed())
        return OFTrue;
    m_log(QStringLiteral("Мини-PACS: отклонено соединение от %1 (%2): вызван AE «%3» вместо «%4»")
             .arg(peerAeTitle(), m_peerAddress, called, m_aeTitle));
    return OFFalse;
}

OFCondition MiniPacsScp::handleIncomingCommand(T_DIMSE_Message* incomingMsg, const DcmPresentationContextInfo& presInfo)
{
    switch (incomingMsg->CommandField) {
    case DIMSE_C_STORE_RQ:
        return handleStore(incomingMsg->msg.CStoreRQ, presInfo.presentationContextID);
    case DIMSE_C_FIND_RQ:
        return handleFind(incomingMsg->msg.CFindRQ, presInfo.presentationContextID);
    case DIMSE_C_MOVE_RQ:
        return handleMove(incomingMsg->msg.CMoveRQ, presInfo.presentationContextID);
    case DIMSE_C_GET_RQ:
        return handleGet(incomingMsg->msg.CGetRQ, presInfo.presentationContextID);
    default:
        return DcmThreadSCP::handleIncomingCommand(incomingMsg, presInfo);
    }
}

void MiniPacsScp::notifyAssociationTermination()
{
    if (m_storedThisAssociation > 0)
        m_log(QStringLiteral("Принято снимков от %1: %2").arg(m_storingPeer).arg(m_storedThisAssociation));
    m_storedThisAssociation = 0;
    m_storingPeer.clear();
    DcmThreadSCP::notifyAssociationTermination();
}

OFCondition MiniPacsScp::handleStore(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId)
{
    // Straight to disk, bit for bit, under a private name inside the root (same file system, so
    // the final rename is atomic); parsed only once it is there, behind the structure guard.
    std::unique_ptr<QTemporaryFile> temp = network::temporaryFile(m_receiveRoot);
    const bool rootUsable = temp != nullptr;
    if (!rootUsable)
        temp = network::drainFile();
    if (!temp) {
        m_log(QStringLiteral("Ошибка приёма снимка от %1: %2").arg(peerAeTitle(), QStringLiteral("нет места для временного файла")));
        return EC_IllegalCall;
    }
    const OFCondition received =
        receiveSTORERequest(request, presId, OFString(dicom::toToolkitPath(temp->fileName()).constData()));
    if (received.bad()) {
        m_log(QStringLiteral("Ошибка приёма снимка от %1: %2").arg(peerAeTitle(), network::conditionText(received)));
        // The file could not be written (a full disk): the toolkit has read the rest of the data
        // set, so the peer gets a failure status and the association goes on.
        if (received.module() == OFM_dcmnet && received.code() == DIMSEC_OUTOFRESOURCES)
            return sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
        return received; // the toolkit ends the association
    }
    if (!rootUsable) {
        m_log(QStringLiteral("Не удалось сохранить снимок: %1").arg(QStringLiteral("папка %1 недоступна").arg(m_receiveRoot)));
        return sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
    }

    // What cannot be indexed is not kept: an instance nobody can find again is worse than a refusal.
    std::optional<dicom::DicomFileSummary> summary = dicom::DicomFile::readSummary(temp->fileName());
    auto refuse = [&](Uint16 status, const QString& why) {
        m_log(QStringLiteral("Снимок от %1 отклонён: %2").arg(peerAeTitle(), why));
        return sendSTOREResponse(presId, request, status);
    };
    if (!summary) {
        DcmFileFormat file;
        QString loadError;
        if (!network::readHeader(temp->fileName(), file, &loadError))
            return refuse(STATUS_STORE_Error_CannotUnderstand, loadError);
        return refuse(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass,
                      QStringLiteral("нет Study, Series или SOP Instance UID"));
    }
    if (summary->sopClassUid != QLatin1String(request.AffectedSOPClassUID)
        || summary->sopInstanceUid != QLatin1String(request.AffectedSOPInstanceUID))
        return refuse(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass,
                      QStringLiteral("SOP Class или SOP Instance UID не совпадает с командой C-STORE"));
    // The archive keeps a patient without ID under a key of its own: the peer hears of it.
    const Uint16 status = summary->patientId.isEmpty() ? STATUS_STORE_Warning_CoercionOfDataElements : STATUS_Success;

    // One file per instance: a later copy takes the place of the earlier one.
    const QDir root(m_receiveRoot);
    const QString folderName = minipacs::nameForUid(summary->studyInstanceUid);
    const QString folder = root.filePath(folderName);
    const QString finalPath = QDir(folder).filePath(minipacs::nameForUid(summary->sopInstanceUid) + QStringLiteral(".dcm"));
    if (!isUnder(finalPath, m_receiveRoot) || !root.mkpath(folderName)) {
        m_log(QStringLiteral("Не удалось сохранить снимок: %1").arg(QStringLiteral("не удалось записать файл в папку %1").arg(folder)));
        return sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
    }
    const bool replacing = QFileInfo::exists(finalPath);
    if (replacing && sameContent(temp->fileName(), finalPath)) {
        ++m_storedThisAssociation;
        m_storingPeer = peerAeTitle();
        return sendSTOREResponse(presId, request, status); // an identical copy changes nothing
    }
    // A copy that cannot be read never takes the place of the stored one: the archive would
    // refuse it only after the file under this name had been overwritten.
    if (replacing && !summary->damage.isEmpty())
        return refuse(STATUS_STORE_Error_CannotUnderstand, summary->damage);
    // The stored copy is replaced only by one that is safely on disk.
    if ((replacing && !syncFile(temp->fileName()))
        || ::rename(QFile::encodeName(temp->fileName()).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        m_log(QStringLiteral("Не удалось сохранить снимок: %1").arg(QStringLiteral("не удалось записать файл %1").arg(finalPath)));
        return sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
    }
    temp->setAutoRemove(false); // moved to its final name; its old name may be reused
    ++m_storedThisAssociation;
    m_storingPeer = peerAeTitle();
    summary->filePath = finalPath;
    if (m_received)
        m_received(*summary);
    else
        m_stored(finalPath);
    return sendSTOREResponse(presId, request, status);
}

} // namespace internal

namespace {

using internal::MiniPacsScp;

// Received files go into the archive on a thread of their own, with its own archive object:
// whatever has arrived while the previous batch was written is imported next, in one
// transaction, so that a study sent file by file costs a few disk syncs instead of one per file.
class ReceivedImporter {
public:
    ReceivedImporter(const QString& archivePath, const QString& receiveRoot, MiniPacsCallback log,
                     MiniPacsCallback imported)
        : m_receiveRoot(receiveRoot)
        , m_log(std::move(log))
        , m_imported(std::move(imported))
        , m_thread([this, archivePath] { run(archivePath); })
    {
    }
    // Imports everything still queued, then ends the thread.
    ~ReceivedImporter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finishing = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void add(const dicom::DicomFileSummary& summary)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue << summary;
        }
        m_wake.notify_all();
    }

private:
    void run(const QString& archivePath)
    {
        db::Database archive;
        const bool open = archive.open(archivePath);
        while (true) {
            QList<dicom::DicomFileSummary> batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_finishing || !m_queue.isEmpty(); });
                if (m_queue.isEmpty())
                    return;
                batch.swap(m_queue);
            }
            // An instance received again follows the archive's rule for stored copies (identical:
            // the stored one stays; differing and readable: the new one replaces it). The copy no
            // row refers to after the commit is ours to remove, so that managed storage holds one
            // file per instance and a complete deletion leaves nothing behind.
            QList<int> failed;
            db::ImportReport report;
            if (open)
                archive.importFiles(batch, &failed, &report);
            QSet<QString> refusedFiles;
            for (int i = 0; i < batch.size(); ++i) {
                if (!open || failed.contains(i)) {
                    refusedFiles.insert(batch[i].filePath);
                    m_log(QStringLiteral("Принятый файл не удалось добавить в архив: %1").arg(batch[i].filePath));
                }
            }
            // A refused file stays where the log line names it.
            for (const QString& unused : std::as_const(report.unusedFiles)) {
                if (!refusedFiles.contains(unused) && internal::isUnder(unused, m_receiveRoot))
                    QFile::remove(unused);
            }
            // Every received file is reported once its import has been tried, in arrival order.
            for (const dicom::DicomFileSummary& s : std::as_const(batch))
                m_imported(s.filePath);
        }
    }

    QString m_receiveRoot;
    MiniPacsCallback m_log;
    MiniPacsCallback m_imported;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<dicom::DicomFileSummary> m_queue;
    bool m_finishing = false;
    std::thread m_thread;
};

void sleepUnlessStopped(int ms, const std::atomic_bool& stop)
{
    for (int waited = 0; waited < ms && !stop.load(); waited += 100)
        QThread::msleep(100);
}

// Opens port and serves it until stop, opening it again after a failure.
void servePort(int port, const internal::AssociationHandlers& handlers, DcmTLSTransportLayer* tls,
               const MiniPacsCallback& log, const std::atomic_bool& stop, const std::function<void(bool)>& listening)
{
    bool errorReported = false;
    while (!stop.load()) {
        QString failure;
        T_ASC_Network* net = internal::openAcceptor(port, &failure);
        if (!net) {
            if (!errorReported)
                log(QStringLiteral("Ошибка сервера: %1 (порт %2 занят или заблокирован?)").arg(failure).arg(port));
            errorReported = true;
            sleepUnlessStopped(2000, stop);
            continue;
        }
        if (listening)
            listening(true);
        internal::serveAssociations(net, handlers, tls);
        ASC_dropNetwork(&net);
        if (listening)
            listening(false);
    }
}

} // namespace

void runMiniPacs(const MiniPacsOptions& options, const MiniPacsCallback& log, const MiniPacsCallback& stored,
                 const std::shared_ptr<std::atomic_bool>& stop, const std::function<void(bool)>& listening)
{
    db::Database archive;
    if (!archive.open(options.archivePath)) {
        log(QStringLiteral("Мини-PACS: не удалось открыть базу: %1").arg(archive.lastError()));
        return;
    }

    MiniPacsScp setup(nullptr, options.aeTitle, options.receiveRoot, log, stored, stop);
    setup.setAETitle(options.aeTitle.toLatin1().constData());
    setup.setRespondWithCalledAETitle(OFTrue);
    // Contexts are judged one by one (MiniPacsScp::negotiateAssociation): every storage class in
    // every syntax we keep, also with the SCP role for C-GET. The toolkit still wants a profile.
    setup.addPresentationContext(UID_VerificationSOPClass, network::uncompressedTransferSyntaxes(),
                                 ASC_SC_ROLE_DEFAULT, "DEFAULT");
    setup.setACSETimeout(network::kTimeoutSeconds);
    setup.setDIMSEBlockingMode(DIMSE_BLOCKING);
    setup.setDIMSETimeout(network::kTimeoutSeconds);
    setup.setMaxReceivePDULength(network::kReceivePduBytes);
    const DcmSharedSCPConfig shared = setup.getSharedConfig();

    // Received files are imported on the importer's thread; stored hears of each once it has
    // been tried, and the importer empties its queue before the service ends.
    dicom::registerCodecs(); // moves convert what a destination cannot take as stored
    auto importer = std::make_unique<ReceivedImporter>(options.archivePath, options.receiveRoot, log, stored);
    ReceivedImporter* queue = importer.get();
    internal::AssociationHandlers handlers;
    handlers.shouldStop = [&stop] { return stop->load(); };
    handlers.serve = [&](T_ASC_Association* assoc, DcmNativeSocketType socket) {
        MiniPacsScp scp(nullptr, options.aeTitle, options.receiveRoot, log, stored, stop);
        scp.setArchivePath(options.archivePath);
        scp.setReceivedHandler([queue](const dicom::DicomFileSummary& summary) { queue->add(summary); });
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (socket >= 0 && ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            scp.setPeerAddress(QHostAddress(reinterpret_cast<sockaddr*>(&address)).toString());
        scp.setPeerSocket(socket);
        scp.setAssociation(assoc);
        scp.setSharedConfig(shared);
        scp.run(assoc); // negotiates, serves and frees the association
    };
    handlers.overLimit = [&log](const QString& address) {
        log(QStringLiteral("Мини-PACS: отклонено соединение от %1: слишком много соединений с этого адреса").arg(address));
    };
    handlers.refused = [&log](const OFCondition& cond) {
        log(QStringLiteral("Мини-PACS: отклонено соединение: %1").arg(network::conditionText(cond)));
    };

    log(QStringLiteral("Мини-PACS запущен: AE «%1», порт %2").arg(options.aeTitle).arg(options.port));

    // The TLS port is served beside the plain one, by the same handlers, on a thread of its own.
    std::thread tlsPort;
    std::unique_ptr<DcmTLSTransportLayer> tls;
    if (options.tls.enabled()) {
        QString failure;
        tls = tlslayer::serverLayer(options.tls, &failure);
        if (!tls) {
            log(QStringLiteral("Мини-PACS: TLS-порт %1 не открыт: %2").arg(options.tls.port).arg(failure));
        } else {
            log(QStringLiteral("Мини-PACS: TLS-порт %1").arg(options.tls.port));
            tlsPort = std::thread([&] { servePort(options.tls.port, handlers, tls.get(), log, *stop, {}); });
        }
    }
    servePort(options.port, handlers, nullptr, log, *stop, listening);
    if (tlsPort.joinable())
        tlsPort.join();
    importer.reset(); // everything received is in the archive before the service says it stopped
    log(QStringLiteral("Мини-PACS остановлен"));
}

} // namespace pacs
