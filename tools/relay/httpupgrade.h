#pragma once
// The WebSocket upgrade request of a tunnel end (GET /tunnel?id=…&token=… HTTP/1.1) as pure
// functions: parsing the head from the bytes read so far, and the answers to it.

#include <cstddef>
#include <string>

namespace httpupgrade {

enum class Status { NeedMore, Ok, Bad };

struct Request {
    Status status = Status::NeedMore;
    int httpCode = 0;       // with Bad: the HTTP status to answer
    size_t headLength = 0;  // with Ok: bytes up to and including the blank line
    std::string id;         // checked: 1..kMaxIdLength of [A-Za-z0-9._-]
    std::string token;      // as given (percent-decoded); checked by the caller
    std::string key;        // Sec-WebSocket-Key
};

Request parse(const char* data, size_t size);

// Sec-WebSocket-Accept for a key: base64(SHA-1(key + the RFC's GUID)).
std::string acceptValue(const std::string& key);
std::string switchingResponse(const std::string& key);
std::string errorResponse(int httpCode);

bool validId(const std::string& id);

} // namespace httpupgrade
