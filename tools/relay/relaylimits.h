#pragma once
// The relay's fixed limits. A few can be changed on the command line (see main.cpp); the rest
// bound what one connection may cost, whatever the other side sends.

#include <cstddef>
#include <cstdint>

namespace relaylimits {

// "id" of the query: the ends make it from letters, digits and ._-
constexpr size_t kMaxIdLength = 128;
// The request head, up to its blank line; a longer one is refused before it is read whole.
constexpr size_t kMaxRequestHead = 8192;
// A request target longer than this is refused with 414 (ids are short, tokens 64 hex digits).
constexpr size_t kMaxTarget = 1024;
// TLS handshake plus the upgrade request.
constexpr int kHandshakeSeconds = 10;
constexpr int kMaxPerAddress = 64;
constexpr int kMaxConnections = 4096;
constexpr int kMaxPairs = 1024;
// One message, and so one frame, of the ends is at most a megabyte and its seal.
constexpr uint64_t kMaxMessage = uint64_t(4) << 20;
// No bytes either way (pings count) for this long cuts a paired connection, and a waiting one.
constexpr int kPairedIdleSeconds = 5 * 60;
constexpr int kWaitingIdleSeconds = 60 * 60;
// What a waiting connection may send before its partner arrives (the greeting is a few hundred
// bytes); more cuts it.
constexpr size_t kMaxHeld = 64 * 1024;
// Reading a side stops while its partner still has this much to write: memory per pair stays
// small however fast one end sends and however slow the other reads.
constexpr size_t kMaxPendingOutput = 64 * 1024;
// Bytes decrypted per read.
constexpr size_t kReadChunk = 16 * 1024;
// Everything a pair holds for its two ends: forwarded data, and the relay's own replies (pongs,
// close frames) that no pause holds back. Data alone stays under about 3 x kMaxPendingOutput (each
// way pauses at kMaxPendingOutput, plus one read and what was held before pairing); an end that
// keeps asking for replies it never reads takes the pair past this and the pair is cut.
constexpr size_t kMaxPairBacklog = 4 * kMaxPendingOutput;
// A closing connection whose peer does not take the close frame is dropped after this.
constexpr int kClosingSeconds = 5;

} // namespace relaylimits
