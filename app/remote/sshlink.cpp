/*
 * Carries out the steps of one SSH connection: reach the server, run commands, upload files and
 * take everything down again. The calls build on each other: connectTcp supplies the socket,
 * initLibrary and createSession the libssh2 state, and handshake joins the two; authenticate must
 * follow before run or upload can work. All of them share one session and its time limit, which
 * run replaces for the length of a command. close undoes whatever part of this was reached, and
 * the destructor calls it too.
 */
#include "remote/sshlink.h"

#include <QFile>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sshlink {

Link::~Link()
{
    close();
}

// Tries the resolved addresses in turn and keeps the first that answers. The time limit holds for
// each address, not for the whole call: with 10000 ms and three silent addresses the wait is about
// 30 seconds, and the name lookup before it is not limited here. On failure *error holds the
// reason of the last address that got as far as a connect.
bool Link::connectTcp(const QString& host, quint16 port, int timeoutMs, QString* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (rc != 0) {
        *error = QString::fromLocal8Bit(gai_strerror(rc));
        return false;
    }
    QString lastText = QStringLiteral("нет адресов");
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0)
            continue;
        // Non-blocking during the connect, so that it returns EINPROGRESS at once and poll can
        // limit the wait; a blocking connect would last as long as the system's own timeout.
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        int r = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            r = ::poll(&p, 1, timeoutMs);
            if (r == 0) {
                errno = ETIMEDOUT;
                r = -1;
            } else if (r > 0) {
                // A socket turns writable when the connect fails as well, so only SO_ERROR tells
                // the outcome. It goes into errno because the text below is made from there.
                int soError = 0;
                socklen_t len = sizeof soError;
                getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len);
                errno = soError;
                r = soError == 0 ? 0 : -1;
            }
        }
        if (r == 0) {
            // Only the winning socket is set back to blocking; its descriptor now belongs to the
            // link, and close releases it.
            fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
            fd = s;
            freeaddrinfo(found);
            return true;
        }
        lastText = QString::fromLocal8Bit(strerror(errno));
        ::close(s);
    }
    freeaddrinfo(found);
    *error = lastText;
    return false;
}

bool Link::initLibrary()
{
    // Remembered so that close calls libssh2_exit only to match an initialization that succeeded.
    libraryUp = libssh2_init(0) == 0;
    return libraryUp;
}

bool Link::createSession(int timeoutMs)
{
    session = libssh2_session_init();
    stepTimeoutMs = timeoutMs;
    return session != nullptr;
}

bool Link::handshake()
{
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, stepTimeoutMs);
    return libssh2_session_handshake(session, fd) == 0;
}

QString Link::hostKeySha256() const
{
    // The hash is 32 raw bytes owned by the session, hence the copy, which becomes 64 hex
    // characters. It is available once handshake has succeeded, so before authenticate sends the
    // password.
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash)
        return {};
    return QString::fromLatin1(QByteArray(hash, 32).toHex().toUpper());
}

bool Link::authenticate(const QString& user, const QString& password)
{
    const QByteArray u = user.toUtf8();
    QByteArray p = password.toUtf8();
    const bool ok = libssh2_userauth_password_ex(session, u.constData(), unsigned(u.size()), p.constData(),
                                                 unsigned(p.size()), nullptr)
        == 0;
    // Overwrites the UTF-8 copy made here; the caller's QString is not touched.
    p.fill('\0');
    return ok;
}

QString Link::lastError() const
{
    char* message = nullptr;
    int length = 0;
    if (session)
        libssh2_session_last_error(session, &message, &length, 0);
    if (!message || length <= 0)
        return QStringLiteral("неизвестная ошибка");
    return QString::fromUtf8(message, length);
}

// When no channel opens or the command cannot be started, *output carries the error text instead
// of command output. The time limit applies to each libssh2 call, so a command that keeps printing
// may run longer in total. Each way out puts stepTimeoutMs back for the calls that follow.
bool Link::run(const QString& command, const QByteArray& input, int timeoutMs, QByteArray* output,
               QByteArray* errors)
{
    output->clear();
    libssh2_session_set_timeout(session, timeoutMs);
    LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(session);
    if (!channel) {
        *output = "не удалось открыть канал: " + lastError().toUtf8();
        libssh2_session_set_timeout(session, stepTimeoutMs);
        return false;
    }
    const QByteArray cmd = command.toUtf8();
    if (libssh2_channel_exec(channel, cmd.constData()) != 0) {
        *output = "не удалось выполнить команду: " + lastError().toUtf8();
        libssh2_channel_free(channel);
        libssh2_session_set_timeout(session, stepTimeoutMs);
        return false;
    }
    if (!input.isEmpty())
        libssh2_channel_write(channel, input.constData(), size_t(input.size()));
    // Tells the command its input is over; one that reads standard input to the end would
    // otherwise wait until the time limit.
    libssh2_channel_send_eof(channel);
    char block[16384];
    QByteArray err;
    for (;;) {
        const ssize_t n = libssh2_channel_read(channel, block, sizeof block);
        if (n <= 0)
            break; // end of file, an error or the time limit
        // Past the limit blocks are still read but thrown away, so the command is not held up by
        // unread output. The size is checked before appending, so the result can exceed the limit
        // by up to one block: 1048575 bytes held can grow to 1064959.
        if (output->size() < kMaxOutput)
            output->append(block, int(n));
    }
    for (;;) {
        const ssize_t n = libssh2_channel_read_stderr(channel, block, sizeof block);
        if (n <= 0)
            break;
        if (err.size() < kMaxOutput)
            err.append(block, int(n));
    }
    if (errors)
        *errors = err;
    else
        output->append(err);
    libssh2_channel_close(channel);
    libssh2_channel_wait_closed(channel);
    const int status = libssh2_channel_get_exit_status(channel);
    // The exit status reads as 0 also when none has arrived, for example after a time limit, so
    // success needs the end of file as well. Both are fetched before the channel is freed.
    const bool closed = libssh2_channel_eof(channel) != 0;
    libssh2_channel_free(channel);
    libssh2_session_set_timeout(session, stepTimeoutMs);
    return closed && status == 0;
}

bool Link::upload(const QString& localPath, const QString& remotePath, QString* error)
{
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("не удалось открыть локальный файл %1").arg(localPath);
        return false;
    }
    LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
    if (!sftp) {
        *error = QStringLiteral("Не удалось открыть SFTP-канал: %1").arg(lastError());
        return false;
    }
    const QByteArray path = remotePath.toUtf8();
    // Replaces an existing file of that name; the mode asked for is 0755, so the uploaded file can
    // be executed.
    LIBSSH2_SFTP_HANDLE* file = libssh2_sftp_open_ex(
        sftp, path.constData(), unsigned(path.size()), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
        LIBSSH2_SFTP_S_IRWXU | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IXGRP | LIBSSH2_SFTP_S_IROTH
            | LIBSSH2_SFTP_S_IXOTH,
        LIBSSH2_SFTP_OPENFILE);
    if (!file) {
        *error = QStringLiteral("не удалось создать файл на сервере %1").arg(remotePath);
        libssh2_sftp_shutdown(sftp);
        return false;
    }
    bool ok = true;
    while (ok && !local.atEnd()) {
        const QByteArray block = local.read(65536);
        qsizetype done = 0;
        while (done < block.size()) {
            // One write may take only part of the block: if 30000 of 65536 bytes are accepted, the
            // next round sends the remaining 35536 from offset 30000.
            const ssize_t n = libssh2_sftp_write(file, block.constData() + done, size_t(block.size() - done));
            if (n <= 0) {
                ok = false;
                *error = QStringLiteral("ошибка записи файла на сервере %1").arg(remotePath);
                break;
            }
            done += n;
        }
    }
    libssh2_sftp_close(file);
    libssh2_sftp_shutdown(sftp);
    return ok;
}

// Takes things down in reverse order, because the cleanup command needs a live session and the
// disconnect message needs the open socket. Each member is reset once released, so a second call,
// such as the destructor's, does nothing. The cleanup text is emptied before it runs, so it is not
// tried twice.
void Link::close()
{
    if (session) {
        if (!cleanup.isEmpty()) {
            QByteArray ignored; // the folder is ours; a failed removal leaves only our own files
            run(std::exchange(cleanup, QString()), {}, stepTimeoutMs, &ignored);
        }
        libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, "готово", "");
        libssh2_session_free(session);
        session = nullptr;
    }
    if (libraryUp) {
        libssh2_exit();
        libraryUp = false;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace sshlink
