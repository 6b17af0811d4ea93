#include "remote/RemoteClientThread.h"

#include "remote/RemoteAccessClient.h"
#include "services/backgroundwork.h"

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
};
} // namespace

RemoteClientThread::RemoteClientThread(QObject* parent)
    : QObject(parent)
    , thread(new QThread)
{
    auto* h = new ClientHost;
    host = h;
    client = new RemoteAccessClient(h);
    h->moveToThread(thread);
    connect(h, &ClientHost::done, this, &RemoteClientThread::onDone, Qt::QueuedConnection);
    connect(client, &RemoteAccessClient::disconnectedUnexpectedly, this,
            &RemoteClientThread::disconnectedUnexpectedly, Qt::QueuedConnection);
    thread->setObjectName(QStringLiteral("remote-client"));
    thread->start();
}

RemoteClientThread::~RemoteClientThread()
{
    disconnect(host, nullptr, this, nullptr);
    disconnect(client, nullptr, this, nullptr);
    // The client and its tunnel go on their own thread once a running call has ended.
    backgroundwork::endThread(thread, host);
}

void RemoteClientThread::run(const std::function<void(RemoteAccessClient*)>& work, const std::function<void()>& done)
{
    const quint64 id = ++nextId;
    pending.insert(id, done);
    RemoteAccessClient* c = client;
    auto* h = static_cast<ClientHost*>(host);
    QMetaObject::invokeMethod(
        h,
        [c, h, work, id] {
            work(c);
            emit h->done(id);
        },
        Qt::QueuedConnection);
}

void RemoteClientThread::onDone(quint64 id)
{
    const std::function<void()> done = pending.take(id);
    if (done)
        done();
}

#include "RemoteClientThread.moc"
