/*
 * Converts between WebSocket frame headers and their fields, and removes the mask from payloads.
 * Nothing is kept between calls: on NeedMore the caller passes the header again from its first
 * byte, with more data. After Ok, size gives where the payload starts, and mask is what unmask
 * needs.
 */
#include "wsframe.h"

#include <cstring>

namespace wsframe {

// Writes out only on Ok.
Parse parseHeader(const uint8_t* data, size_t size, Header* out)
{
    if (size < 2)
        return Parse::NeedMore;
    Header h;
    h.fin = (data[0] & 0x80) != 0;
    h.rsv = uint8_t((data[0] >> 4) & 0x7);
    h.opcode = uint8_t(data[0] & 0x0F);
    h.masked = (data[1] & 0x80) != 0;
    const uint8_t short_len = uint8_t(data[1] & 0x7F);
    size_t at = 2;
    if (short_len == 126) {
        if (size < at + 2)
            return Parse::NeedMore;
        h.length = (uint64_t(data[2]) << 8) | data[3];
        at += 2;
    } else if (short_len == 127) {
        if (size < at + 8)
            return Parse::NeedMore;
        if (data[2] & 0x80)
            return Parse::Bad;
        h.length = 0;
        for (int i = 0; i < 8; ++i)
            h.length = (h.length << 8) | data[2 + i];
        at += 8;
    } else {
        h.length = short_len;
    }
    if (h.masked) {
        if (size < at + 4)
            return Parse::NeedMore;
        for (int i = 0; i < 4; ++i)
            h.mask[i] = data[at + i];
        at += 4;
    }
    h.size = at;
    *out = h;
    return Parse::Ok;
}

// Picks the shortest length form: 125 fits the second byte, 126 becomes 126, 0, 126, and 65536
// takes the eight-byte form.
size_t writeHeader(uint8_t* out, bool fin, uint8_t opcode, uint64_t length)
{
    out[0] = uint8_t((fin ? 0x80 : 0) | (opcode & 0x0F));
    if (length < 126) {
        out[1] = uint8_t(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        out[1] = 126;
        out[2] = uint8_t(length >> 8);
        out[3] = uint8_t(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i)
        out[2 + i] = uint8_t(length >> (56 - 8 * i));
    return 10;
}

void unmask(uint8_t* data, size_t size, const uint8_t mask[4], uint64_t offset)
{
    // Eight bytes at a time: the mask repeats every four, so one word of it fits every step.
    uint8_t pattern[8];
    // Starts the pattern at the payload position: offset 5 begins with mask[1].
    for (int k = 0; k < 8; ++k)
        pattern[k] = mask[(offset + uint64_t(k)) & 3];
    uint64_t word = 0;
    std::memcpy(&word, pattern, sizeof word);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t v = 0;
        // memcpy permits unaligned data, and byte order doesn't matter because both words are
        // loaded alike.
        std::memcpy(&v, data + i, sizeof v);
        v ^= word;
        std::memcpy(data + i, &v, sizeof v);
    }
    for (; i < size; ++i)
        data[i] ^= mask[(offset + i) & 3];
}

} // namespace wsframe
