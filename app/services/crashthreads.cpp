// Every thread gets an alternate signal stack, so that a stack overflow in a worker is reported
// like one on the main thread. Threads are started by Qt, the thread pool, the standard library
// and the toolkits alike; the one place they all pass is pthread_create, which the program
// defines in front of the C library's and forwards to it.

#include "crashreport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>

namespace {

std::atomic<bool> g_armed{false};
constexpr size_t kThreadAltStackBytes = 128 * 1024;

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFn realCreate()
{
    static const CreateFn fn = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return fn;
}

// Owns this thread's alternate stack; the thread's exit (return or pthread_exit) frees it.
struct ThreadAltStack {
    void* base = nullptr;
    ThreadAltStack()
    {
        stack_t current{};
        // A stack set up by someone else (a sanitizer runtime) stays theirs.
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return;
        void* p = mmap(nullptr, kThreadAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        stack_t alt{};
        alt.ss_sp = p;
        alt.ss_size = kThreadAltStackBytes;
        if (sigaltstack(&alt, nullptr) != 0) {
            munmap(p, kThreadAltStackBytes);
            return;
        }
        base = p;
    }
    ~ThreadAltStack()
    {
        if (base == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, kThreadAltStackBytes);
    }
};

struct Start {
    void* (*routine)(void*);
    void* arg;
};

void* startWithAltStack(void* raw)
{
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    thread_local ThreadAltStack altStack;
    (void)altStack;
    return start.routine(start.arg);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg)
{
    const CreateFn real = realCreate();
    if (real == nullptr)
        return EAGAIN;
    if (!g_armed.load(std::memory_order_relaxed))
        return real(thread, attr, routine, arg);
    auto* start = new (std::nothrow) Start{routine, arg};
    if (start == nullptr)
        return real(thread, attr, routine, arg);
    const int result = real(thread, attr, startWithAltStack, start);
    if (result != 0)
        delete start;
    return result;
}

namespace crashreport {

void armThreadSignalStacks()
{
    g_armed.store(true);
}

} // namespace crashreport
