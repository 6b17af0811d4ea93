/*
 * Downloads a ten-file study through a relay and a host in this one process, and compares each
 * file byte for byte with the host's own copy. The archive, relay and host are built once and
 * shared by the slots, so a slot that sets the relay's filter clears it again before it ends.
 * download() runs the workers that plan() lays out and gathers their signals into an Outcome. The
 * ".done" file beside a download marks it complete; the slots check when it appears and what a
 * later run does with it.
 */
#include "RemoteHostRig.h"
#include "remote/RemoteParallelDownloadWorker.h"
#include "remote/remoteprotocol.h"
#include "support/DicomFixtures.h"
#include "support/FileSizeLimit.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dctk.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>

using namespace remotetest;
using testsupport::TestRelay;

namespace {

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The host's file for one index, or empty unless exactly one name matches. The dash after the
// number keeps index 1 from matching "10-…".
QByteArray hostCopy(const QString& studyUid, int index)
{
    const QDir folder(QDir(remoteproto::transferCacheRoot()).filePath(studyUid));
    const QStringList names = folder.entryList({QStringLiteral("%1-*.dcm").arg(index)}, QDir::Files);
    return names.size() == 1 ? readAll(folder.filePath(names.first())) : QByteArray();
}

// What a download of the whole study by the plan's workers reported.
struct Outcome {
    // In the order of the reports while workers run; download() sorts it at the end.
    QList<int> downloaded;
    QStringList failures;
    // Counts workers, not files.
    int finished = 0;
};

} // namespace

class WorkerTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Members are destroyed in reverse order, so the host goes before the archive it was given as
    // a raw pointer, and the archive before the folder that holds its index.
    std::unique_ptr<db::Database> archive;
    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<RemoteAccessServer> host;
    fixtures::WrittenSeries series;

    // Runs every worker of the plan on its own thread, as the browser does; stopAfter > 0 asks
    // all of them to stop once that many files are reported.
    Outcome download(const QString& dest, int count, int stopAfter = 0)
    {
        Outcome out;
        QDir().mkpath(dest);
        QList<QThread*> threads;
        QList<RemoteParallelDownloadWorker*> workers;
        for (const auto& r : RemoteParallelDownloadWorker::plan(count, QString())) {
            auto* w = new RemoteParallelDownloadWorker(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey,
                                                       relay->fingerprint(), series.studyUid, dest, r.first, r.end,
                                                       r.connectionId);
            auto* t = new QThread;
            // The worker must live in its thread before that thread starts, or started would not
            // run run() there.
            w->moveToThread(t);
            QObject::connect(t, &QThread::started, w, &RemoteParallelDownloadWorker::run);
            // The receiver lives in the test's thread, so the reports are queued and Outcome needs
            // no lock. They are delivered inside the wait below, when the workers list is already
            // complete.
            QObject::connect(w, &RemoteParallelDownloadWorker::fileDownloaded, this, [&, stopAfter](int i) {
                out.downloaded << i;
                // Equality makes this fire once. The stop is a direct call from this thread, made
                // while run() may still be busy in its own.
                if (stopAfter > 0 && out.downloaded.size() == stopAfter)
                    for (auto* x : workers)
                        x->requestStop();
            });
            QObject::connect(w, &RemoteParallelDownloadWorker::fileFailed, this,
                             [&](const QString& e) { out.failures << e; });
            QObject::connect(w, &RemoteParallelDownloadWorker::finished, this, [&] { ++out.finished; });
            threads << t;
            workers << w;
            t->start();
        }
        // The wait also runs the event loop that delivers the queued reports; without it nothing
        // would be counted.
        const bool ended = QTest::qWaitFor([&] { return out.finished == workers.size(); }, 240000);
        for (int i = 0; i < threads.size(); ++i) {
            threads[i]->quit();
            // A worker is deleted only after its thread has ended, so nothing can still be running
            // in it.
            threads[i]->wait();
            delete workers[i];
            delete threads[i];
        }
        // A timeout becomes a failure text, so a slot that checks failures notices it too.
        if (!ended)
            out.failures << QStringLiteral("not finished");
        std::sort(out.downloaded.begin(), out.downloaded.end());
        return out;
    }

private slots:
    void initTestCase()
    {
        archive = std::make_unique<db::Database>();
        QVERIFY(archive->open(tmp.filePath(QStringLiteral("index.sqlite3"))));
        fixtures::SeriesPlan plan;
        plan.slices = 10;
        plan.rows = plan.columns = 32;
        // A private element swells each small image to over 1.3 million bytes, above the 1,000,000
        // used as frame threshold and disk limit below. The generator's seed depends on the slice
        // (z = 1 gives 88180564), so the content is repeatable yet differs per file, and swapped
        // files would not compare equal.
        plan.customize = [](DcmDataset& ds, int z) {
            std::vector<Uint8> bytes(1300000);
            quint32 x = 88172645u + quint32(z) * 7919u;
            for (Uint8& b : bytes) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = Uint8(x);
            }
            ds.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "QWTEST");
            ds.putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB), bytes.data(), Uint32(bytes.size()));
        };
        series = fixtures::writeSeries(tmp.filePath(QStringLiteral("study")), plan);
        for (const QString& f : series.files)
            QVERIFY(archive->importFile(*dicom::DicomFile::readSummary(f)));
        // The relay gets only the value derived from the token, while host and workers get the
        // token itself. It starts first because the host needs its port.
        relay = std::make_unique<TestRelay>(RemoteTunnelSocket::relayAuth(kToken));
        QVERIFY(relay->start());
        host = std::make_unique<RemoteAccessServer>(archive.get());
        host->start(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(), QString());
        // Downloads start only once five of the host's connections are waiting at the relay.
        QVERIFY(QTest::qWaitFor([&] { return relay->waitingIds().size() == 5; }, 15000));
    }
    void cleanupTestCase()
    {
        // The host goes first, so it never runs without its relay.
        host.reset();
        relay.reset();
    }

    void splitTable();
    void survivesRelayLossAndResumes();
    void fullDiskLeavesNoMarker();
    void cancelBetweenFiles();
};

// At most four workers share the files in consecutive half-open ranges, and the first ones take
// the remainder: 10 files give 3, 3, 2 and 2. The node name is trimmed, and an empty one becomes
// "primary".
void WorkerTest::splitTable()
{
    struct Case {
        int n;
        QString node;
        QList<QPair<int, int>> ranges;
        QString firstId;
    };
    const QList<Case> cases{
        {1, QString(), {{0, 1}}, QStringLiteral("primary-w0")},
        {3, QStringLiteral("  ward2 "), {{0, 1}, {1, 2}, {2, 3}}, QStringLiteral("ward2-w0")},
        {6, QString(), {{0, 2}, {2, 4}, {4, 5}, {5, 6}}, QStringLiteral("primary-w0")},
        {10, QString(), {{0, 3}, {3, 6}, {6, 8}, {8, 10}}, QStringLiteral("primary-w0")},
        {0, QString(), {}, QString()},
    };
    for (const Case& c : cases) {
        const auto plan = RemoteParallelDownloadWorker::plan(c.n, c.node);
        // Checked before the loop, which indexes the expected ranges by the plan's size.
        QCOMPARE(plan.size(), c.ranges.size());
        for (int i = 0; i < plan.size(); ++i) {
            QCOMPARE(qMakePair(plan[i].first, plan[i].end), c.ranges[i]);
            // The id differs only in the worker's number: "ward2-w0" becomes "ward2-w2" for i = 2.
            QCOMPARE(plan[i].connectionId, QString(c.firstId).replace(QLatin1String("-w0"), QStringLiteral("-w%1").arg(i)));
        }
    }
}

void WorkerTest::survivesRelayLossAndResumes()
{
    const QString dest = tmp.filePath(QStringLiteral("dl"));
    QVERIFY(QDir().mkpath(dest));
    // The relay drops every connection once, in the middle of the transfers.
    int bigFrames = 0;
    relay->filter = [&](const QByteArray& m) -> QList<QByteArray> {
        // Only large frames are counted, and the count equals 7 just once, so the retries are left
        // alone. The seventh is withheld, and the drop waits for the event loop so that the filter
        // has returned by then.
        if (m.size() > 1000000 && ++bigFrames == 7) {
            QTimer::singleShot(0, relay.get(), [this] { relay->dropAll(); });
            return {};
        }
        return {m};
    };
    Outcome first = download(dest, 10);
    // The filter refers to a local of this slot and must not outlive it.
    relay->filter = nullptr;
    QVERIFY2(first.failures.isEmpty(), qPrintable(first.failures.join('\n')));
    QCOMPARE(first.downloaded.size(), 10);
    for (int i = 0; i < 10; ++i) {
        QVERIFY(QFile::exists(dest + QStringLiteral("/%1.dcm.done").arg(i)));
        QCOMPARE(readAll(dest + QStringLiteral("/%1.dcm").arg(i)), hostCopy(series.studyUid, i));
    }

    // One partial file per worker, the rest marked: only the partials' remainders travel.
    const QList<int> partial{1, 4, 7, 9};
    for (int i : partial) {
        QFile::remove(dest + QStringLiteral("/%1.dcm.done").arg(i));
        // Five bytes past a chunk's end, so resuming has to work from an offset that is not a
        // multiple of the chunk size.
        QVERIFY(QFile::resize(dest + QStringLiteral("/%1.dcm").arg(i), remoteproto::kChunkSize + 5));
    }
    qint64 carried = 0;
    relay->filter = [&](const QByteArray& m) -> QList<QByteArray> {
        carried += m.size();
        return {m};
    };
    Outcome second = download(dest, 10);
    relay->filter = nullptr;
    QVERIFY2(second.failures.isEmpty(), qPrintable(second.failures.join('\n')));
    // Files already marked are reported as well, though their content does not travel again.
    QCOMPARE(second.downloaded, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    qint64 remainders = 0;
    for (int i : partial)
        remainders += hostCopy(series.studyUid, i).size() - (remoteproto::kChunkSize + 5);
    QVERIFY(carried >= remainders);
    // The allowance covers requests and other small messages; sending even one marked file again
    // would add over 1.3 million bytes.
    QVERIFY2(carried < remainders + 200000, qPrintable(QString::number(carried - remainders)));
    for (int i = 0; i < 10; ++i)
        QCOMPARE(readAll(dest + QStringLiteral("/%1.dcm").arg(i)), hostCopy(series.studyUid, i));
}

void WorkerTest::fullDiskLeavesNoMarker()
{
    const QString dest = tmp.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(dest));
    // The host makes its copy first, with room to spare: only the viewer's disk is full.
    QVERIFY(download(tmp.filePath(QStringLiteral("warm")), 1).failures.isEmpty());
    // Run directly in the test's thread, so both spies are filled when run() returns.
    RemoteParallelDownloadWorker w(QStringLiteral("127.0.0.1"), relay->port(), kToken, kAccessKey, relay->fingerprint(),
                                   series.studyUid, dest, 0, 1, QStringLiteral("primary-w0"));
    QSignalSpy failed(&w, &RemoteParallelDownloadWorker::fileFailed);
    QSignalSpy finished(&w, &RemoteParallelDownloadWorker::finished);
    {
        testsupport::FileSizeLimit limit;
        // Below the file's size, so writing fails partway through.
        QVERIFY(limit.impose(1000000));
        w.run();
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(failed.size(), 1);
    const QString error = failed.first().first().toString();
    QVERIFY2(error.startsWith(QStringLiteral("файл 0: не удалось записать локальный файл")), qPrintable(error));
    QVERIFY(!QFile::exists(dest + QStringLiteral("/0.dcm.done")));
    // What was written before the failure stays, without a marker that would pass it off as
    // complete.
    QVERIFY(QFileInfo(dest + QStringLiteral("/0.dcm")).size() == 1000000);
}

void WorkerTest::cancelBetweenFiles()
{
    const QString dest = tmp.filePath(QStringLiteral("cancel"));
    QVERIFY(QDir().mkpath(dest));
    // Ten files make four workers, and the first report stops them all. A stop is no failure: each
    // worker still finishes, and each file it reported has its marker.
    const Outcome out = download(dest, 10, 1);
    QVERIFY2(out.failures.isEmpty(), qPrintable(out.failures.join('\n')));
    QCOMPARE(out.finished, 4);
    QVERIFY(out.downloaded.size() < 10);
    for (int i : out.downloaded)
        QVERIFY(QFile::exists(dest + QStringLiteral("/%1.dcm.done").arg(i)));
}

QW_TEST_CLASS(WorkerTest)
#include "WorkerTest.moc"
