#pragma once
// DICOM over TLS on the toolkit's TLS layer (OpenSSL underneath): the layers our associations
// and ports are opened with, and the texts a refused handshake is reported by. Internal to
// core/pacs: it includes toolkit headers.

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmtls/tlslayer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <memory>

struct ssl_st;

namespace pacs::tlslayer {

// The layer for associations we open to a node with TLS on: non-downgrading BCP 195 profile
// (TLS 1.2 or newer), the node's certificate checked against the file the user chose (a CA, or
// the node's own certificate, pinned) and, unless pinned, issued for host (the node's name or
// address as configured); our certificate when one is set. Null with the reason in *error.
std::unique_ptr<DcmTLSTransportLayer> clientLayer(const TlsNode& node, const QString& peerName, const QString& host,
                                                  QString* error);

// The layer of one of our TLS ports (TLS 1.2 or newer): our certificate and key; with a client
// CA, peers without a certificate it signed are refused. Null with the reason in *error.
std::unique_ptr<DcmTLSTransportLayer> serverLayer(const TlsService& service, QString* error);

// Forgets what the last handshake on this thread found wrong with its peer's certificate.
void beginHandshake();

// The text for a handshake with peerName (a node's name or a peer's address) that failed with
// cond: the certificate check's reason from OpenSSL (a certificate for another host names both),
// a client certificate the server asked for and we lack, an outdated protocol, each named in
// Russian; else the condition's own text. ofServer: the peer was the server (we opened the
// association).
QString handshakeFailure(const QString& peerName, const OFCondition& cond, bool ofServer);

// True when the last handshake on this thread failed its certificate check.
bool certificateRefused();

// A handshake with its own time limit, on a socket the caller has in blocking mode: the server
// side of ssl, done by deadlineMs (steady clock, ms). An error condition carries the reason.
OFCondition acceptWithin(ssl_st* ssl, int socket, qint64 deadlineMs, const QString& peerAddress);

} // namespace pacs::tlslayer
