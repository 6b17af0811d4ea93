#pragma once
// C-STORE of a file list with the outcome of every file, for callers that must report how many
// files were delivered and how many were not.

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

// The body of PacsClient::sendStudy: each file as stored where the node takes its syntax, else
// decoded; as few associations as the presentation context limit allows; progress after every
// file. A failure names each file that did not go and why (the first few).
bool sendFiles(const ServerEntry& server, const Config& config, const QStringList& filePaths, QString* error,
               const std::function<void(const SendProgress&)>& progress);

} // namespace pacs::internal
