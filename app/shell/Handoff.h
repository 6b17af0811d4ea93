#pragma once
// A second instance hands what it was started for to the running one over the local bridge.

#include "pacs/OpenStudyRequest.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// POSTs the pending open request to "/pacs/open", or an empty object to "/focus", then
// unregisters the DICOM codecs. Nothing is shown; the caller exits with code 0 afterwards. Called
// before the program's event loop: it runs that loop itself until the hand-off has ended.
void forwardToRunningInstance(const std::optional<pacs::OpenStudyRequest>& pending);

// One compact-JSON POST to http://127.0.0.1:<port><path> carrying the hand-off key, within
// 3000 ms in all. While the running instance is still starting (no key yet, port not yet open) it
// tries again within that time. Returns at once; `done` runs on this thread once the exchange has
// ended or the time is up, whatever the answer.
void postJsonToLocalBridge(quint16 port, const QString& path, const QJsonObject& body, std::function<void()> done);
