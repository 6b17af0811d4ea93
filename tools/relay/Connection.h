#pragma once
// One end's connection: TLS over a non-blocking socket, the upgrade request, then the frame
// stream read with FrameReader and forwarded, frame by frame and chunk by chunk, into the
// partner's output (or held until a partner comes). Lives on one worker thread at a time.

#include "FrameReader.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

class Relay;

class Connection : private FrameReader::Sink {
public:
    enum class State { Handshake, Request, Waiting, Paired, Closing };
    // What a step of I/O came to.
    enum class Io { Ok, Again, Done, Failed };

    Connection(int fd, SSL* ssl, std::string address, uint64_t serial, long now);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return socketFd; }
    uint64_t serial() const { return id_serial; }
    const std::string& address() const { return peerAddress; }
    const std::string& id() const { return tunnelId; }
    State state() const { return currentState; }
    void setState(State s) { currentState = s; }

    // TLS handshake: Ok when done, Again while it goes on.
    Io handshake();
    // Reads the upgrade request: Ok once it is whole and valid (tunnelId set, the answer queued);
    // Failed after a refusal was queued (the connection then closes once it is written).
    // *event names the refusal for the log.
    Io readRequest(const Relay& relay, const char** event);

    // Reads and forwards frames until the socket has no more, the partner's output is full, or
    // the stream ends (Done: the peer closed or sent a close frame; Failed: error or fault).
    Io readFrames(uint8_t* scratch, size_t scratchSize, long now);
    // Writes what is queued: Ok when all is out, Again when the socket is full.
    Io flush(long now);

    size_t pendingOutput() const { return out.size() - outStart; }
    // What this end holds in all: its output, replies waiting for a frame to end, early frames.
    size_t backlog() const { return pendingOutput() + deferred.size() + held.size(); }
    // The pair went past kMaxPairBacklog while this end was read (readFrames then failed).
    bool overBacklog() const { return backlogExceeded; }
    bool readPaused() const { return paused; }
    void setReadPaused(bool p) { paused = p; }
    bool wantsWrite() const { return pendingOutput() > 0 || tlsWantsWrite; }
    bool wantsRead() const;
    long lastActivity() const { return activity; }
    long deadline() const { return closeBy; }
    void setDeadline(long t) { closeBy = t; }

    // Joins two connections: what each held goes to the other first.
    static void link(Connection* a, Connection* b);
    // Ends the pair link from both sides.
    void unlink();
    Connection* partner() const { return other; }

    // Queues a close frame with code (when the output is not in the middle of a frame) and stops
    // reading; the connection ends once its output is written.
    void beginClose(int code, long now);
    // One attempt at a TLS close_notify, without waiting.
    void shutdownTls();
    // Read-side fault code, or 1000 when the peer closed normally.
    int closeCode() const { return endCode; }

private:
    void frameStart(bool fin, uint8_t opcode, uint64_t length) override;
    void payload(const uint8_t* data, size_t size) override;
    void control(uint8_t opcode, const uint8_t* data, size_t size) override;

    std::string* target() { return other ? &other->out : &held; }
    // True while a forwarded frame into this connection's output is unfinished.
    bool outputMidFrame() const;
    void queueControl(uint8_t opcode, const uint8_t* data, size_t size);
    void forwardDone();
    Io sslFailure(int result, bool reading);

    int socketFd;
    SSL* ssl;
    std::string peerAddress;
    uint64_t id_serial;
    State currentState = State::Handshake;
    std::string request;
    std::string tunnelId;
    FrameReader reader;
    Connection* other = nullptr;
    std::string held;         // framed bytes sent while waiting, for the partner to come
    std::string out;          // framed bytes for this connection's peer
    size_t outStart = 0;
    std::string deferred;     // control frames waiting for a forwarded frame to end
    uint64_t forwardLeft = 0; // payload bytes of the frame being forwarded from this connection
    bool brokenFrame = false; // the partner left in the middle of a frame it forwarded here
    bool paused = false;
    bool tlsWantsWrite = false;
    bool closeSeen = false;
    bool backlogExceeded = false;
    int endCode = 0;
    long activity = 0;
    long closeBy = 0;
};
