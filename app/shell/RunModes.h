#pragma once
// Steps of the program's start that choose and prepare its run mode. main calls them in this
// order: isPortableRun (portable: PortableRun), pendingOpenRequest, SingleInstance::tryAcquire
// (taken by another instance: forwardToRunningInstance, exit 0 when handed over, 1 otherwise), startBridge.

#include "pacs/OpenStudyRequest.h"

#include <QStringList>
#include <optional>

class QObject;

namespace kavrilon {
class LocalApiServer;
}

namespace runmodes {

// The bridge's port: 53214, unless QUARNELWICK_BRIDGE_PORT names another (for a second session or
// a test; both instances read the same environment).
quint16 bridgePort();

// "portable.marker" (file or folder) in the program's folder.
QString portableMarkerPath(const QString& programFolder);
bool isPortableRun(const QString& programFolder);

// The first argument after the program path that is an open link; the scan stops there.
std::optional<pacs::OpenStudyRequest> pendingOpenRequest(const QStringList& arguments);

// Creates the bridge with the given parent and listens. When listening fails, the one warning
// line goes to the log, the bridge is deleted and null comes back: the program runs without it.
kavrilon::LocalApiServer* startBridge(QObject* parent);

} // namespace runmodes
