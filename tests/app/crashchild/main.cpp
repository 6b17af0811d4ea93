// A stand-in for the program's start: installs crash capture the way main does, logs the lines
// given with --log=, and crashes as --crash-test= says.

#include "services/crashreport.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

#include <cstdlib>
#include <sys/resource.h>
#include <thread>

namespace {

// Each frame keeps a page of its own, so that the stack runs out quickly at any optimisation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int recurse(int depth)
{
    volatile char page[4096];
    page[depth % sizeof page] = char(depth);
    return recurse(depth + 1) + page[(depth + 1) % sizeof page];
}
#pragma GCC diagnostic pop

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Haldemorn"));
    QCoreApplication::setApplicationName(QStringLiteral("Quarnelwick"));
    // The same folders as the test process that starts it.
    QStandardPaths::setTestModeEnabled(true);
    crashreport::install();

    const QStringList args = QCoreApplication::arguments();
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--log=")))
            qWarning("%s", qUtf8Printable(arg.mid(6)));
    }
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--file-size-limit="))) {
            // Stands in for a disk that fills up while the report is written.
            const rlimit limit{arg.mid(18).toULong(), arg.mid(18).toULong()};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    if (args.contains(QStringLiteral("--overflow-in-thread"))) {
        // Unbounded recursion on a worker thread: only an alternate stack lets the report out.
        std::thread worker([] { recurse(0); });
        worker.join();
        return 0;
    }
    if (args.contains(QStringLiteral("--abort-in-two-threads"))) {
        // Both threads fail at once; only one report may come out of it.
        std::thread other([] { std::abort(); });
        std::abort();
    }
    bool found = false;
    const QString kind = crashreport::crashTestKind(args, &found);
    if (!found)
        return 0;
    QTimer::singleShot(10, &app, [kind] { crashreport::runCrashTest(kind); });
    return app.exec();
}
