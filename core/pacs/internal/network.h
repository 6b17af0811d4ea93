#pragma once
// Toolkit glue shared by the client and the storage listener. Internal to core/pacs: it
// includes DCMTK headers, so no public header includes it.

#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/ofstd/ofcond.h>
#include <dcmtk/ofstd/oflist.h>
#include <dcmtk/ofstd/ofstring.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class DcmFileFormat;
class QDir;
class QTemporaryFile;

namespace pacs::network {

// No exchange may wait forever on a silent peer: connecting, association negotiation and every
// read or write on a connection are bounded by this many seconds.
constexpr int kTimeoutSeconds = 30;

// Largest PDU we accept where we receive instances (listener, C-GET). The toolkit's default of
// 16 KiB cuts a 512 x 512 CT image into 32 fragments, each a separate read.
constexpr Uint32 kReceivePduBytes = 65536;

// The toolkit's process-wide network settings (Nagle's algorithm off, socket time limits, log
// level) are set once while the program starts, in network.cpp; nothing changes them later.

// The listener's connections, accepted on its worker threads: Nagle's algorithm off on the
// socket itself, whatever the environment says; every blocking read and write, also of the
// association request, is bounded by the socket time limits above (kTimeoutSeconds).
// onConnection, when set, runs on the accepting thread right after each accept.
class TransportLayer : public DcmTransportLayer {
public:
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

    std::function<void(DcmNativeSocketType)> onConnection;
};

// Switches Nagle's algorithm off on one socket.
void tuneSocket(DcmNativeSocketType socket);

// Every transfer syntax an archive may have stored an instance in and we keep as received, bit
// for bit: the JPEG family, JPEG-LS, RLE, JPEG 2000, deflated, then uncompressed. Not HTJ2K,
// which this toolkit version cannot carry (see network.cpp).
const std::vector<const char*>& storedTransferSyntaxes();
bool isUncompressed(const char* transferSyntax);

// A storage SOP class: one of the toolkit's full list, or any class under the standard's storage
// root (classes newer than the toolkit).
bool isStorageSopClass(const char* uid);

// Which proposed presentation contexts an association is accepted with. The toolkit's profiles
// hold 128 contexts, fewer than the storage classes there are; an acceptor may take any proposed
// context, so the contexts are judged one by one instead.
struct ContextRules {
    std::vector<std::string> services;        // non-storage abstract syntaxes, uncompressed only
    std::vector<std::string> extraStorage;    // storage classes beyond isStorageSopClass
    bool storageFromPeer = true;              // storage contexts where the requester sends (C-STORE SCU)
    bool storageToPeer = false;               // storage contexts with the SCP role (a C-GET requester receives)
};

// Accepts each proposed context the rules allow, with the first proposed transfer syntax we
// support (the proposer lists its own preference, an archive its stored syntax first), and
// refuses the others. The number accepted.
int negotiateContexts(T_ASC_Parameters* params, const ContextRules& rules);

// Explicit VR Little Endian, then Implicit VR Little Endian.
OFList<OFString> uncompressedTransferSyntaxes();

QString conditionText(const OFCondition& cond);

// Outcome of writing one received dataset.
struct StoredInstance {
    Uint16 status = 0; // C-STORE response status to answer with
    QString path;      // final path when status is 0
    QString error;     // why it was refused, when status is not 0
};

// Reads a file the network code received or is about to send, through the core's one guarded
// loader (dicom::loadFile: the structure guard, then the toolkit). headersOnly leaves values
// longer than 4096 bytes (the pixels) on disk. False with the reason in *error when either
// refuses it.
bool readHeader(const QString& path, DcmFileFormat& file, QString* error, bool headersOnly = true);

// Received instances are written bit for bit into a temporary file first, and only parsed
// (behind the structure guard) once they are on disk: a hostile dataset then costs a refused
// file instead of a parser recursing off the stack, and a transfer that breaks off leaves no
// file under a final name.

// A fresh temporary file with a private, exclusively created name inside folder (created with
// its parents). Null when the folder cannot be created or written. The file is closed and kept
// on disk until the object is destroyed, so that the toolkit can write it by name.
std::unique_ptr<QTemporaryFile> temporaryFile(const QString& folder);
// Where to drain a dataset that cannot be kept (no usable folder): a private temporary file in
// the system's temporary folder.
std::unique_ptr<QTemporaryFile> drainFile();

// Moves tempPath to "<base>.dcm" in dir, or "<base>_<n>.dcm" when that name is taken. Receivers
// run side by side: the final name is taken atomically and a file already there is never
// replaced. The final path; empty when the move failed for another reason.
QString renameWithoutReplacing(const QString& tempPath, const QDir& dir, const QString& base);

// Checks a received file at tempPath and gives it its final name "<ms since epoch>.dcm" in
// folder (a suffix keeps names unique; an existing file is never replaced). A file that does
// not parse, lacks a SOP Instance UID or belongs to another study than expectedStudyUid (when
// not empty) is refused with a failure status. The temporary file is moved, never copied; on
// refusal it is left to its owner to remove.
StoredInstance adoptReceivedFile(const QString& tempPath, const QString& folder, const QString& expectedStudyUid);

} // namespace pacs::network
