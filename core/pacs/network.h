#pragma once
// Toolkit glue shared by the client and the storage listener. Internal to core/pacs: it
// includes DCMTK headers, so nothing outside this folder includes it.

#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/ofstd/ofcond.h>
#include <dcmtk/ofstd/oflist.h>
#include <dcmtk/ofstd/ofstring.h>

#include <vector>

class DcmFileFormat;

namespace pacs::network {

// No exchange may wait forever on a silent peer: connecting, association negotiation and every
// DIMSE message are bounded by this many seconds.
constexpr int kTimeoutSeconds = 30;

// Largest PDU we accept where we receive instances (listener, C-GET). The toolkit's default of
// 16 KiB cuts a 512 x 512 CT image into 32 fragments, each a separate read.
constexpr Uint32 kReceivePduBytes = 65536;

// Called before every association we open or accept; does its work once per process.
// - The toolkit as Debian builds it leaves Nagle's algorithm on unless TCP_NODELAY=1 is in the
//   environment, which costs a delayed ACK per DIMSE exchange. It reads the variable whenever it
//   opens or accepts a connection, so setting it once before the first association is enough.
// - The toolkit's network module logs every message at INFO by default; per instance that is
//   several lines on stderr and measurable time, so it is held at WARN.
void prepare();

// The ten storage classes accepted by C-GET and the listener and always offered when sending.
const std::vector<const char*>& storageSopClasses();

// Explicit VR Little Endian, then Implicit VR Little Endian.
OFList<OFString> uncompressedTransferSyntaxes();

QString conditionText(const OFCondition& cond);

// Outcome of writing one received dataset.
struct StoredInstance {
    Uint16 status = 0; // C-STORE response status to answer with
    QString path;      // final path when status is 0
    QString error;     // why it was refused, when status is not 0
};

// Reads a file behind the sequence nesting guard: elements longer than maxReadLength stay on
// disk (4096: the pixels stay there). False with the reason in *error when either refuses it.
bool readHeader(const QString& path, DcmFileFormat& file, QString* error, Uint32 maxReadLength = 4096);

// Received instances are written bit for bit into a temporary file inside the target folder
// first, and only parsed (headers only, behind the nesting guard) once they are on disk: a
// hostile dataset then costs a refused file instead of a parser recursing off the stack, and a
// transfer that breaks off leaves no file under a final name.

// A fresh hidden temporary name inside folder, which is created with its parents. Empty when
// the folder cannot be created.
QString temporaryPath(const QString& folder);
// Where to drain a dataset that cannot be kept (no usable folder): a temporary system file.
QString drainPath();

// Checks a received file at tempPath and gives it its final name "<ms since epoch>.dcm" in
// folder (a suffix keeps names unique; an existing file is never replaced). A file that does
// not parse, lacks a SOP Instance UID or belongs to another study than expectedStudyUid (when
// not empty) is removed and refused with a failure status.
StoredInstance adoptReceivedFile(const QString& tempPath, const QString& folder, const QString& expectedStudyUid);

} // namespace pacs::network
