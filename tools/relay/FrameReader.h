#pragma once
// Reads a client's WebSocket stream as it arrives, in chunks of any size, without holding a
// message: each binary frame is announced by its header and its payload handed on unmasked, chunk
// by chunk; text messages are skipped; control frames (at most 125 bytes) are collected whole.
// Protocol faults end the reading with the close code to send.

#include "wsframe.h"

#include <cstddef>
#include <cstdint>

class FrameReader {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // A frame of a binary message: opcode is kBinary for the first, kContinuation after.
        virtual void frameStart(bool fin, uint8_t opcode, uint64_t length) = 0;
        virtual void payload(const uint8_t* data, size_t size) = 0;
        virtual void control(uint8_t opcode, const uint8_t* data, size_t size) = 0;
    };

    explicit FrameReader(uint64_t maxMessage)
        : maxMessage(maxMessage)
    {
    }

    // Consumes size bytes (unmasking them in place). Returns 0, or the close code of the fault that
    // ended the stream; after a fault nothing more is read.
    int feed(uint8_t* data, size_t size, Sink& sink);
    int failure() const { return failed; }

private:
    int fail(int code)
    {
        failed = code;
        return code;
    }
    int startFrame(Sink& sink);

    uint64_t maxMessage;
    int failed = 0;
    uint8_t headerBytes[wsframe::kMaxHeaderSize] = {};
    size_t headerHave = 0;
    bool inFrame = false;
    wsframe::Header frame;
    uint64_t frameDone = 0;
    bool inMessage = false;   // a data message whose final frame has not come
    bool messageBinary = false;
    uint64_t messageLength = 0;
    uint8_t controlPayload[125] = {};
};
