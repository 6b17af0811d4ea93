#pragma once
// Keeps a RemoteAccessClient on a thread of its own, so that a window can use it without
// waiting: each call runs there and its completion comes back on the window's thread. A call
// still running when this object goes ends in the background and reports to no one.

#include <QHash>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>

#include <functional>

class QThread;
class RemoteAccessClient;

class RemoteClientThread : public QObject {
    Q_OBJECT
public:
    explicit RemoteClientThread(QObject* parent = nullptr);
    ~RemoteClientThread() override;

    // work runs on the client's thread with the client; done then runs on this object's thread,
    // unless this object is gone by then. Calls run one after another in the order given.
    void run(const std::function<void(RemoteAccessClient*)>& work, const std::function<void()>& done);
    // The same, and work may report along the way: report(kind, value) on the client's thread
    // calls onReport(kind, value) on this object's thread, unless this object is gone by then.
    using Reporter = std::function<void(int, int)>;
    void run(const std::function<void(RemoteAccessClient*, const Reporter&)>& work,
             const std::function<void(int, int)>& onReport, const std::function<void()>& done);
    bool busy() const { return !pending.isEmpty(); }

signals:
    void disconnectedUnexpectedly(const QString& reason);

private:
    void onDone(quint64 id);
    void onReport(quint64 id, int kind, int value);
    void dispatchNext();

    QThread* thread = nullptr;
    QObject* host = nullptr; // owns the client; lives on the thread
    RemoteAccessClient* client = nullptr;
    quint64 nextId = 0;
    QHash<quint64, std::function<void()>> pending;
    QHash<quint64, std::function<void(int, int)>> reports;
    QList<QPair<quint64, std::function<void(RemoteAccessClient*)>>> queued; // not yet handed to the client
    bool callRunning = false;
};
