#pragma once

#include "pacs/Config.h"

#include <atomic>

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

namespace pacs {

// The small storage service that receives the instances of one C-MOVE retrieve. Moved to a
// thread of its own; run() blocks there until stop() or abort(). Associations are served side
// by side on worker threads, so both signals may come from those threads as well.
class StorageListener : public QObject {
    Q_OBJECT
public:
    // studyInstanceUid: only instances of this study are stored; anything else is refused with
    // a failure status. Empty accepts any study.
    StorageListener(int port, const QString& aeTitle, const QString& storageFolder, QObject* parent = nullptr);
    StorageListener(int port, const QString& aeTitle, const QString& storageFolder, const QString& studyInstanceUid,
                    QObject* parent = nullptr);

    // Only the node being retrieved may deliver: a peer whose address is one of the host's, or
    // whose calling AE title is aeTitle. Not set: any peer. Call before run().
    void setExpectedSender(const QString& host, const QString& aeTitle);
    // Serve service.port over TLS instead of the plain port given above (a TLS node delivers a
    // C-MOVE there). Call before run(); a layer that cannot be made fails the start.
    void setTls(const TlsService& service) { m_tls = service; }
    // Storage classes to accept beyond every standard one (a private class the node's C-FIND
    // announced). Callable from any thread; applies to associations negotiated afterwards.
    void acceptSopClasses(const QStringList& sopClassUids);

    // Callable from any thread (stop also as a queued call). stop lets an association in progress
    // finish; abort makes every further C-STORE fail.
    void abort();

    // Blocks until the port is open (true) or the first attempt to open it failed (false, with
    // "Ошибка приёма соединения: %1" in *error), at most timeoutMs. Callable from any thread;
    // the retrieve worker uses it so that a listener that cannot start fails the retrieve.
    bool waitUntilListening(int timeoutMs, QString* error);

    // Files written and announced so far (any thread).
    int receivedCount() const { return m_received.load(); }

public slots:
    void run();
    void stop();

signals:
    void fileReceived(const QString& filePath);
    void errorOccurred(const QString& message);

private:
    friend class InternalStorageSCP;
    // Reads the stop flag, after delivering any stop() queued to this object while run() holds
    // its thread.
    bool shouldStop();
    enum class State { Starting, Listening, Failed, Finished };
    void setState(State state, const QString& error = QString());

    bool senderAccepted(const QString& callingAe, const QString& address) const;

    int port;
    QString aeTitle;
    QString m_senderHost;
    QString m_senderAe;
    QList<QHostAddress> m_senderAddresses; // resolved once, before the port opens
    QString storageFolder;
    QString m_studyInstanceUid;
    TlsService m_tls;
    QStringList extraClasses() const;
    mutable QMutex m_classesMutex;
    QStringList m_extraClasses;
    std::atomic_bool stopRequested{false};
    std::atomic_bool refuseFiles{false};
    std::atomic_int m_received{0};

    QMutex m_stateMutex;
    QWaitCondition m_stateChanged;
    State m_state = State::Starting;
    QString m_startError;
};

} // namespace pacs
