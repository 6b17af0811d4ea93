#pragma once
// An sshd of the bench's own on a loopback port, with host and user keys made for the run, that
// scp figures are measured against: the user logs in by key (root too, never by password).

#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace benchssh {

class LoopbackSshd {
public:
    ~LoopbackSshd() { stop(); }

    // Makes the keys and the configuration in `dir`, starts sshd and waits until it accepts;
    // false when that cannot be done here (no sshd, not root).
    bool start(const QString& dir)
    {
        bool ok = false;
        const QString hostKey = dir + QStringLiteral("/hostkey");
        m_userKey = dir + QStringLiteral("/userkey");
        testsupport::runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", hostKey}, &ok);
        testsupport::runTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", m_userKey}, &ok);
        if (!ok)
            return false;
        QFile::copy(m_userKey + QStringLiteral(".pub"), dir + QStringLiteral("/authorized_keys"));
        {
            QTcpServer s;
            s.listen(QHostAddress::LocalHost, 0);
            m_port = s.serverPort();
        }
        QFile conf(dir + QStringLiteral("/sshd_config"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3/sshd.pid\nAuthorizedKeysFile "
                                  "%3/authorized_keys\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                                  "Subsystem sftp internal-sftp\n")
                       .arg(m_port)
                       .arg(hostKey, dir)
                       .toUtf8());
        conf.close();
        // sshd refuses to start without its privilege-separation folder.
        QDir().mkpath(QStringLiteral("/run/sshd"));
        m_sshd.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-f", conf.fileName()});
        if (!m_sshd.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            if (s.waitForConnected(100))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Ends sshd and waits for it: the CPU time of the sessions it served is then counted among
    // this process's children.
    void stop()
    {
        if (m_sshd.state() == QProcess::NotRunning)
            return;
        m_sshd.terminate();
        m_sshd.waitForFinished(3000);
    }

    quint16 port() const { return m_port; }
    QString userKey() const { return m_userKey; }

private:
    QProcess m_sshd;
    quint16 m_port = 0;
    QString m_userKey;
};

} // namespace benchssh
