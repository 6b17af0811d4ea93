// The DICOMweb client against C-MOVE and against an independent client, through an Orthanc of its
// own on loopback with its DICOMweb plugin and Basic authentication.
//   wado_vs_move:   WADO-RS retrieve of the study plus its import into an archive / C-MOVE of the
//                   same study into an archive, both through the program's retrieve pipeline
//                   (retrieve worker, storage listener for C-MOVE, received-files importer on a
//                   thread of its own), best of --runs each, alternating
//   wado_vs_client: our WADO-RS retrieve into a folder / the reference Python client's retrieve
//                   (requests, streamed multipart split, one file per part); the raw transfer
//                   time of curl is printed beside it
//   qido_1000:      a study search that returns 1,000 studies (loaded once), with curl's time
//                   for the same query unpaged and the reference client's paged search
//   max_stall:      longest gap of a 5 ms timer on the main thread while WADO-RS retrieves and
//                   imports run on workers (worst run)
// Usage: bench_dicomweb [folder of one study's DICOM files] [--runs N] [--only move|client|qido]
// Without a folder it writes a 500-instance 512 x 512 CT study first.
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "BenchOrthanc.h"
#include "pacs/PacsReceivedImporter.h"
#include "db/Database.h"
#include "pacs/DicomWebClient.h"
#include "pacs/PacsClient.h"
#include "pacs/PacsRetrieveWorker.h"
#include "pacs/StorageListener.h"
#include "pacs/websecrets.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using bench::resetDir;

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-secret");
const QByteArray kWadoAccept = "multipart/related; type=\"application/dicom\"; transfer-syntax=*";

// Every timed run starts with no dirty pages of an earlier run: writing back the 263 MB a run
// leaves would otherwise slow whichever run comes next, on either side.
void settleDisk()
{
    ::sync();
}

struct RetrieveRun {
    double seconds = -1;
    double retrieveSeconds = -1; // until the retrieve itself ended (the import may still run)
    double maxStallMs = 0;
};

// Runs fn on a thread of its own (the client spins its own event loop there) and waits for it
// asleep, so that this thread takes no core from it; true when it ended in time (ten minutes).
bool runOnWorker(const std::function<void()>& fn)
{
    std::unique_ptr<QThread> t(QThread::create(fn));
    t->start();
    if (!t->wait(600000)) {
        std::fprintf(stderr, "a worker did not end in time\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    return true;
}

// A retrieve as the program runs one: the retrieve worker on a thread of its own (for C-MOVE the
// storage listener on another), every received file handed from this thread to the importer,
// which imports batches into a new archive file on a third thread. Done when the retrieve ended
// and every instance is in the archive.
RetrieveRun retrieveIntoArchive(benchloop::StallWatch& watch, const pacs::ServerEntry& server,
                                const pacs::Config& config, const QString& studyUid, int total,
                                const QString& workDir, const QString& name)
{
    RetrieveRun r;
    const QString folder = QDir(workDir).filePath(name);
    resetDir(folder);
    settleDisk();
    const QString archivePath = QDir(workDir).filePath(name + QStringLiteral(".sqlite3"));
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(archivePath + QLatin1String(suffix));
    db::Database archive;
    if (!archive.open(archivePath)) {
        std::fprintf(stderr, "archive: %s\n", qPrintable(archive.lastError()));
        return r;
    }

    auto* importer = new pacs::PacsReceivedImporter(archivePath, {studyUid, {}, folder}, false);
    QThread importThread;
    importer->moveToThread(&importThread);
    int imported = 0;
    QObject::connect(importer, &pacs::PacsReceivedImporter::batchImported, qApp,
                     [&imported](const pacs::ReceivedBatch& b) { imported += int(b.wanted.size()); });
    importThread.start();
    auto handOn = [importer](const QString& path) { importer->enqueue(path); };

    std::unique_ptr<pacs::StorageListener> listener;
    QThread listenerThread;
    if (server.retrievesThroughListener()) {
        listener = std::make_unique<pacs::StorageListener>(config.localPort, config.localAeTitle, folder, studyUid);
        listener->setExpectedSender(server.host, server.aeTitle);
        listener->moveToThread(&listenerThread);
        QObject::connect(&listenerThread, &QThread::started, listener.get(), &pacs::StorageListener::run);
        QObject::connect(listener.get(), &pacs::StorageListener::fileReceived, qApp, handOn);
    }
    auto* worker = new pacs::PacsRetrieveWorker(server, config, studyUid, folder, {});
    worker->setStorageListener(listener.get());
    // As the program retrieves a study it does not hold: each file imported as it arrives.
    worker->setAnnounceAsStored(server.isDicomWeb());
    QThread retrieveThread;
    worker->moveToThread(&retrieveThread);
    QObject::connect(&retrieveThread, &QThread::started, worker, &pacs::PacsRetrieveWorker::run);
    QObject::connect(worker, &pacs::PacsRetrieveWorker::fileReceived, qApp, handOn);
    bool finished = false;
    bool ok = false;
    QString error;
    QElapsedTimer clock;
    QObject::connect(worker, &pacs::PacsRetrieveWorker::finished, qApp, [&](bool success, const QString& e) {
        r.retrieveSeconds = clock.nsecsElapsed() / 1e9;
        finished = true;
        ok = success;
        error = e;
    });

    const double ms = benchloop::runWatched(
        watch,
        [&] {
            clock.start();
            if (listener)
                listenerThread.start();
            retrieveThread.start();
        },
        [&] { return finished && (!ok || imported >= total); });
    r.maxStallMs = watch.longestMs();

    if (listener) {
        listener->stop();
        listenerThread.quit();
        listenerThread.wait();
    }
    retrieveThread.quit();
    retrieveThread.wait();
    delete worker;
    importThread.quit();
    importThread.wait();
    delete importer;
    listener.reset();

    const int held = int(archive.instanceFilePathsForStudy(studyUid).size());
    if (!ok || held != total) {
        std::fprintf(stderr, "%s failed: %s (%d of %d instances in the archive)\n", qPrintable(name),
                     qPrintable(error), held, total);
        return r;
    }
    r.seconds = ms / 1000;
    return r;
}

// Our WADO-RS retrieve of the study into a folder alone (no archive): seconds, -1 on failure.
double wadoIntoFolder(const pacs::ServerEntry& server, const QString& studyUid, int total, const QString& folder)
{
    resetDir(folder);
    settleDisk();
    bool ok = false;
    int count = 0;
    QString error;
    QElapsedTimer t;
    t.start();
    runOnWorker([&] { ok = pacs::DicomWebClient::retrieveStudy(server, studyUid, folder, &count, &error); });
    const double s = t.nsecsElapsed() / 1e9;
    if (!ok || count != total || bench::countFiles(folder) != total) {
        std::fprintf(stderr, "our WADO-RS failed: %s (%d files)\n", qPrintable(error), count);
        return -1;
    }
    return s;
}

// The reference client's run: what it prints on stdout, parsed; empty on failure.
QJsonObject runReference(const QStringList& args, QByteArray* standardError = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(QW_DICOMWEB_REFERENCE)} + args);
    if (!python.waitForFinished(300000) || python.exitCode() != 0) {
        python.kill();
        python.waitForFinished(5000);
        std::fprintf(stderr, "reference client failed: %s\n", python.readAllStandardError().constData());
        return {};
    }
    if (standardError)
        *standardError = python.readAllStandardError();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// curl fetching url (with the bench's credentials) into /dev/null: total seconds, and the bytes
// in *bytes; -1 on failure.
double curlSeconds(const QString& url, const QByteArray& accept, qint64* bytes = nullptr)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), kUser + QLatin1Char(':') + kPassword,
                QStringLiteral("-H"), QStringLiteral("Accept: ") + QString::fromLatin1(accept), QStringLiteral("-o"),
                QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{time_total} %{size_download}"),
                url});
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0) {
        curl.kill();
        curl.waitForFinished(5000);
        std::fprintf(stderr, "curl %s failed\n", qPrintable(url));
        return -1;
    }
    const QList<QByteArray> out = curl.readAllStandardOutput().trimmed().split(' ');
    if (bytes && out.size() > 1)
        *bytes = out[1].toLongLong();
    return out.value(0).toDouble();
}

// "name: value unit", or "name: failed" when nothing was measured (value 1e30).
void printFigure(const char* name, double value, const char* format)
{
    if (value >= 1e30) {
        std::printf("%s: failed\n", name);
    } else {
        std::printf("%s: ", name);
        std::printf(format, value);
        std::printf("\n");
    }
    std::fflush(stdout);
}

template <typename F>
double bestOf(int runs, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double s = f();
        if (s < 0)
            return -1;
        best = std::min(best, s);
    }
    return best;
}

// 1,000 one-image studies of patient id "BULK" written into folder.
bool writeBulkStudies(const QString& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("BULK^%1").arg(i, 4, 10, QLatin1Char('0'));
        plan.patientId = QStringLiteral("BULK");
        plan.studyDate = QStringLiteral("2024%1%2").arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        plan.studyUid = fixtures::newUid();
        plan.modality = i % 3 ? QStringLiteral("CT") : QStringLiteral("MR");
        plan.rows = plan.columns = 8;
        plan.slices = 1;
        if (fixtures::writeSeries(QDir(folder).filePath(QString::number(i)), plan).files.isEmpty())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    testsupport::initTestEnvironment();
    // Every request's log line would drown the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("quarnelwick.pacs.web.debug=false"));
    qRegisterMetaType<pacs::ReceivedBatch>();

    // "--only <part>" runs one part alone (to profile it); the rest goes to the usual parser.
    QString only;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--only" && i + 1 < argc)
            only = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    auto part = [&only](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    QString source;
    int runs = 3;
    bench::parseSourceAndRuns(int(rest.size()), rest.data(), &source, &runs);

    QTemporaryDir work;
    const bench::BenchStudy study = bench::prepareStudy(source, work.path());
    const int total = int(study.files.size());
    const QString studyUid = study.studyUid;
    if (total == 0 || studyUid.isEmpty()) {
        std::fprintf(stderr, "no DICOM files in %s\n", qPrintable(source));
        return 2;
    }
    std::printf("instances: %d\n", total);

    bench::BenchOrthanc peers;
    testsupport::OrthancOptions options;
    options.dicomWeb = true;
    options.user = kUser;
    options.password = kPassword;
    QString error;
    if (!peers.start(study, work.path(), &error, options)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const pacs::Config& config = peers.config;
    const pacs::ServerEntry& dimse = peers.server;

    pacs::ServerEntry web;
    web.kind = pacs::ServerEntry::DicomWeb;
    web.description = QStringLiteral("Orthanc DICOMweb");
    web.web.baseUrl =
        QStringLiteral("http://127.0.0.1:%1%2").arg(peers.orthanc.httpPort()).arg(peers.orthanc.dicomWebRoot());
    web.web.auth = pacs::WebNode::Basic;
    web.web.user = kUser;
    web.web.secretId = pacs::websecrets::newSecretId();
    if (!pacs::websecrets::write(web.web.secretId, kPassword, &error)) {
        std::fprintf(stderr, "secret: %s\n", qPrintable(error));
        return 1;
    }
    std::fflush(stdout);

    // ---- WADO-RS against C-MOVE, each into an archive ----------------------------------------
    bool failed = false;
    benchloop::StallWatch watch;
    double wadoBest = 1e30;
    double moveBest = 1e30;
    double worstStall = 0;
    for (int i = 0; part("move") && i < runs; ++i) {
        // A failed side is reported and the other figures still measured.
        const RetrieveRun w = retrieveIntoArchive(watch, web, config, studyUid, total, work.path(), QStringLiteral("wado"));
        const RetrieveRun m = retrieveIntoArchive(watch, dimse, config, studyUid, total, work.path(), QStringLiteral("move"));
        failed |= w.seconds < 0 || m.seconds < 0;
        std::printf("run %d: wado+import %.3f s (retrieve %.3f s, max_stall %.0f ms), move+import %.3f s (move %.3f s)\n",
                    i, w.seconds, w.retrieveSeconds, w.maxStallMs, m.seconds, m.retrieveSeconds);
        std::fflush(stdout);
        if (w.seconds >= 0) {
            wadoBest = std::min(wadoBest, w.seconds);
            worstStall = std::max(worstStall, w.maxStallMs);
        }
        if (m.seconds >= 0)
            moveBest = std::min(moveBest, m.seconds);
    }
    if (part("move")) {
        printFigure("wado_import_s", wadoBest, "%.3f s");
        printFigure("move_import_s", moveBest, "%.3f s");
        printFigure("wado_vs_move", wadoBest < 1e30 && moveBest < 1e30 ? wadoBest / moveBest : 1e30, "%.2f");
        printFigure("max_stall", wadoBest < 1e30 ? worstStall : 1e30, "%.0f ms");
    }
    std::fflush(stdout);

    // ---- WADO-RS: ours against the reference client, and the raw transfer --------------------
    const QString ours = work.filePath(QStringLiteral("wado-ours"));
    const QString theirs = work.filePath(QStringLiteral("wado-reference"));
    const QString studyUrl = web.web.baseUrl + QStringLiteral("/studies/") + studyUid;
    double oursBest = 1e30;
    double theirsBest = 1e30;
    double curlBest = 1e30;
    qint64 bytes = 0;
    for (int i = 0; part("client") && i < runs; ++i) {
        const double a = wadoIntoFolder(web, studyUid, total, ours);
        resetDir(theirs);
        settleDisk();
        const QJsonObject ref = runReference({QStringLiteral("retrieve"), QStringLiteral("--url"), web.web.baseUrl,
                                              QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword,
                                              QStringLiteral("--study"), studyUid, QStringLiteral("--out"), theirs});
        const double b = ref.value(QStringLiteral("seconds")).toDouble(-1);
        const double c = curlSeconds(studyUrl, kWadoAccept, &bytes);
        if (ref.value(QStringLiteral("count")).toInt() != total)
            std::fprintf(stderr, "the reference client retrieved %d files\n", ref.value(QStringLiteral("count")).toInt());
        else if (b >= 0)
            theirsBest = std::min(theirsBest, b);
        failed |= a < 0 || c < 0;
        if (a >= 0)
            oursBest = std::min(oursBest, a);
        if (c >= 0)
            curlBest = std::min(curlBest, c);
    }
    if (part("client")) {
        printFigure("wado_ours", oursBest, "%.3f s");
        printFigure("wado_reference", theirsBest, "%.3f s");
        printFigure("wado_curl_raw", curlBest, "%.3f s");
        std::printf("wado_bytes: %.0f MB\n", bytes / 1e6);
        printFigure("wado_vs_client", oursBest < 1e30 && theirsBest < 1e30 ? oursBest / theirsBest : 1e30, "%.2f");
    }
    std::fflush(stdout);

    // ---- QIDO-RS of 1,000 studies ------------------------------------------------------------
    if (!part("qido"))
        return failed ? 1 : 0;
    const int bulk = 1000;
    const QString bulkFolder = work.filePath(QStringLiteral("bulk"));
    QElapsedTimer load;
    load.start();
    if (!writeBulkStudies(bulkFolder, bulk) || !peers.orthanc.storeFolder(bulkFolder, &error)) {
        std::fprintf(stderr, "loading %d studies failed: %s\n", bulk, qPrintable(error));
        return 1;
    }
    std::printf("qido_load: %.1f s\n", load.nsecsElapsed() / 1e9);
    pacs::StudyFilter filter;
    filter.patientId = QStringLiteral("BULK");
    const double qidoBest = bestOf(runs + 2, [&]() -> double {
        QList<pacs::StudyResult> found;
        QString e;
        QElapsedTimer t;
        t.start();
        runOnWorker([&] { found = pacs::PacsClient::findStudies(web, config, filter, &e); });
        const double ms = t.nsecsElapsed() / 1e6;
        if (!e.isEmpty() || found.size() != bulk) {
            std::fprintf(stderr, "our search failed: %s (%lld studies)\n", qPrintable(e),
                         static_cast<long long>(found.size()));
            return -1;
        }
        return ms;
    });
    const QString query = web.web.baseUrl
                          + QStringLiteral("/studies?PatientID=BULK&includefield=00081030&includefield=00080061"
                                           "&includefield=00201206&includefield=00201208");
    const double curlQido = bestOf(runs + 2, [&] { return curlSeconds(query, "application/dicom+json") * 1000; });
    QByteArray referenceErr;
    double referenceQido = 1e30;
    for (int i = 0; i < runs; ++i) {
        runReference({QStringLiteral("search"), QStringLiteral("--url"), web.web.baseUrl, QStringLiteral("--user"), kUser,
                      QStringLiteral("--password"), kPassword, QStringLiteral("--patient-id"), QStringLiteral("BULK"),
                      QStringLiteral("--timing")},
                     &referenceErr);
        const qsizetype at = referenceErr.indexOf("search_seconds:");
        if (at >= 0)
            referenceQido = std::min(referenceQido, referenceErr.mid(at + 15).trimmed().toDouble() * 1000);
        referenceErr.clear();
    }
    printFigure("qido_1000", qidoBest < 0 ? 1e30 : qidoBest, "%.0f ms");
    printFigure("qido_1000_curl_unpaged", curlQido < 0 ? 1e30 : curlQido, "%.0f ms");
    printFigure("qido_1000_reference_paged_100", referenceQido, "%.0f ms");
    return failed || qidoBest < 0 || curlQido < 0 ? 1 : 0;
}
