#pragma once
// Core computations that refuse the application's main thread, run from a test body: on a job's
// thread, waited for without running the job here (a future's own wait may run it in place).

#include "services/jobs.h"

#include <QThread>

namespace mprrig {

template <typename Work>
auto onJobThread(Work work)
{
    auto f = jobs::future(std::move(work));
    while (!f.isFinished())
        QThread::msleep(1);
    return f.result();
}

} // namespace mprrig
