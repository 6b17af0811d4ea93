// A stand-in for the program's start in the run-mode tests: the same run-mode steps as main, with
// a plain window in place of the viewer and every request the bridge passes on printed as a line.
#include "dicom/dicom.h"
#include "shell/Handoff.h"
#include "shell/LocalApiServer.h"
#include "shell/PortableRun.h"
#include "shell/RunModes.h"
#include "shell/SingleInstance.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>

namespace {

// Flushed at once, because a piped stdout is buffered and a reader waiting for a line would not
// get it.
void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Runs the portable mode with printing hooks and returns its exit code. A plain label stands for
// the viewer.
int portableRun(const QString& folder)
{
    PortableRun::ViewerHooks hooks;
    hooks.open = [](db::Database*, const QString& study, const QString& series) -> QWidget* {
        say(QStringLiteral("viewer %1 %2").arg(study, series));
        return new QLabel(study);
    };
    hooks.append = [](QWidget*, const QString& series, const QList<db::InstanceRow>& rows) {
        say(QStringLiteral("append %1 %2").arg(series).arg(rows.size()));
    };
    PortableRun run(folder, hooks);
    run.setWarningSink([](const QString& text) { say(QStringLiteral("warning ") + text); });
    QObject::connect(&run, &PortableRun::importFinished, &run, [&run](int files) {
        say(QStringLiteral("finished %1").arg(files));
        // No viewer exists if none was opened. The close waits for the event loop, and is dropped
        // if the viewer is destroyed first.
        if (QWidget* viewer = run.viewer())
            QTimer::singleShot(0, viewer, &QWidget::close); // as the user closing the viewer
    });
    return run.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarnelwick"));
    QApplication::setOrganizationName(QStringLiteral("Haldemorn"));
    // The process must go on without windows; the bridge has none.
    QApplication::setQuitOnLastWindowClosed(false);
    dicom::registerMetaTypes();
    dicom::registerCodecs();

    const QString programFolder = QCoreApplication::applicationDirPath();
    // Decided before anything else: a portable run neither forwards a request nor takes the
    // single-instance lock.
    if (runmodes::isPortableRun(programFolder)) {
        const int code = portableRun(programFolder);
        dicom::unregisterCodecs();
        return code;
    }

    const std::optional<pacs::OpenStudyRequest> pending = runmodes::pendingOpenRequest(app.arguments());
    // Forwards without trying for the lock, so this process never becomes the running instance
    // itself.
    if (app.arguments().contains(QStringLiteral("--forward-only"))) {
        forwardToRunningInstance(pending);
        return 0;
    }
    // Lives until main returns, so the instance is held for as long as the event loop runs.
    SingleInstance instance;
    if (!instance.tryAcquire()) {
        forwardToRunningInstance(pending);
        return 0;
    }
    kavrilon::LocalApiServer* bridge = runmodes::startBridge(&app);
    // A code of its own, apart from the 0 of a forwarded start.
    if (bridge == nullptr)
        return 3;
    // Queued, so the line is printed from the event loop after the bridge's own handling has moved
    // on.
    QObject::connect(bridge, &kavrilon::LocalApiServer::openStudyRequested, &app,
                     [](const QString& uid, const QString& host, int port, const QString& aet) {
                         say(QStringLiteral("open %1 %2 %3 %4").arg(uid, host).arg(port).arg(aet));
                     },
                     Qt::QueuedConnection);
    QObject::connect(bridge, &kavrilon::LocalApiServer::focusRequested, &app, [] { say(QStringLiteral("focus")); },
                     Qt::QueuedConnection);
    // The request is copied into the timer, which fires only in the event loop, so "pending" comes
    // after "ready".
    if (pending)
        QTimer::singleShot(0, &app, [p = *pending] { say(QStringLiteral("pending %1").arg(p.studyInstanceUid)); });
    // The bridge is up by now, so a reader may send requests once it sees this line.
    say(QStringLiteral("ready"));
    const int code = app.exec();
    dicom::unregisterCodecs();
    return code;
}
