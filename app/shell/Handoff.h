#pragma once
// A second instance hands what it was started for to the running one over the local bridge.

#include "pacs/OpenStudyRequest.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// POSTs the pending open request to "/pacs/open", or an empty object to "/focus", then
// unregisters the DICOM codecs. Nothing is shown; the caller exits with code 0 afterwards.
void forwardToRunningInstance(const std::optional<pacs::OpenStudyRequest>& pending);

// One compact-JSON POST to http://127.0.0.1:<port><path> carrying the hand-off key, in a local
// event loop of at most 3000 ms. While the running instance is still starting (no key yet, port
// not yet open) it tries again within that time.
void postJsonToLocalBridge(quint16 port, const QString& path, const QJsonObject& body);
