#pragma once

#include "pacs/ServerEntry.h"

#include <QList>
#include <QString>

namespace pacs {

// A port of ours that speaks DICOM over TLS (the storage listener's, the mini PACS's).
struct TlsService {
    int port = 0;        // 0: off
    QString certificate; // PEM: what we show to peers
    QString privateKey;  // PEM: its key, readable by the user alone
    QString clientCa;    // PEM: peers must show a certificate signed by it; empty: none asked for

    bool enabled() const { return port != 0; }
};

// This workstation's identity on the DICOM network and the configured nodes. Every user loads
// its own copy with pacs::loadConfig(); nothing caches it.
struct Config {
    int localPort = 11112;
    QString localAeTitle = QStringLiteral("QUARNELWICK");
    QString moveDestinationAeTitle; // empty: localAeTitle
    QList<ServerEntry> servers;
    // Where a TLS node delivers what we move from it: C-MOVE from a node with TLS on is received
    // here only, never on the plain port.
    TlsService listenerTls;
    // Earlier studies found on the nodes must also agree in the patient's name and birth date,
    // not only in the Patient ID.
    bool priorsMatchNameAndBirthDate = false;
};

// TCP ports run from 1 to 65535. Anything else is refused where settings are read or written
// and before an association is opened; it is never cut to 16 bits, which would reach another
// service.
constexpr bool isValidPort(int port)
{
    return port >= 1 && port <= 65535;
}

// "Неверный порт %1: допустимы значения от 1 до 65535"
QString portError(int port);

} // namespace pacs
