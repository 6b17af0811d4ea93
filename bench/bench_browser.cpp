// The study browser's speed on the offscreen platform.
// Usage: bench_browser <folder of CT files> [studies=10000]
//   import_folder: files/s through MainWindow until the study list shows them
//   import_max_stall: longest gap of a 5 ms GUI-thread timer during that import
//   startup: MainWindow construction to a filled list of <studies> studies
//   filter: mean time per keystroke typed into the name filter
#include "BenchMachine.h"
#include "db/Database.h"
#include "dicom/dicom.h"
#include "shell/MainWindow.h"
#include "shell/ImportActions.h"
#include "support/WidgetRig.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

namespace {
void resetData()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir(data).removeRecursively();
    QDir().mkpath(data);
}

// Archive rows for many studies written straight through the core's bulk import.
void writeArchive(int studies)
{
    db::Database archive;
    archive.open(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("index.sqlite3"));
    const QStringList names = {"ИВАНОВ^ИВАН", "PETROV^PETR", "SMITH^JOHN", "КУЗНЕЦОВА^АННА", "MÜLLER^HANS"};
    QList<dicom::DicomFileSummary> batch;
    for (int i = 0; i < studies; ++i) {
        for (int k = 0; k < 3; ++k) {
            dicom::DicomFileSummary s;
            s.patientId = QStringLiteral("P%1").arg(i % 4000, 6, 10, QLatin1Char('0'));
            s.patientName = names[i % names.size()] + QString::number(i);
            s.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.99.%1").arg(i);
            s.studyDate = QDate(2015, 1, 1).addDays(i % 3000).toString("yyyyMMdd");
            s.studyTime = QStringLiteral("101500");
            s.studyDescription = QStringLiteral("CT грудной клетки");
            s.seriesInstanceUid = s.studyInstanceUid + QStringLiteral(".1");
            s.seriesNumber = QStringLiteral("1");
            s.modality = (i % 7 == 0) ? QStringLiteral("MR") : QStringLiteral("CT");
            s.sopInstanceUid = s.seriesInstanceUid + QStringLiteral(".%1").arg(k);
            s.instanceNumber = k + 1;
            s.rows = s.columns = 512;
            s.filePath = QStringLiteral("/nonexistent/%1/%2.dcm").arg(i).arg(k);
            batch << s;
        }
        if (batch.size() >= 3000) {
            archive.importFiles(batch);
            batch.clear();
        }
    }
    archive.importFiles(batch);
}
} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::isolateUserFolders();
    QApplication app(argc, argv);
    dicom::registerCodecs();
    dicom::registerMetaTypes();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of CT files> [studies=10000]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int studies = argc > 2 ? std::atoi(argv[2]) : 10000;
    int files = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;

    {
        resetData();
        MainWindow window;
        window.show();
        // The first paint (fonts, styles) belongs to start-up, not to the import.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QElapsedTimer clock;
        qint64 last = 0, maxStall = 0, stallAt = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (now - last > maxStall) {
                maxStall = now - last;
                stallAt = now;
            }
            last = now;
        });
        bool done = false;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (window.statusLabel()->text().startsWith(QStringLiteral("Импорт завершён")) && window.studyList()->table()->model()->rowCount() > 0)
                done = true;
        });
        clock.start();
        ticker.start();
        poll.start();
        window.imports()->startImport(folder);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 ms = std::max<qint64>(1, clock.elapsed());
        std::printf("import_folder: %lld files/s\n", static_cast<long long>(files * 1000LL / ms));
        std::printf("import_max_stall: %lld ms (ending %lld ms after the start)\n", static_cast<long long>(maxStall),
                    static_cast<long long>(stallAt));
    }

    resetData();
    writeArchive(studies);
    {
        QElapsedTimer clock;
        clock.start();
        MainWindow window;
        const qint64 ms = clock.elapsed();
        std::printf("startup: %lld ms (%d studies)\n", static_cast<long long>(ms), window.studyList()->table()->model()->rowCount());
        window.show();
        QCoreApplication::processEvents();
        const QString typed = QStringLiteral("иванов^иван12");
        clock.restart();
        for (int i = 1; i <= typed.size(); ++i) {
            window.studyList()->filterField()->setText(typed.left(i));
            QCoreApplication::processEvents(); // the repaint the user waits for
        }
        std::printf("filter: %lld ms\n", static_cast<long long>(clock.elapsed() / typed.size()));
    }
    return 0;
}
