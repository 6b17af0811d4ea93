#pragma once
// One SSH connection for the relay installation, on libssh2 in blocking mode with a time limit
// on every call. Used on the provisioning thread only.

#include <QByteArray>
#include <QString>

struct _LIBSSH2_SESSION;

namespace sshlink {

class Link {
public:
    Link() = default;
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool connectTcp(const QString& host, quint16 port, int timeoutMs, QString* error);
    bool initLibrary();
    bool createSession(int timeoutMs);
    bool handshake();
    // SHA-256 of the server's host key, hex, upper case.
    QString hostKeySha256() const;
    bool authenticate(const QString& user, const QString& password);
    // Runs a command, standard output then standard error into *output (bounded), or standard
    // error apart when errors is given; true when it exits with 0.
    bool run(const QString& command, const QByteArray& input, int timeoutMs, QByteArray* output,
             QByteArray* errors = nullptr);
    bool upload(const QString& localPath, const QString& remotePath, QString* error);
    QString lastError() const;
    // A command run once when the link closes (removing the upload folder).
    void setCleanup(const QString& command) { cleanup = command; }
    void close();

    static constexpr qint64 kMaxOutput = 1 << 20;

private:
    int fd = -1;
    bool libraryUp = false;
    _LIBSSH2_SESSION* session = nullptr;
    int stepTimeoutMs = 30000;
    QString cleanup;
};

} // namespace sshlink
