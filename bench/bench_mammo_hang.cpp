// Screening mammography in the viewer: a study of four views of 3328 x 4096 (16-bit) and its prior
// of four more, opened with the built-in protocols.
//
//   bench_mammo_hang [--folder DIR] [--runs N]
//
// The eight files are written by pydicom into DIR when it holds no files yet (else into a
// temporary folder), imported into a fresh archive, and the current study opened N times (3 by
// default; a first window, which also pays for fonts and styles, is not counted):
//   mammo_hang: the window's construction -> every panel of the first stage (the current CC pair
//     above the prior's) has painted its own image
//   mammo_hang_all_views: -> the MLO comparison and the current study's four views have been
//     stepped to and painted as well: all eight images shown
//   max_stall: the GUI thread's longest stall over all counted runs (5 ms timer)
// Run with QT_QPA_PLATFORM=offscreen or under xvfb-run.

#include "BenchArchive.h"
#include "BenchLoop.h"
#include "BenchMachine.h"

#include "support/Mammograms.h"
#include "support/TestEnvironment.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/PanelGrid.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 4096;
constexpr int kColumns = 3328;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool writeStudies(const QString& folder, QString* error)
{
    if (!QDir(folder).isEmpty(QDir::Files | QDir::NoDotAndDotDot))
        return true;
    const struct {
        const char* name;
        const char* view;
        const char* side;
        const char* orientation;
    } views[] = {{"RCC", "CC", "R", "A\\R"}, {"LCC", "CC", "L", "A\\L"}, {"RMLO", "MLO", "R", "P\\FL"}, {"LMLO", "MLO", "L", "P\\FR"}};
    QList<QPair<QString, QJsonObject>> plans;
    for (const char* tag : {"current", "prior"}) {
        const bool prior = QLatin1String(tag) == QLatin1String("prior");
        const QString study = QStringLiteral("2.25.%1").arg(prior ? 7001 : 7002);
        const QString series = study + QStringLiteral(".1");
        for (int i = 0; i < 4; ++i)
            plans << qMakePair(QDir(folder).filePath(QStringLiteral("%1_%2.dcm").arg(QLatin1String(tag), QLatin1String(views[i].name))),
                               QJsonObject{{"patientId", "MGBENCH"},
                                           {"studyUid", study},
                                           {"studyDate", prior ? "20220110" : "20240105"},
                                           {"seriesUid", series},
                                           {"instanceNumber", i + 1},
                                           {"view", views[i].view},
                                           {"laterality", views[i].side},
                                           {"orientation", views[i].orientation},
                                           {"chestWall", true},
                                           {"rows", kRows},
                                           {"columns", kColumns},
                                           {"first", 300},
                                           {"step", 1},
                                           {"window", QJsonArray{2048, 4096}}});
    }
    QElapsedTimer t;
    t.start();
    if (!mammograms::writeMany(plans, error))
        return false;
    std::printf("# wrote 8 mammograms of %d x %d in %.1f s\n", kColumns, kRows, t.elapsed() / 1000.0);
    return true;
}

// The file each panel showed when its view last painted: a paint shows what the panel holds then.
class PaintedFile : public QObject {
public:
    explicit PaintedFile(ImageViewportWidget* panel) : panel(panel) {}
    QString file;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            const auto row = panel->currentInstance();
            file = row ? row->filePath : QString();
        }
        return false;
    }

private:
    ImageViewportWidget* panel;
};

// Every cell of the window's grid has painted the image it holds.
struct PanelWatch {
    std::vector<std::unique_ptr<PaintedFile>> counters;

    explicit PanelWatch(ViewerWindow* w)
    {
        for (int cell = 0; cell < 9; ++cell) {
            counters.push_back(std::make_unique<PaintedFile>(w->panel(cell)));
            w->panel(cell)->graphicsView()->viewport()->installEventFilter(counters.back().get());
        }
    }
    bool painted(ViewerWindow* w) const
    {
        if (w->isOpening() || w->hangingProtocols()->layingOut())
            return false;
        for (int cell : w->panelGrid()->cellIndexes()) {
            const auto row = w->panel(cell)->currentInstance();
            if (!row || row->filePath != counters[size_t(cell)]->file)
                return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as it comes, even into a pipe
    testsupport::initTestEnvironment();
    benchmachine::print();
    const QStringList args = app.arguments();
    const int runs = std::max(1, args.value(args.indexOf(QStringLiteral("--runs")) + 1).toInt());
    QTemporaryDir scratch;
    QTemporaryDir written;
    const int folderAt = args.indexOf(QStringLiteral("--folder"));
    const QString folder = folderAt > 0 ? args.value(folderAt + 1) : written.path();
    QDir().mkpath(folder);
    QString error;
    if (!writeStudies(folder, &error)) {
        std::fprintf(stderr, "could not write the mammograms: %s\n", qPrintable(error));
        return 1;
    }
    db::Database database;
    if (bench::importFolder(folder, scratch, database).size() != 8) {
        std::fprintf(stderr, "the eight mammograms were not imported\n");
        return 1;
    }
    QString current;
    for (const db::StudyRow& s : database.allStudies())
        if (s.studyDate == QLatin1String("20240105"))
            current = s.studyInstanceUid;

    ViewerServices services;
    services.hangingProtocols =
        std::make_shared<HangingProtocolStore>(scratch.filePath(QStringLiteral("hanging-protocols.json")));
    services.hangingProtocols->protocols();

    benchloop::StallWatch stalls;
    std::vector<double> firstStage, allViews;
    double stall = 0.0;
    for (int run = 0; run <= runs; ++run) {
        ViewerWindow* window = nullptr;
        std::unique_ptr<PanelWatch> watch;
        QElapsedTimer since;
        const double first = benchloop::runWatched(
            stalls,
            [&] {
                since.start();
                window = new ViewerWindow(&database, current, QString(), services);
                window->resize(1600, 1000);
                watch = std::make_unique<PanelWatch>(window);
                window->show();
            },
            [&] { return watch->painted(window); });
        double worst = stalls.longestMs();
        const QString name = window->hangingProtocols()->protocolName();
        const int stages = window->hangingProtocols()->stageCount();
        for (int stage = 1; stage < stages; ++stage) {
            benchloop::runWatched(stalls, [&] { window->hangingProtocols()->stepStage(1); },
                                  [&] { return watch->painted(window); });
            worst = std::max(worst, stalls.longestMs());
        }
        const double all = since.nsecsElapsed() / 1e6;
        std::printf("# run %d: first stage %.0f ms, all views %.0f ms, longest stall %.0f ms\n", run, first, all, worst);
        if (run == 0) {
            std::printf("# protocol «%s», %d stages, first stage %d x %d\n", qPrintable(name), stages,
                        window->panelGrid()->rows(), window->panelGrid()->columns());
        } else {
            firstStage.push_back(first);
            allViews.push_back(all);
            stall = std::max(stall, worst);
        }
        for (int cell = 0; cell < 9; ++cell)
            window->panel(cell)->graphicsView()->viewport()->removeEventFilter(watch->counters[size_t(cell)].get());
        window->close(); // deleted on close
        benchloop::spinFor(200);
    }
    std::printf("mammo_hang: %.0f ms (median of %d; 2 current + 2 prior views of %d x %d painted)\n", median(firstStage),
                runs, kColumns, kRows);
    std::printf("mammo_hang_all_views: %.0f ms (median of %d; the three stages stepped through, 8 images)\n",
                median(allViews), runs);
    std::printf("max_stall: %.0f ms\n", stall);
    return 0;
}
