// C-MOVE of one study from Orthanc to our storage listener, over plain TCP and over TLS, in one
// run: two Orthancs hold the same study, one with its DICOM TLS on. Both peers and the tools run
// with TCP_NODELAY=1. Best of the runs (alternating, so that both see the same load).
#include "media.h"

#include "BenchOrthanc.h"

#include "pacs/PacsClient.h"
#include "pacs/StorageListener.h"
#include "support/DicomPeers.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace mediabench {

namespace {

// One C-MOVE into a fresh folder; seconds, or -1 when it failed or delivered another count.
double timedMove(const pacs::ServerEntry& node, const pacs::Config& config, const QString& studyUid, int expected,
                 const QString& folder, bool tls)
{
    bench::resetDir(folder);
    auto* listener = new pacs::StorageListener(config.localPort, config.localAeTitle, folder, studyUid);
    if (tls)
        listener->setTls(config.listenerTls);
    QThread thread;
    listener->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, listener, &pacs::StorageListener::run);
    thread.start();
    QString error;
    double seconds = -1;
    if (listener->waitUntilListening(10000, &error)) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = pacs::PacsClient::moveStudy(node, config, studyUid, &error);
        seconds = timer.nsecsElapsed() / 1e9;
        if (!ok)
            seconds = -1;
    }
    listener->stop();
    thread.quit();
    thread.wait();
    delete listener;
    const int got = bench::countFiles(folder);
    if (seconds < 0 || got != expected) {
        std::fprintf(stderr, "move (%s) failed: %s (%d files)\n", tls ? "tls" : "plain", qPrintable(error), got);
        return -1;
    }
    return seconds;
}

} // namespace

int tlsMove(const QStringList& args)
{
    testsupport::initTestEnvironment();
    QTemporaryDir work;
    const bench::BenchStudy study = bench::prepareStudy(args.value(0), work.path());
    if (study.files.isEmpty()) {
        std::fprintf(stderr, "tls: no study\n");
        return 1;
    }
    const QString source = args.value(0).isEmpty() ? work.filePath(QStringLiteral("study")) : args.value(0);
    const int runs = 3;
    testsupport::TestCertificates certs;
    QString error;
    if (!certs.make(&error)) {
        std::fprintf(stderr, "tls: %s\n", qPrintable(error));
        return 1;
    }
    pacs::Config config;
    config.localAeTitle = QStringLiteral("BENCHTLS");
    config.localPort = testsupport::freeLoopbackPort();
    config.listenerTls = {testsupport::freeLoopbackPort(), certs.serverCert, certs.serverKey, certs.caCert};

    testsupport::OrthancPeer plain;
    testsupport::OrthancPeer secure;
    testsupport::OrthancOptions tlsOptions;
    tlsOptions.dicomTlsCertificate = certs.serverCert;
    tlsOptions.dicomTlsKey = certs.serverKey;
    tlsOptions.dicomTlsTrusted = certs.caCert;
    if (!plain.start({{QStringLiteral("us"), config.localAeTitle, quint16(config.localPort), false}}, &error)
        || !secure.start({{QStringLiteral("us"), config.localAeTitle, quint16(config.listenerTls.port), true}}, &error,
                         tlsOptions)
        || !plain.storeFolder(source, &error) || !secure.storeFolder(source, &error)) {
        std::fprintf(stderr, "tls: %s\n", qPrintable(error));
        return 1;
    }
    pacs::ServerEntry plainNode(QStringLiteral("127.0.0.1"), plain.dicomPort(), plain.aeTitle());
    pacs::ServerEntry tlsNode(QStringLiteral("127.0.0.1"), secure.dicomPort(), secure.aeTitle());
    tlsNode.tls = {true, certs.caCert, certs.clientCert, certs.clientKey};

    const QString folder = work.filePath(QStringLiteral("moved"));
    const int expected = int(study.files.size());
    double plainBest = 1e30;
    double tlsBest = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double a = timedMove(plainNode, config, study.studyUid, expected, folder, false);
        const double b = timedMove(tlsNode, config, study.studyUid, expected, folder, true);
        if (a < 0 || b < 0)
            return 1;
        plainBest = std::min(plainBest, a);
        tlsBest = std::min(tlsBest, b);
    }
    std::printf("instances: %d\n", expected);
    std::printf("move_plain: %.0f ms\n", plainBest * 1000);
    std::printf("move_tls: %.0f ms\n", tlsBest * 1000);
    std::printf("tls_move_ratio: %.2f\n", tlsBest / plainBest);
    std::fflush(stdout);
    return 0;
}

} // namespace mediabench
