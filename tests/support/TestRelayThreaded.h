#pragma once
// The test relay as a relay on a server of several cores runs: every connection on a thread of
// its own, so that one thread reads and unwraps what an end sends while the partner's thread
// wraps and writes it. Same contract as TestRelay (pairing by "id", relay-auth, greetings held
// for the late end, binary messages forwarded unchanged), without TestRelay's hooks for faults.

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

class QTcpServer;
class QThread;

namespace testsupport {

class RelayEnd;

class ThreadedRelay : public QObject {
public:
    explicit ThreadedRelay(const QString& expectedAuth, QObject* parent = nullptr);
    ~ThreadedRelay() override;

    // As TestRelay::start: a new self-signed certificate unless one is given; 127.0.0.1.
    bool start(const QString& certPath = {}, const QString& keyPath = {}, quint16 port = 0);
    quint16 port() const;
    QString fingerprint() const { return fingerprintHex; }

private:
    void accept(qintptr descriptor);
    void joined(RelayEnd* end, const QString& id);
    void closed(RelayEnd* end);
    // Stops the threads of ends that are done; they are deleted once all of them have stopped,
    // since a partner's thread may still be handing a message to the other end.
    void retire(const QList<RelayEnd*>& group);

    QString auth;
    QTemporaryDir dir;
    QString fingerprintHex;
    QSslConfiguration tls;
    QTcpServer* listener = nullptr;
    QMap<QString, RelayEnd*> waiting;
    QList<RelayEnd*> ends;
    QHash<RelayEnd*, QThread*> threadOf;
    QHash<RelayEnd*, RelayEnd*> partnerOf; // as linked, kept after the link is undone
    QSet<RelayEnd*> closedEnds;
    QList<QPair<RelayEnd*, QThread*>> retiring; // ends retired, until their threads have finished
};

} // namespace testsupport
