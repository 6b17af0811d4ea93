#pragma once
// One epoll loop on its own thread: accepts from the shared listening socket, carries its
// connections through TLS and the upgrade, forwards within the pairs it holds, and keeps their
// time limits. A connection that pairs with one on another worker is handed over to it, so a
// pair always lives on one thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class Connection;
class Relay;

class Worker {
public:
    explicit Worker(Relay* relay);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool start();
    void join();
    // Wakes the loop (to stop, or to take handed-over connections).
    void wake();
    // Takes over a connection of another worker, to be paired with the one waiting here under
    // partnerSerial. Any thread.
    void handOver(Connection* connection, uint64_t partnerSerial);
    // Takes over two connections of another worker that are to become a pair here. Any thread.
    void adoptPair(Connection* waiting, Connection* joining);
    // Pairs living on this worker now. Any thread.
    int pairCount() const { return pairsHere.load(std::memory_order_relaxed); }

private:
    void loop();
    void acceptAll(long now);
    void takeHandedOver(long now);
    void service(Connection* c, long now);
    void join(Connection* c, long now);
    void pairWith(Connection* c, uint64_t partnerSerial, long now);
    void linkHere(Connection* waiting, Connection* joining, bool counted);
    void letGo(Connection* c);
    bool adopt(Connection* c);
    void end(Connection* c, int code, const char* event, long now);
    void drop(Connection* c, const char* event);
    void watch(Connection* c);
    void sweep(long now);
    void closeAll();
    void schedule(Connection* c);

    Relay* relay;
    int epollFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::unordered_map<uint64_t, Connection*> connections;
    std::unordered_map<Connection*, uint32_t> interest;
    std::vector<Connection*> ready;   // to be serviced again once this round's events are done
    std::vector<Connection*> dead;    // deleted at the end of the round
    std::vector<uint8_t> scratch;

    std::atomic<int> pairsHere{0};

    std::mutex inboxMutex;
    std::vector<std::pair<Connection*, uint64_t>> inbox;
    std::vector<std::pair<Connection*, Connection*>> pairInbox;
};
