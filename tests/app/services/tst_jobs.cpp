// Background work: results reach only receivers that still exist, the newest request wins, a
// context's drain waits (bounded) for every kind of job it started, threads clean up after
// themselves however their end and their owner's request meet, pieces of a job finish on a full
// lane, and a pool task's wait for queued work is counted.
#include "services/jobs.h"

#include "render/render.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// A job that runs until the drain tells it to stop, or (overrunning) until the test lets it go.
struct Gate {
    QSemaphore started;
    QSemaphore release;
    bool overruns = false;

    void body()
    {
        started.release();
        if (overruns) {
            release.acquire();
            return;
        }
        while (!jobs::stopping() && !release.tryAcquire(1, 5)) {
        }
    }
};

class GateWorker : public QObject {
    Q_OBJECT
public:
    explicit GateWorker(Gate* gate) : m_gate(gate) {}
    void run()
    {
        m_gate->body();
        emit finished();
    }
signals:
    void finished();

private:
    Gate* m_gate;
};

// Starts a job of the kind on the current context; the gate says when it runs.
void startJob(const QString& kind, Gate* gate)
{
    if (kind == QLatin1String("pool"))
        jobs::detach([gate] { gate->body(); });
    else if (kind == QLatin1String("worker"))
        jobs::startWorker(new GateWorker(gate), &GateWorker::run, &GateWorker::finished, QStringLiteral("gateWorker"));
    else
        jobs::startFunction([gate] { gate->body(); }, QStringLiteral("gateFunction"));
}

} // namespace

class TestJobs : public QObject {
    Q_OBJECT

private slots:
    void init() { m_context = std::make_unique<jobs::JobContext>(); }
    void cleanup()
    {
        m_context.reset();
        render::resumeWorkForTesting();
    }

    // A move-only result reaches a receiver that exists and nobody once it has gone.
    void resultReachesOnlyALiveReceiver_data()
    {
        QTest::addColumn<bool>("receiverGone");
        QTest::newRow("receiver alive") << false;
        QTest::newRow("receiver gone") << true;
    }
    void resultReachesOnlyALiveReceiver()
    {
        QFETCH(bool, receiverGone);
        auto* receiver = new QObject;
        QSemaphore go;
        std::unique_ptr<int> delivered;
        jobs::run(
            receiver,
            [&go] {
                go.acquire();
                return std::make_unique<int>(42);
            },
            [&delivered](std::unique_ptr<int> value) { delivered = std::move(value); });
        if (receiverGone)
            delete receiver;
        go.release();
        QVERIFY(m_context->waitUntilEnded(10000));
        QCOMPARE(bool(delivered), !receiverGone);
        if (!receiverGone) {
            QCOMPARE(*delivered, 42);
            delete receiver;
        }
    }

    // Requests made while one runs: only the newest one's result is delivered; a cancel drops all.
    void latestDeliversOnlyTheNewest_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("three requests") << false << QList<int>{3};
        QTest::newRow("cancelled") << true << QList<int>{};
    }
    void latestDeliversOnlyTheNewest()
    {
        QFETCH(bool, cancel);
        QFETCH(QList<int>, expected);
        QObject receiver;
        jobs::Latest<int> latest(&receiver);
        QSemaphore firstRuns, go;
        QList<int> delivered, ran;
        QMutex ranMutex;
        const auto request = [&](int n) {
            latest.submit(
                [&, n] {
                    if (n == 1) {
                        firstRuns.release();
                        go.acquire();
                    }
                    QMutexLocker lock(&ranMutex);
                    ran << n;
                    return n;
                },
                [&delivered](int value) { delivered << value; });
        };
        request(1);
        firstRuns.acquire();
        request(2);
        request(3);
        if (cancel)
            latest.cancel();
        go.release();
        QVERIFY(m_context->waitUntilEnded(10000));
        QCOMPARE(delivered, expected);
        QCOMPARE(latest.busy(), false);
        // The replaced request never ran.
        QVERIFY(!ran.contains(2));
    }

    // A drain tells jobs of every kind to stop and waits for them; one that ignores the stop
    // makes it say so when its bound has passed.
    void drainWaitsForEveryKindOfJob_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("overruns");
        for (const char* kind : {"pool", "worker", "function"}) {
            QTest::addRow("%s ends", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s overruns", kind) << QString::fromLatin1(kind) << true;
        }
    }
    void drainWaitsForEveryKindOfJob()
    {
        QFETCH(QString, kind);
        QFETCH(bool, overruns);
        Gate gate;
        gate.overruns = overruns;
        startJob(kind, &gate);
        gate.started.acquire();
        QCOMPARE(m_context->drain(overruns ? 50 : 10000), !overruns);
        gate.release.release();
        QVERIFY(m_context->waitUntilEnded(10000));
    }

    // A context drains its own pools, also when a newer one is current; contexts may end in any
    // order, and the stop a drain gave ends with its context.
    void contextsEndInAnyOrder()
    {
        Gate gate;
        gate.overruns = true;
        startJob(QStringLiteral("pool"), &gate);
        gate.started.acquire();
        auto newer = std::make_unique<jobs::JobContext>();
        QCOMPARE(&jobs::JobContext::current(), newer.get());
        QVERIFY(!m_context->drain(50));
        gate.release.release();
        QVERIFY(m_context->waitUntilEnded(10000));

        m_context.reset();
        QVERIFY(!render::workStopped());
        QCOMPARE(&jobs::JobContext::current(), newer.get());
        newer.reset();
        // The process's own context: usable, not one that has gone.
        QVERIFY(jobs::JobContext::current().pool(jobs::Lane::Quiet) != nullptr);
        QVERIFY(!jobs::JobContext::current().stopping());
    }

    // A worker that has done its work goes with its thread; so does a thread whose owner ends it
    // while it is ending on its own (its finished signal already under way).
    void threadsAndWorkersAreDeleted_data()
    {
        QTest::addColumn<bool>("endedByOwnerWhileEnding");
        QTest::newRow("worker finished") << false;
        QTest::newRow("owner ends it while it ends") << true;
    }
    void threadsAndWorkersAreDeleted()
    {
        QFETCH(bool, endedByOwnerWhileEnding);
        Gate gate;
        QPointer<QThread> thread;
        QPointer<QObject> worker;
        if (!endedByOwnerWhileEnding) {
            auto* w = new GateWorker(&gate);
            worker = w;
            thread = jobs::startWorker(w, &GateWorker::run, &GateWorker::finished, QStringLiteral("gateWorker"));
            gate.started.acquire();
            gate.release.release();
        } else {
            worker = new QObject;
            thread = jobs::makeThread(worker, QStringLiteral("ending"));
            QSemaphore inFinished, mayGo;
            QObject::connect(
                thread, &QThread::finished, thread,
                [&] {
                    inFinished.release();
                    mayGo.acquire();
                },
                Qt::DirectConnection);
            thread->start();
            thread->quit();
            inFinished.acquire();
            jobs::endThread(thread, worker);
            mayGo.release();
        }
        QVERIFY(m_context->waitUntilEnded(10000));
        QVERIFY(thread.isNull());
        QVERIFY(worker.isNull());
    }

    // Every thread of a lane runs a task that cuts its work into pieces on that same lane, whose
    // pieces cut theirs again, with more such tasks queued: each runs what no idle thread took
    // itself, all of it finishes, and no task ever waited for queued work.
    void piecesFinishOnAFullLane_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("lane of 1") << 1;
        QTest::newRow("lane of 2") << 2;
        QTest::newRow("lane of 8") << 8;
    }
    void piecesFinishOnAFullLane()
    {
        QFETCH(int, threads);
        m_context->pool(jobs::Lane::Work)->setMaxThreadCount(threads);
        const quint64 blockedBefore = jobs::poolBlockedTasks();
        constexpr int kPieces = 16;
        constexpr int kInner = 5;
        const int taskCount = 3 * threads;
        std::atomic<int> started{0};
        std::atomic<int> items{0};
        QList<QFuture<void>> tasks;
        for (int t = 0; t < taskCount; ++t) {
            tasks << jobs::future([&started, &items, threads] {
                // The first tasks hold on until every thread of the lane has one.
                ++started;
                const QDeadlineTimer deadline(10000);
                while (started.load() < threads && !deadline.hasExpired())
                    QThread::yieldCurrentThread();
                jobs::parallel(kPieces, [&items](int) { jobs::parallel(kInner, [&items](int) { ++items; }); });
            });
        }
        QVERIFY(QTest::qWaitFor(
            [&tasks] { return std::all_of(tasks.cbegin(), tasks.cend(), [](const QFuture<void>& f) { return f.isFinished(); }); },
            30000));
        QCOMPARE(items.load(), taskCount * kPieces * kInner);
        QCOMPARE(jobs::poolBlockedTasks(), blockedBefore);
    }

    // A pool task that waits for work still queued on its lane is counted (Qt runs that work on
    // the waiting thread, so it still ends); one that waits for work already running is not.
    void waitsForQueuedWorkAreCounted_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("work queued behind the task") << true;
        QTest::newRow("work already running") << false;
    }
    void waitsForQueuedWorkAreCounted()
    {
        QFETCH(bool, queued);
        m_context->pool(jobs::Lane::Work)->setMaxThreadCount(1);
        const quint64 blockedBefore = jobs::poolBlockedTasks();
        Gate gate;
        gate.overruns = true;
        QFuture<int> outer;
        if (queued) {
            outer = jobs::future([] {
                const QFuture<int> inner = jobs::future([] { return 7; });
                jobs::wait(inner);
                return inner.result();
            });
        } else {
            const QFuture<void> running = jobs::future([&gate] { gate.body(); }, jobs::Lane::Quiet);
            gate.started.acquire();
            outer = jobs::future([running, &gate] {
                gate.release.release();
                jobs::wait(running);
                return 7;
            });
        }
        QVERIFY(QTest::qWaitFor([&outer] { return outer.isFinished(); }, 10000));
        QCOMPARE(outer.result(), 7);
        QCOMPARE(jobs::poolBlockedTasks() - blockedBefore, quint64(queued ? 1 : 0));
    }

private:
    std::unique_ptr<jobs::JobContext> m_context;
};

QW_TEST_CLASS(TestJobs)
#include "tst_jobs.moc"
