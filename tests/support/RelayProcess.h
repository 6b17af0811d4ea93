#pragma once
// The shipped relay program run as a child process on 127.0.0.1: its own key, certificate and
// token made by the program's helper options in a private folder, a port picked here.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class RelayProcess {
public:
    explicit RelayProcess(const QString& program);
    ~RelayProcess();

    // Makes the files and starts the relay with the extra options; waits until it listens.
    bool start(const QStringList& options = {}, QString* error = nullptr);
    // SIGTERM, then the exit code (-1 when it did not end by itself in time or crashed).
    int stop();

    quint16 port() const { return listenPort; }
    QString token() const { return tokenText; }
    // What the ends put in the URL for the token.
    QString auth() const { return authText; }
    QString fingerprint() const { return fingerprintText; } // as the program prints it
    QString certificatePath() const;
    qint64 pid() const { return process.processId(); }
    QString log() const;
    // The relay's peak resident size (VmHWM) from /proc, in kB (0 when gone).
    qint64 peakRssKb() const;
    // CPU seconds the relay has used so far, all its threads.
    double cpuSeconds() const;

private:
    QString program;
    QTemporaryDir dir;
    QProcess process;
    quint16 listenPort = 0;
    QString tokenText, authText, fingerprintText;
};

} // namespace testsupport
