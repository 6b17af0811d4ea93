#include "FrameReader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kProtocolError = 1002;
constexpr int kTooBig = 1009;
} // namespace

int FrameReader::startFrame(Sink& sink)
{
    const wsframe::Header& h = frame;
    // Clients mask every frame; no extension is agreed, so the reserved bits stay clear.
    if (!h.masked || h.rsv != 0)
        return fail(kProtocolError);
    if (wsframe::isControl(h.opcode)) {
        if (h.opcode != wsframe::kClose && h.opcode != wsframe::kPing && h.opcode != wsframe::kPong)
            return fail(kProtocolError);
        if (!h.fin || h.length > 125)
            return fail(kProtocolError);
        return 0;
    }
    if (h.opcode == wsframe::kContinuation) {
        if (!inMessage)
            return fail(kProtocolError);
    } else if (h.opcode == wsframe::kBinary || h.opcode == wsframe::kText) {
        if (inMessage)
            return fail(kProtocolError);
        inMessage = true;
        messageBinary = h.opcode == wsframe::kBinary;
        messageLength = 0;
    } else {
        return fail(kProtocolError);
    }
    // Checked on the header alone: a frame announcing a gigabyte is refused before any of it.
    if (h.length > maxMessage || messageLength + h.length > maxMessage)
        return fail(kTooBig);
    messageLength += h.length;
    if (h.fin)
        inMessage = false;
    if (messageBinary)
        sink.frameStart(h.fin, h.opcode, h.length);
    return 0;
}

int FrameReader::feed(uint8_t* data, size_t size, Sink& sink)
{
    size_t at = 0;
    while (failed == 0) {
        if (!inFrame) {
            if (at == size)
                break;
            // The header may come a byte at a time: gather it in its own small buffer.
            const size_t take = std::min(size - at, sizeof headerBytes - headerHave);
            std::memcpy(headerBytes + headerHave, data + at, take);
            const wsframe::Parse p = wsframe::parseHeader(headerBytes, headerHave + take, &frame);
            if (p == wsframe::Parse::Bad)
                return fail(kProtocolError);
            if (p == wsframe::Parse::NeedMore) {
                if (headerHave + take == sizeof headerBytes)
                    return fail(kProtocolError); // cannot happen: 14 bytes hold any header
                headerHave += take;
                at += take;
                continue;
            }
            at += frame.size - headerHave;
            headerHave = 0;
            inFrame = true;
            frameDone = 0;
            if (startFrame(sink) != 0)
                return failed;
        }
        const uint64_t left = frame.length - frameDone;
        const size_t n = size_t(std::min<uint64_t>(left, size - at));
        if (n > 0) {
            wsframe::unmask(data + at, n, frame.mask, frameDone);
            if (wsframe::isControl(frame.opcode))
                std::memcpy(controlPayload + frameDone, data + at, n);
            else if (messageBinary)
                sink.payload(data + at, n);
            frameDone += n;
            at += n;
        }
        if (frameDone < frame.length)
            break; // more of this frame in a later read
        inFrame = false;
        if (wsframe::isControl(frame.opcode))
            sink.control(frame.opcode, controlPayload, size_t(frame.length));
    }
    return failed;
}
