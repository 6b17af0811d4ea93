#include "crashreport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>
#include <QStandardPaths>
#include <QSysInfo>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace crashreport {

namespace {

// Process-wide state, created at first use and never freed: the hooks may run during shutdown.
struct Ring {
    std::mutex mutex;
    QByteArray lines[kRingSlots];
    int writeIndex = 0;
    int count = 0;
};
Ring& ring()
{
    static Ring* r = new Ring;
    return *r;
}

QtMessageHandler g_previousHandler = nullptr;
std::atomic<bool> g_installed{false};
std::atomic<int> g_crashTaken{0};
std::atomic<int> g_crashDone{0};
std::atomic<long> g_crashThread{0};
time_t g_startTime = 0;
long g_utcOffset = 0; // seconds east of UTC at install; the writer may not call localtime
QString g_folder;
// Prepared at install for the writer, which touches no Qt object.
char g_folderBytes[4096];
char g_sysInfo[1024];
char g_terminateReason[512];
alignas(16) char g_altStack[256 * 1024];

const int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

long currentThreadId() { return long(syscall(SYS_gettid)); }

// A fixed buffer the writer fills with async-signal-safe code only.
struct Out {
    char data[8192];
    size_t len = 0;
    void text(const char* s)
    {
        while (s && *s && len < sizeof data)
            data[len++] = *s++;
    }
    void number(unsigned long long v, int width = 0, int base = 10)
    {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % unsigned(base)];
            v /= unsigned(base);
        } while (v && n < 32);
        while (n < width && n < 32)
            digits[n++] = '0';
        while (n > 0 && len < sizeof data)
            data[len++] = digits[--n];
    }
};

bool writeAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian), without the C library's locks.
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yy + (m <= 2));
}

struct Stamp {
    int year;
    unsigned month, day, hour, minute, second;
};
Stamp localStamp(time_t now)
{
    const long long t = (long long)now + g_utcOffset;
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    Stamp s{};
    civilFromDays(days, s.year, s.month, s.day);
    s.hour = unsigned(secs / 3600);
    s.minute = unsigned(secs / 60 % 60);
    s.second = unsigned(secs % 60);
    return s;
}

const char* signalName(int signo)
{
    switch (signo) {
    case SIGSEGV: return "SIGSEGV — нарушение доступа к памяти";
    case SIGBUS: return "SIGBUS — ошибка шины (обращение к недоступной памяти)";
    case SIGFPE: return "SIGFPE — арифметическая ошибка (деление на ноль)";
    case SIGILL: return "SIGILL — недопустимая инструкция";
    case SIGABRT: return "SIGABRT — аварийная остановка";
    default: return "сигнал";
    }
}

void writeLogTail(int fd, int maxLines)
{
    Ring& r = ring();
    if (!r.mutex.try_lock()) {
        writeAll(fd, "(журнал занят другим потоком)\n", std::strlen("(журнал занят другим потоком)\n"));
        return;
    }
    const int n = maxLines < r.count ? maxLines : r.count;
    for (int i = 0; i < n; ++i) {
        const QByteArray& line = r.lines[(r.writeIndex - n + i + kRingSlots) % kRingSlots];
        writeAll(fd, line.constData(), size_t(line.size()));
        writeAll(fd, "\n", 1);
    }
    r.mutex.unlock();
}

// Creates the folder and its missing parents with mkdir alone (async-signal-safe); each '/' is
// cut for a moment to name the parent. Errors don't matter: the report's open tells.
void makeFolders(char* folder)
{
    for (char* p = folder + 1; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(folder, 0700);
        *p = '/';
    }
    mkdir(folder, 0700);
}

// Writes the report with async-signal-safe calls only; a report that cannot be created is
// skipped. signo 0: no signal (terminate, qFatal).
void writeReport(const char* reason, int signo, const siginfo_t* info, const void* uctx)
{
    // A full disk or a file size limit must end the report, not kill the process in the middle
    // of it with SIGXFSZ: writes then fail with EFBIG and the report is left short.
    struct sigaction ignoreSize {};
    ignoreSize.sa_handler = SIG_IGN;
    sigemptyset(&ignoreSize.sa_mask);
    sigaction(SIGXFSZ, &ignoreSize, nullptr);

    const time_t now = time(nullptr);
    const Stamp st = localStamp(now);

    Out path;
    path.text(g_folderBytes);
    // Made only now: a run that never crashes leaves no folder behind (a portable run writes
    // nothing outside its own folder).
    makeFolders(g_folderBytes);
    path.text("/crash_");
    path.number((unsigned long long)st.year, 4);
    path.number(st.month, 2);
    path.number(st.day, 2);
    path.text("_");
    path.number(st.hour, 2);
    path.number(st.minute, 2);
    path.number(st.second, 2);
    path.text(".txt");
    if (path.len >= sizeof path.data)
        return;
    path.data[path.len] = '\0';
    // O_EXCL: two crashes in one second must not truncate each other's report.
    int fd = open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    for (int extra = 1; fd < 0 && errno == EEXIST && extra < 10; ++extra) {
        path.len -= 4;
        if (extra > 1)
            path.len -= 2;
        path.text("_");
        path.number(unsigned(extra));
        path.text(".txt");
        path.data[path.len] = '\0';
        fd = open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return;

    Out head;
    head.text("Аварийное завершение Kavrilon-dcm\nВремя: ");
    head.number(st.day, 2);
    head.text(".");
    head.number(st.month, 2);
    head.text(".");
    head.number((unsigned long long)st.year, 4);
    head.text(" ");
    head.number(st.hour, 2);
    head.text(":");
    head.number(st.minute, 2);
    head.text(":");
    head.number(st.second, 2);
    head.text("\n");
    head.text(g_sysInfo);
    head.text("Работала: ");
    head.number((unsigned long long)((now - g_startTime) / 60));
    head.text(" мин\nПричина: ");
    head.text(reason && *reason ? reason : "?");
    head.text("\n");
    if (signo != 0) {
        head.text("Сигнал: ");
        head.number(unsigned(signo));
        head.text(" (");
        head.text(signalName(signo));
        head.text(")\n");
        if (info && (signo == SIGSEGV || signo == SIGBUS)) {
            head.text("Операция: ");
            const char* kind = "обращение";
#if defined(__x86_64__)
            if (uctx) {
                // Bit 1 of the page-fault error code: the access was a write.
                const auto* uc = static_cast<const ucontext_t*>(uctx);
                kind = (uc->uc_mcontext.gregs[REG_ERR] & 2) ? "запись" : "чтение";
            }
#else
            (void)uctx;
#endif
            head.text(kind);
            head.text(" по адресу 0x");
            head.number((unsigned long long)(uintptr_t)info->si_addr, 0, 16);
            head.text("\n");
        }
    }
    head.text("Поток: ");
    head.number((unsigned long long)currentThreadId());
    head.text("\n\nСтек вызовов:\n");
    writeAll(fd, head.data, head.len);

    void* frames[64];
    const int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        Out prefix;
        prefix.text("  #");
        prefix.number(unsigned(i), 2);
        prefix.text(" ");
        writeAll(fd, prefix.data, prefix.len);
        backtrace_symbols_fd(&frames[i], 1, fd); // ends its line itself
    }

    const char* logHead = "\nПоследние строки журнала:\n";
    writeAll(fd, logHead, std::strlen(logHead));
    writeLogTail(fd, 80);
    fsync(fd);
    close(fd);
}

void funnel(const char* reason, int signo, const siginfo_t* info, const void* uctx)
{
    const long self = currentThreadId();
    if (g_crashTaken.exchange(1) != 0) {
        // A fault inside the writer itself: stop at once. Another thread's report: let it finish
        // (bounded), so that the process does not die under the writer.
        if (g_crashThread.load() == self)
            return;
        for (int i = 0; i < 3000 && !g_crashDone.load(); ++i) {
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return;
    }
    g_crashThread.store(self);
    writeReport(reason, signo, info, uctx);
    g_crashDone.store(1);
}

void onFatalSignal(int signo, siginfo_t* info, void* uctx)
{
    funnel(signo == SIGABRT ? "abort() — аварийная остановка" : "необработанное исключение", signo,
           info, uctx);
    if (signo == SIGABRT)
        exitAfterCrash();
    // The default action gives the parent the real cause (and a core file where enabled).
    signal(signo, SIG_DFL);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signo);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
    raise(signo);
    exitAfterCrash();
}

void onTerminate()
{
    const char* reason = "std::terminate — исключение C++ не перехвачено";
    // Our code throws nothing; the exception comes from a library and is only inspected here.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            const char* prefix = "std::terminate — исключение C++: ";
            const size_t p = std::strlen(prefix);
            std::memcpy(g_terminateReason, prefix, p);
            std::strncpy(g_terminateReason + p, e.what(), sizeof g_terminateReason - p - 1);
            g_terminateReason[sizeof g_terminateReason - 1] = '\0';
            reason = g_terminateReason;
        } catch (...) {
        }
    }
    captureCrash(reason);
    exitAfterCrash();
}

void copyBytes(char* target, size_t size, const QByteArray& bytes)
{
    const size_t n = qMin(size - 1, size_t(bytes.size()));
    std::memcpy(target, bytes.constData(), n);
    target[n] = '\0';
}

// Ends in the crash test; kept out of the sanitizers' reach so the real fault happens.
__attribute__((no_sanitize_undefined, no_sanitize_address, noinline)) void writeToAddressZero()
{
    volatile uintptr_t zero = 0;
    *reinterpret_cast<volatile int*>(zero) = 42;
}

} // namespace

QString crashFolderPath()
{
    if (!g_folder.isEmpty())
        return g_folder;
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/crashes"));
}

QString systemInfoText()
{
    return QStringLiteral("Версия Kavrilon-dcm: %1\nОС: %2 (%3)\nQt: %4\n")
        .arg(QLatin1String(kAppVersion), QSysInfo::prettyProductName(),
             QSysInfo::currentCpuArchitecture(), QLatin1String(qVersion()));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    char letter = 'D';
    switch (type) {
    case QtWarningMsg: letter = 'W'; break;
    case QtCriticalMsg: letter = 'C'; break;
    case QtFatalMsg: letter = 'F'; break;
    case QtInfoMsg: letter = 'I'; break;
    default: break;
    }
    QByteArray line = QStringLiteral("[%1] %2: %3")
                          .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                               QString(QLatin1Char(letter)), message.left(600))
                          .toUtf8();
    {
        Ring& r = ring();
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.lines[r.writeIndex] = std::move(line);
        r.writeIndex = (r.writeIndex + 1) % kRingSlots;
        r.count = qMin(r.count + 1, kRingSlots);
    }
    if (type == QtFatalMsg) {
        const QByteArray reason = "qFatal: " + message.left(400).toUtf8();
        captureCrash(reason.constData());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QByteArray logTail(bool tryLock, int maxLines)
{
    Ring& r = ring();
    std::unique_lock<std::mutex> lock(r.mutex, std::defer_lock);
    if (tryLock) {
        if (!lock.try_lock())
            return QByteArray("(журнал занят другим потоком)\n");
    } else {
        lock.lock();
    }
    QByteArray out;
    const int n = qMax(0, qMin(maxLines, r.count));
    for (int i = 0; i < n; ++i) {
        out += r.lines[(r.writeIndex - n + i + kRingSlots) % kRingSlots];
        out += '\n';
    }
    return out;
}

QString logTailText(int maxLines) { return QString::fromUtf8(logTail(false, maxLines)); }

void captureCrash(const char* reason) { funnel(reason, 0, nullptr, nullptr); }

void exitAfterCrash() { _exit(3); }

void install()
{
    if (g_installed.exchange(true))
        return;
    g_startTime = time(nullptr);
    struct tm local {};
    localtime_r(&g_startTime, &local);
    g_utcOffset = local.tm_gmtoff;

    g_folder = crashFolderPath();
    copyBytes(g_folderBytes, sizeof g_folderBytes, QFile::encodeName(g_folder));
    copyBytes(g_sysInfo, sizeof g_sysInfo, systemInfoText().toUtf8());

    // The first backtrace() loads libgcc; do it now, not inside a signal handler.
    void* warm[2];
    backtrace(warm, 2);

    g_previousHandler = qInstallMessageHandler(messageHandler);

    // An alternate stack, so that a stack overflow can still be reported (this thread).
    stack_t altStack{};
    altStack.ss_sp = g_altStack;
    altStack.ss_size = sizeof g_altStack;
    sigaltstack(&altStack, nullptr);
    armThreadSignalStacks();

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signo : kSignals)
        sigaction(signo, &action, nullptr);

    std::set_terminate(onTerminate);
}

QString crashTestKind(const QStringList& arguments, bool* found)
{
    QString kind;
    bool any = false;
    for (const QString& arg : arguments) {
        if (arg == QLatin1String("--crash-test")) {
            any = true;
            kind.clear();
        } else if (arg.startsWith(QLatin1String("--crash-test="))) {
            any = true;
            kind = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
        }
    }
    if (found)
        *found = any;
    return kind;
}

void runCrashTest(const QString& kind)
{
    const QByteArray shown = kind.isEmpty() ? QByteArray("segv") : kind.toLocal8Bit();
    qWarning("Тестовая авария (--crash-test=%s)", shown.constData());
    if (kind == QLatin1String("abort"))
        std::abort();
    if (kind == QLatin1String("qfatal"))
        qFatal("Тестовая авария через qFatal");
    if (kind == QLatin1String("terminate"))
        std::terminate();
    writeToAddressZero();
}

} // namespace crashreport
