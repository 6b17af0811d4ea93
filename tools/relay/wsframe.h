#pragma once
// RFC 6455 frame headers as pure functions: parsing a client's header from the bytes at hand and
// writing the server's (unmasked) one.

#include <cstddef>
#include <cstdint>

namespace wsframe {

constexpr uint8_t kContinuation = 0x0;
constexpr uint8_t kText = 0x1;
constexpr uint8_t kBinary = 0x2;
constexpr uint8_t kClose = 0x8;
constexpr uint8_t kPing = 0x9;
constexpr uint8_t kPong = 0xA;
constexpr size_t kMaxHeaderSize = 14;

struct Header {
    bool fin = false;
    uint8_t rsv = 0; // the three reserved bits; no extension is agreed, so they must be 0
    uint8_t opcode = 0;
    bool masked = false;
    uint64_t length = 0;
    uint8_t mask[4] = {0, 0, 0, 0};
    size_t size = 0; // bytes of the header itself
};

enum class Parse { NeedMore, Ok, Bad };

// Bad for a 64-bit length with its top bit set, which RFC 6455 forbids.
Parse parseHeader(const uint8_t* data, size_t size, Header* out);

// Writes a server frame header (never masked) into out (kMaxHeaderSize bytes); returns its size.
size_t writeHeader(uint8_t* out, bool fin, uint8_t opcode, uint64_t length);

// XORs with the mask, where offset is the position of data[0] in the frame's payload.
void unmask(uint8_t* data, size_t size, const uint8_t mask[4], uint64_t offset);

inline bool isControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

} // namespace wsframe
