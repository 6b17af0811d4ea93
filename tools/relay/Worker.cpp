/*
 * Drives each connection through handshake, request, waiting, paired and closing from a
 * level-triggered epoll loop. service() moves one connection as far as it can go without blocking;
 * join() and pairWith() find it a partner, and end() and drop() take it out again. Apart from the
 * atomic pair count, other threads reach a worker only through its two inboxes and the wake
 * descriptor, so its maps need no lock. The interest map doubles as the list of live connections:
 * a pointer from an event or the ready list is looked up there before it is used.
 */
#include "Worker.h"
#include "Connection.h"
#include "Relay.h"
#include "relaylimits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace {

// Whole seconds from a clock that setting the system time does not move, so deadlines and idle
// times are good to about a second.
long monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec);
}

// The text is the key under which connections per address are counted, so one client must give the
// same text each time. Other address families give an empty text.
std::string addressText(const sockaddr_storage& a)
{
    char text[INET6_ADDRSTRLEN] = {0};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        // An IPv4 client of a dual-stack socket counts under its IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

} // namespace

Worker::Worker(Relay* relay_)
    : relay(relay_)
    , scratch(relaylimits::kReadChunk)
{
}

Worker::~Worker()
{
    // The thread must have ended before anything is freed. The loop normally empties the
    // connections itself; the inboxes can still hold what another worker handed over after this
    // one last looked.
    join();
    for (auto& [serial, c] : connections)
        delete c;
    for (auto& [c, partner] : inbox)
        delete c;
    for (auto& [a, b] : pairInbox) {
        delete a;
        delete b;
    }
    if (epollFd >= 0)
        ::close(epollFd);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

// Returns false without closing what was opened; the destructor does that. The thread starts last,
// once both descriptors are registered.
bool Worker::start()
{
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd < 0 || wakeFd < 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The pointer tells the loop what an event is about: the address of wakeFd for a wake, null
    // for the listening socket, otherwise the connection itself.
    ev.data.ptr = &wakeFd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0)
        return false;
    // Every worker accepts; the kernel wakes one of them per new connection.
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = nullptr;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, relay->listener(), &ev) != 0)
        return false;
    thread = std::thread([this] {
        // An exception leaving a thread's function would end the whole process, so it is caught
        // and reported here.
        try {
            loop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kavrilon-relay: worker stopped: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "kavrilon-relay: worker stopped\n");
        }
    });
    return true;
}

void Worker::join()
{
    if (thread.joinable())
        thread.join();
}

// Wakes that arrive before the loop reads the descriptor add up into one event, so whoever handles
// it must take everything in the inboxes, not one entry.
void Worker::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

// The caller must have let go of the connection first. Once it is in the inbox this worker may
// already be using or deleting it.
void Worker::handOver(Connection* connection, uint64_t partnerSerial)
{
    {
        std::lock_guard<std::mutex> lock(inboxMutex);
        inbox.emplace_back(connection, partnerSerial);
    }
    wake();
}

void Worker::adoptPair(Connection* waiting, Connection* joining)
{
    // Counted here at once, so that workers placing pairs meanwhile see it.
    pairsHere.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(inboxMutex);
        pairInbox.emplace_back(waiting, joining);
    }
    wake();
}

void Worker::loop()
{
    epoll_event events[256];
    long lastSweep = monotonicSeconds();
    while (!relay->stopping()) {
        // With work left in the ready list the sockets are only polled; otherwise the wait is at
        // most a second, so that time limits are checked on a quiet worker too.
        const int n = epoll_wait(epollFd, events, 256, ready.empty() ? 1000 : 0);
        const long now = monotonicSeconds();
        for (int i = 0; i < n; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == nullptr) {
                acceptAll(now);
            } else if (tag == &wakeFd) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(wakeFd, &count, sizeof count);
                takeHandedOver(now);
            } else {
                auto* c = static_cast<Connection*>(tag);
                // An earlier event of the same batch may have dropped this connection or handed it
                // away, so the pointer serves as a key before it is followed.
                if (interest.count(c))
                    service(c, now);
            }
        }
        // A reader held back for a full partner goes on once that partner wrote; a bounded number
        // of rounds here, the rest after the next look at the sockets.
        for (int round = 0; round < 8 && !ready.empty(); ++round) {
            std::vector<Connection*> batch;
            // Swapped out because service() may schedule more connections while this batch is
            // being walked; those come in the next round. An entry may appear twice or be gone
            // already, which the lookup allows for.
            batch.swap(ready);
            for (Connection* c : batch)
                if (interest.count(c))
                    service(c, now);
        }
        // Freed only now, when no event or batch of this round can still name them. What the sweep
        // below drops waits for the end of the next round.
        for (Connection* c : dead)
            delete c;
        dead.clear();
        if (now != lastSweep) {
            lastSweep = now;
            sweep(now);
        }
    }
    closeAll();
}

void Worker::acceptAll(long now)
{
    // At most 64 per turn, so a rush of new connections does not starve existing pairs. The
    // listening socket is level-triggered and reports the remainder again.
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const int fd = accept4(relay->listener(), reinterpret_cast<sockaddr*>(&from), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                Relay::log("-", "refused: out of file descriptors");
            // Usually the queue is simply empty, or another worker took the connection first.
            return;
        }
        const std::string address = addressText(from);
        std::string refusal;
        if (!relay->admit(address, &refusal)) {
            Relay::log(address, refusal.c_str());
            ::close(fd);
            continue;
        }
        const int on = 1;
        // Forwarded frames are often small; without this the kernel could hold them back until
        // earlier data is acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = SSL_new(relay->tls());
        if (!ssl || SSL_set_fd(ssl, fd) != 1) {
            SSL_free(ssl);
            ::close(fd);
            // From admit() on, each way out that does not keep the connection must give its place
            // back.
            relay->release(address);
            continue;
        }
        auto* c = new Connection(fd, ssl, address, relay->nextSerial(), now);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            delete c;
            relay->release(address);
            continue;
        }
        connections[c->serial()] = c;
        interest[c] = EPOLLIN;
    }
}

// Registers a connection from another worker. Input that reached the socket during the move is
// still reported, since the registration is level-triggered.
bool Worker::adopt(Connection* c)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, c->fd(), &ev) != 0)
        return false;
    connections[c->serial()] = c;
    interest[c] = EPOLLIN;
    return true;
}

// Takes a connection off this worker without closing or uncounting it: it remains admitted with
// the relay and merely changes hands.
void Worker::letGo(Connection* c)
{
    epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd(), nullptr);
    connections.erase(c->serial());
    interest.erase(c);
}

void Worker::takeHandedOver(long now)
{
    std::vector<std::pair<Connection*, uint64_t>> arrived;
    std::vector<std::pair<Connection*, Connection*>> arrivedPairs;
    {
        std::lock_guard<std::mutex> lock(inboxMutex);
        // Emptied under the lock but handled outside it. Pairing can lock another worker's inbox,
        // and two workers each holding their own while wanting the other's would block for good.
        arrived.swap(inbox);
        arrivedPairs.swap(pairInbox);
    }
    for (auto& [c, partnerSerial] : arrived) {
        if (!adopt(c)) {
            relay->pairCancelled();
            relay->release(c->address());
            delete c;
            continue;
        }
        pairWith(c, partnerSerial, now);
    }
    for (auto& [w, c] : arrivedPairs) {
        // If the first cannot be registered the second is not tried, so the cleanup asks for each
        // one whether it was adopted before letting go of it.
        const bool both = adopt(w) && adopt(c);
        if (!both) {
            // Counted as a pair by the claim, never linked: both go.
            for (Connection* x : {w, c}) {
                if (interest.count(x))
                    letGo(x);
                relay->release(x->address());
                delete x;
            }
            relay->pairCancelled();
            pairsHere.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        // True because adoptPair() has already counted this pair.
        linkHere(w, c, true);
    }
}

void Worker::schedule(Connection* c)
{
    ready.push_back(c);
}

// Makes the epoll registration match what the connection wants now, with a system call only on a
// change. A failed call leaves the old value, so the next one tries again. Call it only for
// connections held here: the lookup would otherwise add an entry and make a dropped one look live.
void Worker::watch(Connection* c)
{
    uint32_t wanted = 0;
    if (c->wantsRead())
        wanted |= EPOLLIN;
    if (c->wantsWrite())
        wanted |= EPOLLOUT;
    uint32_t& current = interest[c];
    if (wanted == current)
        return;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.ptr = c;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, c->fd(), &ev) == 0)
        current = wanted;
}

// The stages follow each other without returning, so a connection whose request arrives along with
// its handshake goes straight on. The order matters: read, pass on to the partner, then write its
// own output.
void Worker::service(Connection* c, long now)
{
    if (c->state() == Connection::State::Handshake) {
        const Connection::Io io = c->handshake();
        if (io == Connection::Io::Failed)
            return drop(c, "tls handshake failed");
        if (io == Connection::Io::Again)
            return watch(c);
    }
    if (c->state() == Connection::State::Request) {
        const char* event = "refused";
        const Connection::Io io = c->readRequest(*relay, &event);
        if (io == Connection::Io::Again)
            return watch(c);
        if (io == Connection::Io::Failed) {
            // A failure that left the connection closing goes on to the flush below with a
            // deadline, so pending output can still be sent; any other failure drops it here.
            if (c->state() != Connection::State::Closing)
                return drop(c, event);
            Relay::log(c->address(), event);
            c->setDeadline(now + relaylimits::kClosingSeconds);
        } else {
            join(c, now);
            // After a hand-over the other worker may already have deleted the connection, so only
            // its address is looked up here.
            if (!interest.count(c))
                return; // handed to another worker
        }
    }
    if (c->state() == Connection::State::Waiting || c->state() == Connection::State::Paired) {
        const Connection::Io io = c->readFrames(scratch.data(), scratch.size(), now);
        if (Connection* p = c->partner()) {
            // What was just read is now the partner's output, so it is written at once instead of
            // waiting for another turn of the loop.
            const Connection::Io written = p->flush(now);
            if (written == Connection::Io::Failed || written == Connection::Io::Done) {
                end(p, 0, "closed", now);
            } else {
                watch(p);
                // Held back for a full partner that has now written: read on in a moment.
                if (c->readPaused() && p->pendingOutput() < relaylimits::kMaxPendingOutput)
                    schedule(c);
            }
        }
        if (io == Connection::Io::Done)
            return end(c, 1000, "closed", now);
        // Its output is what it does not read: dropped at once, and the partner closed.
        if (io == Connection::Io::Failed && c->overBacklog())
            return end(c, 0, "cut: unread backlog", now);
        // If ending the partner above already put this one into closing, end() returns without
        // doing anything.
        if (io == Connection::Io::Failed)
            return end(c, c->closeCode(), c->closeCode() == 1009 ? "cut: too large" : "closed", now);
    }
    const Connection::Io written = c->flush(now);
    if (written == Connection::Io::Failed || written == Connection::Io::Done)
        return c->state() == Connection::State::Closing ? drop(c, nullptr) : end(c, 0, "closed", now);
    // Everything queued has gone out, so the TLS session can be ended and the connection dropped.
    // With output left it stays until the socket takes more or the sweep finds its deadline
    // passed.
    if (c->state() == Connection::State::Closing && written == Connection::Io::Ok) {
        c->shutdownTls();
        return drop(c, nullptr);
    }
    // This side's output fell under the bound: its partner may read again.
    Connection* p = c->partner();
    // The other half of the back-pressure: a partner paused because this side was full may get no
    // event of its own to restart it, so it is scheduled here.
    if (p && p->readPaused() && c->pendingOutput() < relaylimits::kMaxPendingOutput)
        schedule(p);
    watch(c);
}

void Worker::join(Connection* c, long now)
{
    Worker* owner = nullptr;
    uint64_t partnerSerial = 0;
    bool refused = false;
    // False has two meanings: refused, or now waiting. Only true obliges this worker to see the
    // counted pair linked or cancelled.
    if (!relay->claim(c->id(), this, c->serial(), &owner, &partnerSerial, &refused)) {
        if (refused) {
            Relay::log(c->address(), "refused: too many pairs", c->id());
            c->beginClose(1013, now);
            return;
        }
        Relay::log(c->address(), "waiting", c->id());
        return;
    }
    if (owner == this)
        return pairWith(c, partnerSerial, now);
    // The pair forms on the waiting one's worker: this one lets go of the connection first.
    letGo(c);
    owner->handOver(c, partnerSerial);
}

// Runs on the worker that holds the waiting connection. The claim is already counted but the
// waiting one may have ended since, so serial, state and partner are checked again.
void Worker::pairWith(Connection* c, uint64_t partnerSerial, long now)
{
    auto it = connections.find(partnerSerial);
    if (it == connections.end() || it->second->state() != Connection::State::Waiting || it->second->partner()) {
        // The one it was to join has gone meanwhile: it waits, or joins another, itself.
        relay->pairCancelled();
        return join(c, now);
    }
    Connection* w = it->second;
    // Each worker shares its time evenly between its pairs; pairs are spread evenly over the
    // workers, so that no pair gets a smaller part of a core for where its first end was accepted.
    Worker* quietest = relay->quietestWorker();
    // The margin of one avoids moves that gain nothing. With 3 pairs here, a worker with 1 takes
    // the new pair, as 2 is below 3; a worker with 2 does not.
    if (quietest && quietest != this && quietest->pairCount() + 1 < pairCount()) {
        letGo(w);
        letGo(c);
        quietest->adoptPair(w, c);
        return;
    }
    linkHere(w, c, false);
}

void Worker::linkHere(Connection* w, Connection* c, bool counted)
{
    Connection::link(w, c);
    if (!counted)
        pairsHere.fetch_add(1, std::memory_order_relaxed);
    Relay::log(c->address(), "paired", c->id());
    // Both are serviced once without waiting for an event: input may already sit decrypted or read
    // ahead in the TLS layer, where epoll cannot see it.
    schedule(w);
    schedule(c);
}

// Ends a connection and, with it, its pair. With a code the connection gets a close and stays
// until that is sent; with zero it is dropped at once. The partner is closed with 1001 either way.
void Worker::end(Connection* c, int code, const char* event, long now)
{
    if (c->state() == Connection::State::Closing)
        return;
    if (event)
        Relay::log(c->address(), event, c->id());
    // Without this the table would go on offering a connection that is no longer there.
    if (c->state() == Connection::State::Waiting && !c->partner())
        relay->forgetWaiting(c->id(), c->serial());
    if (Connection* p = c->partner()) {
        relay->pairEnded();
        pairsHere.fetch_sub(1, std::memory_order_relaxed);
        // Unlinked after the counts go down, so that drop() finds no partner and does not count
        // the same pair again.
        c->unlink();
        p->beginClose(1001, now);
        schedule(p);
    }
    if (code == 0)
        return drop(c, nullptr);
    c->beginClose(code, now);
    schedule(c);
}

void Worker::drop(Connection* c, const char* event)
{
    // Makes a second call harmless. Otherwise the address would be released twice and the
    // connection deleted twice.
    if (!interest.count(c))
        return;
    if (event)
        Relay::log(c->address(), event, c->id());
    const long now = monotonicSeconds();
    if (c->state() == Connection::State::Waiting && !c->partner())
        relay->forgetWaiting(c->id(), c->serial());
    if (Connection* p = c->partner()) {
        relay->pairEnded();
        pairsHere.fetch_sub(1, std::memory_order_relaxed);
        c->unlink();
        p->beginClose(1001, now);
        schedule(p);
    }
    epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd(), nullptr);
    connections.erase(c->serial());
    interest.erase(c);
    relay->release(c->address());
    // Not deleted yet, since callers and the current batch may still hold the pointer.
    dead.push_back(c);
}

void Worker::sweep(long now)
{
    const long pairedIdle = relay->settings().pairedIdleSeconds;
    const long waitingIdle = relay->settings().waitingIdleSeconds;
    // Collected first and acted on afterwards, because drop() and end() erase from the map being
    // walked.
    std::vector<Connection*> late, idle;
    for (auto& [serial, c] : connections) {
        switch (c->state()) {
        case Connection::State::Handshake:
        case Connection::State::Request:
        case Connection::State::Closing:
            if (now >= c->deadline())
                late.push_back(c);
            break;
        case Connection::State::Waiting:
            if (now - c->lastActivity() >= waitingIdle)
                idle.push_back(c);
            break;
        case Connection::State::Paired:
            // Cut on reaching the limit: with 60 seconds allowed and the last activity at 100, the
            // first sweep at 160 or later ends it.
            if (now - c->lastActivity() >= pairedIdle)
                idle.push_back(c);
            break;
        }
    }
    for (Connection* c : late)
        drop(c, c->state() == Connection::State::Closing ? nullptr : "cut: handshake took too long");
    for (Connection* c : idle)
        if (interest.count(c))
            end(c, 1001, "cut: idle", now);
}

// Runs on the worker's own thread after the loop. Each connection gets one attempt to flush and
// close; the sockets do not block, so a slow peer cannot hold up the stop, and what does not fit
// is lost.
void Worker::closeAll()
{
    const long now = monotonicSeconds();
    for (auto& [serial, c] : connections) {
        // Unlinked before it is deleted, so the partner, still to come in this loop, is not left
        // tied to freed memory.
        c->unlink();
        if (c->state() == Connection::State::Waiting || c->state() == Connection::State::Paired)
            c->beginClose(1001, now);
        c->flush(now);
        c->shutdownTls();
        relay->release(c->address());
        delete c;
    }
    connections.clear();
    interest.clear();
    for (Connection* c : dead)
        delete c;
    dead.clear();
}
