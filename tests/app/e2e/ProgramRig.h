#pragma once
// The built program as a user starts it: on a private X server, with folders of its own, watched
// only through what it shows (window titles, their stacking) and what it leaves (files, its bridge).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace testsupport {
class OrthancPeer;
}

namespace e2e {

// An Xvfb of the test's own on a display number the server picked itself.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // screen: width x height x depth of its one screen.
    bool start(QString* error, const QString& screen = QStringLiteral("1280x1024x24"));
    QString name() const { return m_name; }

    // Titles of the mapped top-level windows that have one (without the display name the window
    // system appends).
    QStringList visibleWindowTitles() const;
    // Title of the mapped top-level window on top of the others (empty: none).
    QString topWindowTitle() const;
    // The id of the visible window of this title (the display's name may follow it; empty: none).
    QString windowId(const QString& title) const;
    // Asks the window (its id) to close as a window manager's close button does (WM_DELETE_WINDOW).
    bool askToClose(const QString& windowId) const;
    // Puts the mapped window with this title on top, as a click on it would.
    bool raiseWindow(const QString& title) const;
    // Gives the visible window with this title the keyboard and presses the keys (xdotool's key
    // names) in it.
    bool keysToWindow(const QString& title, const QStringList& keys) const;
    // A picture of the whole screen (PNG), for a person to look at.
    bool screenshot(const QString& file) const;

    // Runs an X client (xdotool, xwininfo …) against this display; its standard output.
    QString runClient(const QString& program, const QStringList& args, bool* ok = nullptr) const;

private:
    std::unique_ptr<QProcess> m_server;
    QString m_name;
};

// Private HOME, XDG folders and TMPDIR below one temporary folder.
struct UserFolders {
    QTemporaryDir root;
    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString config() const { return root.filePath(QStringLiteral("home/.config")); }
    QString data() const { return root.filePath(QStringLiteral("home/.local/share")); }
    QString cache() const { return root.filePath(QStringLiteral("home/.cache")); }
    QString runtime() const { return root.filePath(QStringLiteral("runtime")); }
    QString tmp() const { return root.filePath(QStringLiteral("tmp")); }
    // The program's archive file for these folders.
    QString archiveFile() const;
    // The program's settings file for these folders.
    QString settingsFile() const;

    // Makes the folders (the runtime folder private, as the session's is).
    bool create();
    // The environment the program sees: these folders, the display, the bridge's port.
    QProcessEnvironment environment(const QString& display, quint16 bridgePort) const;
};

// Every file and folder below dir (links not followed), relative, with size and time of change:
// two listings differ when anything was added, removed or rewritten.
QStringList snapshot(const QString& dir);

// One start of a program; stopped (SIGTERM, then SIGKILL) when the object goes.
class ProgramRun {
public:
    ProgramRun() = default;
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               const std::function<void(QProcess&)>& prepare = {});
    // Ends it as a desktop session does (SIGTERM) and returns the exit code; -1 when it had to
    // be killed or crashed.
    int stop(int timeoutMs = 30000);
    // Ends it at once, as a crash would: nothing of its shutdown runs.
    void kill();
    // Waits for it to end on its own; -1 when it did not in time or crashed.
    int waitForExit(int timeoutMs);
    bool isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    // Everything it wrote to stdout and stderr so far.
    QByteArray log();
    // Every thread's stack of the running program, from gdb where it is installed: what a hang waits on.
    QByteArray threadStacks() const;

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
};

// Waits (event loop running, bounded) until check() holds.
bool waitUntil(const std::function<bool()>& check, int timeoutMs);

// curl against the loopback port: "<status> <body>" (status 0: no answer).
struct CurlAnswer {
    int status = 0;
    QByteArray body;
};
CurlAnswer curl(quint16 port, const QByteArray& method, const QString& path, const QStringList& headers,
                const QByteArray& body = QByteArray());

// The node as the PACS settings dialog stores it: the test's Orthanc, reached by C-MOVE into the
// program's listener.
bool writePacsNode(const UserFolders& user, const testsupport::OrthancPeer& orthanc, const QString& localAe,
                   quint16 listenerPort);

// A DICOMweb node as the PACS settings dialog stores it: name, base URL, Basic authentication
// with the password in the private secrets file (mode 0600), never in the settings.
bool writeDicomWebNode(const UserFolders& user, const QString& name, const QString& baseUrl, const QString& userName,
                       const QString& password);
// The program's private secrets file holding one node's password under its secret's id.
bool writePacsSecret(const UserFolders& user, const QString& secretId, const QString& password);

} // namespace e2e
