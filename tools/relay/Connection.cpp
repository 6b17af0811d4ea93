/*
 * Takes one end of a tunnel from TLS accept through the upgrade request to frame forwarding and
 * closing. handshake(), readRequest() and readFrames() follow the state in that order;
 * readFrames() feeds the reader, whose callbacks append to the partner's output, or to a held
 * buffer until link() joins two ends. flush() writes the output out. Two linked ends change each
 * other's buffers and counters without a lock, so one thread at a time must run both.
 */
#include "Connection.h"
#include "Relay.h"
#include "httpupgrade.h"
#include "relaylimits.h"

#include <openssl/err.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

Connection::Connection(int fd, SSL* ssl_, std::string address, uint64_t serial, long now)
    : socketFd(fd)
    , ssl(ssl_)
    , peerAddress(std::move(address))
    , id_serial(serial)
    , reader(relaylimits::kMaxMessage)
    , activity(now)
    , closeBy(now + relaylimits::kHandshakeSeconds)
{
}

Connection::~Connection()
{
    // Leaves the partner first, or it would keep a pointer to a destroyed connection.
    unlink();
    SSL_free(ssl);
    ::close(socketFd);
}

bool Connection::wantsRead() const
{
    if (currentState == State::Closing)
        return false;
    if (currentState == State::Waiting || currentState == State::Paired)
        return !paused;
    return true;
}

// Must follow the failed SSL call directly. A read can need the socket writable, as during the
// handshake; tlsWantsWrite then makes wantsWrite() true even with no output queued.
Connection::Io Connection::sslFailure(int result, bool reading)
{
    const int code = SSL_get_error(ssl, result);
    if (code == SSL_ERROR_WANT_READ) {
        if (!reading)
            tlsWantsWrite = false;
        return Io::Again;
    }
    if (code == SSL_ERROR_WANT_WRITE) {
        tlsWantsWrite = true;
        return Io::Again;
    }
    // OpenSSL's error queue belongs to the thread, not the connection: an entry left here could
    // make SSL_get_error misjudge the next connection.
    ERR_clear_error();
    if (code == SSL_ERROR_ZERO_RETURN)
        return Io::Done;
    return Io::Failed;
}

Connection::Io Connection::handshake()
{
    tlsWantsWrite = false;
    const int r = SSL_accept(ssl);
    if (r == 1) {
        currentState = State::Request;
        return Io::Ok;
    }
    const Io io = sslFailure(r, true);
    return io == Io::Again ? Io::Again : Io::Failed;
}

Connection::Io Connection::readRequest(const Relay& relay, const char** event)
{
    char buffer[2048];
    for (;;) {
        tlsWantsWrite = false;
        // Lets the head grow one byte past the limit, so the parser can see the excess. Room is at
        // least 1 even when the head is full, so SSL_read is never asked for zero bytes.
        const size_t room = relaylimits::kMaxRequestHead + 1 - std::min(request.size(), relaylimits::kMaxRequestHead);
        const int n = SSL_read(ssl, buffer, int(std::min(sizeof buffer, room)));
        if (n <= 0) {
            const Io io = sslFailure(n, true);
            if (io == Io::Again)
                return Io::Again;
            *event = "closed before upgrade";
            return Io::Failed;
        }
        request.append(buffer, size_t(n));
        const httpupgrade::Request r = httpupgrade::parse(request.data(), request.size());
        if (r.status == httpupgrade::Status::NeedMore)
            continue;
        int refusal = r.httpCode;
        if (r.status == httpupgrade::Status::Ok && !relay.authorised(r.token))
            refusal = 403;
        if (refusal != 0) {
            *event = refusal == 403 ? "refused: relay-auth" : refusal == 414 ? "refused: request too long"
                : refusal == 431                                           ? "refused: head too large"
                                                                           : "refused: bad request";
            out = httpupgrade::errorResponse(refusal);
            outStart = 0;
            std::string().swap(request);
            // The Closing state tells a queued refusal from a plain read failure, which also
            // returns Failed but leaves the state at Request.
            currentState = State::Closing;
            return Io::Failed;
        }
        tunnelId = r.id;
        out = httpupgrade::switchingResponse(r.key);
        outStart = 0;
        // Frames the end sent right behind its request belong to the stream.
        std::string rest = request.substr(r.headLength);
        std::string().swap(request);
        currentState = State::Waiting;
        // The answer is already in the output, so a pong caused by these bytes lands behind it. A
        // fault found here is kept by the reader and ends the first readFrames() call.
        if (!rest.empty())
            reader.feed(reinterpret_cast<uint8_t*>(&rest[0]), rest.size(), *this);
        return Io::Ok;
    }
}

// Loops until SSL_read has nothing more, as TLS may hold decrypted bytes that the socket no longer
// signals. Faults and close frames met by feed() are acted on at the top of the next round.
Connection::Io Connection::readFrames(uint8_t* scratch, size_t scratchSize, long now)
{
    while (currentState == State::Waiting || currentState == State::Paired) {
        if (reader.failure() != 0 || held.size() > relaylimits::kMaxHeld) {
            endCode = reader.failure() != 0 ? reader.failure() : 1009;
            return Io::Failed;
        }
        if (closeSeen) {
            endCode = 1000;
            return Io::Done;
        }
        if (other && other->pendingOutput() >= relaylimits::kMaxPendingOutput) {
            paused = true;
            return Io::Again;
        }
        paused = false;
        // Replies to this end (pongs) are not held back by any pause: an end that reads gets them
        // now, one that does not runs the pair into its limit below.
        if (pendingOutput() >= relaylimits::kMaxPendingOutput)
            flush(now);
        tlsWantsWrite = false;
        const int n = SSL_read(ssl, scratch, int(scratchSize));
        if (n <= 0) {
            const Io io = sslFailure(n, true);
            if (io != Io::Again)
                endCode = 1001;
            return io;
        }
        activity = now;
        reader.feed(scratch, size_t(n), *this);
        // Counts both ends together, after the whole chunk has been forwarded, so the total can
        // pass the limit by about one chunk before the pair fails with 1008.
        if (backlog() + (other ? other->backlog() : 0) > relaylimits::kMaxPairBacklog) {
            backlogExceeded = true;
            endCode = 1008;
            return Io::Failed;
        }
    }
    return Io::Again;
}

Connection::Io Connection::flush(long now)
{
    while (outStart < out.size()) {
        tlsWantsWrite = false;
        // The 1 MiB cap keeps the length within an int however large the output is.
        const size_t chunk = std::min<size_t>(out.size() - outStart, 1 << 20);
        const int n = SSL_write(ssl, out.data() + outStart, int(chunk));
        if (n <= 0)
            return sslFailure(n, false);
        activity = now;
        outStart += size_t(n);
    }
    out.clear();
    outStart = 0;
    // A burst may have grown the buffer; an idle connection keeps little.
    if (out.capacity() > 4 * relaylimits::kMaxPendingOutput)
        std::string().swap(out);
    return Io::Ok;
}

bool Connection::outputMidFrame() const
{
    return brokenFrame || (other && other->forwardLeft > 0);
}

// A control frame may stand between frames but not inside one, where the peer would take its bytes
// for payload; until the frame ends it waits in deferred.
void Connection::queueControl(uint8_t opcode, const uint8_t* data, size_t size)
{
    uint8_t header[wsframe::kMaxHeaderSize];
    const size_t h = wsframe::writeHeader(header, true, opcode, size);
    std::string& into = outputMidFrame() ? deferred : out;
    into.append(reinterpret_cast<const char*>(header), h);
    into.append(reinterpret_cast<const char*>(data), size);
}

// This end's forwarding is what blocks the partner's output, so the partner's deferred frames are
// released here.
void Connection::forwardDone()
{
    if (other && !other->deferred.empty()) {
        other->out += other->deferred;
        std::string().swap(other->deferred);
    }
}

void Connection::frameStart(bool fin, uint8_t opcode, uint64_t length)
{
    if (closeSeen)
        return;
    uint8_t header[wsframe::kMaxHeaderSize];
    const size_t h = wsframe::writeHeader(header, fin, opcode, length);
    target()->append(reinterpret_cast<const char*>(header), h);
    forwardLeft = length;
    // An empty frame brings no payload() call, so it has to be finished here.
    if (length == 0)
        forwardDone();
}

void Connection::payload(const uint8_t* data, size_t size)
{
    if (closeSeen)
        return;
    target()->append(reinterpret_cast<const char*>(data), size);
    // A 300-byte frame arriving as 200 and 100 counts 300, 100, 0. The min stops the count
    // wrapping if unlink() zeroed it in mid-frame.
    forwardLeft -= std::min<uint64_t>(forwardLeft, size);
    if (forwardLeft == 0)
        forwardDone();
}

void Connection::control(uint8_t opcode, const uint8_t* data, size_t size)
{
    if (closeSeen)
        return;
    if (opcode == wsframe::kPing) {
        queueControl(wsframe::kPong, data, size);
    } else if (opcode == wsframe::kClose) {
        // Only noted here; readFrames() then ends with 1000, and later frames are dropped.
        closeSeen = true;
    }
}

// Neither end may have a partner yet. While waiting, an output holds only whole frames, so the
// held bytes join at a frame boundary.
void Connection::link(Connection* a, Connection* b)
{
    a->other = b;
    b->other = a;
    a->currentState = State::Paired;
    b->currentState = State::Paired;
    // Early messages go first; a frame cut short in a held buffer goes on in the output.
    b->out += a->held;
    a->out += b->held;
    std::string().swap(a->held);
    std::string().swap(b->held);
}

void Connection::unlink()
{
    if (!other)
        return;
    Connection* b = other;
    other = nullptr;
    b->other = nullptr;
    // With 200 of 300 bytes still to come, the receiver's peer would read anything sent next as
    // payload, so that output is marked broken before the counts are cleared. States stay as they
    // are.
    if (forwardLeft > 0)
        b->brokenFrame = true;
    if (b->forwardLeft > 0)
        brokenFrame = true;
    forwardLeft = 0;
    b->forwardLeft = 0;
}

void Connection::beginClose(int code, long now)
{
    if (currentState == State::Closing)
        return;
    // Comes first because it settles brokenFrame and drops the partner, so the close frame below
    // goes straight to the output, behind any deferred pongs.
    unlink();
    currentState = State::Closing;
    paused = true;
    std::string().swap(held);
    if (!brokenFrame) {
        out += deferred;
        // The code goes high byte first: 1000 becomes 3, 232.
        const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
        queueControl(wsframe::kClose, payload, sizeof payload);
    }
    std::string().swap(deferred);
    closeBy = now + relaylimits::kClosingSeconds;
}

void Connection::shutdownTls()
{
    // SSL_shutdown during an unfinished handshake is an error, so it is skipped then.
    if (SSL_is_init_finished(ssl))
        SSL_shutdown(ssl);
    ERR_clear_error();
}
