#pragma once
// A desktop session ends programs with SIGTERM (log-out, shutdown, `kill`): quit the event loop
// so that the ordered shutdown runs and the exit code is 0, instead of dying mid-write.

class QObject;

namespace shell {

// Installs handlers for SIGTERM, SIGINT and SIGHUP that end the application's event loop with code
// 0, also while a window's question waits for an answer.
// Call once, after the application object exists.
void quitEventLoopOnTerminationSignals(QObject* owner);

} // namespace shell
