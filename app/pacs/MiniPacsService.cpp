#include "pacs/MiniPacsService.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/MiniPacs.h"
#include "services/jobs.h"

#include "db/SettingsStore.h"
#include "pacs/pacs.h"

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
    , m_archive(archive)
    , m_archivePath(archivePath)
    , m_refreshTimer(new QTimer(this))
{
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(1500);
    connect(m_refreshTimer, &QTimer::timeout, this, &MiniPacsService::archiveChanged);
}

MiniPacsService::~MiniPacsService()
{
    stop();
    // Without an event loop (the program's end) nothing would delete the ended thread: its end is
    // waited for here, bounded, while the codecs it decodes with are still registered.
    if (!jobs::eventLoopRunning() && m_ending)
        jobs::finishNow(m_ending, m_endingRelay, kShutdownWaitMs);
}

MiniPacsService::Settings MiniPacsService::loadSettings()
{
    const auto settings = db::SettingsStore::current().open();
    settings->beginGroup(QStringLiteral("miniPacs"));
    Settings s;
    s.enabled = settings->value(QStringLiteral("enabled"), false).toBool();
    s.aeTitle = settings->value(QStringLiteral("aeTitle"), QStringLiteral("KAVRILON")).toString();
    s.port = settings->value(QStringLiteral("port"), 11113).toInt();
    s.tls = pacs::loadTlsService(*settings, QStringLiteral("tls"));
    return s;
}

void MiniPacsService::saveSettings(const Settings& s)
{
    const auto settings = db::SettingsStore::current().open();
    settings->beginGroup(QStringLiteral("miniPacs"));
    settings->setValue(QStringLiteral("enabled"), s.enabled);
    settings->setValue(QStringLiteral("aeTitle"), s.aeTitle);
    settings->setValue(QStringLiteral("port"), s.port);
    pacs::saveTlsService(*settings, QStringLiteral("tls"), s.tls);
}

void MiniPacsService::restartFromSettings()
{
    stop();
    const Settings settings = loadSettings();
    if (!settings.enabled)
        return;
    if (!m_ending || !m_ending->isRunning()) {
        start(settings);
        return;
    }
    // The stopped service may still hold the port: start once it has ended, without waiting here.
    const int gen = m_generation;
    connect(m_ending.data(), &QThread::finished, this, [this, gen] { startWhenPortFree(gen); });
    QTimer::singleShot(kPortFreeMs, this, [this, gen] { startWhenPortFree(gen); });
}

void MiniPacsService::startWhenPortFree(int generation)
{
    // Once only, and not after a later stop or start.
    if (generation != m_generation || m_thread)
        return;
    const Settings settings = loadSettings();
    if (settings.enabled)
        start(settings);
}

void MiniPacsService::start(const Settings& settings)
{
    const int gen = ++m_generation;
    m_stopFlag = std::make_shared<std::atomic_bool>(false);
    pacs::MiniPacsOptions options;
    options.aeTitle = settings.aeTitle;
    options.port = settings.port;
    options.tls = settings.tls;
    options.archivePath = m_archivePath;
    options.receiveRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                              .filePath(pacs::miniPacsReceiveFolderName());
    // Everything from the service thread reaches this object as queued calls on a relay that lives
    // as long as the thread, in order; once this object is gone they do nothing.
    m_relay = new QObject;
    QObject* relay = m_relay;
    const QPointer<MiniPacsService> self(this);
    pacs::MiniPacsCallback log = [relay, self](const QString& line) {
        QMetaObject::invokeMethod(relay, [self, line] { if (self) self->appendLog(line); }, Qt::QueuedConnection);
    };
    // The service imports what it receives into the archive file itself, off this thread and in
    // batches; here only the study list is refreshed once a burst of files has been imported.
    pacs::MiniPacsCallback stored = [relay, self](const QString&) {
        QMetaObject::invokeMethod(relay, [self] { if (self) self->m_refreshTimer->start(); }, Qt::QueuedConnection);
    };
    // A late call of a stopped service must not claim the port is open.
    std::function<void(bool)> listening = [relay, self, gen](bool on) {
        QMetaObject::invokeMethod(
            relay, [self, gen, on] { if (self && self->m_generation == gen) self->setListening(on); },
            Qt::QueuedConnection);
    };
    const std::shared_ptr<std::atomic_bool> flag = m_stopFlag;
    m_thread = jobs::makeFunction([options, log, stored, flag, listening] {
        pacs::runMiniPacs(options, log, stored, flag, listening);
    }, QStringLiteral("miniPacs"));
    m_thread->start();
}

void MiniPacsService::setListening(bool listening)
{
    if (m_listening == listening)
        return;
    m_listening = listening;
    emit runningChanged(listening);
}

void MiniPacsService::stop()
{
    ++m_generation;
    if (!m_thread)
        return;
    m_ending = m_thread;
    m_endingRelay = m_relay;
    jobs::endThread(m_thread, m_relay, m_stopFlag.get());
    m_thread = nullptr;
    m_relay = nullptr;
    setListening(false);
}

void MiniPacsService::appendLog(const QString& text)
{
    const QString line = QStringLiteral("%1  %2").arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM HH:mm:ss")), text);
    m_log << line;
    while (m_log.size() > kMaxLogLines)
        m_log.removeFirst();
    emit logAppended(line);
}

void MiniPacsService::importReceivedFile(const QString& path)
{
    const auto summary = dicom::DicomFile::readSummary(path);
    if (summary && m_archive && m_archive->importFile(*summary)) {
        m_refreshTimer->start();
        return;
    }
    appendLog(QStringLiteral("Принятый файл не удалось добавить в архив: %1").arg(path));
}
