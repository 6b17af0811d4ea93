#pragma once
// A second instance hands what it was started for to the running one over the local bridge.

#include "pacs/OpenStudyRequest.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// POSTs the pending open request to "/pacs/open", or an empty object to "/focus", then
// unregisters the DICOM codecs. No window is shown. True when the running instance took the
// request (a 2xx answer); otherwise one line on stderr says why, and the caller exits non-zero.
// Called before the program's event loop: it runs that loop itself until the hand-off has ended.
bool forwardToRunningInstance(const std::optional<pacs::OpenStudyRequest>& pending);

// How a hand-off ended: delivered, or why not.
using HandoffDone = std::function<void(bool delivered, const QString& problem)>;

// One compact-JSON POST to http://127.0.0.1:<port><path> carrying the hand-off key, within
// 3000 ms in all. While the running instance is still starting (no key yet, port not yet open) it
// tries again within that time, as it does while the running instance answers 409 or 429. Returns
// at once; `done` runs on this thread once the exchange has ended or the time is up.
void postJsonToLocalBridge(quint16 port, const QString& path, const QJsonObject& body, HandoffDone done);
