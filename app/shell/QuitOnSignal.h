#pragma once
// A desktop session ends programs with SIGTERM (log-out, shutdown, `kill`): quit the event loop
// so that the ordered shutdown runs and the exit code is 0, instead of dying mid-write.

class QObject;

namespace shell {

// Installs handlers for SIGTERM, SIGINT and SIGHUP that quit the application's event loop.
// Call once, after the application object exists.
void quitEventLoopOnTerminationSignals(QObject* owner);

} // namespace shell
