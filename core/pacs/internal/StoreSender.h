#pragma once
// C-STORE of stored files, shared by every place that sends instances: the client's send, the
// mini PACS's C-MOVE sub-operations (associations of our own) and its C-GET (the requester's
// association). A file goes with its data set bytes unchanged where the peer accepted the syntax
// it is stored in; otherwise decoded and written in an uncompressed syntax the peer accepted.
// Internal to core/pacs.

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"
#include "pacs/internal/network.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class DcmSCU;

namespace pacs::internal {

// A stored instance as it is sent: class, instance and transfer syntax from its meta header.
struct OutgoingFile {
    QString path;
    QString sopInstanceUid;
    std::string sopClass; // empty: the file cannot be read (why says so)
    std::string syntax;
    bool convertible = false; // can be decoded to an uncompressed syntax
    QString why;
};

// Reads what sending a file needs from its meta header (behind the nesting guard); a file
// without one is read through the guarded loader. sopInstanceUid may be left empty: the file's
// own is taken.
OutgoingFile describeStoredFile(const QString& path, const QString& sopInstanceUid = QString());
// The same for many files, by a few threads at once for a large list.
std::vector<OutgoingFile> describeStoredFiles(const QStringList& paths, const QStringList& sopInstanceUids = {});

// The presentation contexts a file needs, keyed "class|syntax": its stored syntax alone, and the
// uncompressed pair where it can be decoded (or is uncompressed already).
std::vector<std::pair<std::string, OFList<OFString>>> contextsFor(const OutgoingFile& f);

// The accepted presentation context a file goes on: the one of its stored syntax (the bytes go
// unchanged), else an uncompressed one where it can be decoded. id 0: none.
struct StoreRoute {
    T_ASC_PresentationContextID id = 0;
    std::string syntax;
    bool asStored = false;
};
StoreRoute routeFor(T_ASC_Parameters* params, const OutgoingFile& f);
// Why a file has no route on these accepted contexts, in the user's words; peer names the other
// side ("сервер", "запрашивающий").
QString unroutableReason(T_ASC_Parameters* params, const OutgoingFile& f, const QString& peer);

// Who a C-STORE goes to and for whom: the originator of a C-MOVE sub-operation is sent in the
// request when ae is not empty; peer names the receiving side in failure texts.
struct MoveOrigin {
    OFString ae;
    Uint16 messageId = 0;
    QString peer = QStringLiteral("сервер");
};

// Sends the C-STORE request for f on route, without waiting for the answer. False with the
// reason in *why; *connectionLost when the association can carry nothing more.
bool sendStoreRequest(T_ASC_Association* assoc, const StoreRoute& route, const OutgoingFile& f, Uint16 messageId,
                      const MoveOrigin& origin, QString* why, bool* connectionLost);

// What became of one file sent by storeFiles.
struct StoreOutcome {
    bool answered = false; // the peer gave a C-STORE response
    Uint16 status = 0xFFFF;
    QString why; // when not answered, or answered with a failure
    bool delivered() const { return answered && (status == 0 || (status & 0xF000) == 0xB000); }
};

// Sends files in order to server over associations of our own, each carrying as many files in a
// row as fit its 128 presentation contexts. afterEach runs after every file; false from it stops.
// False with the reason in *error when an association could not be opened: the files from
// *firstUnsent on were then not tried.
bool storeFiles(const ServerEntry& server, const Config& config, const std::vector<OutgoingFile>& files,
                const MoveOrigin& origin, const std::function<bool(int, const StoreOutcome&)>& afterEach,
                QString* error, int* firstUnsent);

// The association a toolkit SCU holds; null when it holds none.
T_ASC_Association* associationOf(DcmSCU& scu);

} // namespace pacs::internal
