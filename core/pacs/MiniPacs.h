#pragma once
// The mini PACS DICOM service: other stations store into this workstation's archive, query it
// and retrieve from it. runMiniPacs is the body of the service thread; it and its helper threads
// own their own archive objects and report only through the callbacks, which may be called from
// any of those threads.

#include "pacs/Config.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace pacs {

// The folder under the application data location into which received instances are written.
// Files there belong to the archive like downloaded ones: deleting a study removes them.
inline QString miniPacsReceiveFolderName()
{
    return QStringLiteral("minipacs_received");
}

struct MiniPacsOptions {
    QString aeTitle;
    int port = 11113;
    QString archivePath; // the archive file the service opens its own connection on
    QString receiveRoot; // received files go below this folder, never elsewhere
    TlsService tls;      // a TLS port beside the plain one; off unless its port is set
};

using MiniPacsCallback = std::function<void(const QString&)>;

// Serves associations side by side until *stop is set; looks at the flag at least every 2 s.
// Received files are imported into the archive by the service, in batches; one file per SOP
// instance (a later copy replaces the earlier one, an identical copy changes nothing). log
// receives the user-facing log lines, stored the path of every file written once its import into
// the archive has been tried (a failed import is logged), listening (when set) true once the port is open and
// false when it is closed again, so that an owner can say "running" only while something listens.
// Everything received is imported before the function returns.
void runMiniPacs(const MiniPacsOptions& options, const MiniPacsCallback& log, const MiniPacsCallback& stored,
                 const std::shared_ptr<std::atomic_bool>& stop,
                 const std::function<void(bool)>& listening = {});

namespace minipacs {

// Most UIDs one key of a C-FIND or C-MOVE identifier may list; a longer list is refused with
// "out of resources" (A700 for C-FIND, A701 for C-MOVE) before any matching. Far above what a
// viewer asks for at once, far below a request meant to keep the service busy.
constexpr int kMaxUidsPerKey = 10000;
// The sub-operation counts of C-MOVE and C-GET responses are 16-bit: a retrieve of more instances
// could not say how far it is, so it is refused (Out of Resources, number of matches).
constexpr int kMaxRetrieveInstances = 65535;

// C-FIND matching: empty or "*" matches anything; without wildcards equality ignoring case;
// otherwise a glob over the whole value, ignoring case.
bool matchesWildcard(const QString& value, const QString& query);
// Empty matches anything; otherwise the value must equal one of the backslash-separated parts.
bool matchesList(const QString& value, const QString& query);
// DICOM UID syntax: digits in dot-separated components, at most 64 characters.
bool isDicomUid(const QString& text);
// A file or folder name for a UID sent by a peer: the UID itself when it has UID syntax,
// otherwise a digest of it, so that no text from the network becomes a path of its own choosing.
QString nameForUid(const QString& uid);

} // namespace minipacs

} // namespace pacs
