#include "pacs/MiniPacsService.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/MiniPacs.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {
constexpr int kMaxLogLines = 300;
}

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
}

MiniPacsService::Settings MiniPacsService::loadSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("miniPacs"));
    Settings s;
    s.enabled = settings.value(QStringLiteral("enabled"), false).toBool();
    s.aeTitle = settings.value(QStringLiteral("aeTitle"), QStringLiteral("KAVRILON")).toString();
    s.port = settings.value(QStringLiteral("port"), 11113).toInt();
    return s;
}

void MiniPacsService::saveSettings(const Settings& s)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("miniPacs"));
    settings.setValue(QStringLiteral("enabled"), s.enabled);
    settings.setValue(QStringLiteral("aeTitle"), s.aeTitle);
    settings.setValue(QStringLiteral("port"), s.port);
}

void MiniPacsService::restartFromSettings()
{
    stop();
    const Settings settings = loadSettings();
    if (settings.enabled)
        start(settings);
}

void MiniPacsService::start(const Settings& settings)
{
    stopFlag_ = std::make_shared<std::atomic_bool>(false);
    pacs::MiniPacsOptions options;
    options.aeTitle = settings.aeTitle;
    options.port = settings.port;
    options.archivePath = archivePath_;
    options.receiveRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                              .filePath(pacs::miniPacsReceiveFolderName());
    // Everything from the service thread reaches this object as queued calls, in order; calls
    // still queued when the object goes are dropped with it.
    pacs::MiniPacsCallback log = [this](const QString& line) {
        QMetaObject::invokeMethod(this, [this, line] { appendLog(line); }, Qt::QueuedConnection);
    };
    // The service imports what it receives into the archive file itself, off this thread and in
    // batches; here only the study list is refreshed once a burst of files has been imported.
    pacs::MiniPacsCallback stored = [this](const QString&) {
        QMetaObject::invokeMethod(this, [this] { refreshTimer_->start(); }, Qt::QueuedConnection);
    };
    std::function<void(bool)> listening = [this](bool on) {
        QMetaObject::invokeMethod(this, [this, on] { setListening(on); }, Qt::QueuedConnection);
    };
    const std::shared_ptr<std::atomic_bool> flag = stopFlag_;
    thread_ = QThread::create([options, log, stored, flag, listening] {
        pacs::runMiniPacs(options, log, stored, flag, listening);
    });
    thread_->start();
}

void MiniPacsService::setListening(bool listening)
{
    // A late call from a thread already stopped must not claim the port is open.
    if (listening && !thread_)
        return;
    if (listening_ == listening)
        return;
    listening_ = listening;
    emit runningChanged(listening);
}

void MiniPacsService::stop()
{
    if (!thread_)
        return;
    stopFlag_->store(true);
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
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
