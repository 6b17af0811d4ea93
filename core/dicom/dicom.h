#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>


namespace dicom {

// Text stored in DICOM elements: UTF-8 when the bytes are valid UTF-8, otherwise each byte
// through Windows-1251 (0x98, unassigned there, gives U+FFFD). Specific Character Set is ignored.
QString decodeText(const char* data, qsizetype size);
inline QString decodeText(const QByteArray& bytes) { return decodeText(bytes.constData(), bytes.size()); }
bool isValidUtf8(const char* data, qsizetype size);

// Path in the local 8-bit encoding, as the toolkit's file functions expect.
QByteArray toToolkitPath(const QString& path);

// Registers the toolkit's JPEG, RLE and JPEG-LS decoders, our JPEG 2000 decoder (OpenJPEG; it
// reads high-throughput codestreams too) and the JPEG-LS encoder; idempotent.
// The colour image module needs no call: it is registered when the program starts.
void registerCodecs();
void unregisterCodecs();

// The toolkit's log routed into the category "quarnelwick.dicom.toolkit": its errors as warnings,
// its warnings as debug output only when that category's debug output is on at the time of this
// call, never the notice that a header read stopped at Pixel Data (our choice, not a problem).
// Done once by the first file opened or registerCodecs; call it again after configuring the
// toolkit's log elsewhere or changing the category's rules.
void configureToolkitLog();

// Lines of the toolkit's log one parse (loadFile, readDataSet, onParserStack) may write: enough to
// tell what is wrong with a file, where a crafted one makes the toolkit warn every few bytes. The
// rest are counted and named in one line at the end of the parse.
constexpr int kMaxToolkitLogLinesPerParse = 20;

// Meta types carried by queued signals between the core's workers and the GUI thread.
void registerMetaTypes();

} // namespace dicom

namespace dicom {

// Deepest sequence nesting we hand to the toolkit: its parser recurses once per level and a
// crafted file with tens of thousands of levels overflows the stack.
constexpr int kMaxSequenceDepth = 200;

// Walks the element structure of a file the way the toolkit's parser would, without building it,
// and tells whether its sequences nest deeper than maxDepth. Where the parser would stop (not
// DICOM, truncated, broken structure) the walk stops too.
bool exceedsSequenceDepth(const QString& path, int maxDepth = kMaxSequenceDepth);

// The structure guard on a bare data set in memory (no preamble, no file meta group), as a peer
// sends it: transferSyntaxUid names its encoding, empty for the toolkit's guess from the first
// bytes. False, with the reason in *error, when the toolkit must not parse it.
bool checkDataSet(const char* data, size_t size, const QString& transferSyntaxUid, QString* error = nullptr);

// Runs fn on a thread with a stack large enough for the toolkit's parse of anything the guard
// lets through, and waits for it (toolkit classes that parse a file themselves).
void onParserStack(const std::function<void()>& fn);

} // namespace dicom
