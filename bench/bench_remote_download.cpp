// Remote download speed: "Скачать и открыть" over four tunnels until every file is imported,
// against scp -r over a loopback sshd, with and without the host's copies made beforehand, and
// the viewer's longest GUI-thread stall meanwhile.
// Usage: bench_remote_download <study folder>
#include "BenchMachine.h"
#include "BenchSshd.h"

#include "remote/RemoteAccessServer.h"
#include "remote/RemoteBrowserDialog.h"
#include "remote/RemoteTunnelSocket.h"
#include "remote/remoteprotocol.h"
#include "support/TestEnvironment.h"
#include "support/TestRelay.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {
const QString kToken = QStringLiteral("bench-token");
const QString kAccessKey = QStringLiteral("YmVuY2gtYWNjZXNzLWtleS0wMTIzNDU2Nzg5YWJjZGU");

// The relay and the host run on threads of their own, as on other machines, so that the GUI
// thread measured is the viewer's alone.
struct Far {
    QThread thread;
    QObject context;
    Far()
    {
        thread.start();
        context.moveToThread(&thread);
    }
    ~Far()
    {
        thread.quit();
        thread.wait();
    }
    template <typename F>
    void run(F fn)
    {
        QMetaObject::invokeMethod(&context, fn, Qt::BlockingQueuedConnection);
    }
};

qint64 folderBytes(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// A loopback sshd of our own (root by key) for scp -r; seconds per copy, negative when it cannot
// be set up here.
struct Sshd : benchssh::LoopbackSshd {
    double copySeconds(const QString& source, const QString& target)
    {
        bool ok = false;
        QElapsedTimer t;
        t.start();
        testsupport::runTool(QStringLiteral("scp"),
                             {"-q", "-r", "-i", userKey(), "-P", QString::number(port()), "-o",
                              "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", source,
                              "root@127.0.0.1:" + target},
                             &ok, 600000);
        return ok ? t.nsecsElapsed() / 1e9 : -1;
    }
};

// One "Скачать и открыть" into a fresh local archive; seconds until the study is open, and the
// longest stall of the GUI thread meanwhile.
double downloadSeconds(const QString& archivePath, quint16 relayPort, const QString& fingerprint,
                       const QString& studyUid, int files, qint64* maxStall)
{
    db::Database local;
    local.open(archivePath);
    QDir(QDir(RemoteBrowserDialog::downloadsRoot()).filePath(studyUid)).removeRecursively();
    auto dialog = std::make_unique<RemoteBrowserDialog>(&local);
    bool opened = false;
    dialog->setOpenStudy([&](const QString&) { opened = true; });
    dialog->show();
    for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
        if (e->placeholderText().startsWith(QStringLiteral("адрес VPS")))
            e->setText(QStringLiteral("127.0.0.1"));
        else if (e->placeholderText() == QStringLiteral("43 символа из кода подключения"))
            e->setText(kAccessKey);
        else if (e->echoMode() == QLineEdit::Password)
            e->setText(kToken);
        else if (e->placeholderText() == QStringLiteral("AA:BB:CC:..."))
            e->setText(fingerprint);
    }
    dialog->findChild<QSpinBox*>()->setValue(relayPort);
    QPushButton* connectButton = nullptr;
    QPushButton* download = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Подключиться"))
            connectButton = b;
        else if (b->text() == QStringLiteral("Скачать и открыть"))
            download = b;
    }
    connectButton->click();
    QTableView* table = nullptr; // the archive tab's: the one view that is not the PACS tab's table widget
    for (QTableView* t : dialog->findChildren<QTableView*>())
        if (!qobject_cast<QTableWidget*>(t))
            table = t;
    if (!table || !QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 30000))
        return -1;
    table->setCurrentIndex(table->model()->index(0, 0));
    QElapsedTimer stall;
    *maxStall = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (stall.isValid())
            *maxStall = std::max(*maxStall, stall.elapsed() - 5);
        stall.restart();
    });
    QElapsedTimer t;
    t.start();
    tick.start();
    download->click();
    if (!QTest::qWaitFor([&] { return opened; }, 900000))
        return -1;
    const double seconds = t.nsecsElapsed() / 1e9;
    if (local.instanceFilePathsForStudy(studyUid).size() != files)
        std::printf("download: %lld of %d files imported\n", qlonglong(local.instanceFilePathsForStudy(studyUid).size()),
                    files);
    return seconds;
}
} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    QApplication app(argc, argv);
    testsupport::initTestEnvironment();
    QStandardPaths::setTestModeEnabled(true);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <study folder>\n", argv[0]);
        return 2;
    }
    const QString studyFolder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QStringList files;
    QDirIterator it(studyFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    QTemporaryDir tmp;
    Far relayThread, hostThread;
    testsupport::TestRelay* relay = nullptr;
    bool started = false;
    relayThread.run([&] {
        relay = new testsupport::TestRelay(RemoteTunnelSocket::relayAuth(kToken));
        started = relay->start();
    });
    if (!started)
        return 1;
    const quint16 relayPort = relay->port();
    const QString fingerprint = relay->fingerprint();

    db::Database* hostArchive = nullptr;
    RemoteAccessServer* server = nullptr;
    QString studyUid;
    hostThread.run([&] {
        hostArchive = new db::Database;
        hostArchive->open(tmp.filePath(QStringLiteral("host.sqlite3")));
        for (const QString& f : files)
            if (auto s = dicom::DicomFile::readSummary(f)) {
                hostArchive->importFile(*s);
                studyUid = s->studyInstanceUid;
            }
        QDir(remoteproto::transferCacheRoot()).removeRecursively();
        server = new RemoteAccessServer(hostArchive);
        server->start(QStringLiteral("127.0.0.1"), relayPort, kToken, kAccessKey, fingerprint, QString());
    });
    QTest::qWait(1000);
    const int count = int(files.size());

    qint64 coldStall = 0, warmStall = 0;
    const double cold = downloadSeconds(tmp.filePath(QStringLiteral("cold.sqlite3")), relayPort, fingerprint, studyUid,
                                        count, &coldStall);
    const double warm = downloadSeconds(tmp.filePath(QStringLiteral("warm.sqlite3")), relayPort, fingerprint, studyUid,
                                        count, &warmStall);
    const QString copies = QDir(remoteproto::transferCacheRoot()).filePath(studyUid);
    const qint64 copyBytes = folderBytes(copies);
    const qint64 storedBytes = folderBytes(studyFolder);
    std::printf("download_cold: %.2f s for %d files\ndownload_warm: %.2f s (%.1f MB of copies)\n", cold, count, warm,
                copyBytes / 1e6);
    std::printf("viewer_max_stall: %lld ms\n", qlonglong(std::max(coldStall, warmStall)));

    Sshd sshd;
    if (sshd.start(tmp.path())) {
        const double scpCopies = sshd.copySeconds(copies, tmp.filePath(QStringLiteral("scp-copies")));
        const double scpStored = sshd.copySeconds(studyFolder, tmp.filePath(QStringLiteral("scp-stored")));
        std::printf("scp_copies: %.2f s\nscp_stored: %.2f s (%.1f MB)\n", scpCopies, scpStored, storedBytes / 1e6);
        // Throughput of getting the study here: the same study in both, so the ratio of times.
        if (scpCopies > 0 && warm > 0)
            std::printf("download_warm_ratio: %.2f x\n", scpCopies / warm);
        if (scpStored > 0 && cold > 0)
            std::printf("download_cold_ratio: %.2f x\n", scpStored / cold);
    } else {
        std::printf("scp: no loopback sshd here\n");
    }
    hostThread.run([&] {
        delete server;
        delete hostArchive;
    });
    // The downloads and the host's copies are the bench's own: gone with it.
    QDir(RemoteBrowserDialog::downloadsRoot()).removeRecursively();
    QDir(copies).removeRecursively();
    relayThread.run([&] { delete relay; });
    return 0;
}
