#pragma once
// The mini PACS's DICOM service class provider: one object per association, all sharing one
// configuration. Internal to core/pacs.

#include "pacs/MiniPacs.h"
#include "pacs/internal/StoreSender.h"
#include "pacs/internal/network.h"

#include "db/SopInstanceRow.h"
#include "dicom/DicomFileSummary.h"

#include <dcmtk/dcmnet/scpthrd.h>

#include <QMap>
#include <QStringList>

#include <memory>
#include <string>

class DcmDataset;

namespace db {
class Database;
}

namespace pacs::internal {

class MiniPacsScp : public DcmThreadSCP {
public:
    MiniPacsScp(db::Database* archive, const QString& aeTitle, const QString& receiveRoot, MiniPacsCallback log,
                MiniPacsCallback stored, std::shared_ptr<std::atomic_bool> stop);

    // The numeric address of the connection being served (the toolkit may hand out a name).
    void setPeerAddress(const QString& address) { m_peerAddress = address; }
    // The connection being served, so that a C-CANCEL is looked for only when the peer has sent
    // something: the toolkit's own check costs a wait per call.
    void setPeerSocket(DcmNativeSocketType socket) { m_peerSocket = socket; }
    // The association run() serves: its contexts are judged here, and C-GET sends on it.
    void setAssociation(T_ASC_Association* assoc) { m_association = assoc; }
    // Without an archive object, one is opened on this file on the association's own thread when
    // a query or retrieve first needs it: storing never touches the archive here.
    void setArchivePath(const QString& path) { m_archivePath = path; }
    // Takes every instance kept, with its summary, instead of the stored-file callback.
    void setReceivedHandler(std::function<void(const dicom::DicomFileSummary&)> handler)
    {
        m_received = std::move(handler);
    }

    static QString tagString(DcmDataset* dataset, const DcmTagKey& tag);
    // The first UID key of the identifier that lists more than minipacs::kMaxUidsPerKey values;
    // empty when none does.
    static QString overlongUidKey(DcmDataset* dataset);
    DcmDataset* buildFindResponse(DcmDataset* request, const QString& level, const QMap<DcmTagKey, QString>& keys) const;
    QStringList filesForMoveIdentifier(DcmDataset* identifier, const QString& level) const;
    // The levels of each information model: PATIENT only in the Patient Root one.
    static bool levelSupported(const QString& level, const QString& sopClassUid);

protected:
    OFCondition negotiateAssociation() override;
    OFCondition handleIncomingCommand(T_DIMSE_Message* incomingMsg, const DcmPresentationContextInfo& presInfo) override;
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override;
    OFBool stopAfterCurrentAssociation() override { return m_stop->load(); }
    OFBool stopAfterConnectionTimeout() override { return m_stop->load(); }
    // One log line per association that brought images, with their count.
    void notifyAssociationTermination() override;

private:
    OFCondition handleStore(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId);
    OFCondition handleFind(T_DIMSE_C_FindRQ& request, T_ASC_PresentationContextID presId);
    OFCondition handleMove(T_DIMSE_C_MoveRQ& request, T_ASC_PresentationContextID presId);
    OFCondition handleGet(T_DIMSE_C_GetRQ& request, T_ASC_PresentationContextID presId);
    // remaining < 0: left out (final responses).
    OFCondition sendGetResponse(T_ASC_PresentationContextID presId, const T_DIMSE_C_GetRQ& request, Uint16 status,
                                int completed, int failed, int warning, int remaining, const QStringList& failedUids);
    // One C-STORE sub-operation of a C-GET on this association: the stored data set bytes
    // unchanged where the requester accepted their syntax, else decoded. The requester's status,
    // or a failure text in *why.
    bool storeToRequester(const OutgoingFile& file, Uint16 messageId, Uint16* status, QString* why, bool* cancelSeen,
                          bool* peerGone);
    struct MoveCounts {
        int completed = 0;
        int failed = 0;
        int warning = 0;
    };
    // remaining < 0: the count of remaining sub-operations is left out (every final response).
    OFCondition sendMoveResponse(T_ASC_PresentationContextID presId, const T_DIMSE_C_MoveRQ& request, Uint16 status,
                                 const MoveCounts& counts, int remaining, const QStringList& failedUids);
    // The SOP instances a C-MOVE identifier names, each once, in archive order.
    QList<db::SopInstanceRow> instancesForMove(DcmDataset* identifier, const QString& level) const;
    // True when the peer has sent a C-CANCEL for the request messageId.
    bool cancelRequested(T_ASC_PresentationContextID presId, Uint16 messageId);
    QString peerAeTitle() const;
    // Query and retrieve are answered only for configured nodes: AE title and host both match.
    bool peerIsConfiguredNode() const;
    QList<QMap<DcmTagKey, QString>> findMatches(DcmDataset* request, const QString& level) const;
    // The archive to answer from; null (and logged) when it cannot be opened.
    db::Database* archive() const;

    db::Database* m_archive;
    QString m_aeTitle;
    QString m_receiveRoot;
    MiniPacsCallback m_log;
    MiniPacsCallback m_stored;
    std::shared_ptr<std::atomic_bool> m_stop;
    QString m_peerAddress;
    DcmNativeSocketType m_peerSocket = -1;
    T_ASC_Association* m_association = nullptr;
    QString m_archivePath;
    mutable std::unique_ptr<db::Database> m_ownArchive;
    std::function<void(const dicom::DicomFileSummary&)> m_received;
    int m_storedThisAssociation = 0;
    QString m_storingPeer;
};

// Whether path lies strictly inside root.
bool isUnder(const QString& path, const QString& root);

} // namespace pacs::internal
