#include "RelayProcess.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <QCryptographicHash>
#include <unistd.h>
#include <QMessageAuthenticationCode>

namespace testsupport {
namespace {

QString runHelper(const QString& program, const QStringList& args, bool* ok)
{
    QProcess p;
    p.start(program, args);
    *ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// HKDF-SHA256 with no salt and the info "relay-auth", computed here on its own rather than with the
// ends' code, so that the relay is checked against the definition.
QString relayAuthOf(const QString& token)
{
    const QByteArray prk = QMessageAuthenticationCode::hash(token.toUtf8(), QByteArray(32, '\0'),
                                                            QCryptographicHash::Sha256);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(QByteArrayLiteral("relay-auth\x01"), prk, QCryptographicHash::Sha256).toHex());
}

} // namespace

RelayProcess::RelayProcess(const QString& program_)
    : program(program_)
{
}

RelayProcess::~RelayProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString RelayProcess::certificatePath() const
{
    return dir.filePath(QStringLiteral("cert.pem"));
}

bool RelayProcess::start(const QStringList& options, QString* error)
{
    auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    bool ok = false;
    runHelper(program, {QStringLiteral("--make-certificate"), certificatePath(), dir.filePath(QStringLiteral("key.pem"))}, &ok);
    if (!ok)
        return failed(QStringLiteral("--make-certificate failed"));
    fingerprintText = runHelper(program, {QStringLiteral("--fingerprint"), certificatePath()}, &ok);
    if (!ok)
        return failed(QStringLiteral("--fingerprint failed"));
    tokenText = runHelper(program, {QStringLiteral("--make-token")}, &ok);
    if (!ok)
        return failed(QStringLiteral("--make-token failed"));
    authText = relayAuthOf(tokenText);
    QFile tokenFile(dir.filePath(QStringLiteral("token")));
    if (!tokenFile.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("token file"));
    tokenFile.write(tokenText.toUtf8() + '\n');
    tokenFile.close();

    for (int attempt = 0; attempt < 5; ++attempt) {
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            listenPort = probe.serverPort();
        }
        QStringList args{QStringLiteral("--port"), QString::number(listenPort), QStringLiteral("--bind"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("--cert"), certificatePath(),
                         QStringLiteral("--key"), dir.filePath(QStringLiteral("key.pem")),
                         QStringLiteral("--token-file"), tokenFile.fileName()};
        // A file, not a pipe: a relay logging while nobody reads must never block on it.
        process.setStandardErrorFile(dir.filePath(QStringLiteral("relay.log")));
        process.start(program, args + options);
        if (!process.waitForStarted(5000))
            return failed(QStringLiteral("relay did not start"));
        for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, listenPort);
            if (s.waitForConnected(200))
                return true;
            QThread::msleep(50);
        }
        process.kill();
        process.waitForFinished(5000);
    }
    return failed(QStringLiteral("relay does not listen: ") + log());
}

int RelayProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString RelayProcess::log() const
{
    QFile f(dir.filePath(QStringLiteral("relay.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

qint64 RelayProcess::peakRssKb() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (process.processId() <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

double RelayProcess::cpuSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
    if (process.processId() <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    // Fields 14 and 15 (user and system time) after the command's closing parenthesis.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace testsupport
