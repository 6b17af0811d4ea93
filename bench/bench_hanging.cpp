// Hanging protocol speed: choosing the protocol of a study among 200 (every rule set, the study
// passing every rule of most protocols, so that every rule is tried), median of many runs; the
// file of those 200 read and checked; the chosen stage's series assigned.
//
//   bench_hanging [--runs N] [--folder DIR] [--slices N]
//
// Then the viewer: a CT chest study and its prior (500 slices of 512 x 512 each, written into DIR
// when it holds no files yet, else into a temporary folder) imported into a fresh archive and
// opened with the built-in protocols. hang_local: from the window's construction until the
// prior's panel has painted its first slice with the current study beside it; max_stall: the GUI
// thread's longest stall meanwhile (5 ms timer). Run with QT_QPA_PLATFORM=offscreen or under
// xvfb-run. Later: hang_pacs (the prior fetched from a PACS).

#include "BenchArchive.h"
#include "BenchLoop.h"

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolFile.h"
#include "support/DicomFixtures.h"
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
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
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

// hang_local and max_stall; false when the viewer never showed the pair.
bool benchViewer(const QString& folderArg, int slices)
{
    QTemporaryDir scratch;
    const QString folder = folderArg.isEmpty() ? scratch.filePath(QStringLiteral("studies")) : folderArg;
    if (QDir(folder).isEmpty(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        QElapsedTimer w;
        w.start();
        writeChest(QDir(folder).filePath(QStringLiteral("current")), fixtures::newUid(), QStringLiteral("20240115"), slices);
        writeChest(QDir(folder).filePath(QStringLiteral("prior")), fixtures::newUid(), QStringLiteral("20230601"), slices);
        std::printf("# wrote 2 x %d slices in %.1f s\n", slices, w.elapsed() / 1000.0);
    }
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
            std::printf("max_stall: %.0f ms\n", stalls.longestMs());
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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
    if (!benchViewer(folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1) : QString(), slices)) {
        std::fprintf(stderr, "the study and its prior were not shown by the protocol\n");
        return 1;
    }
    return 0;
}
