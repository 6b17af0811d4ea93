#include "remote/RemoteClientThread.h"

#include "remote/RemoteAccessClient.h"
#include "services/jobs.h"

#include <QThread>

namespace {
// Lives on the client's thread; its signal reaches the window only while the window's end of
// the connection exists, so a late completion touches nothing.
class ClientHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void done(quint64 id);
    void report(quint64 id, int kind, int value);
};
} // namespace

RemoteClientThread::RemoteClientThread(QObject* parent)
    : QObject(parent)
{
    auto* h = new ClientHost;
    host = h;
    client = new RemoteAccessClient(h);
    thread = jobs::makeThread(h, QStringLiteral("remote-client"));
    connect(h, &ClientHost::done, this, &RemoteClientThread::onDone, Qt::QueuedConnection);
    connect(h, &ClientHost::report, this, &RemoteClientThread::onReport, Qt::QueuedConnection);
    connect(client, &RemoteAccessClient::disconnectedUnexpectedly, this,
            &RemoteClientThread::disconnectedUnexpectedly, Qt::QueuedConnection);
    thread->start();
}

RemoteClientThread::~RemoteClientThread()
{
    disconnect(host, nullptr, this, nullptr);
    disconnect(client, nullptr, this, nullptr);
    // The client and its tunnel go on their own thread once a running call has ended.
    jobs::endThread(thread, host);
}

void RemoteClientThread::run(const std::function<void(RemoteAccessClient*)>& work, const std::function<void()>& done)
{
    const quint64 id = ++nextId;
    pending.insert(id, done);
    queued.append({id, work});
    dispatchNext();
}

void RemoteClientThread::dispatchNext()
{
    // One call at a time reaches the client: its calls wait in local event loops, so a second
    // one posted meanwhile would start inside the first's wait and take the first's reply.
    if (callRunning || queued.isEmpty())
        return;
    callRunning = true;
    const QPair<quint64, std::function<void(RemoteAccessClient*)>> next = queued.takeFirst();
    RemoteAccessClient* c = client;
    auto* h = static_cast<ClientHost*>(host);
    const quint64 id = next.first;
    const std::function<void(RemoteAccessClient*)> work = next.second;
    QMetaObject::invokeMethod(
        h,
        [c, h, work, id] {
            work(c);
            emit h->done(id);
        },
        Qt::QueuedConnection);
}

void RemoteClientThread::run(const std::function<void(RemoteAccessClient*, const Reporter&)>& work,
                             const std::function<void(int, int)>& onReport, const std::function<void()>& done)
{
    const quint64 id = nextId + 1;
    reports.insert(id, onReport);
    auto* h = static_cast<ClientHost*>(host);
    run([work, h, id](RemoteAccessClient* c) { work(c, [h, id](int kind, int value) { emit h->report(id, kind, value); }); }, done);
}

void RemoteClientThread::onReport(quint64 id, int kind, int value)
{
    const std::function<void(int, int)> report = reports.value(id);
    if (report)
        report(kind, value);
}

void RemoteClientThread::onDone(quint64 id)
{
    reports.remove(id);
    callRunning = false;
    const std::function<void()> done = pending.take(id);
    // The next call goes before this one's completion runs, which may queue more behind it.
    dispatchNext();
    if (done)
        done();
}

#include "RemoteClientThread.moc"
