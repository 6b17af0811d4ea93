#pragma once
// Holds the process's file-size limit for a while; writes past it fail with EFBIG instead of
// killing the process, as on a full disk.

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
public:
    FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &saved); }
    ~FileSizeLimit()
    {
        release();
        if (imposed)
            std::signal(SIGXFSZ, oldHandler);
    }
    // False when the limit could not be set.
    bool impose(rlim_t bytes)
    {
        if (!imposed)
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        imposed = true;
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void release() { setrlimit(RLIMIT_FSIZE, &saved); }

private:
    rlimit saved{};
    bool imposed = false;
    void (*oldHandler)(int) = SIG_DFL;
};

} // namespace testsupport
