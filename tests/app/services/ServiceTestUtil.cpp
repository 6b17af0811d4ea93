/*
 * Gives the service tests a way to act on widgets while a modal loop blocks them, and to study a
 * crash from outside by letting a child process die. whenMessageBox() only arms a timer and
 * returns, so it must be called before the code that opens the box.
 */
#include "ServiceTestUtil.h"

#include "services/crashreport.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QTimer>
#include <memory>

QPushButton* buttonNamed(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void whenMessageBox(std::function<void(QMessageBox*)> answer, int timeoutMs)
{
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, waited, answer, timeoutMs] {
        *waited += timer->interval();
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs: the answer may turn the event loop, and another tick
            // would answer twice.
            timer->stop();
            timer->deleteLater();
            answer(box);
            return;
        }
        if (*waited >= timeoutMs) {
            timer->stop();
            timer->deleteLater();
            qWarning("no message box showed within %d ms", timeoutMs);
        }
    });
    timer->start();
}

ChildRun runCrashChild(const QStringList& arguments)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child's own crash handlers must see the faults, not the sanitizers'; it dies on
    // purpose, so its leaks mean nothing. The sanitizer gives threads no signal stacks of its
    // own, so that the program's are the ones tried.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               QStringLiteral("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:"
                              "handle_sigill=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(QW_CRASH_CHILD), arguments);
    ChildRun run;
    // A child that never started leaves the defaults: finished false, exit code -1.
    if (!child.waitForStarted(10000))
        return run;
    run.finished = child.waitForFinished(30000);
    if (!run.finished) {
        child.kill();
        // Waits for the killed child to end, so that its status and remaining error output can be
        // read.
        child.waitForFinished(5000);
    }
    run.status = child.exitStatus();
    run.exitCode = child.exitCode();
    run.stderrText = child.readAllStandardError();
    return run;
}

void clearCrashFolder()
{
    // This removes the folder itself with its subfolders, so it has to be made again.
    QDir(crashreport::crashFolderPath()).removeRecursively();
    QDir().mkpath(crashreport::crashFolderPath());
}
