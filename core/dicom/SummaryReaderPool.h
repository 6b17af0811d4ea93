#pragma once

#include "dicom/DicomFileSummary.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dicom {

// Reads the summaries of many files on threads of its own and hands the results back in the order
// the files were given, so that a walk tells its listeners exactly what a walk on one thread would.
// At most capacity() files are in hand at once: what a walk holds does not grow with the folder.
// One owner thread submits and takes; the readers never call back into it.
class SummaryReaderPool {
public:
    enum class Verdict {
        Ignored,    // not a regular file, or outside the root it was confined to: never opened
        Empty,      // a regular file of no bytes
        NotDicom,   // no DICOM preamble
        Unreadable, // a DICOM file whose header could not be read (or was refused)
        Read,
    };
    struct Result {
        QString path;
        Verdict verdict = Verdict::Ignored;
        DicomFileSummary summary; // Read only
    };

    // threads <= 0: one per core. Threads start as files arrive, so a small folder starts few.
    explicit SummaryReaderPool(int threads = 0);
    // Files not yet read are dropped; the file each reader has in hand is finished first.
    ~SummaryReaderPool();
    SummaryReaderPool(const SummaryReaderPool&) = delete;
    SummaryReaderPool& operator=(const SummaryReaderPool&) = delete;

    int capacity() const { return maxInFlight; }
    int inFlight() const;
    bool full() const { return inFlight() >= maxInFlight; }

    // Queues a file; only while !full(). rootPrefix (a canonical folder path ending in '/'), when
    // not empty, confines the read: a symbolic link, or a file whose real path lies elsewhere, is
    // Ignored.
    void submit(const QString& path, const QString& rootPrefix = QString());
    // The oldest file's result, waiting at most waitMs for it (negative: as long as it takes).
    // False when nothing is in flight or the oldest is not read by then.
    bool take(Result* out, int waitMs);

    // What one file comes to, on the calling thread: the readers' work.
    static Result read(const QString& path, const QString& rootPrefix);

private:
    struct Job {
        std::uint64_t seq = 0;
        QString path;
        QString rootPrefix;
    };
    struct Slot {
        bool ready = false;
        Result result;
    };

    void run();

    int maxThreads = 1;
    int maxInFlight = 1;
    mutable std::mutex mutex;
    std::condition_variable workArrived;
    std::condition_variable resultReady;
    std::deque<Job> jobs;
    // Slot i holds the file numbered firstSeq + i; taken from the front only.
    std::deque<Slot> inHand;
    std::uint64_t firstSeq = 0;
    std::uint64_t nextSeq = 0;
    int idle = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

} // namespace dicom
