#pragma once
// How a configured PACS node is named and which protocol does what on it, for every window that
// shows one: DIMSE nodes by host, port and AE title, DICOMweb nodes by their name or URL.

#include "pacs/ServerEntry.h"

#include <QList>
#include <QString>

namespace pacsnodes {

// "DICOMweb", "C-GET" or "C-MOVE": how the node is reached, as the settings list shows it.
QString methodName(const pacs::ServerEntry& server);
// "WADO-RS", "C-GET" or "C-MOVE": how a study comes from the node.
QString retrieveName(const pacs::ServerEntry& server);
// "STOW-RS" or "C-STORE": how a study goes to the node.
QString sendName(const pacs::ServerEntry& server);

// Positions of the nodes whose displayName() is the name, both trimmed, letter case ignored.
QList<int> nodesNamed(const QList<pacs::ServerEntry>& servers, const QString& name);

} // namespace pacsnodes
