#include "ProgramRig.h"

#include "support/DicomPeers.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <cstring>

#include <xcb/xcb.h>

namespace e2e {

namespace {

// The window system shows the application's display name after every window title.
QString withoutDisplayName(QString title)
{
    const QString suffix = QStringLiteral(" — Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)");
    if (title.endsWith(suffix))
        title.chop(suffix.size());
    return title;
}

} // namespace

// ---- VirtualDisplay -------------------------------------------------------------------------

VirtualDisplay::~VirtualDisplay()
{
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        if (!m_server->waitForFinished(10000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
}

bool VirtualDisplay::start(QString* error, const QString& screen)
{
    // Each server gets a display number of its own, drawn from a range that neither xvfb-run
    // (from 99 upwards) nor a scan from 0 reaches: servers that scan for the first free number
    // at the same moment can both settle on it, and a client then finds none. A number in use
    // makes the server exit, and the next attempt draws another.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int number = 300 + int(QRandomGenerator::global()->bounded(3000));
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        m_server = std::make_unique<QProcess>();
        // -displayfd: the server writes the number once it accepts clients.
        m_server->start(QStringLiteral("Xvfb"),
                       {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_server->waitForStarted(10000)) {
            *error = QStringLiteral("Xvfb did not start: ") + m_server->errorString();
            return false;
        }
        QByteArray out;
        const bool ready = waitUntil(
            [&] {
                out += m_server->readAllStandardOutput();
                return out.contains('\n') || m_server->state() == QProcess::NotRunning;
            },
            30000);
        bool ok = false;
        const int given = out.trimmed().toInt(&ok);
        if (ready && ok && given == number && m_server->state() == QProcess::Running) {
            m_name = QStringLiteral(":%1").arg(number);
            // A client must get through before the display is handed to a test. -noreset: without it
            // the server resets when this probe (its last client) leaves, and the program started
            // next can find the display refusing connections mid-reset.
            xcb_connection_t* c = xcb_connect(m_name.toLatin1().constData(), nullptr);
            const bool reachable = xcb_connection_has_error(c) == 0;
            xcb_disconnect(c);
            if (reachable)
                return true;
        }
        *error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(out + m_server->readAllStandardError());
        m_server->kill();
        m_server->waitForFinished(5000);
        m_server.reset();
        m_name.clear();
    }
    if (error->isEmpty())
        *error = QStringLiteral("no free display number for Xvfb");
    return false;
}

QString VirtualDisplay::windowId(const QString& title) const
{
    const QString script = QStringLiteral(
        "for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do\n"
        "  case \"$(xdotool getwindowname \"$w\")\" in \"$1\"|\"$1 — \"*) echo \"$w\"; exit 0;; esac\n"
        "done\n"
        "exit 1\n");
    bool ok = false;
    const QString id = runClient(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), title}, &ok);
    return ok ? id.trimmed() : QString();
}

bool VirtualDisplay::askToClose(const QString& windowId) const
{
    bool ok = false;
    const xcb_window_t window = windowId.trimmed().toUInt(&ok);
    if (!ok)
        return false;
    xcb_connection_t* c = xcb_connect(m_name.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: the server has handled the event before this client leaves.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE;
}

QString VirtualDisplay::runClient(const QString& program, const QStringList& args, bool* ok) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool finished = p.waitForFinished(20000);
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList VirtualDisplay::visibleWindowTitles() const
{
    // One client call per poll: the ids of mapped windows with a name, then each name.
    const QString script = QStringLiteral(
        "for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do xdotool getwindowname \"$w\"; done");
    QStringList titles = runClient(QStringLiteral("sh"), {QStringLiteral("-c"), script})
                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& title : titles)
        title = withoutDisplayName(title);
    return titles;
}

QString VirtualDisplay::topWindowTitle() const
{
    // Without a window manager the top-level windows are children of the root, which xwininfo
    // lists from the top of the stack down.
    const QString script = QStringLiteral(
        "visible=$(xdotool search --onlyvisible --name '.' 2>/dev/null)\n"
        "for id in $(xwininfo -root -children | sed -n 's/^ *\\(0x[0-9a-f]*\\) .*/\\1/p'); do\n"
        "  d=$(printf %d \"$id\")\n"
        "  for v in $visible; do [ \"$v\" = \"$d\" ] && exec xdotool getwindowname \"$d\"; done\n"
        "done\n");
    return withoutDisplayName(runClient(QStringLiteral("sh"), {QStringLiteral("-c"), script}).trimmed());
}

bool VirtualDisplay::raiseWindow(const QString& title) const
{
    const QString script = QStringLiteral(
        "for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do\n"
        "  case \"$(xdotool getwindowname \"$w\")\" in \"$1\"|\"$1 — \"*) exec xdotool windowraise \"$w\";; esac\n"
        "done\n"
        "exit 1\n");
    bool ok = false;
    runClient(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), title}, &ok);
    return ok;
}

bool VirtualDisplay::keysToWindow(const QString& title, const QStringList& keys) const
{
    // No window manager: the focus is set on the window itself, then the keys go to it.
    const QString script = QStringLiteral(
        "t=$1; shift\n"
        "for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do\n"
        "  case \"$(xdotool getwindowname \"$w\")\" in \"$t\"|\"$t — \"*)\n"
        "    xdotool windowfocus --sync \"$w\" && sleep 0.3 && exec xdotool key --delay 150 \"$@\";;\n"
        "  esac\n"
        "done\n"
        "exit 1\n");
    bool ok = false;
    runClient(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), title} + keys, &ok);
    return ok;
}

bool VirtualDisplay::screenshot(const QString& file) const
{
    bool ok = false;
    runClient(QStringLiteral("import"),
              {QStringLiteral("-display"), m_name, QStringLiteral("-window"), QStringLiteral("root"), file}, &ok);
    return ok;
}

// ---- UserFolders ----------------------------------------------------------------------------

QString UserFolders::archiveFile() const
{
    return data() + QStringLiteral("/Haldemorn/Quarnelwick/index.sqlite3");
}

QString UserFolders::settingsFile() const
{
    return config() + QStringLiteral("/Haldemorn/Quarnelwick.conf");
}

bool UserFolders::create()
{
    if (!root.isValid())
        return false;
    for (const QString& dir : {home(), config(), data(), cache(), runtime(), tmp()}) {
        if (!QDir().mkpath(dir))
            return false;
    }
    return QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment UserFolders::environment(const QString& display, quint16 bridgePort) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    env.insert(QStringLiteral("TMPDIR"), tmp());
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUARNELWICK_BRIDGE_PORT"), QString::number(bridgePort));
    env.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Secrets go to the private folders, never to the desktop keyring of whoever runs the tests.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

QStringList snapshot(const QString& dir)
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries << QStringLiteral("%1 %2 %3")
                       .arg(QDir(dir).relativeFilePath(info.filePath()))
                       .arg(info.isDir() ? -1 : info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
    }
    entries.sort();
    return entries;
}

// ---- ProgramRun -----------------------------------------------------------------------------

ProgramRun::~ProgramRun()
{
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

bool ProgramRun::start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                       const std::function<void(QProcess&)>& prepare)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProcessEnvironment(env);
    if (prepare)
        prepare(*m_process);
    m_process->start(program, args);
    return m_process->waitForStarted(20000);
}

int ProgramRun::waitForExit(int timeoutMs)
{
    if (!m_process)
        return -1;
    const bool finished = waitUntil([this] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
    log();
    if (!finished)
        return -1;
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void ProgramRun::kill()
{
    if (!isRunning())
        return;
    m_process->kill();
    m_process->waitForFinished(10000);
    log();
}

int ProgramRun::stop(int timeoutMs)
{
    if (!isRunning())
        return waitForExit(0);
    ::kill(pid_t(m_process->processId()), SIGTERM);
    const int code = waitForExit(timeoutMs);
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(10000);
        return -1;
    }
    return code;
}

QByteArray ProgramRun::log()
{
    if (m_process)
        m_log += m_process->readAll();
    return m_log;
}

QByteArray ProgramRun::threadStacks() const
{
    if (!isRunning() || QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
        return {};
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid()), QStringLiteral("-batch"),
                                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")});
    if (!gdb.waitForFinished(60000))
        gdb.kill();
    return gdb.readAll();
}

// ---- Helpers --------------------------------------------------------------------------------

bool waitUntil(const std::function<bool()>& check, int timeoutMs)
{
    return QTest::qWaitFor(check, timeoutMs);
}

CurlAnswer curl(quint16 port, const QByteArray& method, const QString& path, const QStringList& headers,
                const QByteArray& body)
{
    QStringList args{QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("-m"),
                     QStringLiteral("20"), QStringLiteral("-X"), QString::fromLatin1(method),
                     QStringLiteral("-w"), QStringLiteral("\n%{http_code}")};
    for (const QString& h : headers)
        args << QStringLiteral("-H") << h;
    if (!body.isNull())
        args << QStringLiteral("--data-binary") << QString::fromUtf8(body);
    args << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    QProcess p;
    p.start(QStringLiteral("curl"), args);
    CurlAnswer answer;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return answer;
    }
    const QByteArray out = p.readAllStandardOutput();
    const int cut = out.lastIndexOf('\n');
    answer.status = out.mid(cut + 1).toInt();
    answer.body = out.left(qMax(cut, 0));
    return answer;
}

bool writePacsNode(const UserFolders& user, const testsupport::OrthancPeer& orthanc, const QString& localAe,
                   quint16 listenerPort)
{
    QSettings settings(user.settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("pacs"));
    settings.setValue(QStringLiteral("localPort"), listenerPort);
    settings.setValue(QStringLiteral("localAeTitle"), localAe);
    settings.beginWriteArray(QStringLiteral("servers"));
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("port"), orthanc.dicomPort());
    settings.setValue(QStringLiteral("aeTitle"), orthanc.aeTitle());
    settings.setValue(QStringLiteral("description"), QStringLiteral("Тестовый PACS"));
    settings.setValue(QStringLiteral("retrieveMode"), 0);
    settings.endArray();
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool writeDicomWebNode(const UserFolders& user, const QString& name, const QString& baseUrl, const QString& userName,
                       const QString& password)
{
    const QString secretId = QStringLiteral("e2e-web-node");
    QSettings settings(user.settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("pacs"));
    settings.beginWriteArray(QStringLiteral("servers"));
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("kind"), 1);
    settings.setValue(QStringLiteral("description"), name);
    settings.setValue(QStringLiteral("webBaseUrl"), baseUrl);
    settings.setValue(QStringLiteral("webAuth"), 1);
    settings.setValue(QStringLiteral("webUser"), userName);
    settings.setValue(QStringLiteral("webSecretId"), secretId);
    settings.endArray();
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    return writePacsSecret(user, secretId, password);
}

bool writePacsSecret(const UserFolders& user, const QString& secretId, const QString& password)
{
    const QString folder = user.config() + QStringLiteral("/Haldemorn/Quarnelwick");
    QFile secrets(folder + QStringLiteral("/pacs-secrets.json"));
    if (!QDir().mkpath(folder) || !secrets.open(QIODevice::WriteOnly)
        || !secrets.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray json = QJsonDocument(QJsonObject{{secretId, password}}).toJson(QJsonDocument::Compact);
    return secrets.write(json) == json.size();
}

} // namespace e2e
