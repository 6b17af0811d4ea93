// Hanging protocol speed: choosing the protocol of a study among 200 (every rule set, the study
// passing every rule of most protocols, so that every rule is tried), median of many runs; the
// file of those 200 read and checked; the chosen stage's series assigned.
//
//   bench_hanging [--runs N] [--folder DIR] [--slices N]
//
// Then the viewer: a CT chest study and its prior (500 slices of 512 x 512 each, written into DIR
// when it holds no files yet, else into a temporary folder) imported into a fresh archive and
// opened with the built-in protocols. hang_local: from the window's construction until the
// prior's panel has painted its first slice with the current study beside it; hang_local_max_stall:
// the GUI thread's longest stall meanwhile (5 ms timer). Run with QT_QPA_PLATFORM=offscreen or under
// xvfb-run.
//
// Then both studies on an Orthanc of the bench's own (DIMSE and DICOMweb), the current one opened
// by «Скачать и открыть» into a fresh archive, by C-MOVE and by WADO-RS (figures suffixed _web),
// the prior found and fetched by the program's own prior search:
//   open_from_pacs_first_current_image: the open request -> the current study's first panel
//     painted with a slice
//   open_from_pacs_layout_complete: -> every panel of the protocol holds its whole series and the
//     prior's panel has painted it
//   max_stall: the GUI thread's longest stall during the whole open (5 ms timer)
//   pool_blocked_tasks: pool tasks that waited on other tasks of their own pool meanwhile
// Orthanc and the tools run with TCP_NODELAY=1.

#include "BenchMachine.h"
#include "BenchArchive.h"
#include "BenchLoop.h"
#include "BenchOrthanc.h"

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolFile.h"
#include "db/SettingsStore.h"
#include "pacs/PacsOpenCoordinator.h"
#include "pacs/pacs.h"
#include "services/jobs.h"
#include "shell/priorlink.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/PanelGrid.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace dicom::hanging;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QList<Protocol> twoHundred()
{
    QList<Protocol> list = defaultProtocols();
    const QStringList parts = {"CHEST", "ABDOMEN", "HEAD", "PELVIS", "SPINE", "KNEE", "NECK", "HEART"};
    for (int i = 0; list.size() < 200; ++i) {
        Protocol p = list.at(i % 10);
        p.name = QStringLiteral("Протокол %1").arg(i);
        p.match.modality = WildcardPattern({QStringLiteral("CT"), QStringLiteral("C?"), QStringLiteral("PT")});
        p.match.bodyPart = WildcardPattern({parts.at(i % parts.size()), QStringLiteral("*ST")});
        p.match.studyDescription = WildcardPattern(
            {QStringLiteral("*THORAX*CONTRAST*%1*").arg(i), QStringLiteral("*ГРУД*КОНТРАСТ*"), QStringLiteral("*ROUTINE*")});
        p.match.seriesDescription =
            WildcardPattern({QStringLiteral("*ARTER*%1"), QStringLiteral("*VEN?US*"), QStringLiteral("*PHASE %1*").arg(i % 5)});
        p.match.seriesNumber = WildcardPattern({QStringLiteral("%1?").arg(i % 9 + 1), QStringLiteral("1*")});
        list.append(p);
    }
    return list;
}

StudyFacts study()
{
    StudyFacts s;
    s.studyUid = QStringLiteral("1.2.3");
    s.modalities = {QStringLiteral("CT"), QStringLiteral("SR")};
    s.bodyPart = QStringLiteral("CHEST");
    s.description = QStringLiteral("CT THORAX WITH CONTRAST ROUTINE 2.0 MM");
    const Orientation planes[] = {Orientation::Axial, Orientation::Coronal, Orientation::Sagittal};
    for (int i = 0; i < 24; ++i) {
        SeriesFacts f;
        f.seriesUid = QStringLiteral("1.2.3.%1").arg(i);
        f.modality = QStringLiteral("CT");
        f.number = i + 1;
        f.description = QStringLiteral("Thorax arterial phase %1 1.0 B70f lung reconstruction").arg(i);
        f.kernel = i % 2 ? QStringLiteral("B70f") : QStringLiteral("B30f");
        f.orientation = planes[i % 3];
        s.series.append(f);
    }
    return s;
}

void writeChest(const QString& folder, const QString& studyUid, const QString& date, int slices)
{
    fixtures::SeriesPlan plan;
    plan.studyUid = studyUid;
    plan.studyDate = date;
    plan.studyDescription = QStringLiteral("CT CHEST");
    plan.seriesDescription = QStringLiteral("Lung 1.0");
    plan.slices = slices;
    plan.rows = plan.columns = 512;
    plan.rowSpacing = plan.columnSpacing = 0.7;
    plan.origin = {-179.0, -179.0, -300.0};
    plan.rescaleIntercept = -1024.0;
    plan.pixel = [](int x, int y, int z) {
        const double cx = x - 256.0, cy = y - 256.0;
        if (cx * cx / 1.2 + cy * cy > 215.0 * 215.0)
            return 24;
        return 1024 + 40 + ((x * 7 + y * 13 + z) % 21) - 10;
    };
    plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_BodyPartExamined, "CHEST"); };
    QDir().mkpath(folder);
    fixtures::writeSeries(folder, plan, QStringLiteral("CT"));
}

// The current study and its prior in folder (written there when it holds nothing yet).
void writeStudies(const QString& folder, int slices)
{
    if (!QDir(folder).isEmpty(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        return;
    QElapsedTimer w;
    w.start();
    writeChest(QDir(folder).filePath(QStringLiteral("current")), fixtures::newUid(), QStringLiteral("20240115"), slices);
    writeChest(QDir(folder).filePath(QStringLiteral("prior")), fixtures::newUid(), QStringLiteral("20230601"), slices);
    std::printf("# wrote 2 x %d slices in %.1f s\n", slices, w.elapsed() / 1000.0);
}

// hang_local and hang_local_max_stall; false when the viewer never showed the pair.
bool benchViewer(const QString& folder)
{
    QTemporaryDir scratch;
    db::Database database;
    const QList<dicom::DicomFileSummary> summaries = bench::importFolder(folder, scratch, database);
    if (summaries.isEmpty())
        return false;
    QString current, prior;
    for (const db::StudyRow& s : database.allStudies())
        (s.studyDate == QStringLiteral("20240115") ? current : prior) = s.studyInstanceUid;
    const QList<db::SeriesRow> priorSeries = database.seriesForStudy(prior);
    if (current.isEmpty() || priorSeries.isEmpty())
        return false;
    const QString priorLung = priorSeries.first().seriesInstanceUid;

    ViewerServices services;
    services.hangingProtocols =
        std::make_shared<HangingProtocolStore>(scratch.filePath(QStringLiteral("hanging-protocols.json")));
    services.hangingProtocols->protocols(); // the file written once, as the program's first viewer does

    benchloop::StallWatch stalls;
    const auto open = [&](bool print) {
        benchloop::PaintCounter paints;
        ViewerWindow* window = nullptr;
        int paintsAtLoad = -1;
        const double ms = benchloop::runWatched(
            stalls,
            [&] {
                window = new ViewerWindow(&database, current, QString(), services);
                window->resize(1600, 1000);
                ImageViewportWidget* right = window->panel(1);
                right->graphicsView()->viewport()->installEventFilter(&paints);
                QObject::connect(right, &ImageViewportWidget::seriesLoaded, right,
                                 [&](const QString& uid) {
                                     if (uid == priorLung)
                                         paintsAtLoad = paints.paints;
                                 });
                window->show();
            },
            [&] { return paintsAtLoad >= 0 && paints.paints > paintsAtLoad && !window->isOpening(); });
        const bool pair = window->state().seriesUidOf(1) == priorLung && !window->state().seriesUidOf(0).isEmpty();
        if (print) {
            std::printf("# protocol «%s», panels %d x %d\n", qPrintable(window->hangingProtocols()->protocolName()),
                        window->panelGrid()->rows(), window->panelGrid()->columns());
            std::printf("hang_local: %.0f ms\n", ms);
            std::printf("hang_local_max_stall: %.0f ms\n", stalls.longestMs());
        }
        window->panel(1)->graphicsView()->viewport()->removeEventFilter(&paints);
        window->close();
        benchloop::spinFor(200);
        return pair;
    };
    // The first window of a process also pays for fonts, styles and icons: not counted.
    if (!open(false))
        return false;
    return open(true);
}

// Tells when a paint has ended, as the event loop delivers it: a panel painted where the user would
// see it, not by a forced repaint of our own.
class BenchApp : public QApplication {
public:
    using QApplication::QApplication;
    // Called after every paint event, with the widget painted.
    std::function<void(QWidget*)> painted;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool paint = event->type() == QEvent::Paint;
        const bool result = QApplication::notify(receiver, event);
        if (paint && painted && receiver->isWidgetType())
            painted(static_cast<QWidget*>(receiver));
        return result;
    }
};

struct PacsOpen {
    double firstCurrentMs = -1;
    double layoutCompleteMs = -1;
    double maxStallMs = 0;
    qint64 blockedTasks = 0;
    QString missing; // what was not on screen when the wait gave up
};

// Every panel of the layout holds its series whole, and the prior's panel has painted it.
bool layoutComplete(ViewerWindow* w, const QString& priorSeries, int slices, bool priorPainted, QString* missing)
{
    if (w->isOpening() || !w->hangingProtocols() || !w->hangingProtocols()->hasProtocol()) {
        *missing = QStringLiteral("no protocol yet");
        return false;
    }
    if (w->state().seriesUidOf(1) != priorSeries || !priorPainted) {
        *missing = QStringLiteral("the prior's panel");
        return false;
    }
    const int panels = w->panelGrid()->rows() * w->panelGrid()->columns();
    for (int i = 0; i < panels; ++i) {
        if (w->state().seriesUidOf(i).isEmpty())
            continue;
        ImageViewportWidget* p = w->panel(i);
        if (!p || p->loadedInstances().size() < slices) {
            *missing = QStringLiteral("panel %1 holds %2 of %3 slices").arg(i).arg(p ? p->loadedInstances().size() : 0).arg(slices);
            return false;
        }
    }
    return true;
}

// One «Скачать и открыть» of the current study from node, the prior found and fetched by the
// program's prior search from the same node, into a fresh archive in dir.
PacsOpen openFromPacs(BenchApp& app, const pacs::ServerEntry& node, const pacs::Config& nodeConfig, const QString& current,
                      const QString& currentSeries, const QString& priorSeries, int slices, const std::shared_ptr<HangingProtocolStore>& protocols,
                      db::Database& archive, const QString& dir)
{
    PacsOpen r;
    pacs::Config config = nodeConfig;
    config.servers = {node};
    pacs::saveConfig(config);
    ViewerServices services;
    services.hangingProtocols = protocols;
    pacs::PacsOpenCoordinator coordinator(&archive);
    QPointer<ViewerWindow> viewer;
    QElapsedTimer clock;
    bool priorPainted = false;
    // The program's own viewer and prior search, made and fed as its hooks do.
    pacs::PacsOpenCoordinator::ViewerHooks hooks;
    hooks.open = [&](const QString& study, const QString& series) -> QWidget* {
        auto* w = new ViewerWindow(&archive, study, series, services, nullptr, false);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->resize(1600, 1000);
        priorlink::attach(w, &archive, study, [](QWidget* v, const QString& prior, bool fetched) {
            auto* window = qobject_cast<ViewerWindow*>(v);
            if (fetched && window && window->hangingProtocols())
                window->hangingProtocols()->priorArrived(prior);
        });
        QTimer::singleShot(0, w, [w] { w->show(); });
        viewer = w;
        return w;
    };
    hooks.append = [](QWidget* v, const QString& series, const QList<db::InstanceRow>& rows) {
        static_cast<ViewerWindow*>(v)->appendInstancesIfSeriesVisible(series, rows);
    };
    coordinator.setViewerHooks(hooks);
    bool failed = false;
    QObject::connect(&coordinator, &pacs::PacsOpenCoordinator::finished, [&](bool ok, const QString& text, int) {
        if (!ok) {
            std::fprintf(stderr, "retrieve failed: %s\n", qPrintable(text));
            failed = true;
        }
    });
    const auto viewportOf = [](ImageViewportWidget* p) { return p ? p->graphicsView()->viewport() : nullptr; };
    app.painted = [&](QWidget* w) {
        if (!viewer)
            return;
        if (r.firstCurrentMs < 0 && w == viewportOf(viewer->panel(0)) && !viewer->panel(0)->loadedInstances().isEmpty()
            && viewer->state().seriesUidOf(0) == currentSeries)
            r.firstCurrentMs = clock.nsecsElapsed() / 1e6;
        if (!priorPainted && w == viewportOf(viewer->panel(1)) && viewer->state().seriesUidOf(1) == priorSeries
            && viewer->panel(1)->loadedInstances().size() >= slices)
            priorPainted = true;
    };
    const quint64 blockedBefore = jobs::poolBlockedTasks();
    benchloop::StallWatch stalls;
    QElapsedTimer limit;
    limit.start();
    const double ms = benchloop::runWatched(
        stalls,
        [&] {
            clock.start();
            coordinator.start(node, config, current, QDir(dir).filePath(QStringLiteral("received")),
                              pacs::PacsOpenCoordinator::ImportAndOpen);
        },
        [&] {
            if (failed || limit.elapsed() > 180000)
                return true;
            return viewer && layoutComplete(viewer, priorSeries, slices, priorPainted, &r.missing);
        });
    r.maxStallMs = stalls.longestMs();
    r.blockedTasks = qint64(jobs::poolBlockedTasks() - blockedBefore);
    if (!failed && viewer && layoutComplete(viewer, priorSeries, slices, priorPainted, &r.missing)) {
        r.layoutCompleteMs = ms;
        std::printf("# protocol «%s», panels %d x %d\n", qPrintable(viewer->hangingProtocols()->protocolName()),
                    viewer->panelGrid()->rows(), viewer->panelGrid()->columns());
    }
    app.painted = nullptr;
    delete viewer.data();
    // The retrieve's and the prior search's threads end before the next open takes the port.
    benchloop::spinUntil([&] { return !coordinator.isRunning() && !coordinator.isWindingDown(); }, 20000);
    benchloop::spinFor(2000);
    return r;
}

// The open from Orthanc by C-MOVE and by WADO-RS; false when one did not complete.
bool benchPacs(BenchApp& app, const QString& folder, int slices)
{
    QTemporaryDir scratch;
    // The bench's own settings: the nodes it writes never reach the user's.
    db::SettingsStore settings(scratch.filePath(QStringLiteral("settings.ini")));
    const auto summaries = bench::readSummaries(QDir(folder).filePath(QStringLiteral("current")));
    const auto priorSummaries = bench::readSummaries(QDir(folder).filePath(QStringLiteral("prior")));
    if (summaries.isEmpty() || priorSummaries.isEmpty())
        return false;
    bench::BenchStudy study;
    study.folder = folder; // both studies go to Orthanc
    study.studyUid = summaries.first().studyInstanceUid;
    for (const auto& s : summaries)
        study.files << s.filePath;
    const QString priorSeries = priorSummaries.first().seriesInstanceUid;

    bench::BenchOrthanc peers;
    testsupport::OrthancOptions options;
    options.dicomWeb = true;
    QString error;
    if (!peers.start(study, scratch.path(), &error, options)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    pacs::ServerEntry web;
    web.kind = pacs::ServerEntry::DicomWeb;
    web.description = QStringLiteral("Orthanc DICOMweb");
    web.web.baseUrl = peers.orthanc.dicomWebUrl();
    pacs::ServerEntry dimse = peers.server;
    dimse.description = QStringLiteral("Orthanc DIMSE");

    const auto protocols = std::make_shared<HangingProtocolStore>(scratch.filePath(QStringLiteral("hanging-protocols.json")));
    protocols->protocols();
    std::vector<std::unique_ptr<db::Database>> archives; // kept until the threads of every open have ended
    bool ok = true;
    for (const auto& [node, suffix] : {std::pair{dimse, ""}, std::pair{web, "_web"}}) {
        archives.push_back(std::make_unique<db::Database>());
        const QString dir = scratch.filePath(QStringLiteral("open%1").arg(archives.size()));
        QDir().mkpath(dir);
        if (!archives.back()->open(QDir(dir).filePath(QStringLiteral("archive.sqlite3"))))
            return false;
        const PacsOpen r = openFromPacs(app, node, peers.config, study.studyUid, summaries.first().seriesInstanceUid,
                                        priorSeries, slices, protocols,
                                        *archives.back(), dir);
        std::printf("open_from_pacs_first_current_image%s: %.0f ms\n", suffix, r.firstCurrentMs);
        if (r.layoutCompleteMs < 0) {
            std::printf("open_from_pacs_layout_complete%s: incomplete (%s)\n", suffix, qPrintable(r.missing));
            ok = false;
        } else {
            std::printf("open_from_pacs_layout_complete%s: %.0f ms\n", suffix, r.layoutCompleteMs);
        }
        std::printf("max_stall%s: %.0f ms\n", suffix, r.maxStallMs);
        std::printf("pool_blocked_tasks%s: %lld\n", suffix, static_cast<long long>(r.blockedTasks));
        std::fflush(stdout);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    // DCMTK leaves Nagle's algorithm on unless told: Orthanc and the tools are started with it off,
    // as the program turns it off on its own associations.
    qputenv("TCP_NODELAY", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApp app(argc, argv);
    testsupport::initTestEnvironment();
    int runs = 501;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--runs")));
    if (at > 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());

    const QList<Protocol> protocols = twoHundred();
    const StudyFacts facts = study();
    std::vector<double> match;
    int chosen = -1;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const auto best = bestProtocol(protocols, facts);
        match.push_back(t.nsecsElapsed() / 1e6);
        chosen = best ? best->index : -1;
    }

    const QByteArray json = protocolsJson(protocols);
    std::vector<double> parse;
    int kept = 0;
    for (int r = 0; r < std::max(1, runs / 20); ++r) {
        QElapsedTimer t;
        t.start();
        kept = int(parseProtocols(json).protocols.size());
        parse.push_back(t.nsecsElapsed() / 1e6);
    }

    std::vector<double> assign;
    const QList<StudyFacts> priors = {facts};
    for (int r = 0; r < runs && chosen >= 0; ++r) {
        QElapsedTimer t;
        t.start();
        const QList<PanelAssignment> a = assignSeries(protocols.at(chosen).stages.first(), facts, priors);
        assign.push_back(t.nsecsElapsed() / 1e6);
        if (a.isEmpty())
            return 1;
    }

    std::printf("# %d protocols, %d series, chosen %d, %d read back from %lld bytes\n", int(protocols.size()),
                int(facts.series.size()), chosen, kept, static_cast<long long>(json.size()));
    std::printf("match_200: %.3f ms\n", median(match));
    std::printf("parse_200: %.3f ms\n", median(parse));
    if (!assign.empty())
        std::printf("assign_stage: %.3f ms\n", median(assign));
    std::fflush(stdout);

    const int folderAt = int(args.indexOf(QStringLiteral("--folder")));
    const int slicesAt = int(args.indexOf(QStringLiteral("--slices")));
    const int slices = slicesAt > 0 && slicesAt + 1 < args.size() ? std::max(2, args.at(slicesAt + 1).toInt()) : 500;
    QTemporaryDir scratch;
    const QString folder = folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1)
                                                                      : scratch.filePath(QStringLiteral("studies"));
    writeStudies(folder, slices);
    if (!benchViewer(folder)) {
        std::fprintf(stderr, "the study and its prior were not shown by the protocol\n");
        return 1;
    }
    if (!benchPacs(app, folder, slices)) {
        std::fprintf(stderr, "the study opened from Orthanc was not laid out with its prior\n");
        return 1;
    }
    return 0;
}
