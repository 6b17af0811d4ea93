#pragma once
// What the relay's workers share: the settings, the TLS context, the expected relay-auth value,
// the connections waiting for a partner by id, and the counts the limits are kept with. Every
// shared map is behind one mutex; a pair itself lives on one worker and needs no lock.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Connection;
class Worker;

struct RelaySettings {
    std::string bind;
    int port = 0;
    std::string certFile, keyFile, tokenFile;
    int threads = 0;
    int maxPerAddress = 0;
    int maxConnections = 0;
    int maxPairs = 0;
    int pairedIdleSeconds = 0;
    int waitingIdleSeconds = 0;
};

class Relay {
public:
    explicit Relay(const RelaySettings& settings);
    ~Relay();

    // Loads the certificate, key and token, and listens. False with a message on failure.
    bool start(std::string* error);
    // Runs the workers until SIGTERM or SIGINT; then closes everything.
    int run();

    const RelaySettings& settings() const { return config; }
    SSL_CTX* tls() const { return ctx; }
    int listener() const { return listenFd; }
    bool stopping() const { return stop.load(std::memory_order_relaxed); }

    // Constant-time comparison of a query's token with the installed one's relay-auth value.
    bool authorised(const std::string& given) const;

    // A new connection from address: false when a limit is reached (then nothing was counted).
    bool admit(const std::string& address, std::string* refusal);
    void release(const std::string& address);

    // Pairing by id. Either the caller's connection now waits (returns false), or it is to be
    // joined with the one waiting on *worker under *serial (returns true, a pair is counted).
    // A full table of pairs sets *refused.
    bool claim(const std::string& id, Worker* self, uint64_t serial, Worker** worker, uint64_t* partnerSerial,
               bool* refused);
    // The waiting connection ended or was never claimed after all.
    void forgetWaiting(const std::string& id, uint64_t serial);
    void pairEnded() { pairs.fetch_sub(1, std::memory_order_relaxed); }
    // The worker carrying the fewest pairs (nullptr until every worker runs): a new pair goes
    // there, so that pairs share the threads evenly and each gets a like part of a core.
    Worker* quietestWorker() const;
    void pairCancelled() { pairEnded(); }

    uint64_t nextSerial() { return serial.fetch_add(1, std::memory_order_relaxed); }

    // One line on standard error: time, address, event, and a short hash of the id (never the id
    // itself past its hash, never a token).
    static void log(const std::string& address, const char* event, const std::string& id = {});

private:
    RelaySettings config;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    std::string expectedAuth;
    std::atomic<bool> stop{false};
    std::atomic<bool> allStarted{false};
    std::atomic<uint64_t> serial{1};
    std::atomic<int> pairs{0};

    std::mutex mutex;
    struct Waiting {
        Worker* worker;
        uint64_t serial;
    };
    std::unordered_map<std::string, Waiting> waiting;
    std::unordered_map<std::string, int> perAddress;
    int total = 0;
    int connectionLimit = 0;

    std::vector<std::unique_ptr<Worker>> workers;
};
