/*
 * Retrieves a study by C-MOVE or by C-GET. A move has the node deliver over a separate
 * association, so this code sees just the counts in its responses. A get receives the files on its
 * own association and must know beforehand which storage contexts to propose, so getStudy first
 * asks the node what the study holds, makes one or more association plans and runs them in turn,
 * adding up one GetOutcome. Both paths reset the tally before each request, look at the cancel
 * flag before the request's result, and stop at the first failure.
 */
#include "pacs/PacsClient.h"
#include "pacs/DicomWebClient.h"

#include "pacs/internal/ClientSteps.h"
#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/RetrievePlan.h"

namespace pacs {

using namespace internal;

// Without series the list holds one STUDY request; with three series UIDs it holds three SERIES
// requests in the given order. The list is never empty, so callers send at least one request. The
// study UID goes into each, because a retrieve below study level must name the levels above it.
std::vector<std::unique_ptr<DcmDataset>> internal::buildRetrieveIdentifiers(const QString& studyInstanceUid,
                                                                             const QStringList& seriesInstanceUids)
{
    std::vector<std::unique_ptr<DcmDataset>> list;
    if (seriesInstanceUids.isEmpty()) {
        auto ds = std::make_unique<DcmDataset>();
        putText(*ds, DCM_QueryRetrieveLevel, QStringLiteral("STUDY"));
        putText(*ds, DCM_StudyInstanceUID, studyInstanceUid);
        list.push_back(std::move(ds));
        return list;
    }
    for (const QString& series : seriesInstanceUids) {
        auto ds = std::make_unique<DcmDataset>();
        putText(*ds, DCM_QueryRetrieveLevel, QStringLiteral("SERIES"));
        putText(*ds, DCM_StudyInstanceUID, studyInstanceUid);
        putText(*ds, DCM_SeriesInstanceUID, series);
        list.push_back(std::move(ds));
    }
    return list;
}

bool PacsClient::moveStudy(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                           QString* error, const QStringList& seriesInstanceUids, std::atomic_bool* cancelFlag)
{
    // A DICOMweb node has no move: its instances come on the request itself (getStudy).
    if (server.isDicomWeb()) {
        if (error)
            *error = QStringLiteral("DICOMweb-узел не поддерживает C-MOVE");
        return false;
    }
    // The node connects back to deliver: to our TLS port when it speaks TLS, never to the plain one.
    if (server.usesTls() && !config.listenerTls.enabled()) {
        setError(error, QStringLiteral("Узел «%1» работает по TLS: для получения по C-MOVE задайте TLS-порт приёма "
                                       "в настройках PACS")
                            .arg(server.displayName()));
        return false;
    }
    CancellableMoveSCU scu;
    scu.cancelFlag = cancelFlag;
    bool noContext = false;
    if (!setupAssociation(scu, server, config, kMoveUid, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoMove));
        return false;
    }
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kMoveUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoMove));
        scu.releaseAssociation();
        return false;
    }
    // The node looks this AE title up in its own configuration to find the host and port to
    // deliver to, so it must be registered there. Our own title stands in when no separate
    // destination is set.
    const QString destination =
        config.moveDestinationAeTitle.isEmpty() ? config.localAeTitle : config.moveDestinationAeTitle;
    const OFString destinationText(destination.toUtf8().constData());

    QString failure;
    long long delivered = 0;
    for (const auto& identifier : buildRetrieveIdentifiers(studyInstanceUid, seriesInstanceUids)) {
        // Starts from zero so that the verdict and the sum below cover this request and not the
        // series before it.
        scu.tally = RetrieveTally();
        const OFCondition cond = scu.sendMOVERequest(id, destinationText, identifier.get(), nullptr);
        // Comes before the cond check, so a cancelled move is reported as cancelled even when the
        // request also returned an error.
        if (isCancelled(cancelFlag))
            break;
        if (cond.bad()) {
            failure = network::conditionText(cond);
            break;
        }
        // The toolkit only reports transport failures; the node's verdict is in its final response.
        failure = judgeFinalResponse(scu.tally, DU_cmoveStatusString(scu.tally.status));
        if (!failure.isEmpty())
            break;
        // A sub-operation that ended with a warning still delivered its instance. Two series with
        // 40 completed plus 2 warnings and 10 completed give 52.
        delivered += scu.tally.completed + scu.tally.warning;
    }

    // Responses may still be on their way after a cancel, so the association is aborted instead of
    // released.
    if (isCancelled(cancelFlag)) {
        scu.abortAssociation();
        setError(error, QString::fromUtf8(kCancelled));
        return false;
    }
    scu.releaseAssociation();
    // Catches requests that ended without a failure while their counts add up to 0, so that
    // success means something was sent.
    if (failure.isEmpty() && delivered == 0)
        failure = QString::fromUtf8(kNothingDelivered);
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

namespace {

// The study's instances as an IMAGE-level C-FIND lists them; empty when the node does not
// answer at that level.
QList<InstanceListing> listInstances(const ServerEntry& server, const Config& config, const QString& studyUid,
                                     const QStringList& seriesUids)
{
    QList<InstanceListing> out;
    // One empty scope stands for the whole study: the series UID then goes out empty, as a value
    // to return instead of a filter. Otherwise each series gets its own query, and runFind opens a
    // new association for each.
    const QStringList scopes = seriesUids.isEmpty() ? QStringList{QString()} : seriesUids;
    for (const QString& series : scopes) {
        DcmDataset query;
        putText(query, DCM_QueryRetrieveLevel, QStringLiteral("IMAGE"));
        putText(query, DCM_StudyInstanceUID, studyUid);
        putText(query, DCM_SeriesInstanceUID, series);
        putText(query, DCM_SOPInstanceUID, QString());
        putText(query, DCM_SOPClassUID, QString());
        putText(query, DCM_AvailableTransferSyntaxUID, QString());
        QString error;
        runFind(server, config, query, &error, [&](DcmDataset& match) {
            InstanceListing i;
            i.seriesUid = elementText(&match, DCM_SeriesInstanceUID);
            i.sopInstanceUid = elementText(&match, DCM_SOPInstanceUID);
            i.sopClassUid = elementText(&match, DCM_SOPClassUID);
            // DICOM separates multiple values with a backslash, so "A\B" gives two syntaxes.
            // Skipping empty parts makes an absent value an empty list and not a list with one
            // empty entry.
            i.syntaxes = elementText(&match, DCM_AvailableTransferSyntaxUID).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            // The three UIDs are required of an entry, while the syntaxes may stay empty.
            if (!i.seriesUid.isEmpty() && !i.sopInstanceUid.isEmpty() && !i.sopClassUid.isEmpty())
                out << i;
        });
        // One failed scope discards the whole listing, because a plan made from part of it could
        // lack contexts for the rest. The error text stays local: getStudy then falls back to
        // common storage classes.
        if (!error.isEmpty())
            return {};
    }
    return out;
}

// Builds the request for one piece of a split retrieve: a whole series when instanceUid is empty,
// otherwise a single instance at IMAGE level.
std::unique_ptr<DcmDataset> unitIdentifier(const QString& studyUid, const QString& seriesUid, const QString& instanceUid)
{
    auto ds = std::make_unique<DcmDataset>();
    putText(*ds, DCM_QueryRetrieveLevel, instanceUid.isEmpty() ? QStringLiteral("SERIES") : QStringLiteral("IMAGE"));
    putText(*ds, DCM_StudyInstanceUID, studyUid);
    putText(*ds, DCM_SeriesInstanceUID, seriesUid);
    if (!instanceUid.isEmpty())
        putText(*ds, DCM_SOPInstanceUID, instanceUid);
    return ds;
}

// Running result of one getStudy call, passed through its associations in turn. The counts add up
// and firstRefusal keeps the earliest text, while failure belongs to the latest association. noGet
// is kept apart because getStudy reports it with a text of its own, ahead of failure.
struct GetOutcome {
    int stored = 0;
    int refused = 0;
    QString firstRefusal;
    QString failure;
    bool cancelled = false;
    bool noGet = false;
};

// One association: the C-GET model's context, the storage contexts with the SCP role, then the
// requests one after another.
void runGetAssociation(const ServerEntry& server, const Config& config, const QString& studyUid,
                       const QString& outputFolder, const std::function<void(const QString&)>& onFileStored,
                       std::atomic_bool* cancelFlag, const std::vector<ContextProposal>& contexts,
                       const std::vector<std::unique_ptr<DcmDataset>>& identifiers, GetOutcome& out)
{
    GetStudySCU scu;
    scu.outputFolder = outputFolder;
    scu.studyInstanceUid = studyUid;
    scu.onFileStored = onFileStored;
    scu.cancelFlag = cancelFlag;
    if (!applyIdentity(scu, server, config, &out.failure))
        return;
    // The PDU limit is announced in the association request, so it has to be set before
    // openAssociation.
    scu.setMaxReceivePDULength(network::kReceivePduBytes);
    scu.addPresentationContext(kGetUid, network::uncompressedTransferSyntaxes(), ASC_SC_ROLE_DEFAULT);
    // A C-GET SCU receives the instances as C-STORE SCP on this association, which the standard
    // requires to be negotiated through role selection.
    for (const ContextProposal& c : contexts) {
        OFList<OFString> syntaxes;
        for (const std::string& s : c.syntaxes)
            syntaxes.push_back(s.c_str());
        scu.addPresentationContext(c.sopClass.c_str(), syntaxes, ASC_SC_ROLE_SCP);
    }
    bool noContext = false;
    if (!openAssociation(scu, &out.failure, &noContext)) {
        // When noContext is set, getStudy shows the text for a node without C-GET instead of the
        // one in out.failure.
        out.noGet = noContext;
        return;
    }
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kGetUid, "");
    if (id == 0) {
        out.noGet = true;
        scu.releaseAssociation();
        return;
    }
    for (const auto& identifier : identifiers) {
        scu.tally = RetrieveTally();
        const OFCondition cond = scu.sendCGETRequest(id, identifier.get(), nullptr);
        if (isCancelled(cancelFlag))
            break;
        if (cond.bad()) {
            out.failure = network::conditionText(cond);
            break;
        }
        out.failure = judgeFinalResponse(scu.tally, DU_cgetStatusString(scu.tally.status));
        // One file refused on our side already makes the whole retrieve fail, so the remaining
        // requests are not sent.
        if (!out.failure.isEmpty() || scu.refusedCount > 0)
            break;
    }
    // Added before the cancel check, so files written before a cancel still reach receivedCount.
    out.stored += scu.storedCount;
    out.refused += scu.refusedCount;
    if (out.firstRefusal.isEmpty())
        out.firstRefusal = scu.firstRefusal;
    if (isCancelled(cancelFlag)) {
        out.cancelled = true;
        // The node may still be sending instances on this association, so it is cut off without an
        // orderly release.
        scu.abortAssociation();
        return;
    }
    scu.releaseAssociation();
}

} // namespace

QStringList PacsClient::studySopClasses(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                                        QString* error)
{
    if (server.isDicomWeb())
        return {};
    DcmDataset query;
    putText(query, DCM_QueryRetrieveLevel, QStringLiteral("STUDY"));
    putText(query, DCM_StudyInstanceUID, studyInstanceUid);
    putText(query, DCM_SOPClassesInStudy, QString());
    QStringList classes;
    QString failure;
    runFind(server, config, query, &failure, [&](DcmDataset& match) {
        // The answer's UID is compared because a node may return studies other than the one asked
        // for. A node that leaves the element out gives an empty list without an error, unlike the
        // failure below, which also sets the text.
        if (elementText(&match, DCM_StudyInstanceUID) == studyInstanceUid)
            classes = elementText(&match, DCM_SOPClassesInStudy).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    });
    if (!failure.isEmpty()) {
        setError(error, failure);
        return {};
    }
    return classes;
}

bool PacsClient::getStudy(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                          const QString& outputFolder, int* receivedCount, QString* error,
                          std::function<void(const QString&)> onFileStored, const QStringList& seriesInstanceUids,
                          std::atomic_bool* cancelFlag, bool announceAsStored)
{
    if (server.isDicomWeb())
        return DicomWebClient::retrieveStudy(server, studyInstanceUid, outputFolder, receivedCount, error,
                                             std::move(onFileStored), seriesInstanceUids, cancelFlag, announceAsStored);
    if (receivedCount)
        *receivedCount = 0;
    // The contexts to propose come from the node's own listing of the study. A node that does not
    // list instances gets the toolkit's storage classes in common use, uncompressed.
    // A node that names the study's classes at study level (one answer) spares the listing of
    // every instance when one association holds them in every syntax.
    std::vector<AssociationPlan> plans;
    // No error pointer is passed, since a failed or empty answer here just leads to the instance
    // listing. The classes describe the whole study, so they also cover a request for some of its
    // series.
    if (auto whole = planForClasses(studySopClasses(server, config, studyInstanceUid)))
        plans.push_back(std::move(*whole));
    else
        plans = planGetAssociations(listInstances(server, config, studyInstanceUid, seriesInstanceUids));
    // Taken before the fallback plan is added, which is a single one, so the value remains right
    // for it.
    const bool split = plans.size() > 1;
    if (plans.empty()) {
        AssociationPlan common;
        // Proposes one context per class next to the one for C-GET. An association can carry at
        // most 128, and the toolkit keeps this list short enough to fit.
        for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs; ++i)
            common.contexts.push_back({dcmLongSCUStorageSOPClassUIDs[i],
                                       {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}});
        plans.push_back(std::move(common));
    }

    GetOutcome out;
    for (const AssociationPlan& plan : plans) {
        // One association: the request as asked. Several: each asks for its own series.
        std::vector<std::unique_ptr<DcmDataset>> identifiers;
        // A single plan supplies just the contexts; its units are not looked at, and the caller's
        // series list decides what is requested.
        if (!split) {
            identifiers = buildRetrieveIdentifiers(studyInstanceUid, seriesInstanceUids);
        } else {
            // A unit without instance UIDs asks for its whole series; one with them asks for each
            // instance separately. A plan with one whole series and another unit of two instances
            // gives three requests.
            for (const RetrieveUnit& unit : plan.units) {
                if (unit.instanceUids.isEmpty())
                    identifiers.push_back(unitIdentifier(studyInstanceUid, unit.seriesUid, QString()));
                for (const QString& instance : unit.instanceUids)
                    identifiers.push_back(unitIdentifier(studyInstanceUid, unit.seriesUid, instance));
            }
        }
        runGetAssociation(server, config, studyInstanceUid, outputFolder, onFileStored, cancelFlag, plan.contexts,
                          identifiers, out);
        // A problem in one association ends the retrieve, and later plans are not started. What
        // earlier associations stored stays counted.
        if (out.cancelled || out.noGet || !out.failure.isEmpty() || out.refused > 0)
            break;
    }
    // Set on failure and cancel as well, so the caller can tell that some files were written even
    // when the result is false.
    if (receivedCount)
        *receivedCount = out.stored;
    if (out.cancelled) {
        setError(error, QString::fromUtf8(kCancelled));
        return false;
    }
    // The order decides which text wins: a missing C-GET service, then files refused here, then
    // the node's or network's failure, and last the case where nothing failed but no file was
    // stored. With 3 files refused and a failure status from the node, the user sees the refusal
    // count and its first reason.
    QString failure = out.failure;
    // Our own refusals first: they say why the node counted failures.
    if (out.noGet)
        failure = QString::fromUtf8(kNoGet);
    else if (out.refused > 0)
        failure = QStringLiteral("Не сохранено %1 из полученных файлов: %2").arg(out.refused).arg(out.firstRefusal);
    else if (failure.isEmpty() && out.stored == 0)
        failure = QString::fromUtf8(kNothingDelivered);
    if (!failure.isEmpty()) {
        setError(error, failure);
        return false;
    }
    return true;
}

} // namespace pacs
