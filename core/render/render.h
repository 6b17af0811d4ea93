#pragma once

#include <functional>

class QString;

namespace render {

// Runs body over [0, n) in contiguous chunks on up to 16 threads (the hardware concurrency, 4 when
// unknown): the calling thread and helpers from one pool the whole core shares. Returns when every
// chunk is done. Serial on the calling thread below 2 threads or when n is smaller than twice the
// thread count. Bodies must write only their own items; they may call parallelRows themselves.
void parallelRows(int n, const std::function<void(int begin, int end)>& body);

// Within its scope parallelRows runs on the calling thread alone, with no helpers to wait for: for
// the small cuts a window makes on the GUI thread itself (one reference plane of a few hundred
// thousand pixels), where a fork-join wait would hold the windows for no gain. Nests.
class SerialScope {
public:
    SerialScope();
    ~SerialScope();
    SerialScope(const SerialScope&) = delete;
    SerialScope& operator=(const SerialScope&) = delete;

private:
    bool m_previous;
};

// The thread count parallelRows would use; tests and benchmarks may pin it (0 = automatic).
int parallelThreadCount();
void setParallelThreadOverride(int threads);

// The program's end: long builds (volumes, paths, profiles) check this between their pieces and
// give up with a failure, so that the end need not wait for them. One-way for the program; tests
// that raise it lower it again.
void stopAllWork();
bool workStopped();
void resumeWorkForTesting();
// What a build stopped that way reports.
QString stoppedWorkText();

} // namespace render
