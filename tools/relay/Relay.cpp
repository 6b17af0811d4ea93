/*
 * Holds what the workers share and decides who may connect and who is paired with whom. Control
 * runs start(), which prepares token, TLS context, descriptor limit and listening socket, then
 * run(), which starts the workers, sleeps until a stop signal and takes them down again. Workers
 * call back from their own threads: admit() when a connection is accepted, claim() once its id is
 * known, and release(), forgetWaiting() or pairEnded() as it goes. Each successful admit() needs
 * one release(), and each successful claim() one pairEnded() or pairCancelled(), or the limits
 * drift.
 */
#include "Relay.h"
#include "Worker.h"
#include "relaylimits.h"
#include "tlsfiles.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Keeps the first four bytes of the SHA-256 digest as eight hex digits, enough to match log lines
// of one id without showing it. A byte 0xa7 gives "a" from its high half and "7" from its low
// half.
std::string shortHash(const std::string& id)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(id.data(), id.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return "?";
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 4; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15]);
    }
    return out;
}

// Tries the resolved addresses in order and keeps the first that can be bound and listened on.
// Returns the descriptor, or -1 when none worked. The socket is non-blocking because several
// workers accept from it, and one that finds the queue already emptied must not hang.
int openListener(const std::string& bind, int port, std::string* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // No address given: every address, IPv6 and IPv4 on one socket where the system has IPv6.
    const char* host = bind.empty() ? "::" : bind.c_str();
    int rc = getaddrinfo(host, service.c_str(), &hints, &found);
    // A system without IPv6 may not resolve "::", so the IPv4 wildcard is the second try. An
    // address that was given explicitly gets no such fallback.
    if (rc != 0 && bind.empty())
        rc = getaddrinfo("0.0.0.0", service.c_str(), &hints, &found);
    if (rc != 0) {
        *error = std::string("address ") + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1, off = 0;
        // Lets a restarted relay bind its port while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6 && bind.empty())
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
            *error = std::string("listen on port ") + service + ": " + std::strerror(errno);
            ::close(fd);
            // Back to -1, so that the loop condition goes on to the next address.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

} // namespace

Relay::Relay(const RelaySettings& settings)
    : config(settings)
{
}

Relay::~Relay()
{
    // Workers go first: their threads accept from the listening socket and create sessions from
    // the TLS context, both of which are released below.
    workers.clear();
    if (listenFd >= 0)
        ::close(listenFd);
    SSL_CTX_free(ctx);
    OPENSSL_cleanse(&expectedAuth[0], expectedAuth.size());
}

bool Relay::start(std::string* error)
{
    std::string token;
    if (!tlsfiles::readToken(config.tokenFile, &token, error))
        return false;
    // The result is kept rather than tested at once, so that the plain token is wiped from memory
    // whether or not the derivation worked.
    const bool derived = tlsfiles::relayAuth(token, &expectedAuth);
    OPENSSL_cleanse(&token[0], token.size());
    if (!derived) {
        *error = "relay-auth value could not be derived";
        return false;
    }

    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        *error = "TLS context";
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // AES-128-GCM first: what passes here is already sealed end to end, TLS guards the relay-auth
    // value and the framing, and fewer rounds per block make every forwarded byte cheaper on
    // both legs.
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    // The list above governs TLS 1.3 only; TLS 1.2 takes its ciphers from this one. Both need the
    // same order of preference, and a change to one usually calls for the same change here.
    SSL_CTX_set_cipher_list(ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                 "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                 "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    // Server preference is what makes the order of the lists count; without it the client's order
    // would decide. SSL_OP_NO_TICKET alone does not stop TLS 1.3 from sending tickets, hence the
    // ticket count of zero as well.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
    // Nobody resumes: the ends connect afresh each time, and tickets would be written outside any
    // read or write we make.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Buffers of an idle connection are given back; partial writes let output go as it fits.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE
                              | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A record's header and body in one read from the socket, not two.
    SSL_CTX_set_read_ahead(ctx, 1);
    if (SSL_CTX_use_certificate_chain_file(ctx, config.certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, config.keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(ctx) != 1) {
        char text[256] = {0};
        // Takes the oldest entry of OpenSSL's error queue, which is usually the cause rather than
        // what followed from it.
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        *error = "certificate or key: " + std::string(text);
        return false;
    }

    // As many descriptors as the system lets us; the connection limit stays below them.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        // Read again because raising the limit may have failed: the calculation below must use
        // what is in force, not what was asked for.
        getrlimit(RLIMIT_NOFILE, &files);
    }
    // Two descriptors per worker for its epoll and wake descriptors, and 32 for everything else.
    // With 4 threads that is 40, so a descriptor limit of 1024 leaves 984 connections even if the
    // settings ask for 5000.
    const long spare = 32 + 2L * (config.threads > 0 ? config.threads : 1);
    connectionLimit = config.maxConnections;
    // RLIM_INFINITY is tested first since it has no usable value as a long. The limit never falls
    // below one, however few descriptors there are.
    if (files.rlim_cur != RLIM_INFINITY && long(files.rlim_cur) - spare < connectionLimit)
        connectionLimit = int(std::max(1L, long(files.rlim_cur) - spare));

    listenFd = openListener(config.bind, config.port, error);
    return listenFd >= 0;
}

int Relay::run()
{
    // Writing to a socket whose peer has gone would otherwise kill the process; now the write
    // fails with an error that the connection's owner can handle.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the workers start, so that only sigwait below ever takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Zero or a negative setting still gives one worker.
    const int count = config.threads > 0 ? config.threads : 1;
    // The list is whole before any worker runs: workers read it to place new pairs.
    for (int i = 0; i < count; ++i)
        workers.push_back(std::make_unique<Worker>(this));
    for (auto& worker : workers) {
        if (!worker->start()) {
            std::fprintf(stderr, "kavrilon-relay: could not start a worker: %s\n", std::strerror(errno));
            stop = true;
            // Those already running leave their loops on the flag; clearing the list then joins
            // them through their destructors. allStarted is still false, so none of them reads the
            // list while it shrinks.
            for (auto& w : workers)
                w->wake();
            workers.clear();
            return 1;
        }
    }
    allStarted = true;
    log("-", ("listening on port " + std::to_string(config.port) + " with " + std::to_string(count) + " threads").c_str());
    int received = 0;
    sigwait(&stopSignals, &received);
    log("-", received == SIGTERM ? "stopping (SIGTERM)" : "stopping (SIGINT)");
    stop = true;
    // All are woken before any is joined, so they shut down side by side. The list is cleared only
    // after the last join, because a running worker may still hand a connection to another or read
    // its pair count.
    for (auto& w : workers)
        w->wake();
    for (auto& w : workers)
        w->join();
    workers.clear();
    return 0;
}

// Compares counts that may change meanwhile, so the answer is a good guess, not a guarantee. On a
// tie the earlier worker wins: counts 3, 1, 1 give the second.
Worker* Relay::quietestWorker() const
{
    if (!allStarted.load())
        return nullptr;
    Worker* best = nullptr;
    for (const auto& w : workers)
        if (!best || w->pairCount() < best->pairCount())
            best = w.get();
    return best;
}

bool Relay::authorised(const std::string& given) const
{
    // CRYPTO_memcmp reads the same length from both sides, so the sizes must agree first. An empty
    // expected value admits nobody, not even a caller who sends an empty one.
    if (given.size() != expectedAuth.size() || expectedAuth.empty())
        return false;
    return CRYPTO_memcmp(given.data(), expectedAuth.data(), given.size()) == 0;
}

bool Relay::admit(const std::string& address, std::string* refusal)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (total >= connectionLimit) {
        *refusal = "refused: too many connections";
        return false;
    }
    // Creates a zero count for an address not seen before. Both limits are tested before either
    // count is raised, so a refusal leaves nothing to undo.
    int& mine = perAddress[address];
    if (mine >= config.maxPerAddress) {
        *refusal = "refused: too many connections from this address";
        return false;
    }
    ++mine;
    ++total;
    return true;
}

void Relay::release(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = perAddress.find(address);
    // The entry goes with the address's last connection, so the map does not grow with every
    // address that ever connected.
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
    --total;
}

bool Relay::claim(const std::string& id, Worker* self, uint64_t serialOfCaller, Worker** worker,
                  uint64_t* partnerSerial, bool* refused)
{
    // Lookup and insertion share one lock, so two connections arriving together with the same id
    // cannot both end up waiting.
    std::lock_guard<std::mutex> lock(mutex);
    *refused = false;
    auto it = waiting.find(id);
    if (it == waiting.end()) {
        waiting.emplace(id, Waiting{self, serialOfCaller});
        return false;
    }
    // Pairs are added only here, under the lock, so the limit cannot be overshot; the lock-free
    // decrements can only make room. On refusal the waiting connection keeps its place for a later
    // caller.
    if (pairs.load(std::memory_order_relaxed) >= config.maxPairs) {
        *refused = true;
        return false;
    }
    *worker = it->second.worker;
    *partnerSerial = it->second.serial;
    // Removed at once, so a third connection with this id waits for a partner of its own instead
    // of claiming the same one.
    waiting.erase(it);
    pairs.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void Relay::forgetWaiting(const std::string& id, uint64_t serialOfWaiting)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = waiting.find(id);
    // The serial guards a newer entry: if connection 7 was claimed and connection 9 now waits
    // under the same id, a late call for 7 leaves 9 in place.
    if (it != waiting.end() && it->second.serial == serialOfWaiting)
        waiting.erase(it);
}

void Relay::log(const std::string& address, const char* event, const std::string& id)
{
    // Wall-clock time in UTC, with nanoseconds cut to milliseconds: 45678901 prints as 045. Each
    // line is a single fprintf, so lines from different threads do not mix.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    if (id.empty())
        std::fprintf(stderr, "%s.%03ldZ %s %s\n", stamp, now.tv_nsec / 1000000, address.c_str(), event);
    else
        std::fprintf(stderr, "%s.%03ldZ %s %s id#%s\n", stamp, now.tv_nsec / 1000000, address.c_str(), event,
                     shortHash(id).c_str());
}
