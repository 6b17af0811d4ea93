/*
 * Prepares and opens the client's outgoing associations, moves text in and out of data sets, and
 * turns a retrieve's final counts into a message for the user. applyIdentity must run before
 * openAssociation, which reads the TLS node, peer name and host that it leaves in the SCU.
 */
#include "pacs/internal/GuardedScu.h"

#include <dcmtk/dcmnet/cond.h>

namespace pacs::internal {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool applyIdentity(SecureSCU& scu, const ServerEntry& server, const Config& config, QString* error)
{
    scu.node = server.usesTls() ? server.tls : TlsNode();
    scu.peerName = server.displayName();
    if (!isValidPort(server.port)) {
        setError(error, portError(server.port));
        return false;
    }
    scu.setAETitle(config.localAeTitle.toUtf8().constData());
    scu.setPeerAETitle(server.aeTitle.toUtf8().constData());
    scu.setPeerHostName(server.host.toUtf8().constData());
    // The range check above keeps this cast exact; without it 65640 would wrap to 104.
    scu.setPeerPort(static_cast<Uint16>(server.port));
    scu.setConnectionTimeout(network::kTimeoutSeconds);
    scu.setACSETimeout(network::kTimeoutSeconds);
    scu.setDIMSEBlockingMode(DIMSE_BLOCKING);
    scu.setDIMSETimeout(network::kTimeoutSeconds);
    return true;
}

bool openAssociation(SecureSCU& scu, QString* error, bool* noContext)
{
    OFCondition cond = scu.initNetwork();
    if (cond.bad()) {
        setError(error, network::conditionText(cond));
        return false;
    }
    if (scu.node.enabled) {
        QString why;
        scu.layer = tlslayer::clientLayer(scu.node, scu.peerName, QString::fromUtf8(scu.getPeerHostName().c_str()), &why);
        if (!scu.layer) {
            setError(error, why);
            return false;
        }
        // Has to come after initNetwork, which creates the network the layer is attached to, and
        // before negotiateAssociation, which connects.
        cond = scu.useSecureConnection(scu.layer.get());
        if (cond.bad()) {
            setError(error, network::conditionText(cond));
            return false;
        }
        tlslayer::beginHandshake();
    }
    cond = scu.negotiateAssociation();
    // Only *noContext is set here and *error stays untouched; no other path writes *noContext, so
    // the caller must pass a valid pointer, initialised to false.
    if (cond == NET_EC_NoAcceptablePresentationContexts) {
        if (scu.isConnected())
            scu.releaseAssociation();
        *noContext = true;
        return false;
    }
    if (cond.bad()) {
        // Over TLS, a failure before the node answered the association request is the secure
        // channel's: its handshake, or a peer that closed it after checking our certificate.
        const bool handshake = scu.node.enabled && cond != DUL_ASSOCIATIONREJECTED;
        setError(error, handshake ? tlslayer::handshakeFailure(scu.peerName, cond, true) : network::conditionText(cond));
        return false;
    }
    return true;
}

QString elementText(DcmItem* item, const DcmTagKey& tag)
{
    OFString value;
    // Looks at the item's top level only, not inside sequences. A null item, a missing tag and an
    // empty value all give an empty string; multiple values come back joined by backslashes.
    if (!item || item->findAndGetOFStringArray(tag, value, OFFalse).bad())
        return QString();
    return QString::fromUtf8(value.c_str(), static_cast<qsizetype>(value.length()));
}

void putText(DcmItem& item, const DcmTagKey& tag, const QString& value)
{
    item.putAndInsertString(tag, value.toUtf8().constData(), OFTrue);
}

QString judgeFinalResponse(const RetrieveTally& t, const char* statusText)
{
    // Tested first because status starts at 0, which would otherwise read as success.
    if (!t.finalSeen)
        return QStringLiteral("Передача прервана: сервер не прислал итоговый ответ");
    // Warnings (0xB000 with no failures) mean every instance was delivered, some with coercions.
    if (t.status == STATUS_Success || (t.status & 0xF000) == 0xB000) {
        if (t.failed == 0)
            return QString();
        // Instances stored with a warning count as delivered: 7 completed, 2 warnings and 1 failed
        // report 9 and 1.
        return QStringLiteral("Сервер передал не все файлы: передано %1, не передано %2")
            .arg(t.completed + t.warning)
            .arg(t.failed);
    }
    // Any other status lands here, 0xFE00 included; the code is zero-padded to four hex digits, so
    // 0x122 shows as 0x0122.
    return QStringLiteral("Сервер отклонил запрос: %1 (статус 0x%2)")
        .arg(QString::fromUtf8(statusText))
        .arg(t.status, 4, 16, QLatin1Char('0'));
}

} // namespace pacs::internal
