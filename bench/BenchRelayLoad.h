#pragma once
// A load generator for the relay that is not itself the limit: every tunnel end is a thread of
// its own over a blocking TLS socket (OpenSSL, no event loop, no copy per message), senders write
// one prepared frame again and again (a zero mask leaves the payload as it is), receivers only
// count what arrives. The kernel schedules the ends, so none of them waits behind another.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace benchrelay {

// One pair: a receiver that waits first and says "go", a sender that streams once it hears it.
struct LoadPair {
    std::string id;
    std::atomic<uint64_t> received{0}; // bytes the receiver read after its upgrade
    std::atomic<bool> failed{false};
    std::atomic<int> fds[2] = {-1, -1};
    std::thread threads[2];
};

class LoadGenerator {
public:
    LoadGenerator(int port, std::string auth, size_t frameBytes = 256 * 1024)
        : port(port)
        , auth(std::move(auth))
    {
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        // A masked binary frame of frameBytes with the key 0.
        frame.reserve(frameBytes + 14);
        frame += char(0x82);
        frame += char(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            frame += char((uint64_t(frameBytes) >> (8 * i)) & 0xFF);
        frame.append(4, '\0');
        for (size_t i = 0; i < frameBytes; ++i)
            frame += char(i * 131 + (i >> 11));
    }
    ~LoadGenerator()
    {
        stop();
        SSL_CTX_free(ctx);
    }
    LoadGenerator(const LoadGenerator&) = delete;
    LoadGenerator& operator=(const LoadGenerator&) = delete;

    LoadPair* addPair(const std::string& id)
    {
        pairs.push_back(std::make_unique<LoadPair>());
        LoadPair* p = pairs.back().get();
        p->id = id;
        p->threads[0] = std::thread([this, p] { runReceiver(p); });
        p->threads[1] = std::thread([this, p] { runSender(p); });
        return p;
    }

    // Ends every stream and waits for the threads.
    void stop()
    {
        stopping = true;
        for (auto& p : pairs)
            for (auto& fd : p->fds) {
                const int f = fd.load();
                if (f >= 0)
                    ::shutdown(f, SHUT_RDWR);
            }
        for (auto& p : pairs)
            for (auto& t : p->threads)
                if (t.joinable())
                    t.join();
    }

    // CPU seconds of this whole process so far.
    static double processCpuSeconds()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }

private:
    // TLS to the relay and the upgrade; what came behind the answer's head goes to *rest.
    SSL* open(LoadPair* p, int slot, std::string* rest)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        p->fds[slot] = fd;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return nullptr;
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            return nullptr;
        }
        const std::string request = "GET /tunnel?id=" + p->id + "&token=" + auth
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        if (SSL_write(ssl, request.data(), int(request.size())) != int(request.size())) {
            SSL_free(ssl);
            return nullptr;
        }
        std::string head;
        char buffer[4096];
        size_t end = std::string::npos;
        while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < 16384) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                SSL_free(ssl);
                return nullptr;
            }
            head.append(buffer, size_t(n));
        }
        if (end == std::string::npos || head.compare(0, 12, "HTTP/1.1 101") != 0) {
            SSL_free(ssl);
            return nullptr;
        }
        *rest = head.substr(end + 4);
        return ssl;
    }

    void finish(LoadPair* p, int slot, SSL* ssl)
    {
        if (ssl)
            SSL_free(ssl);
        const int fd = p->fds[slot].exchange(-1);
        if (fd >= 0)
            ::close(fd);
        ERR_clear_error();
    }

    void runReceiver(LoadPair* p)
    {
        std::string rest;
        SSL* ssl = open(p, 0, &rest);
        static const char go[] = {char(0x82), char(0x82), 0, 0, 0, 0, 'g', 'o'};
        if (!ssl || SSL_write(ssl, go, sizeof go) != int(sizeof go)) {
            p->failed = !stopping;
            return finish(p, 0, ssl);
        }
        p->received += rest.size();
        std::vector<char> buffer(256 * 1024);
        while (!stopping) {
            const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
            if (n <= 0) {
                p->failed = !stopping;
                break;
            }
            p->received.fetch_add(uint64_t(n), std::memory_order_relaxed);
        }
        finish(p, 0, ssl);
    }

    void runSender(LoadPair* p)
    {
        std::string rest;
        SSL* ssl = open(p, 1, &rest);
        // The receiver's "go": a two-byte binary frame.
        char buffer[64];
        while (ssl && rest.size() < 4) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                SSL_free(ssl);
                ssl = nullptr;
                break;
            }
            rest.append(buffer, size_t(n));
        }
        if (!ssl) {
            p->failed = !stopping;
            return finish(p, 1, ssl);
        }
        while (!stopping) {
            if (SSL_write(ssl, frame.data(), int(frame.size())) <= 0) {
                p->failed = !stopping;
                break;
            }
        }
        finish(p, 1, ssl);
    }

    int port;
    std::string auth;
    SSL_CTX* ctx = nullptr;
    std::string frame;
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<LoadPair>> pairs;
};

} // namespace benchrelay
