// The relay's readers of what a stranger sends before any token is checked: the upgrade request
// and the frame stream. A request taken is well formed (its id within the limits, its head
// inside the input, read the same from the head alone); a stream reads the same whether it comes
// whole or in chunks of any size, and never passes on more than it announced.

#include "FrameReader.h"
#include "httpupgrade.h"
#include "relaylimits.h"
#include "wsframe.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Recorder : public FrameReader::Sink {
public:
    std::string events;
    uint64_t announced = 0;
    uint64_t passed = 0;
    void frameStart(bool fin, uint8_t opcode, uint64_t length) override
    {
        // The previous frame was passed on whole before the next began.
        if (passed != announced)
            std::abort();
        events += 'F';
        events += char(fin ? '1' : '0');
        events += char('0' + opcode);
        events += std::to_string(length) + ';';
        announced += length;
    }
    void payload(const uint8_t* data, size_t size) override
    {
        events.append(reinterpret_cast<const char*>(data), size);
        passed += size;
        if (passed > announced)
            std::abort();
    }
    void control(uint8_t opcode, const uint8_t* data, size_t size) override
    {
        if (size > 125)
            std::abort();
        events += 'C';
        events += char('0' + opcode);
        events.append(reinterpret_cast<const char*>(data), size);
        events += ';';
    }
};

void checkRequest(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const httpupgrade::Request r = httpupgrade::parse(text, size);
    if (r.status == httpupgrade::Status::Bad && (r.httpCode < 400 || r.httpCode > 499))
        std::abort();
    if (r.status != httpupgrade::Status::Ok)
        return;
    if (r.headLength > size || r.headLength > relaylimits::kMaxRequestHead || !httpupgrade::validId(r.id)
        || r.key.size() != 24)
        std::abort();
    const httpupgrade::Request again = httpupgrade::parse(text, r.headLength);
    if (again.status != httpupgrade::Status::Ok || again.id != r.id || again.token != r.token)
        std::abort();
    if (httpupgrade::acceptValue(r.key).size() != 28)
        std::abort();
}

void checkStream(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const unsigned cut = data[0];
    std::vector<uint8_t> whole(data + 1, data + size);
    std::vector<uint8_t> chunked = whole;

    Recorder once;
    FrameReader a(relaylimits::kMaxMessage);
    const int failedOnce = a.feed(whole.data(), whole.size(), once);

    Recorder split;
    FrameReader b(relaylimits::kMaxMessage);
    int failedSplit = 0;
    size_t at = 0;
    unsigned step = 0;
    while (at < chunked.size() && failedSplit == 0) {
        // Chunk sizes from 1 up, varied by the selector byte.
        const size_t n = std::min(chunked.size() - at, size_t(1 + ((cut * 7 + step * 13) % (cut + 1))));
        failedSplit = b.feed(chunked.data() + at, n, split);
        at += n;
        ++step;
    }
    if (failedOnce != failedSplit || once.events != split.events)
        std::abort();
    if (failedOnce != 0 && failedOnce != 1002 && failedOnce != 1009)
        std::abort();

    // A server header written for any length reads back the same.
    uint64_t length = 0;
    for (size_t i = 1; i < size && i < 9; ++i)
        length = (length << 8) | data[i];
    length &= 0x7FFFFFFFFFFFFFFFull;
    uint8_t header[wsframe::kMaxHeaderSize];
    const size_t h = wsframe::writeHeader(header, true, wsframe::kBinary, length);
    wsframe::Header back;
    if (wsframe::parseHeader(header, h, &back) != wsframe::Parse::Ok || back.length != length || back.size != h
        || back.masked || !back.fin)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if ((data[0] & 1) == 0)
        checkRequest(data + 1, size - 1);
    else
        checkStream(data + 1, size - 1);
    return 0;
}
