/*
 * Opens an association in two steps, identity first and then one proposed context, and runs the
 * C-ECHO check over it. A false from either step ends the operation with the text already in
 * error. The noContext flag marks a failure to agree on the service, so testConnection can replace
 * that text with its own.
 */
#include "pacs/PacsClient.h"
#include "pacs/DicomWebClient.h"

#include "pacs/internal/ClientSteps.h"
#include "pacs/internal/GuardedScu.h"

// Association set-up shared by every operation, and verification. Queries, retrieves and sending
// live in PacsClientQuery.cpp, PacsClientRetrieve.cpp and PacsClientSend.cpp.

namespace pacs {

using namespace internal;

bool internal::setupAssociation(SecureSCU& scu, const ServerEntry& server, const Config& config,
                                const char* abstractSyntax, QString* error, bool* noContext)
{
    if (!applyIdentity(scu, server, config, error))
        return false;
    scu.addPresentationContext(abstractSyntax, network::uncompressedTransferSyntaxes(), ASC_SC_ROLE_DEFAULT);
    return openAssociation(scu, error, noContext);
}

bool PacsClient::testConnection(const ServerEntry& server, const Config& config, QString* error)
{
    if (server.isDicomWeb())
        return DicomWebClient::echo(server, error);
    GuardedSCU scu;
    bool noContext = false;
    if (!setupAssociation(scu, server, config, kVerificationUid, error, &noContext)) {
        if (noContext)
            setError(error, QString::fromUtf8(kNoEcho));
        return false;
    }
    // DICOM context IDs are odd numbers from 1 to 255, so 0 means the association opened without
    // this service being accepted. It still has to be released.
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(kVerificationUid, "");
    if (id == 0) {
        setError(error, QString::fromUtf8(kNoEcho));
        scu.releaseAssociation();
        return false;
    }
    const OFCondition cond = scu.sendECHORequest(id);
    scu.releaseAssociation();
    if (cond.bad()) {
        setError(error, network::conditionText(cond));
        return false;
    }
    return true;
}

} // namespace pacs
