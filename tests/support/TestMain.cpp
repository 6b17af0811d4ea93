#include "TestMain.h"
#include "TestEnvironment.h"
#include "WidgetRig.h"

#include <QCoreApplication>
#include <QApplication>
#include <QTest>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {
struct Entry {
    const char* name;
    TestFactory factory;
};
std::vector<Entry>& registry()
{
    static std::vector<Entry> entries;
    return entries;
}
} // namespace

TestRegistration::TestRegistration(const char* name, TestFactory factory)
{
    registry().push_back({name, std::move(factory)});
}

} // namespace testsupport

// Qt 6.4 keeps the skip of one class's initTestCase into every later qExec, so each class after
// it would run nothing and report nothing. The flag is cleared between classes.
class QTestResult {
public:
    static void setSkipCurrentTest(bool);
};

// Usage: <exe> [-class Name[,Name...]] [qtest options...]; without -class every registered class runs.
int main(int argc, char** argv)
{
    // As in the program: a peer closing its end gives a write error instead of ending the run.
    // QTest puts its own fatal-signal handler on SIGPIPE for every class it runs, so ignoring
    // alone is not enough: the signal is also blocked in this thread, and so in every thread
    // started from it, where the handler can never see it.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    // Settings and data of a test run never reach the user's own folders.
    testsupport::isolateUserFolders();
    QApplication app(argc, argv);
    testsupport::initTestEnvironment();

    QByteArray onlyClass;
    QList<QByteArray> rest;
    for (int i = 0; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "-class") == 0) {
            onlyClass = argv[++i];
            continue;
        }
        rest << QByteArray(argv[i]);
    }
    std::vector<char*> args;
    for (QByteArray& a : rest)
        args.push_back(a.data());

    // CI keeps only the tail of a long run, so the failed classes are named again at the end.
    QList<QByteArray> failed;
    for (const auto& entry : testsupport::registry()) {
        if (!onlyClass.isEmpty() && !onlyClass.split(',').contains(QByteArray(entry.name)))
            continue;
        std::unique_ptr<QObject> test = entry.factory();
        if (QTest::qExec(test.get(), int(args.size()), args.data()) != 0)
            failed << QByteArray(entry.name);
        QTestResult::setSkipCurrentTest(false);
    }
    if (!failed.isEmpty())
        std::fprintf(stderr, "%d test class(es) failed: %s\n", int(failed.size()),
                     failed.join(", ").constData());
    return int(failed.size());
}
