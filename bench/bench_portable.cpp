// Portable studies against the tools a user would run by hand, in the same run, offscreen.
// Usage: bench_portable <folder of DICOM files> [program bundle folder]
//   (the bundle: "cmake --build <dir> --target portable_bundle" makes <dir>/portable-bundle; without
//   one the benchmark's own executable stands for the program copy)
//   usb_copy_ratio: the stick layout without compression / cp -r of the same files and bundle
//   usb_jpegls_ratio: the JPEG-LS copies of the layout / xargs -P 8 dcmcjpls on the same files
//   disc_ratio: staging plus the burn worker into an image / cp -r plus the same xorriso by hand
//   zip_ratio, zip_size_ratio: the e-mail ZIP / zip -qr of the same files (time, bytes)
//   *_max_stall: longest gap of a 5 ms GUI-thread timer while each runs behind its busy window
#include "BenchMachine.h"
#include "output/disc/DiscBurnWorker.h"
#include "output/disc/disc.h"
#include "shell/portable.h"
#include "shell/portablezip.h"
#include "support/WidgetRig.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProcess>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>
#include <functional>

namespace {

// Runs work on a pool thread behind a busy window; returns seconds, stores the longest GUI stall.
double timedInBackground(const std::function<bool()>& work, qint64* maxStall, bool* ok)
{
    QProgressDialog busy(QStringLiteral("Копирование…"), QString(), 0, 0);
    busy.setMinimumDuration(0);
    busy.show();
    QElapsedTimer clock;
    qint64 last = 0;
    *maxStall = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        *maxStall = std::max(*maxStall, now - last);
        last = now;
    });
    QEventLoop loop;
    QFutureWatcher<bool> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    clock.start();
    tick.start();
    watcher.setFuture(QtConcurrent::run(work));
    loop.exec(); // the benchmark's own loop stands for the program's
    const double seconds = clock.elapsed() / 1000.0;
    *ok = watcher.result();
    return seconds;
}

double timedCommand(const QString& shell)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shell});
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "command failed: %s\n%s\n", qPrintable(shell), p.readAllStandardError().constData());
    return clock.elapsed() / 1000.0;
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::isolateUserFolders();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_portable <folder of DICOM files> [program bundle folder]\n");
        return 2;
    }
    QStringList files;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    QString bundle = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (bundle.isEmpty() && QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../portable-bundle")))
        bundle = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../portable-bundle"));
    if (bundle.isEmpty())
        bundle = QCoreApplication::applicationDirPath();
    const QStringList programFiles = portable::programFiles(bundle, QCoreApplication::applicationFilePath());
    std::printf("files: %lld\nbundle_files: %lld (%s, %.1f MB)\n", static_cast<long long>(files.size()),
                static_cast<long long>(programFiles.size()), qPrintable(bundle),
                portable::filesSize(bundle, programFiles) / 1048576.0);

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench-portable-XXXXXX"));
    const portable::ExportPlan plan{files, bundle, programFiles};
    // The files for xargs, one a line.
    QFile list(work.filePath(QStringLiteral("files.txt")));
    list.open(QIODevice::WriteOnly);
    list.write(files.join(QLatin1Char('\n')).toUtf8() + '\n');
    list.close();
    // A staged copy the peers read from, laid out like ours, so that cp -r copies one tree of the
    // same files and bundle. Every side reads warm files from the page cache.
    const QString peerTree = work.filePath(QStringLiteral("peer-source"));
    QString error;
    portable::writeLayout(plan, peerTree, false, false, {}, &error);

    qint64 stall = 0;
    bool ok = false;
    // The first busy window loads fonts and styles: once before the measured runs.
    timedInBackground([] { return true; }, &stall, &ok);

    // The stick, plain copies.
    const double cp = timedCommand(QStringLiteral("cp -r %1 %2").arg(quoted(peerTree), quoted(work.filePath("cp-usb"))));
    const double usb = timedInBackground(
        [&] { return portable::writeLayout(plan, work.filePath(QStringLiteral("usb")), false, false, {}, nullptr); },
        &stall, &ok);
    std::printf("usb_copy: %.2f s (cp -r %.2f s)%s\nusb_copy_ratio: %.2f\nusb_copy_max_stall: %lld ms\n", usb, cp,
                ok ? "" : " FAILED", usb / cp, static_cast<long long>(stall));

    // JPEG-LS copies of the same files, no program copy.
    QDir().mkpath(work.filePath(QStringLiteral("peer-jls")));
    const double peerJls = timedCommand(
        QStringLiteral("cd %1 && xargs -P 8 -I{} sh -c 'dcmcjpls \"$1\" \"$(basename \"$1\")\"' _ {} < %2")
            .arg(quoted(work.filePath(QStringLiteral("peer-jls"))), quoted(list.fileName())));
    const portable::ExportPlan filesOnly{files, bundle, {}};
    const double jls = timedInBackground(
        [&] { return portable::writeLayout(filesOnly, work.filePath(QStringLiteral("jls")), false, true, {}, nullptr); },
        &stall, &ok);
    std::printf("usb_jpegls: %.2f s (xargs -P 8 dcmcjpls %.2f s)%s\nusb_jpegls_ratio: %.2f\nusb_jpegls_max_stall: %lld ms\n",
                jls, peerJls, ok ? "" : " FAILED", jls / peerJls, static_cast<long long>(stall));

    // The disc: staging and the worker into an image, against cp -r and the same xorriso run.
    const QString peerImage = work.filePath(QStringLiteral("peer.iso"));
    const double peerDisc =
        timedCommand(QStringLiteral("cp -r %1 %2 && xorriso -local_charset UTF-8 -outdev stdio:%3 -volid BENCH -joliet on "
                                    "-map %2 / -close on -commit >/dev/null 2>&1")
                         .arg(quoted(peerTree), quoted(work.filePath(QStringLiteral("cp-disc"))), quoted(peerImage)));
    const QString staging = work.filePath(QStringLiteral("staging"));
    const QString image = work.filePath(QStringLiteral("disc.iso"));
    const double discTime = timedInBackground(
        [&] {
            if (!portable::writeLayout(plan, staging, false, false, {}, nullptr))
                return false;
            bool burned = false;
            disc::DiscBurnWorker worker(QStringLiteral("stdio:") + image, staging, QStringLiteral("BENCH"), false);
            QObject::connect(&worker, &disc::DiscBurnWorker::finished, [&burned](bool good, const QString&) { burned = good; });
            worker.run();
            return burned;
        },
        &stall, &ok);
    std::printf("disc: %.2f s (cp -r + xorriso %.2f s)%s\ndisc_ratio: %.2f\ndisc_max_stall: %lld ms\n", discTime, peerDisc,
                ok ? "" : " FAILED", discTime / peerDisc, static_cast<long long>(stall));

    // The recorder listing the dialog runs.
    qputenv(disc::kImageDriveVariable, work.filePath(QStringLiteral("listing.iso")).toUtf8());
    const double listing = timedInBackground([] { return !disc::listRecorders(nullptr).isEmpty(); }, &stall, &ok);
    std::printf("recorder_listing: %.2f s\nrecorder_listing_max_stall: %lld ms\n", listing, static_cast<long long>(stall));

    // The e-mail ZIP against zip -qr of the same tree.
    const QString peerZip = work.filePath(QStringLiteral("peer.zip"));
    const double peerZipTime =
        timedCommand(QStringLiteral("cd %1 && zip -qr %2 .").arg(quoted(peerTree), quoted(peerZip)));
    const QString zipPath = work.filePath(QStringLiteral("study.zip"));
    const double zipTime = timedInBackground(
        [&] { return portablezip::create(files, bundle, programFiles, zipPath, nullptr, [](int, int) {}); }, &stall, &ok);
    const double sizeRatio = double(QFileInfo(zipPath).size()) / double(QFileInfo(peerZip).size());
    std::printf("zip: %.2f s (zip -qr %.2f s)%s\nzip_ratio: %.2f\nzip_size_ratio: %.3f\nzip_max_stall: %lld ms\n", zipTime,
                peerZipTime, ok ? "" : " FAILED", zipTime / peerZipTime, sizeRatio, static_cast<long long>(stall));
    return 0;
}
