/*
 * Builds malformed or interrupted C-STORE traffic on DCMTK's lower network layers. A client opens
 * one association with a single presentation context, and both send methods then write on context
 * ID 1, so open must have succeeded first. Raw bytes go out through writeRawMessage, while the
 * dropped transfer uses the toolkit's own send with a progress callback that aborts. The answer is
 * read separately, after a send.
 */
#include "PacsTestSupport.h"

#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <cstring>
#include <vector>

namespace pacstest {

QByteArray deeplyNestedDataset(const char* vr)
{
    const QByteArray item = QByteArray::fromHex("FEFF00E0FFFFFFFF");
    const QByteArray close = QByteArray::fromHex("FEFF0DE000000000FEFFDDE000000000");
    if (qstrcmp(vr, "SQ") == 0) {
        const QByteArray open = QByteArray::fromHex("08001511") + vr + QByteArray::fromHex("0000FFFFFFFF") + item;
        return open.repeated(50000) + close.repeated(50000);
    }
    // The content of a UN element of undefined length is read as implicit little endian, so the
    // levels below the first are written that way.
    const QByteArray first = QByteArray::fromHex("09001010") + vr + QByteArray::fromHex("0000FFFFFFFF") + item;
    // One opener above plus 49,999 here make 50,000 levels, matched by the 50,000 closers, so the
    // nesting is deep but balanced.
    const QByteArray inner = QByteArray::fromHex("09001010FFFFFFFF") + item;
    return first + inner.repeated(49999) + close.repeated(50000);
}

OFCondition writeRawMessage(T_ASC_Association* assoc, T_ASC_PresentationContextID pcid, DcmDataset& command,
                            const QByteArray& dataset)
{
    // Runs before getLength because it adds the group length element, which the buffer must have
    // room for. A command set is implicit little endian whatever transfer syntax the context has.
    command.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, EXS_LittleEndianImplicit, EET_ExplicitLength);
    QByteArray encoded(int(command.getLength(EXS_LittleEndianImplicit, EET_ExplicitLength)) + 64, '\0');
    DcmOutputBufferStream out(encoded.data(), offile_off_t(encoded.size()));
    command.transferInit();
    command.write(out, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr);
    command.transferEnd();
    // written points into encoded, so that buffer has to outlive DUL_WritePDVs.
    void* written = nullptr;
    offile_off_t length = 0;
    out.flushBuffer(written, length);

    QByteArray data = dataset;
    // Fragments small enough for the peer's PDU size; only the last one says so.
    std::vector<DUL_PDV> pdvs;
    pdvs.push_back({static_cast<unsigned long>(length), pcid, DUL_COMMANDPDV, OFTrue, written});
    const int chunk = 16000;
    // 40000 bytes become fragments of 16000, 16000 and 8000, and only the third is marked last. An
    // empty dataset adds no fragment, so the command goes out alone.
    for (int offset = 0; offset < data.size(); offset += chunk) {
        const int n = int(qMin<qsizetype>(chunk, data.size() - offset));
        pdvs.push_back({static_cast<unsigned long>(n), pcid, DUL_DATASETPDV, OFBool(offset + n >= data.size()),
                        data.data() + offset});
    }
    DUL_PDVLIST list{};
    list.count = static_cast<unsigned long>(pdvs.size());
    list.pdv = pdvs.data();
    return DUL_WritePDVs(&assoc->DULassociation, &list);
}

RawStoreClient::~RawStoreClient()
{
    // The association goes before the network it was opened on.
    if (m_assoc) {
        ASC_abortAssociation(m_assoc);
        ASC_destroyAssociation(&m_assoc);
    }
    if (m_net)
        ASC_dropNetwork(&m_net);
}

bool RawStoreClient::open(quint16 port, const char* calledAe)
{
    return open(port, calledAe, UID_CTImageStorage, UID_LittleEndianExplicitTransferSyntax);
}

bool RawStoreClient::open(quint16 port, const char* calledAe, const char* sopClass, const char* transferSyntax)
{
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &m_net).bad())
        return false;
    T_ASC_Parameters* params = nullptr;
    if (ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).bad())
        return false;
    ASC_setAPTitles(params, "RAWSCU", calledAe, nullptr);
    const QByteArray peer = QByteArray("127.0.0.1:") + QByteArray::number(port);
    ASC_setPresentationAddresses(params, "localhost", peer.constData());
    const char* syntaxes[] = {transferSyntax};
    ASC_addPresentationContext(params, 1, sopClass, syntaxes, 1);
    // Once an association object exists it owns params, even if the request failed, and the
    // destructor frees both. Only without one must params be freed here.
    if (ASC_requestAssociation(m_net, params, &m_assoc).bad()) {
        if (!m_assoc)
            ASC_destroyAssociationParameters(&params);
        return false;
    }
    // A peer can accept the association yet refuse the context, which leaves nothing to send on.
    return ASC_countAcceptedPresentationContexts(m_assoc->params) == 1;
}

OFCondition RawStoreClient::sendRawDataset(const QByteArray& dataset)
{
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, UID_CTImageStorage);
    command.putAndInsertUint16(DCM_CommandField, 0x0001);
    command.putAndInsertUint16(DCM_MessageID, 1);
    command.putAndInsertUint16(DCM_Priority, 0);
    // Announces that a dataset follows, so the peer goes on to read the raw bytes.
    command.putAndInsertUint16(DCM_CommandDataSetType, 0x0000);
    command.putAndInsertString(DCM_AffectedSOPInstanceUID, "1.2.3.4");
    return writeRawMessage(m_assoc, 1, command, dataset);
}

OFCondition RawStoreClient::sendAndDropHalfway(DcmDataset* dataset)
{
    T_DIMSE_Message msg;
    // Zeroed so that optional fields not set below count as absent.
    std::memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_C_STORE_RQ;
    T_DIMSE_C_StoreRQ& rq = msg.msg.CStoreRQ;
    rq.MessageID = 1;
    OFStandard::strlcpy(rq.AffectedSOPClassUID, UID_CTImageStorage, sizeof(rq.AffectedSOPClassUID));
    OFStandard::strlcpy(rq.AffectedSOPInstanceUID, "1.2.3.5", sizeof(rq.AffectedSOPInstanceUID));
    rq.Priority = DIMSE_PRIORITY_MEDIUM;
    rq.DataSetType = DIMSE_DATASET_PRESENT;
    return DIMSE_sendMessageUsingMemoryData(m_assoc, 1, &msg, nullptr, dataset, &RawStoreClient::dropConnection, this);
}

int RawStoreClient::storeResponseStatus()
{
    T_DIMSE_Message response;
    T_ASC_PresentationContextID pcid = 0;
    if (DIMSE_receiveCommand(m_assoc, DIMSE_NONBLOCKING, 30, &pcid, &response, nullptr).good()
        && response.CommandField == DIMSE_C_STORE_RSP)
        return response.msg.CStoreRSP.DimseStatus;
    // Covers a timeout, a lost connection and a reply of another type. A DIMSE status is an
    // unsigned 16-bit value, so -1 cannot be mistaken for one.
    return -1;
}

void RawStoreClient::release()
{
    if (!m_assoc)
        return;
    ASC_releaseAssociation(m_assoc);
    // Resets m_assoc to null, so the destructor skips its abort and a second release does nothing.
    ASC_destroyAssociation(&m_assoc);
}

void RawStoreClient::dropConnection(void* self, unsigned long /*bytes*/)
{
    auto* client = static_cast<RawStoreClient*>(self);
    // The toolkit may report progress again before the send returns, and the flag keeps the abort
    // to one. The association is not destroyed here because the send that made this call is still
    // using it.
    if (!client->m_dropped) {
        client->m_dropped = true;
        ASC_abortAssociation(client->m_assoc);
    }
}

} // namespace pacstest
