#pragma once
// The accept loop of our DICOM services (the retrieve's storage listener, the mini PACS): each
// association is served on a worker thread of its own, so that a peer that is slow, or silent
// halfway through its association request, holds only its own worker (within the deadlines
// below), never the port. Internal to core/pacs.

#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>

#include <functional>

class DcmTLSTransportLayer;

namespace pacs::internal {

// What one association may cost the others. Its reads keep deadlines: the association request
// complete within kRequestMs of the connection, every later PDU within kPduMs of its first byte,
// and no more than kIdleMs between PDUs. When a new peer arrives and every slot is taken, the
// connection that has waited longest (at least kGiveWayMs) for its peer's next PDU is closed to
// make room; one remote address holds at most kMaxPerAddress slots, past which its own
// longest-waiting connection gives way or the newcomer is refused.
struct AssociationLimits {
    static constexpr int kRequestMs = 10000;
    static constexpr int kPduMs = 15000;
    static constexpr int kIdleMs = 30000;
    static constexpr int kGiveWayMs = 1000;
    static constexpr int kMaxPerAddress = 8;
};

struct AssociationHandlers {
    // Asked on the thread that runs serveAssociations, between connections and at least every
    // 200 ms while idle.
    std::function<bool()> shouldStop;
    // On the association's worker thread, once its request has been read: negotiates, serves and
    // frees assoc. socket is the accepted connection.
    std::function<void(T_ASC_Association* assoc, DcmNativeSocketType socket)> serve;
    // On the worker thread: a connection was accepted but no association request could be read
    // from it (a peer that connected and left without a word is not reported).
    std::function<void(const OFCondition& cond)> refused;
    // On the worker thread: a connection refused because its address holds its share of slots.
    std::function<void(const QString& address)> overLimit;
};

// The numeric address of the peer of an accepted connection (IPv4 in dotted form); empty when
// the socket has none.
QString peerAddressOf(DcmNativeSocketType socket);

// Opens the listening port, with the network time limits; null with the reason in *failure.
// Opened here rather than by the toolkit's service class, which would also switch off its
// process-wide input data correction for everyone.
T_ASC_Network* openAcceptor(int port, QString* failure);

// Serves the associations that arrive on net side by side (at most 16, within AssociationLimits;
// further peers wait in the port's backlog) until handlers.shouldStop() says so. Then no connection is accepted any more;
// associations in progress are waited for, ending as their service class decides. net stays
// open for the caller to drop. With tls, every connection speaks TLS on that layer (its handshake
// within the association request's deadline); a refused handshake reaches handlers.refused.
void serveAssociations(T_ASC_Network* net, const AssociationHandlers& handlers, DcmTLSTransportLayer* tls = nullptr);

} // namespace pacs::internal
