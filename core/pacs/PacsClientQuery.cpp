/*
 * Searches a node for studies and series by C-FIND and turns the matches into result structs. The
 * public methods fill a query dataset, where a filled element is a filter and an empty one asks
 * the node to return that value. The shared find routine opens an association, gathers the
 * responses, closes the association and then hands each dataset to the caller's callback. A cancel
 * flag, where there is one, is looked at both while responses arrive and while they are converted.
 * DICOMweb nodes branch off before any of this.
 */
#include "pacs/PacsClient.h"
#include "pacs/DicomWebClient.h"

#include "pacs/internal/ClientSteps.h"
#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/WebSteps.h"

#include <algorithm>

namespace pacs {

using namespace internal;

namespace {

// Stops waiting for matches once the flag is set: the node is told by a C-CANCEL, and the
// association is aborted rather than released, since answers may still be on their way.
class CancellableFindSCU : public FindSCU {
public:
    // Borrowed from the caller, and null for searches started through runFind.
    std::atomic_bool* cancelFlag = nullptr;
    bool cancelSent = false;

    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                   OFBool& waitForNextResponse) override
    {
        const OFCondition cond = FindSCU::handleFINDResponse(presID, response, waitForNextResponse);
        // The base handler runs first because it decides whether more responses are due. After the
        // final response nothing is left to cancel, so no C-CANCEL is sent then.
        if (isCancelled(cancelFlag) && waitForNextResponse) {
            sendCANCELRequest(presID);
            cancelSent = true;
            // Ends the wait inside sendFINDRequest with responses possibly unread; cancelSent
            // tells runCancellableFind to abort for that reason.
            waitForNextResponse = OFFalse;
        }
        return cond;
    }
};

void runCancellableFind(const ServerEntry& server, const Config& config, DcmDataset& query, QString* error,
                        const std::function<void(DcmDataset&)>& onMatch, std::atomic_bool* cancelFlag)
{
    CancellableFindSCU scu;
    scu.cancelFlag = cancelFlag;
    bool noContext = false;
    if (!setupAssociation(scu, server, config, kFindUid, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoFind));
        return;
    }
    // The empty transfer syntax accepts whichever one the node chose for the find model.
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kFindUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoFind));
        scu.releaseAssociation();
        return;
    }
    OFList<QRResponse*> responses;
    const OFCondition cond = scu.sendFINDRequest(id, &query, &responses);
    if (scu.cancelSent)
        scu.abortAssociation();
    else
        scu.releaseAssociation();
    // Cancellation is tested before cond, so a search the user stopped is reported as cancelled
    // even if the request also ended in an error.
    if (isCancelled(cancelFlag))
        setError(error, QString::fromUtf8(kSearchCancelled));
    else if (cond.bad())
        setError(error, network::conditionText(cond));
    // The list holds raw pointers that belong to this function, so each response is deleted even
    // when its match is skipped. A response without a dataset, such as the final status, carries
    // no match. The association is already closed here, so slow work in onMatch does not keep the
    // node waiting.
    for (QRResponse* r : responses) {
        if (r && r->m_dataset && !isCancelled(cancelFlag))
            onMatch(*r->m_dataset);
        delete r;
    }
}

} // namespace

void internal::runFind(const ServerEntry& server, const Config& config, DcmDataset& query, QString* error,
                       const std::function<void(DcmDataset&)>& onMatch)
{
    runCancellableFind(server, config, query, error, onMatch, nullptr);
}

QList<StudyResult> PacsClient::findStudies(const ServerEntry& server, const Config& config,
                                           const StudyFilter& filter, QString* error, std::atomic_bool* cancelFlag)
{
    if (server.isDicomWeb())
        return DicomWebClient::findStudies(server, filter, error, cancelFlag);
    QList<StudyResult> results;
    // Builds a DICOM range that may be open at one end: from 20240101 with no end gives
    // "20240101-", and no start with an end of 20240131 gives "-20240131". With both empty the
    // text stays empty, which matches any date.
    QString dateRange;
    if (!filter.dateFrom.isEmpty() || !filter.dateTo.isEmpty())
        dateRange = QStringLiteral("%1-%2").arg(filter.dateFrom, filter.dateTo);

    DcmDataset query;
    putText(query, DCM_QueryRetrieveLevel, QStringLiteral("STUDY"));
    // "*" matches any name. A name that was given goes out as it is, with no wildcard added here.
    putText(query, DCM_PatientName, filter.patientName.isEmpty() ? QStringLiteral("*") : filter.patientName);
    putText(query, DCM_PatientID, filter.patientId);
    putText(query, DCM_PatientBirthDate, filter.patientBirthDate);
    putText(query, DCM_StudyDate, dateRange);
    putText(query, DCM_StudyTime, QString());
    putText(query, DCM_StudyDescription, QString());
    putText(query, DCM_StudyInstanceUID, QString());
    putText(query, DCM_ModalitiesInStudy, filter.modalities);
    putText(query, DCM_AccessionNumber, QString());
    putText(query, DCM_NumberOfStudyRelatedSeries, QString());
    putText(query, DCM_NumberOfStudyRelatedInstances, QString());

    runCancellableFind(server, config, query, error, [&](DcmDataset& match) {
        DcmDataset* d = &match;
        StudyResult s;
        s.patientName = elementText(d, DCM_PatientName);
        s.patientId = elementText(d, DCM_PatientID);
        s.patientBirthDate = elementText(d, DCM_PatientBirthDate);
        s.studyDate = elementText(d, DCM_StudyDate);
        s.studyTime = elementText(d, DCM_StudyTime);
        s.studyDescription = elementText(d, DCM_StudyDescription);
        s.modalitiesInStudy = elementText(d, DCM_ModalitiesInStudy);
        s.studyInstanceUid = elementText(d, DCM_StudyInstanceUID);
        s.accessionNumber = elementText(d, DCM_AccessionNumber);
        s.numberOfSeries = elementText(d, DCM_NumberOfStudyRelatedSeries);
        s.numberOfInstances = elementText(d, DCM_NumberOfStudyRelatedInstances);
        // The UID is what later series queries and retrieves ask by, so a match without one is
        // dropped.
        if (!s.studyInstanceUid.isEmpty())
            results.append(s);
    }, cancelFlag);
    // Drops the matches converted before the flag was seen, so a cancelled search does not pass
    // for a short but complete list.
    if (isCancelled(cancelFlag))
        results.clear();
    return results;
}

QList<SeriesResult> PacsClient::findSeries(const ServerEntry& server, const Config& config,
                                           const QString& studyInstanceUid, QString* error)
{
    if (server.isDicomWeb())
        return DicomWebClient::findSeries(server, studyInstanceUid, error);
    QList<SeriesResult> results;
    DcmDataset query;
    putText(query, DCM_QueryRetrieveLevel, QStringLiteral("SERIES"));
    // A series-level query needs its study's UID as a filled key; the elements below it are empty
    // and ask for values.
    putText(query, DCM_StudyInstanceUID, studyInstanceUid);
    putText(query, DCM_SeriesInstanceUID, QString());
    putText(query, DCM_SeriesNumber, QString());
    putText(query, DCM_Modality, QString());
    putText(query, DCM_SeriesDescription, QString());
    putText(query, DCM_NumberOfSeriesRelatedInstances, QString());
    putText(query, DCM_BodyPartExamined, QString());

    runFind(server, config, query, error, [&](DcmDataset& match) {
        DcmDataset* d = &match;
        SeriesResult s;
        s.seriesInstanceUid = elementText(d, DCM_SeriesInstanceUID);
        s.seriesNumber = elementText(d, DCM_SeriesNumber);
        s.modality = elementText(d, DCM_Modality);
        s.seriesDescription = elementText(d, DCM_SeriesDescription);
        s.numberOfInstances = elementText(d, DCM_NumberOfSeriesRelatedInstances);
        s.bodyPartExamined = elementText(d, DCM_BodyPartExamined);
        if (!s.seriesInstanceUid.isEmpty())
            results.append(s);
    });
    // Compares as numbers, so "2" comes before "10". Empty or non-numeric text converts to 0 and
    // sorts with series 0. Series with equal numbers may come out in either order.
    std::sort(results.begin(), results.end(), [](const SeriesResult& a, const SeriesResult& b) {
        return a.seriesNumber.trimmed().toInt() < b.seriesNumber.trimmed().toInt();
    });
    return results;
}

} // namespace pacs
