/*
 * Judges a WebSocket upgrade request from the bytes read so far and builds the text of the reply.
 * parse keeps nothing between calls, so the whole buffer is passed again as it grows, until the
 * status is no longer NeedMore. A Bad result carries the code that errorResponse words as a reply.
 * An Ok result carries the key that switchingResponse sends through acceptValue.
 */
#include "httpupgrade.h"
#include "relaylimits.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

namespace httpupgrade {
namespace {

// Folds ASCII letters only and ignores the locale; other bytes, negative chars included, pass
// through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    // Equal lengths keep b[i] in range below and stop a mere prefix from matching.
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// True when the comma-separated list holds the token (case-insensitive), as in "keep-alive, Upgrade".
bool listHas(const std::string& value, const char* token)
{
    size_t start = 0;
    // The <= lets an empty last item be examined and still ends: "a,b" has size 3, its items start
    // at 0 and 2, and the next start is 4.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        if (equalsNoCase(trim(value.substr(start, comma - start)), token))
            return true;
        start = comma + 1;
    }
    return false;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Expects one name or value already cut out of the query. On false, out may hold the part decoded
// so far.
bool percentDecode(const std::string& in, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 fails it, while "%41" passes
            // and gives 4 * 16 + 1 = 65, 'A'.
            if (i + 2 >= in.size())
                return false;
            const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out->push_back(char(hi * 16 + lo));
            i += 2;
        } else if (in[i] == '+') {
            out->push_back(' ');
        } else {
            out->push_back(in[i]);
        }
    }
    return true;
}

Request bad(int code)
{
    Request r;
    r.status = Status::Bad;
    r.httpCode = code;
    return r;
}

} // namespace

// Has to see the id after percent-decoding, since an escape can produce any byte, NUL and line
// breaks included.
bool validId(const std::string& id)
{
    if (id.empty() || id.size() > relaylimits::kMaxIdLength)
        return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
              || c == '-'))
            return false;
    return true;
}

// Tests run from cheap to costly, and the first that fails decides the code. Size limits therefore
// apply even to a head that is still incomplete.
Request parse(const char* data, size_t size)
{
    // The request line alone tells a target too long for us, before the rest arrives.
    const char* lineEnd = static_cast<const char*>(std::memchr(data, '\n', size));
    // The 64 spare bytes cover the method, the spaces, the version and the CR: "GET " and "
    // HTTP/1.1\r" take 14, so a target of 1024 gives 1038, within 1088. The exact target limit is
    // tested once the line is split.
    const size_t lineLimit = relaylimits::kMaxTarget + 64;
    if (!lineEnd && size > lineLimit)
        return bad(414);
    const char* end = nullptr;
    // Looks back three bytes from each newline, hence the start at 3. The first blank line ends
    // the search, so bytes that follow the head are not searched.
    for (size_t i = 3; i < size && !end; ++i)
        if (data[i] == '\n' && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r')
            end = data + i + 1;
    if (!end) {
        // With kMaxRequestHead bytes and still no blank line, the finished head would have to be
        // longer than the limit.
        if (size >= relaylimits::kMaxRequestHead)
            return bad(431);
        if (!lineEnd)
            return {};
        if (size_t(lineEnd - data) > lineLimit)
            return bad(414);
        return {};
    }
    const size_t headLength = size_t(end - data);
    // A single read may bring the blank line along with too many bytes, which the check above
    // doesn't see.
    if (headLength > relaylimits::kMaxRequestHead)
        return bad(431);

    // Leaving out the closing CRLF CRLF means the last field runs to the end of the string, and
    // npos marks it.
    const std::string head(data, headLength - 4);
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so the three parts are unambiguous.
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
        return bad(400);
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    if (target.size() > relaylimits::kMaxTarget)
        return bad(414);
    // Tested before the method: a POST with HTTP/1.0 gets 400, not 405.
    if (version != "HTTP/1.1")
        return bad(400);
    if (method != "GET")
        return bad(405);

    const size_t q = target.find('?');
    // The path is compared undecoded and in exact case. Without a query q is npos and substr takes
    // the whole target.
    if (target.substr(0, q) != "/tunnel")
        return bad(404);

    Request r;
    bool haveId = false;
    if (q != std::string::npos) {
        const std::string query = target.substr(q + 1);
        size_t start = 0;
        while (start <= query.size()) {
            size_t amp = query.find('&', start);
            if (amp == std::string::npos)
                amp = query.size();
            const std::string item = query.substr(start, amp - start);
            const size_t eq = item.find('=');
            std::string name, value;
            // Splitting at & and = comes before decoding, so %26 or %3D inside a value stays data.
            // Parameters with other names are ignored, yet they must decode too.
            if (!percentDecode(item.substr(0, eq), &name)
                || !percentDecode(eq == std::string::npos ? std::string() : item.substr(eq + 1), &value))
                return bad(400);
            if (name == "id") {
                // Two ids would leave open which one names the tunnel.
                if (haveId)
                    return bad(400);
                haveId = true;
                r.id = value;
            } else if (name == "token") {
                r.token = value;
            }
            start = amp + 1;
        }
    }
    if (!haveId || !validId(r.id))
        return bad(400);

    std::string upgrade, connection, version13, key;
    int hosts = 0;
    while (pos != std::string::npos) {
        // pos stands on the CRLF before the field, so the field begins at pos + 2. In "GET
        // /tunnel?id=a HTTP/1.1" followed by "Host: x", pos is 25 and the field starts at 27.
        const size_t next = head.find("\r\n", pos + 2);
        const std::string field = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        pos = next;
        const size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0 || field[0] == ' ' || field[0] == '\t')
            return bad(400); // obsolete line folding and nameless fields are not taken
        // Not trimmed: "Host :" keeps its space and doesn't count as a host. Repeated Connection
        // fields are joined below; the empty item from the leading comma matches no token.
        const std::string name = field.substr(0, colon);
        const std::string value = trim(field.substr(colon + 1));
        if (equalsNoCase(name, "upgrade"))
            upgrade = value;
        else if (equalsNoCase(name, "connection"))
            connection += "," + value;
        else if (equalsNoCase(name, "sec-websocket-version"))
            version13 = value;
        else if (equalsNoCase(name, "sec-websocket-key"))
            key = value;
        else if (equalsNoCase(name, "host"))
            ++hosts;
    }
    if (hosts != 1 || !listHas(upgrade, "websocket") || !listHas(connection, "upgrade"))
        return bad(400);
    // A missing version also ends here, and errorResponse then names the supported one.
    if (version13 != "13")
        return bad(426);
    // 16 random bytes in base64.
    if (key.size() != 24 || key.compare(22, 2, "==") != 0)
        return bad(400);
    // Filled in last, so Ok is set only after every check. headLength tells where bytes sent after
    // the request begin.
    r.key = key;
    r.status = Status::Ok;
    r.headLength = headLength;
    return r;
}

std::string acceptValue(const std::string& key)
{
    // The key is hashed as its base64 text, not decoded first.
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // 20 digest bytes make 4 * 7 = 28 characters, plus one for the NUL that EVP_EncodeBlock
    // appends. n leaves that NUL out.
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(out), size_t(n));
}

std::string switchingResponse(const std::string& key)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: "
        + acceptValue(key) + "\r\n\r\n";
}

std::string errorResponse(int httpCode)
{
    // Stands for 400 and for codes not listed below. 403 and 503 are not given by parse but can be
    // passed in by a caller.
    const char* reason = "Bad Request";
    switch (httpCode) {
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 414: reason = "URI Too Long"; break;
    case 426: reason = "Upgrade Required"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 503: reason = "Service Unavailable"; break;
    default: break;
    }
    std::string text = "HTTP/1.1 " + std::to_string(httpCode) + " " + reason
        + "\r\nContent-Length: 0\r\nConnection: close\r\n";
    if (httpCode == 426)
        text += "Sec-WebSocket-Version: 13\r\n";
    return text + "\r\n";
}

} // namespace httpupgrade
