// kavrilon-relay: pairs two tunnel ends by id over secure WebSockets and forwards their binary
// messages. It holds no key of the ends and cannot read what it forwards.

#include "Relay.h"
#include "relaylimits.h"
#include "tlsfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#ifndef KAVRILON_RELAY_VERSION
// Used when the build defines no version.
#define KAVRILON_RELAY_VERSION "0"
#endif

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: kavrilon-relay --port P --cert CERT --key KEY --token-file FILE [--bind ADDR] [--threads N]\n"
                 "                      [--max-per-address N] [--max-connections N] [--max-pairs N]\n"
                 "                      [--idle-seconds N] [--waiting-seconds N]\n"
                 "       kavrilon-relay --make-certificate CERT KEY\n"
                 "       kavrilon-relay --fingerprint CERT\n"
                 "       kavrilon-relay --make-token\n"
                 "       kavrilon-relay --version\n");
}

// Takes a decimal number only if the whole text is used and it lies in low..high; otherwise out
// keeps its value. The range check is made on the long, before it is narrowed to int.
bool number(const char* text, int low, int high, int* out)
{
    char* end = nullptr;
    // strtol doesn't clear errno on success, so an old error would otherwise look like an
    // overflow.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // end == text catches text without digits, and *end catches a tail as in "12x".
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    *out = int(v);
    return true;
}

// Reads options as name and value pairs over the defaults, then runs the relay. Returns 2 for
// wrong usage, 1 when the start fails, and otherwise what run() gives.
int serve(int argc, char** argv)
{
    RelaySettings s;
    s.maxPerAddress = relaylimits::kMaxPerAddress;
    s.maxConnections = relaylimits::kMaxConnections;
    s.maxPairs = relaylimits::kMaxPairs;
    s.pairedIdleSeconds = relaylimits::kPairedIdleSeconds;
    s.waitingIdleSeconds = relaylimits::kWaitingIdleSeconds;
    // May be 0 when the count can't be told; it is raised to 1 after the options are read.
    s.threads = int(std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // A name at the end of the line has no value and fails here, whichever option it is. The
        // path options still test v because a string can't be built from a null pointer.
        bool ok = v != nullptr;
        if (a == "--port")
            ok = ok && number(v, 1, 65535, &s.port);
        else if (a == "--cert")
            s.certFile = v ? v : "";
        else if (a == "--key")
            s.keyFile = v ? v : "";
        else if (a == "--token-file")
            s.tokenFile = v ? v : "";
        else if (a == "--bind")
            s.bind = v ? v : "";
        else if (a == "--threads")
            ok = ok && number(v, 1, 256, &s.threads);
        else if (a == "--max-per-address")
            ok = ok && number(v, 1, 100000, &s.maxPerAddress);
        else if (a == "--max-connections")
            ok = ok && number(v, 2, 1000000, &s.maxConnections);
        else if (a == "--max-pairs")
            ok = ok && number(v, 1, 1000000, &s.maxPairs);
        else if (a == "--idle-seconds")
            ok = ok && number(v, 1, 86400, &s.pairedIdleSeconds);
        else if (a == "--waiting-seconds")
            ok = ok && number(v, 1, 7 * 86400, &s.waitingIdleSeconds);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "kavrilon-relay: bad argument %s\n", a.c_str());
            usage();
            return 2;
        }
        // Steps over the value; the loop's own ++i steps over the name.
        ++i;
    }
    if (s.threads < 1)
        s.threads = 1;
    // number() refuses port 0, so a 0 here means that --port was not given. An empty path counts
    // as missing too.
    if (s.port == 0 || s.certFile.empty() || s.keyFile.empty() || s.tokenFile.empty()) {
        usage();
        return 2;
    }
    Relay relay(s);
    std::string error;
    if (!relay.start(&error)) {
        std::fprintf(stderr, "kavrilon-relay: %s\n", error.c_str());
        return 1;
    }
    return relay.run();
}

// Each one-shot command needs its exact argument count. "--make-token x" therefore falls through
// to serve(), which rejects it as a bad argument and returns 2.
int run(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    std::string error;
    if (first == "--version" && argc == 2) {
        std::printf("kavrilon-relay %s\n", KAVRILON_RELAY_VERSION);
        return 0;
    }
    if (first == "--make-token" && argc == 2) {
        std::string token;
        if (!tlsfiles::makeToken(&token)) {
            std::fprintf(stderr, "kavrilon-relay: no random bytes\n");
            return 1;
        }
        // Results go to stdout and messages to stderr, so a script can capture the token alone.
        std::printf("%s\n", token.c_str());
        return 0;
    }
    if (first == "--fingerprint" && argc == 3) {
        std::string hex;
        if (!tlsfiles::fingerprint(argv[2], &hex, &error)) {
            std::fprintf(stderr, "kavrilon-relay: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", hex.c_str());
        return 0;
    }
    if (first == "--make-certificate" && argc == 4) {
        if (!tlsfiles::makeCertificate(argv[2], argv[3], &error)) {
            std::fprintf(stderr, "kavrilon-relay: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (first == "--help" || first == "-h" || argc < 2) {
        usage();
        // Help that was asked for is a success; a start without arguments is a usage error.
        return argc < 2 ? 2 : 0;
    }
    return serve(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
    // An exception leaving main would end the process through std::terminate. Here it becomes a
    // message and exit code 1, and the stack is unwound first. Exceptions on other threads don't
    // arrive here.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavrilon-relay: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kavrilon-relay: stopped by an unexpected failure\n");
    }
    return 1;
}
