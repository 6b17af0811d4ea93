#include "pacs/internal/StoreSender.h"

#include "dicom/dicom.h"
#include "dicom/glue/toolkit.h"
#include "pacs/internal/GuardedScu.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/dul.h>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

namespace pacs::internal {

// The toolkit's SCU keeps its association private and offers no accessor, yet streaming a stored
// data set needs the association's P-DATA layer. An explicit instantiation may name a private
// member; the friend it defines hands out the member pointer.
struct ScuAssociationMember {
    using type = T_ASC_Association* DcmSCU::*;
};
ScuAssociationMember::type memberOf(ScuAssociationMember);
template <ScuAssociationMember::type Member>
struct ExposeScuAssociation {
    friend ScuAssociationMember::type memberOf(ScuAssociationMember) { return Member; }
};
template struct ExposeScuAssociation<&DcmSCU::m_assoc>;

T_ASC_Association* associationOf(DcmSCU& scu)
{
    return scu.*memberOf(ScuAssociationMember());
}

namespace {

// The toolkit numbers presentation contexts with odd bytes: at most 128 per association.
constexpr int kMaxContexts = 128;

bool isLittleEndian(const std::string& syntax)
{
    return syntax == UID_LittleEndianExplicitTransferSyntax || syntax == UID_LittleEndianImplicitTransferSyntax;
}

void setSyntax(OutgoingFile& f, const char* sopClass, const char* syntax)
{
    const DcmXfer stored(syntax);
    f.sopClass = sopClass;
    f.syntax = syntax;
    // HTJ2K, unknown to the toolkit, converts as the JPEG 2000 syntax its pixels are read as.
    const E_TransferSyntax highThroughput = dicom::highThroughputJ2kAs(QString::fromLatin1(syntax));
    if (highThroughput != EXS_Unknown)
        f.convertible = DcmCodecList::canChangeCoding(highThroughput, EXS_LittleEndianExplicit);
    else
        f.convertible = !stored.isEncapsulated()
                        || DcmCodecList::canChangeCoding(stored.getXfer(), EXS_LittleEndianExplicit);
}

// HTJ2K: the toolkit's message layer refuses every message on a context in a syntax it does not
// know, so such files are only ever offered decoded.
bool proposable(const std::string& syntax)
{
    return dicom::highThroughputJ2kAs(QString::fromStdString(syntax)) == EXS_Unknown;
}

// How the user knows the syntax a file is stored in.
QString syntaxName(const std::string& uid)
{
    const QString s = QString::fromStdString(uid);
    if (s == QLatin1String(UID_JPEGProcess14SV1TransferSyntax) || s == QLatin1String(UID_JPEGProcess14TransferSyntax))
        return QStringLiteral("JPEG Lossless");
    if (s.startsWith(QLatin1String("1.2.840.10008.1.2.4.5")))
        return QStringLiteral("JPEG");
    if (s.startsWith(QLatin1String("1.2.840.10008.1.2.4.8")))
        return QStringLiteral("JPEG-LS");
    if (s.startsWith(QLatin1String("1.2.840.10008.1.2.4.9")))
        return QStringLiteral("JPEG 2000");
    if (s.startsWith(QLatin1String("1.2.840.10008.1.2.4.20")))
        return QStringLiteral("HTJ2K");
    if (s == QLatin1String(UID_RLELosslessTransferSyntax))
        return QStringLiteral("RLE");
    if (s == QLatin1String(UID_DeflatedExplicitVRLittleEndianTransferSyntax))
        return QStringLiteral("Deflate");
    const char* name = dcmFindNameOfUID(uid.c_str(), nullptr);
    return name ? QString::fromLatin1(name) : s;
}

QString className(const std::string& uid)
{
    const char* name = dcmFindNameOfUID(uid.c_str(), nullptr);
    return name ? QString::fromLatin1(name) : QString::fromStdString(uid);
}

bool isDisconnect(const OFCondition& c)
{
    return c == DUL_PEERABORTEDASSOCIATION || c == DUL_PEERREQUESTEDRELEASE || c == DUL_NETWORKCLOSED
           || c == DUL_READTIMEOUT || c == DIMSE_NODATAAVAILABLE || c == DIMSE_READPDVFAILED
           || c == DIMSE_SENDFAILED || c == DIMSE_ILLEGALASSOCIATION;
}

quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}

quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Where the data set of a Part 10 file starts: after the preamble, "DICM" and the meta group
// (explicit VR little endian, defined lengths). -1 when the file has no such header.
qint64 datasetOffset(QFile& file)
{
    const QByteArray head = file.read(65536);
    if (head.size() < 132 || head.mid(128, 4) != "DICM")
        return -1;
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    qint64 at = 132;
    while (at + 8 <= head.size()) {
        if (le16(p + at) != 0x0002)
            return at;
        const char vr[2] = {char(p[at + 4]), char(p[at + 5])};
        static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "UC", "UR", "OD", "OL", "OV", "SV", "UV"};
        bool longForm = false;
        for (const char* l : kLong)
            longForm = longForm || (vr[0] == l[0] && vr[1] == l[1]);
        quint32 length = 0;
        if (longForm) {
            if (at + 12 > head.size())
                return -1;
            length = le32(p + at + 8);
            at += 12;
        } else {
            length = le16(p + at + 6);
            at += 8;
        }
        if (length == 0xFFFFFFFFu)
            return -1;
        at += length;
    }
    return -1; // a meta group longer than read, or nothing after it
}

// Writes data as P-DATA fragments of the given type on pcid, each no longer than the peer takes.
// One call per fragment: the toolkit puts every PDV of a call into one PDU, whatever its size.
OFCondition writeFragments(T_ASC_Association* assoc, T_ASC_PresentationContextID pcid, DUL_DATAPDV type, char* data,
                           unsigned long length, bool last)
{
    const unsigned long most = std::max<unsigned long>(assoc->sendPDVLength & ~1ul, 2);
    unsigned long done = 0;
    do {
        const unsigned long n = std::min(most, length - done);
        DUL_PDV pdv{n, pcid, type, OFBool(last && done + n == length), data + done};
        DUL_PDVLIST list{};
        list.count = 1;
        list.pdv = &pdv;
        const OFCondition cond = DUL_WritePDVs(&assoc->DULassociation, &list);
        if (cond.bad())
            return cond;
        done += n;
    } while (done < length);
    return EC_Normal;
}

// The C-STORE request's command set, encoded as every command is (implicit VR little endian).
QByteArray storeCommand(const OutgoingFile& f, Uint16 messageId, const MoveOrigin& origin)
{
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, f.sopClass.c_str());
    command.putAndInsertUint16(DCM_CommandField, DIMSE_C_STORE_RQ);
    command.putAndInsertUint16(DCM_MessageID, messageId);
    command.putAndInsertUint16(DCM_Priority, DIMSE_PRIORITY_MEDIUM);
    command.putAndInsertUint16(DCM_CommandDataSetType, DIMSE_DATASET_PRESENT);
    command.putAndInsertString(DCM_AffectedSOPInstanceUID, f.sopInstanceUid.toLatin1().constData());
    if (!origin.ae.empty()) {
        command.putAndInsertString(DCM_MoveOriginatorApplicationEntityTitle, origin.ae.c_str());
        command.putAndInsertUint16(DCM_MoveOriginatorMessageID, origin.messageId);
    }
    command.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianImplicit, EET_ExplicitLength);
    QByteArray encoded(int(command.getLength(EXS_LittleEndianImplicit, EET_ExplicitLength)) + 64, '\0');
    DcmOutputBufferStream out(encoded.data(), offile_off_t(encoded.size()));
    command.transferInit();
    const OFCondition written = command.write(out, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr);
    command.transferEnd();
    if (written.bad())
        return QByteArray();
    void* data = nullptr;
    offile_off_t length = 0;
    out.flushBuffer(data, length);
    encoded.truncate(int(length));
    return encoded;
}

// The data set's bytes as they lie in the file after its meta header, in fragments.
bool streamStoredBytes(T_ASC_Association* assoc, const StoreRoute& route, const OutgoingFile& f, Uint16 messageId,
                       const MoveOrigin& origin, QString* why, bool* connectionLost, bool* notStreamable)
{
    QFile file(f.path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("файл не открывается: %1").arg(file.errorString());
        return false;
    }
    const qint64 offset = datasetOffset(file);
    const qint64 size = file.size();
    if (offset < 0 || offset >= size || !file.seek(offset)) {
        *notStreamable = true;
        return false;
    }
    QByteArray command = storeCommand(f, messageId, origin);
    if (command.isEmpty()) {
        *why = QStringLiteral("не удалось составить запрос C-STORE");
        return false;
    }
    OFCondition cond = writeFragments(assoc, route.id, DUL_COMMANDPDV, command.data(), ulong(command.size()), true);
    // Read in even pieces of a few fragments (one byte spare for the pad).
    const qint64 piece = qint64(std::max<unsigned long>(assoc->sendPDVLength & ~1ul, 2)) * 4;
    std::vector<char> buffer(size_t(piece) + 1);
    qint64 left = size - offset;
    while (cond.good() && left > 0) {
        qint64 n = file.read(buffer.data(), std::min(piece, left));
        if (n > 0 && (n & 1) && n < left && file.read(buffer.data() + n, 1) == 1)
            ++n; // a short read: fragments stay even
        if (n <= 0) {
            // The peer has the command and part of the data set: only an abort ends it cleanly.
            *why = QStringLiteral("файл не прочитан до конца: %1").arg(file.errorString());
            *connectionLost = true;
            return false;
        }
        left -= n;
        // A deflated bitstream may end on an odd byte where its writer left out the trailing pad:
        // every fragment must be even, so the pad the standard asks for is added here.
        if (left == 0 && (n & 1))
            buffer[size_t(n++)] = 0;
        cond = writeFragments(assoc, route.id, DUL_DATASETPDV, buffer.data(), ulong(n), left == 0);
    }
    if (cond.bad()) {
        *why = network::conditionText(cond);
        *connectionLost = true;
        return false;
    }
    return true;
}

// Decoded where needed and written by the toolkit in the route's syntax.
bool sendConverted(T_ASC_Association* assoc, const StoreRoute& route, const OutgoingFile& f, Uint16 messageId,
                   const MoveOrigin& origin, QString* why, bool* connectionLost)
{
    DcmFileFormat loaded;
    QString loadError;
    if (!network::readHeader(f.path, loaded, &loadError, false)) {
        *why = loadError;
        return false;
    }
    DcmDataset* dataset = loaded.getDataset();
    const E_TransferSyntax target = DcmXfer(route.syntax.c_str()).getXfer();
    // The toolkit's own conversion starts from the syntax the file was read in, which for HTJ2K
    // names no codec: decoded to explicit little endian first, which writes as any uncompressed one.
    if (dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() || !dataset->canWriteXfer(target)) {
        *why = QStringLiteral("%1 не принимает сжатие %2, а распаковать файл не удалось").arg(origin.peer, syntaxName(f.syntax));
        return false;
    }
    dataset->updateOriginalXfer();
    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_C_STORE_RQ;
    T_DIMSE_C_StoreRQ& rq = msg.msg.CStoreRQ;
    rq.MessageID = messageId;
    OFStandard::strlcpy(rq.AffectedSOPClassUID, f.sopClass.c_str(), sizeof(rq.AffectedSOPClassUID));
    OFStandard::strlcpy(rq.AffectedSOPInstanceUID, f.sopInstanceUid.toLatin1().constData(),
                        sizeof(rq.AffectedSOPInstanceUID));
    rq.DataSetType = DIMSE_DATASET_PRESENT;
    rq.Priority = DIMSE_PRIORITY_MEDIUM;
    if (!origin.ae.empty()) {
        OFStandard::strlcpy(rq.MoveOriginatorApplicationEntityTitle, origin.ae.c_str(),
                            sizeof(rq.MoveOriginatorApplicationEntityTitle));
        rq.MoveOriginatorID = origin.messageId;
        rq.opts = O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID;
    }
    const OFCondition cond = DIMSE_sendMessageUsingMemoryData(assoc, route.id, &msg, nullptr, dataset, nullptr, nullptr);
    if (cond.bad()) {
        *why = network::conditionText(cond);
        *connectionLost = isDisconnect(cond);
        return false;
    }
    return true;
}

// Released when it can still carry the release; aborted after a data set was cut off.
void endAssociation(DcmSCU& scu, bool lost)
{
    if (!scu.isConnected())
        return;
    if (lost)
        scu.abortAssociation();
    else
        scu.releaseAssociation();
}

} // namespace

OutgoingFile describeStoredFile(const QString& path, const QString& sopInstanceUid)
{
    dicom::registerCodecs();
    OutgoingFile f{path, sopInstanceUid, {}, {}, false, {}};
    // The file meta group says what is needed, behind the nesting guard; a move of a whole study
    // then costs no parse of each data set before the one that sends it.
    if (dicom::exceedsSequenceDepth(path)) {
        f.why = QStringLiteral("файл не читается: вложенность последовательностей слишком велика");
        return f;
    }
    DcmFileFormat meta;
    OFString sopClass;
    OFString syntax;
    OFString instance;
    // Not the load's status: the toolkit reports a meta group naming a syntax it does not know
    // (HTJ2K) as missing, but keeps what it read.
    meta.loadFile(OFFilename(dicom::toToolkitPath(path).constData()), EXS_Unknown, EGL_noChange, 256, ERM_metaOnly);
    DcmMetaInfo* header = meta.getMetaInfo();
    header->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, instance);
    if (header->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() && !sopClass.empty()
        && header->findAndGetOFString(DCM_TransferSyntaxUID, syntax).good() && !syntax.empty() && !instance.empty()) {
        if (f.sopInstanceUid.isEmpty())
            f.sopInstanceUid = QString::fromLatin1(instance.c_str());
        setSyntax(f, sopClass.c_str(), syntax.c_str());
        return f;
    }
    // Without file meta information: the data set's own class and encoding.
    DcmFileFormat file;
    QString loadError;
    if (!network::readHeader(path, file, &loadError)) {
        f.why = QStringLiteral("файл не читается: %1").arg(loadError);
        return f;
    }
    DcmDataset* dataset = file.getDataset();
    if (dataset->findAndGetOFString(DCM_SOPClassUID, sopClass).bad() || sopClass.empty()
        || dataset->findAndGetOFString(DCM_SOPInstanceUID, instance).bad() || instance.empty()) {
        f.why = QStringLiteral("файл не читается: нет SOP Class UID или SOP Instance UID");
        return f;
    }
    if (f.sopInstanceUid.isEmpty())
        f.sopInstanceUid = QString::fromLatin1(instance.c_str());
    setSyntax(f, sopClass.c_str(), DcmXfer(dataset->getOriginalXfer()).getXferID());
    return f;
}

std::vector<OutgoingFile> describeStoredFiles(const QStringList& paths, const QStringList& sopInstanceUids)
{
    dicom::registerCodecs(); // what can be decoded decides which contexts are proposed
    const int total = int(paths.size());
    std::vector<OutgoingFile> files(size_t(total), OutgoingFile{});
    // A few readers at once: the first file of a large study goes out sooner.
    const int workers = qBound(1, total / 64, 4);
    std::vector<std::thread> readers;
    for (int w = 0; w < workers; ++w)
        readers.emplace_back([&, w] {
            for (int i = w; i < total; i += workers)
                files[size_t(i)] = describeStoredFile(paths.at(i), i < sopInstanceUids.size() ? sopInstanceUids.at(i) : QString());
        });
    for (std::thread& reader : readers)
        reader.join();
    return files;
}

std::vector<std::pair<std::string, OFList<OFString>>> contextsFor(const OutgoingFile& f)
{
    std::vector<std::pair<std::string, OFList<OFString>>> out;
    if (f.sopClass.empty())
        return out;
    // The stored syntax in a context of its own, uncompressed ones too: a node picks among the
    // syntaxes of one context by its own preference, and would turn implicit into explicit.
    if (proposable(f.syntax)) {
        OFList<OFString> own;
        own.push_back(f.syntax.c_str());
        out.emplace_back(f.sopClass + '|' + f.syntax, own);
    }
    if (f.convertible || isLittleEndian(f.syntax))
        out.emplace_back(f.sopClass + "|LE", network::uncompressedTransferSyntaxes());
    return out;
}

StoreRoute routeFor(T_ASC_Parameters* params, const OutgoingFile& f)
{
    StoreRoute stored;
    StoreRoute uncompressed;
    if (f.sopClass.empty())
        return stored;
    for (int i = 0; i < ASC_countPresentationContexts(params); ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(params, i, &pc).bad() || pc.resultReason != ASC_P_ACCEPTANCE
            || f.sopClass != pc.abstractSyntax)
            continue;
        if (stored.id == 0 && f.syntax == pc.acceptedTransferSyntax && proposable(f.syntax))
            stored = StoreRoute{pc.presentationContextID, pc.acceptedTransferSyntax, true};
        else if (uncompressed.id == 0 && network::isUncompressed(pc.acceptedTransferSyntax))
            uncompressed = StoreRoute{pc.presentationContextID, pc.acceptedTransferSyntax, false};
    }
    if (stored.id != 0)
        return stored;
    return f.convertible ? uncompressed : StoreRoute{};
}

QString unroutableReason(T_ASC_Parameters* params, const OutgoingFile& f, const QString& peer)
{
    if (f.sopClass.empty())
        return f.why.isEmpty() ? QStringLiteral("файл не читается") : f.why;
    bool classAccepted = false;
    for (int i = 0; params && i < ASC_countPresentationContexts(params); ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(params, i, &pc).good() && pc.resultReason == ASC_P_ACCEPTANCE
            && f.sopClass == pc.abstractSyntax)
            classAccepted = true;
    }
    if (!classAccepted && (f.convertible || isLittleEndian(f.syntax)))
        return QStringLiteral("%1 не принимает объекты класса %2").arg(peer, className(f.sopClass));
    return QStringLiteral("%1 не принимает сжатие %2, а распаковать файл не удалось").arg(peer, syntaxName(f.syntax));
}

bool sendStoreRequest(T_ASC_Association* assoc, const StoreRoute& route, const OutgoingFile& f, Uint16 messageId,
                      const MoveOrigin& origin, QString* why, bool* connectionLost)
{
    *connectionLost = false;
    if (route.asStored) {
        bool notStreamable = false;
        if (streamStoredBytes(assoc, route, f, messageId, origin, why, connectionLost, &notStreamable))
            return true;
        if (!notStreamable)
            return false;
        // No meta header to skip (a bare data set): the toolkit reads and writes it.
    }
    return sendConverted(assoc, route, f, messageId, origin, why, connectionLost);
}

bool storeFiles(const ServerEntry& server, const Config& config, const std::vector<OutgoingFile>& files,
                const MoveOrigin& origin, const std::function<bool(int, const StoreOutcome&)>& afterEach,
                QString* error, int* firstUnsent)
{
    const int total = int(files.size());
    int next = 0;
    Uint16 messageId = 0;
    *firstUnsent = total;
    while (next < total) {
        // One association for as many files in a row as its contexts allow.
        std::map<std::string, OFList<OFString>> contexts;
        int end = next;
        while (end < total) {
            std::map<std::string, OFList<OFString>> grown = contexts;
            for (auto& [key, syntaxes] : contextsFor(files[size_t(end)]))
                grown.emplace(key, syntaxes);
            if (int(grown.size()) > kMaxContexts && end > next)
                break;
            contexts.swap(grown);
            ++end;
        }
        SecureSCU scu;
        bool open = false;
        QString why;
        if (!contexts.empty()) {
            if (!applyIdentity(scu, server, config, &why)) {
                setError(error, why);
                *firstUnsent = next;
                return false;
            }
            for (const auto& [key, syntaxes] : contexts)
                scu.addPresentationContext(OFString(key.substr(0, key.find('|')).c_str()), syntaxes,
                                           ASC_SC_ROLE_DEFAULT);
            bool noContext = false;
            open = openAssociation(scu, &why, &noContext);
            if (!open && !noContext) {
                setError(error, why);
                *firstUnsent = next;
                return false;
            }
        }
        T_ASC_Association* assoc = open ? associationOf(scu) : nullptr;
        bool lost = false;
        for (; next < end; ++next) {
            const OutgoingFile& f = files[size_t(next)];
            StoreOutcome outcome;
            const StoreRoute route = assoc && !lost ? routeFor(assoc->params, f) : StoreRoute{};
            if (lost) {
                outcome.why = why;
            } else if (route.id == 0) {
                outcome.why = unroutableReason(assoc ? assoc->params : nullptr, f, origin.peer);
            } else if (sendStoreRequest(assoc, route, f, ++messageId, origin, &outcome.why, &lost)) {
                T_DIMSE_Message rsp;
                std::memset(&rsp, 0, sizeof(rsp));
                DcmDataset* detail = nullptr;
                T_ASC_PresentationContextID pcid = route.id;
                const OFCondition got = DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, network::kTimeoutSeconds, &pcid,
                                                             &rsp, &detail);
                delete detail;
                if (got.bad()) {
                    outcome.why = network::conditionText(got);
                    lost = true;
                } else if (rsp.CommandField != DIMSE_C_STORE_RSP
                           || rsp.msg.CStoreRSP.MessageIDBeingRespondedTo != messageId) {
                    outcome.why = QStringLiteral("неожиданный ответ на C-STORE");
                    lost = true;
                } else {
                    outcome.answered = true;
                    outcome.status = rsp.msg.CStoreRSP.DimseStatus;
                    if (!outcome.delivered())
                        outcome.why = QStringLiteral("сервер отказался сохранить файл (статус 0x%1)")
                                          .arg(outcome.status, 4, 16, QLatin1Char('0'));
                }
            }
            if (lost && why.isEmpty())
                why = outcome.why.isEmpty() ? QStringLiteral("соединение с сервером прервано") : outcome.why;
            if (!afterEach(next, outcome)) {
                ++next;
                *firstUnsent = next;
                endAssociation(scu, lost);
                return true;
            }
        }
        endAssociation(scu, lost);
    }
    return true;
}

} // namespace pacs::internal
