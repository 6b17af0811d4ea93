// Download-and-open from a PACS as the user sees it: an Orthanc of its own holding a 500-instance
// 512 x 512 CT study, our coordinator retrieving it by C-MOVE into an archive while the program's
// viewer window shows the series as it grows. Offscreen platform.
//   first_image: open request -> the viewer's first panel painted with a slice for the first time
//   open_ratio:  until the last slice is in the archive and in the panel, against movescu +
//                storescp moving the same study in the same run (best of --runs each)
//   max_stall:   longest gap of a 5 ms GUI-thread timer during the retrieve (worst run)
//   first_viewer_in_process: the one-time cost of the process's first viewer window, apart
//   health_under_load: the slowest of 20 "/health" answers of the local bridge while 32 idle
//                connections (re-opened as they are dropped) and a flood of open requests
//                (one every 2 ms, answered 409 while a question waits) are held off
// With --results alone, only the PACS workspace's result list is measured:
//   results_fill: a search's 99,000 found studies handed to the workspace -> the last row in its
//                 table (prepared off the GUI thread, taken in chunks)
//   max_stall:   longest gap of a 5 ms GUI-thread timer meanwhile
//   results_sort: the whole list sorted by patient name afterwards (a header click), and
//   sort_max_stall: the longest gap of the timer meanwhile
// Usage: bench_pacs_open [folder of one study's DICOM files] [--runs N]
//        bench_pacs_open --results
#include "BenchMachine.h"
#include "BenchLoop.h"
#include "BenchOrthanc.h"
#include "db/Database.h"
#include "pacs/PacsDownloadDialog.h"
#include "pacs/PacsOpenCoordinator.h"
#include "pacs/PacsSearchResultsModel.h"
#include "pacs/pacs.h"
#include "shell/HandoffSecret.h"
#include "shell/LocalApiServer.h"
#include "support/TestEnvironment.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsView>
#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Reports the end of the first paint of a watched panel's image view, as the event loop delivers
// it: the panel is painted where the user would see it, not by a forced repaint of our own.
class BenchApp : public QApplication {
public:
    using QApplication::QApplication;
    QPointer<QWidget> watched;
    // Whether the paint that just ended showed what the run waits for.
    std::function<bool()> ready;
    std::function<void()> onFirstPaint;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool paint = event->type() == QEvent::Paint;
        const bool result = QApplication::notify(receiver, event);
        if (paint && watched && onFirstPaint) {
            auto* w = qobject_cast<QWidget*>(receiver);
            if (w && qobject_cast<QGraphicsView*>(w->parentWidget()) && watched->isAncestorOf(w)
                && (!ready || ready())) {
                const std::function<void()> done = std::move(onFirstPaint);
                onFirstPaint = nullptr;
                done();
            }
        }
        return result;
    }
};

struct OpenRun {
    double firstImageMs = -1;
    double completeS = -1;
    double maxStallMs = 0;
};

// The bridge as the program runs it, served by this thread's event loop, with its attackers and
// the probe in the same loop (as sockets of their own): the worst time from connect to the whole
// "/health" answer.
double healthUnderLoadMs()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return -1;
        port = probe.serverPort();
    }
    kavrilon::LocalApiServer bridge(port);
    if (!bridge.listen())
        return -1;
    bridge.setOpenRequestsOnHold([] { return true; }); // a question waits for the user
    const QByteArray key = handoffsecret::read(port);
    QObject attackers;
    bool holding = true;
    int dropped = 0;
    int refused = 0;

    // 32 silent connections, each re-opened as soon as the bridge drops it.
    std::function<void()> holdOne = [&] {
        auto* s = new QTcpSocket(&attackers);
        QObject::connect(s, &QTcpSocket::disconnected, s, [s, &holdOne, &holding, &dropped] {
            s->deleteLater();
            ++dropped;
            if (holding)
                holdOne();
        });
        s->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int i = 0; i < 32; ++i)
        holdOne();
    const QByteArray json = R"({"studyInstanceUID":"1.2.3.4","serverHost":"10.0.0.9","serverPort":104,"serverAeTitle":"X"})";
    const QByteArray open = "POST /pacs/open HTTP/1.1\r\nOrigin: http://localhost:5173\r\nContent-Length: "
                            + QByteArray::number(json.size()) + "\r\n\r\n" + json;
    QTimer flood;
    flood.setInterval(2);
    QObject::connect(&flood, &QTimer::timeout, &attackers, [&] {
        auto* s = new QTcpSocket(&attackers);
        QObject::connect(s, &QTcpSocket::connected, s, [s, &open] { s->write(open); });
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &refused] {
            if (s->readAll().startsWith("HTTP/1.1 409"))
                ++refused;
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        s->connectToHost(QHostAddress::LocalHost, port);
    });
    flood.start();

    QEventLoop loop;
    double worst = 0;
    int answered = 0;
    const int probes = 20;
    std::function<void()> probe = [&] {
        auto* s = new QTcpSocket(&attackers);
        auto clock = std::make_shared<QElapsedTimer>();
        auto answer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::connected, s, [s, &key] {
            s->write("GET /health HTTP/1.1\r\nX-Kavrilon-Handoff: " + key + "\r\n\r\n");
        });
        QObject::connect(s, &QTcpSocket::readyRead, s, [&, s, clock, answer] {
            *answer += s->readAll();
            if (!answer->endsWith("ok"))
                return;
            worst = std::max(worst, clock->nsecsElapsed() / 1e6);
            s->disconnect();
            s->deleteLater();
            if (++answered == probes)
                loop.quit();
            else
                QTimer::singleShot(50, &loop, probe);
        });
        clock->start();
        s->connectToHost(QHostAddress::LocalHost, port);
    };
    // The attack first takes hold, then the probes run.
    QTimer::singleShot(500, &loop, probe);
    QTimer::singleShot(30000, &loop, [&] {
        worst = -1;
        loop.quit();
    });
    loop.exec();
    flood.stop();
    holding = false;
    for (QTcpSocket* s : attackers.findChildren<QTcpSocket*>())
        s->disconnect();
    std::printf("health_under_load_attack: %d open requests answered 409, %d idle connections dropped\n", refused,
                dropped);
    return worst;
}

// The workspace opened on a search's 99,000 studies from two nodes: how long until the table
// holds them all, and the longest the GUI thread was held meanwhile.
int resultsFigures()
{
    constexpr int kStudies = 99000;
    pacs::Config config;
    config.servers << pacs::ServerEntry(QStringLiteral("127.0.0.1"), 104, QStringLiteral("ARCHIVE"),
                                        QStringLiteral("Архив"));
    pacs::ServerEntry web;
    web.kind = pacs::ServerEntry::DicomWeb;
    web.web.baseUrl = QStringLiteral("http://127.0.0.1:8042/dicom-web");
    config.servers << web;
    pacs::saveConfig(config);
    QList<PacsDownloadDialog::CachedResultRow> rows;
    rows.reserve(kStudies);
    const QDate first(2000, 1, 1);
    for (int i = 0; i < kStudies; ++i) {
        PacsDownloadDialog::CachedResultRow r;
        r.server = config.servers.at(i % 2);
        r.study.patientName = QStringLiteral("PATIENT%1^IVAN^PETROVICH").arg(i);
        r.study.patientId = QStringLiteral("ID%1").arg(i);
        r.study.studyDate = first.addDays((i * 7919) % 9000).toString(QStringLiteral("yyyyMMdd"));
        r.study.studyTime = QStringLiteral("101500");
        r.study.studyDescription = QStringLiteral("CT chest with contrast");
        r.study.modalitiesInStudy = QStringLiteral("CT\\SR");
        r.study.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.9.%1").arg(i);
        r.study.accessionNumber = QStringLiteral("ACC%1").arg(i);
        r.study.numberOfSeries = QString::number(i % 9);
        r.study.numberOfInstances = QString::number(i % 977);
        rows << r;
    }
    db::Database archive;
    if (!archive.open(QStringLiteral(":memory:")))
        return 1;
    {
        // The process's first window pays for fonts and styles once: not the list's cost.
        PacsDownloadDialog warmUp(&archive);
        warmUp.show();
        benchloop::spinFor(300);
    }
    PacsDownloadDialog::s_lastResults = rows;
    benchloop::StallWatch watch;
    QElapsedTimer clock;
    clock.start();
    PacsDownloadDialog dialog(&archive);
    dialog.show();
    auto* table = dialog.findChild<QTableView*>();
    const bool filled = benchloop::spinUntil([table] { return table->model()->rowCount() == kStudies; }, 120000);
    const qint64 fillMs = clock.elapsed();
    benchloop::spinFor(100); // what the last rows' painting costs counts too
    std::printf("results_rows: %d\n", table->model()->rowCount());
    std::printf("results_fill: %lld ms\n", filled ? fillMs : -1LL);
    std::printf("max_stall: %.0f ms\n", watch.longestMs());
    // The user sorts the whole list by patient: worked out off the GUI thread.
    auto* model = qobject_cast<PacsSearchResultsModel*>(table->model());
    watch.reset();
    clock.restart();
    table->sortByColumn(0, Qt::AscendingOrder);
    const bool sorted = benchloop::spinUntil([model] { return !model->isSorting(); }, 120000);
    std::printf("results_sort: %lld ms\n", sorted ? clock.elapsed() : -1LL);
    std::printf("sort_max_stall: %.0f ms\n", watch.longestMs());
    return filled && sorted ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);
    testsupport::initTestEnvironment();
    if (QCoreApplication::arguments().contains(QStringLiteral("--results")))
        return resultsFigures();

    QString source;
    int runs = 3;
    bench::parseSourceAndRuns(argc, argv, &source, &runs);

    QTemporaryDir work;
    const bench::BenchStudy study = bench::prepareStudy(source, work.path());
    const int total = int(study.files.size());
    const QString studyUid = study.studyUid;
    if (total == 0 || studyUid.isEmpty()) {
        std::fprintf(stderr, "no DICOM files in %s\n", qPrintable(source));
        return 2;
    }
    std::printf("instances: %d\n", total);
    std::printf("health_under_load: %.0f ms\n", healthUnderLoadMs());

    bench::BenchOrthanc peers;
    QString error;
    if (!peers.start(study, work.path(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const pacs::Config& config = peers.config;
    const pacs::ServerEntry& server = peers.server;

    // In the program the study browser is on screen before any study opens: styles and fonts are
    // loaded by then, and are no part of opening a study.
    QLabel browserStandIn(QStringLiteral("Исследования"));
    browserStandIn.show();
    browserStandIn.repaint();
    // The first viewer of a process also fills icon and glyph caches; as in bench_viewer, that
    // one-time cost is shown apart and the runs measure opening a study.
    {
        QElapsedTimer once;
        once.start();
        auto* first = new ViewerWindow(nullptr, QString(), QString());
        first->resize(1600, 1000);
        first->show();
        QCoreApplication::processEvents();
        std::printf("first_viewer_in_process: %.0f ms\n", once.nsecsElapsed() / 1e6);
        delete first;
        QCoreApplication::processEvents();
    }

    auto openOnce = [&](int run) -> OpenRun {
        OpenRun r;
        db::Database archive;
        if (!archive.open(work.filePath(QStringLiteral("archive%1.sqlite3").arg(run))))
            return r;
        pacs::PacsOpenCoordinator coordinator(&archive);
        QPointer<ViewerWindow> viewer;
        QElapsedTimer clock;
        QEventLoop loop;
        // The program's own viewer, made and fed as the program's hooks do.
        pacs::PacsOpenCoordinator::ViewerHooks hooks;
        hooks.open = [&](const QString& study, const QString& series) -> QWidget* {
            auto* w = new ViewerWindow(&archive, study, series, nullptr, false);
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->resize(1600, 1000);
            app.watched = w;
            app.ready = [w] { return w->panel(0) && !w->panel(0)->loadedInstances().isEmpty(); };
            app.onFirstPaint = [&] { r.firstImageMs = clock.nsecsElapsed() / 1e6; };
            // Shown on the next turn, as the program's hook does.
            QTimer::singleShot(0, w, [w] { w->show(); });
            viewer = w;
            return w;
        };
        hooks.append = [&](QWidget* v, const QString& series, const QList<db::InstanceRow>& rows) {
            static_cast<ViewerWindow*>(v)->appendInstancesIfSeriesVisible(series, rows);
        };
        coordinator.setViewerHooks(hooks);
        QObject::connect(&coordinator, &pacs::PacsOpenCoordinator::finished, &loop,
                         [&](bool ok, const QString& text, int) {
                             if (!ok) {
                                 std::fprintf(stderr, "retrieve failed: %s\n", qPrintable(text));
                                 loop.quit();
                             }
                         });
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            r.maxStallMs = std::max(r.maxStallMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
            // Complete once the viewer's panel holds every slice.
            if (r.completeS < 0 && viewer && viewer->panel(0)
                && viewer->panel(0)->loadedInstances().size() >= total) {
                r.completeS = clock.nsecsElapsed() / 1e9;
                loop.quit();
            }
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        ticker.start();
        sinceTick.start();
        clock.start();
        coordinator.start(server, config, studyUid, work.filePath(QStringLiteral("open%1").arg(run)),
                          pacs::PacsOpenCoordinator::ImportAndOpen);
        loop.exec();
        ticker.stop();
        if (archive.instanceFilePathsForStudy(studyUid).size() != total)
            r.completeS = -1;
        app.ready = nullptr;
        if (viewer)
            delete viewer.data();
        // Let the coordinator's threads end before the next run takes the port.
        QElapsedTimer wait;
        wait.start();
        while ((coordinator.isRunning() || coordinator.isWindingDown()) && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return r;
    };

    auto moveTheirs = [&] { return peers.moveWithDcmtk(studyUid, total); };

    OpenRun best;
    best.firstImageMs = 1e30;
    best.completeS = 1e30;
    best.maxStallMs = 0;
    double theirs = 1e30;
    for (int i = 0; i < runs; ++i) {
        const OpenRun r = openOnce(i);
        const double t = moveTheirs();
        if (r.completeS < 0 || r.firstImageMs < 0 || t < 0) {
            std::fprintf(stderr, "run %d failed\n", i);
            return 1;
        }
        std::printf("run %d: first_image %.0f ms, open %.3f s, movescu %.3f s, max_stall %.0f ms\n", i, r.firstImageMs,
                    r.completeS, t, r.maxStallMs);
        best.firstImageMs = std::min(best.firstImageMs, r.firstImageMs);
        best.completeS = std::min(best.completeS, r.completeS);
        best.maxStallMs = std::max(best.maxStallMs, r.maxStallMs); // the worst run: a stall is a stall
        theirs = std::min(theirs, t);
    }
    std::printf("first_image: %.0f ms\n", best.firstImageMs);
    std::printf("open_s: %.3f s\n", best.completeS);
    std::printf("movescu_storescp_s: %.3f s\n", theirs);
    std::printf("open_ratio: %.2f\n", best.completeS / theirs);
    std::printf("max_stall: %.0f ms\n", best.maxStallMs);
    return 0;
}
