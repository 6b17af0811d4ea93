#pragma once
// C-STORE of a file list with the outcome of every file, for callers that must report how many
// files were delivered and how many were not (C-MOVE sub-operations).

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace pacs::internal {

struct SendProgress {
    int processed = 0; // files handled so far, sent or not
    int total = 0;
    int sent = 0;   // accepted by the peer with success status
    int failed = 0; // unreadable, no presentation context, or refused by the peer
};

// The body of PacsClient::sendStudy: one association; progress after every file.
bool sendFiles(const ServerEntry& server, const Config& config, const QStringList& filePaths, QString* error,
               const std::function<void(const SendProgress&)>& progress);

} // namespace pacs::internal
