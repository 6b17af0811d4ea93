#include "pacs/MiniPacsService.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/MiniPacs.h"
#include "services/jobs.h"

#include "db/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {
constexpr int kMaxLogLines = 300;
// How long a restart waits for the stopped service to free its port before trying anyway.
constexpr int kPortFreeMs = 5000;
// How long the end of the program waits for the service to finish what it received.
constexpr int kShutdownWaitMs = 10000;
} // namespace

MiniPacsService::MiniPacsService(db::Database* archive, const QString& archivePath, QObject* parent)
    : QObject(parent)
    , archive_(archive)
    , archivePath_(archivePath)
    , refreshTimer_(new QTimer(this))
{
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(1500);
    connect(refreshTimer_, &QTimer::timeout, this, &MiniPacsService::archiveChanged);
}

MiniPacsService::~MiniPacsService()
{
    stop();
    // Without an event loop (the program's end) nothing would delete the ended thread: its end is
    // waited for here, bounded, while the codecs it decodes with are still registered.
    if (!jobs::eventLoopRunning() && ending_)
        jobs::finishNow(ending_, endingRelay_, kShutdownWaitMs);
}

MiniPacsService::Settings MiniPacsService::loadSettings()
{
    const auto settings = db::SettingsStore::current().open();
    settings->beginGroup(QStringLiteral("miniPacs"));
    Settings s;
    s.enabled = settings->value(QStringLiteral("enabled"), false).toBool();
    s.aeTitle = settings->value(QStringLiteral("aeTitle"), QStringLiteral("KAVRILON")).toString();
    s.port = settings->value(QStringLiteral("port"), 11113).toInt();
    return s;
}

void MiniPacsService::saveSettings(const Settings& s)
{
    const auto settings = db::SettingsStore::current().open();
    settings->beginGroup(QStringLiteral("miniPacs"));
    settings->setValue(QStringLiteral("enabled"), s.enabled);
    settings->setValue(QStringLiteral("aeTitle"), s.aeTitle);
    settings->setValue(QStringLiteral("port"), s.port);
}

void MiniPacsService::restartFromSettings()
{
    stop();
    const Settings settings = loadSettings();
    if (!settings.enabled)
        return;
    if (!ending_ || !ending_->isRunning()) {
        start(settings);
        return;
    }
    // The stopped service may still hold the port: start once it has ended, without waiting here.
    const int gen = generation_;
    connect(ending_.data(), &QThread::finished, this, [this, gen] { startWhenPortFree(gen); });
    QTimer::singleShot(kPortFreeMs, this, [this, gen] { startWhenPortFree(gen); });
}

void MiniPacsService::startWhenPortFree(int generation)
{
    // Once only, and not after a later stop or start.
    if (generation != generation_ || thread_)
        return;
    const Settings settings = loadSettings();
    if (settings.enabled)
        start(settings);
}

void MiniPacsService::start(const Settings& settings)
{
    const int gen = ++generation_;
    stopFlag_ = std::make_shared<std::atomic_bool>(false);
    pacs::MiniPacsOptions options;
    options.aeTitle = settings.aeTitle;
    options.port = settings.port;
    options.archivePath = archivePath_;
    options.receiveRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                              .filePath(pacs::miniPacsReceiveFolderName());
    // Everything from the service thread reaches this object as queued calls on a relay that lives
    // as long as the thread, in order; once this object is gone they do nothing.
    relay_ = new QObject;
    QObject* relay = relay_;
    const QPointer<MiniPacsService> self(this);
    pacs::MiniPacsCallback log = [relay, self](const QString& line) {
        QMetaObject::invokeMethod(relay, [self, line] { if (self) self->appendLog(line); }, Qt::QueuedConnection);
    };
    // The service imports what it receives into the archive file itself, off this thread and in
    // batches; here only the study list is refreshed once a burst of files has been imported.
    pacs::MiniPacsCallback stored = [relay, self](const QString&) {
        QMetaObject::invokeMethod(relay, [self] { if (self) self->refreshTimer_->start(); }, Qt::QueuedConnection);
    };
    // A late call of a stopped service must not claim the port is open.
    std::function<void(bool)> listening = [relay, self, gen](bool on) {
        QMetaObject::invokeMethod(
            relay, [self, gen, on] { if (self && self->generation_ == gen) self->setListening(on); },
            Qt::QueuedConnection);
    };
    const std::shared_ptr<std::atomic_bool> flag = stopFlag_;
    thread_ = jobs::makeFunction([options, log, stored, flag, listening] {
        pacs::runMiniPacs(options, log, stored, flag, listening);
    }, QStringLiteral("miniPacs"));
    thread_->start();
}

void MiniPacsService::setListening(bool listening)
{
    if (listening_ == listening)
        return;
    listening_ = listening;
    emit runningChanged(listening);
}

void MiniPacsService::stop()
{
    ++generation_;
    if (!thread_)
        return;
    ending_ = thread_;
    endingRelay_ = relay_;
    jobs::endThread(thread_, relay_, stopFlag_.get());
    thread_ = nullptr;
    relay_ = nullptr;
    setListening(false);
}

void MiniPacsService::appendLog(const QString& text)
{
    const QString line = QStringLiteral("%1  %2").arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM HH:mm:ss")), text);
    log_ << line;
    while (log_.size() > kMaxLogLines)
        log_.removeFirst();
    emit logAppended(line);
}

void MiniPacsService::importReceivedFile(const QString& path)
{
    const auto summary = dicom::DicomFile::readSummary(path);
    if (summary && archive_ && archive_->importFile(*summary)) {
        refreshTimer_->start();
        return;
    }
    appendLog(QStringLiteral("Принятый файл не удалось добавить в архив: %1").arg(path));
}
