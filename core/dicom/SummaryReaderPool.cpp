#include "dicom/SummaryReaderPool.h"

#include "dicom/DicomFile.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace dicom {

namespace {
// Files in hand per reader: enough that one slow file (a large multi-frame header) does not
// leave the others idle while the results wait for it in order.
constexpr int kFilesPerThread = 16;
} // namespace

SummaryReaderPool::SummaryReaderPool(int threadCount)
    : maxThreads(threadCount > 0 ? threadCount : std::max(1, QThread::idealThreadCount()))
    , maxInFlight(maxThreads * kFilesPerThread)
{
}

SummaryReaderPool::~SummaryReaderPool()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        jobs.clear();
    }
    workArrived.notify_all();
    for (std::thread& t : threads)
        t.join();
}

int SummaryReaderPool::inFlight() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return int(inHand.size());
}

void SummaryReaderPool::submit(const QString& path, const QString& rootPrefix)
{
    bool start = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(Job{nextSeq++, path, rootPrefix});
        inHand.emplace_back();
        start = idle == 0 && int(threads.size()) < maxThreads;
        if (start)
            threads.emplace_back(); // placed under the lock, started below
    }
    if (start)
        threads.back() = std::thread([this] { run(); });
    else
        workArrived.notify_one();
}

bool SummaryReaderPool::take(Result* out, int waitMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (inHand.empty())
        return false;
    const auto ready = [this] { return inHand.front().ready; };
    // No wait at all when none is asked for: a wait that times out at once still costs the
    // readers a wake-up call each.
    if (!ready()) {
        if (waitMs == 0)
            return false;
        if (waitMs < 0)
            resultReady.wait(lock, ready);
        else if (!resultReady.wait_for(lock, std::chrono::milliseconds(waitMs), ready))
            return false;
    }
    *out = std::move(inHand.front().result);
    inHand.pop_front();
    ++firstSeq;
    return true;
}

void SummaryReaderPool::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idle;
        workArrived.wait(lock, [this] { return stopping || !jobs.empty(); });
        --idle;
        if (stopping)
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        Result result = read(job.path, job.rootPrefix);
        lock.lock();
        Slot& slot = inHand[size_t(job.seq - firstSeq)];
        slot.result = std::move(result);
        slot.ready = true;
        if (job.seq == firstSeq)
            resultReady.notify_one();
    }
}

SummaryReaderPool::Result SummaryReaderPool::read(const QString& path, const QString& rootPrefix)
{
    Result r;
    r.path = path;
    const QFileInfo info(path);
    if (!rootPrefix.isEmpty() && (info.isSymLink() || !info.canonicalFilePath().startsWith(rootPrefix))) {
        r.verdict = Verdict::Ignored;
    } else if (!info.isFile()) {
        // A FIFO, socket or device (or a link to one) is never read: opening one can block.
        r.verdict = Verdict::Ignored;
    } else if (!DicomFile::looksLikeDicom(path)) {
        r.verdict = info.size() == 0 ? Verdict::Empty : Verdict::NotDicom;
    } else if (std::optional<DicomFileSummary> summary = DicomFile::readSummary(path)) {
        r.verdict = Verdict::Read;
        r.summary = std::move(*summary);
    } else {
        r.verdict = Verdict::Unreadable;
    }
    return r;
}

} // namespace dicom
