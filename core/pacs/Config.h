#pragma once

#include "pacs/ServerEntry.h"

#include <QList>
#include <QString>

namespace pacs {

// This workstation's identity on the DICOM network and the configured nodes. Every user loads
// its own copy with pacs::loadConfig(); nothing caches it.
struct Config {
    int localPort = 11112;
    QString localAeTitle = QStringLiteral("QUARNELWICK");
    QString moveDestinationAeTitle; // empty: localAeTitle
    QList<ServerEntry> servers;
};

} // namespace pacs
