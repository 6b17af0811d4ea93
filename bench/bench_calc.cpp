// Calculator dialog speed: opening the hub, a page's calculation with its result painted, the
// first result of the process (font fallback for the emoji), page switches and the longest stall
// of the event loop while a user works through the pages; with a study folder, the dose page's
// search of that study for its total DLP and the longest stall while it runs.
//
//   QT_QPA_PLATFORM=offscreen bench_calc [--rounds N] [--dose-study <folder>]
//   bench_calc --write-dose-study <folder>   (a dose report without a total in 5 files and
//                                             10 CT series of 300 images with CTDIvol)

#include "BenchMachine.h"
#include "BenchLoop.h"
#include "BenchArchive.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/DosePages.h"
#include "calculators/RadiologyCalculatorHub.h"
#include "support/DicomFixtures.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

QPushButton* calculateButton(QWidget* page)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Рассчитать"))
            return b;
    return nullptr;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One study: a dose report series of five files, none with a total DLP, and ten CT series of 300
// small slices each, every file with CTDIvol, phantom type, protocol name and body part.
int writeDoseStudy(const QString& folder)
{
    const QString study = fixtures::newUid();
    QDir().mkpath(folder);
    const QString sr = fixtures::newUid();
    for (int i = 0; i < 5; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("SR%1.dcm").arg(i));
        fixtures::writeDoseReport(path, 6, QByteArray());
        DcmFileFormat file;
        if (file.loadFile(path.toLocal8Bit().constData()).bad())
            return 1;
        DcmDataset& ds = *file.getDataset();
        ds.putAndInsertString(DCM_StudyInstanceUID, study.toLatin1().constData());
        ds.putAndInsertString(DCM_SeriesInstanceUID, sr.toLatin1().constData());
        ds.putAndInsertString(DCM_SeriesNumber, "99");
        ds.putAndInsertString(DCM_InstanceNumber, QByteArray::number(i + 1).constData());
        ds.putAndInsertString(DCM_PatientName, "TEST^PATIENT");
        ds.putAndInsertString(DCM_PatientID, "P0001");
        if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad())
            return 1;
    }
    static const char* const kParts[] = {"HEAD", "NECK", "CHEST", "ABDOMEN", "PELVIS"};
    for (int s = 0; s < 10; ++s) {
        fixtures::SeriesPlan plan;
        plan.studyUid = study;
        plan.seriesNumber = s + 1;
        plan.seriesDescription = QStringLiteral("Series %1").arg(s + 1);
        plan.slices = 300;
        plan.rows = plan.columns = 64;
        const char* part = kParts[s % 5];
        plan.customize = [part](DcmDataset& ds, int) {
            ds.putAndInsertFloat64(DCM_CTDIvol, 12.5);
            DcmItem* item = nullptr;
            ds.findOrCreateSequenceItem(DCM_CTDIPhantomTypeCodeSequence, item, 0);
            item->putAndInsertString(DCM_CodeMeaning, "IEC Body Dosimetry Phantom");
            ds.putAndInsertString(DCM_ProtocolName, "Routine");
            ds.putAndInsertString(DCM_BodyPartExamined, part);
        };
        fixtures::writeSeries(QDir(folder).filePath(QStringLiteral("ct%1").arg(s + 1)), plan);
    }
    std::printf("wrote study %s\n", qPrintable(study));
    return 0;
}

struct DoseSearchFigures {
    double searchMs = -1;
    double maxStallMs = 0;
};

// Imports the folder into a fresh archive, then presses the dose page's search button rounds
// times; a 5 ms timer watches the event loop meanwhile.
DoseSearchFigures measureDoseSearch(QApplication& app, const QString& folder, int rounds)
{
    DoseSearchFigures figures;
    QTemporaryDir dir;
    db::Database database;
    if (!bench::importIntoNewArchive(dir, bench::readSummaries(folder), database))
        return figures;
    const QList<db::StudyRow> studies = database.allStudies();
    if (studies.isEmpty())
        return figures;
    CtDoseFromDlpPage page(&database, studies.first().studyInstanceUid);
    page.show();
    QCoreApplication::processEvents();
    QPushButton* button = nullptr;
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Найти Total DLP в этом исследовании"))
            button = b;
    QLabel* status = nullptr;
    for (QLabel* l : page.findChildren<QLabel*>())
        if (l->textFormat() == Qt::PlainText)
            status = l;
    if (!button || !status)
        return figures;

    std::vector<double> searches;
    benchloop::StallWatch watch;
    for (int round = 0; round < rounds; ++round) {
        status->clear();
        QElapsedTimer t;
        t.start();
        button->click();
        while (!(button->isEnabled() && !status->text().isEmpty()))
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        searches.push_back(ms(t));
        // Settle between rounds, still watched.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 30)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    figures.searchMs = median(searches);
    figures.maxStallMs = watch.longestMs();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int rounds = 5;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--rounds")));
    if (at >= 0 && at + 1 < args.size())
        rounds = std::max(1, args.at(at + 1).toInt());

    const int write = int(args.indexOf(QStringLiteral("--write-dose-study")));
    if (write >= 0 && write + 1 < args.size())
        return writeDoseStudy(args.at(write + 1));
    const int doseAt = int(args.indexOf(QStringLiteral("--dose-study")));
    DoseSearchFigures dose;
    if (doseAt >= 0 && doseAt + 1 < args.size())
        dose = measureDoseSearch(app, args.at(doseAt + 1), rounds);

    // --verbose: every page's switch time, to find the slow one.
    const bool verbose = args.contains(QStringLiteral("--verbose"));
    std::vector<double> opens;
    double firstResult = -1, calculateMax = 0, switchMax = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        auto* hub = new RadiologyCalculatorHub(nullptr, nullptr, QString());
        hub->show();
        hub->repaint();
        opens.push_back(ms(t));

        auto* stack = hub->findChild<QStackedWidget*>();
        for (int i = 1; i < stack->count(); ++i) {
            t.restart();
            stack->setCurrentIndex(i);
            hub->repaint();
            switchMax = std::max(switchMax, ms(t));
            if (verbose)
                std::printf("  switch %d: %.1f ms\n", i, ms(t));

            QWidget* page = stack->widget(i);
            auto* panel = page->findChild<CalculatorResultPanel*>();
            QPushButton* button = calculateButton(page);
            t.restart();
            button->click();
            panel->repaint();
            const double took = ms(t);
            if (firstResult < 0)
                firstResult = took; // the first result of the process loads the emoji font
            else
                calculateMax = std::max(calculateMax, took);
        }
        delete hub;
    }

    // A user working through the pages while a 5 ms timer watches the event loop.
    auto* hub = new RadiologyCalculatorHub(nullptr, nullptr, QString());
    hub->show();
    QCoreApplication::processEvents();
    auto* stack = hub->findChild<QStackedWidget*>();
    const int pageCount = stack->count() - 1;
    int step = 0;
    benchloop::StallWatch watch;
    const int steps = rounds * (stack->count() - 1);
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        const int index = 1 + step % (stack->count() - 1);
        stack->setCurrentIndex(index);
        if (QPushButton* b = calculateButton(stack->widget(index)))
            b->click();
        if (++step >= steps)
            QTimer::singleShot(50, &app, &QCoreApplication::quit);
    });
    user.start(20);
    app.exec();
    const double maxStall = watch.longestMs();
    delete hub;

    std::printf("calculators_open: %.1f ms\n", median(opens));
    std::printf("page_calculate_max: %.1f ms\n", calculateMax);
    std::printf("first_result: %.1f ms\n", firstResult);
    std::printf("page_switch_max: %.1f ms\n", switchMax);
    std::printf("max_stall: %.1f ms\n", std::max(maxStall, dose.maxStallMs));
    std::printf("pages_max_stall: %.1f ms\n", maxStall);
    if (dose.searchMs >= 0) {
        std::printf("dose_search: %.1f ms\n", dose.searchMs);
        std::printf("dose_search_max_stall: %.1f ms\n", dose.maxStallMs);
    }
    std::printf("calculator_pages: %d\n", pageCount);
    return 0;
}
