#pragma once
// Installs the relay on the user's own Linux server over SSH in one run on a worker thread: log
// in, check the server's host key against the one seen before (the user confirms a new one),
// upload the installer and the relay program into a private folder, check their checksums there,
// run the installer and read the connection values it prints. Every SSH step has a time limit.

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWaitCondition>

#include <memory>

class QThread;

// The answer to a host-key question, shared by the dialog's thread and the worker.
struct HostKeyAnswer {
    QMutex mutex;
    QWaitCondition answered;
    int state = 0; // 0 waiting, 1 trusted, 2 refused
};

class ProvisionRunnable : public QObject {
    Q_OBJECT
public:
    ProvisionRunnable(const QString& host, quint16 sshPort, const QString& user, const QString& password,
                      quint16 servicePort, const QString& relayFolder, const QString& knownHostsFile,
                      std::shared_ptr<HostKeyAnswer> answer, int stepLimitMs);
    ~ProvisionRunnable() override;

signals:
    void stepStarted(const QString& description);
    // A server not seen before: its key's SHA-256 fingerprint, to be confirmed before the
    // password goes.
    void hostKeyConfirmationNeeded(const QString& host, int port, const QString& fingerprint);
    void finished(bool ok, const QString& errorMessage, const QString& host, int port, const QString& token,
                  const QString& certFingerprint);

public slots:
    void run();

private:
    QString host;
    quint16 sshPort;
    QString user;
    QString password;
    quint16 servicePort;
    QString relayFolder;
    QString knownHostsFile;
    std::shared_ptr<HostKeyAnswer> answer;
    int stepLimitMs;
};

class RemoteAccessProvisioner : public QObject {
    Q_OBJECT
public:
    explicit RemoteAccessProvisioner(QObject* parent = nullptr);
    ~RemoteAccessProvisioner() override;

    void start(const QString& host, int sshPort, const QString& user, const QString& password, int servicePort);
    bool isBusy() const { return busy; }
    // The user's answer to hostKeyConfirmationNeeded.
    void answerHostKey(bool trust);

    // Where the installer and relay programs are looked for: "relay" beside the program.
    void setRelayFolder(const QString& folder) { relayFolder = folder; }
    static QString defaultRelayFolder();
    static QString defaultKnownHostsFile();
    void setKnownHostsFile(const QString& path) { knownHostsFile = path; }
    // Time limit of each SSH step but the installer's run (30 s).
    void setStepLimit(int ms) { stepLimitMs = ms; }

    // The text after the last line beginning with prefix, trimmed line by line.
    static QString outputValue(const QString& output, const QString& prefix);

signals:
    void stepStarted(const QString& description);
    void hostKeyConfirmationNeeded(const QString& host, int port, const QString& fingerprint);
    void finished(bool ok, const QString& errorMessage, const QString& host, int port, const QString& token,
                  const QString& certFingerprint);

private:
    QPointer<QThread> workerThread;
    bool busy = false;
    QString relayFolder;
    QString knownHostsFile;
    std::shared_ptr<HostKeyAnswer> answer;
    int stepLimitMs = 30000;
};
