#include "PacsOpenCoordinator.h"

#include "PacsReceivedImporter.h"
#include "PacsUid.h"
#include "pacsnodes.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PacsRetrieveWorker.h"
#include "pacs/StorageListener.h"
#include "pacs/pacs.h"
#include "services/jobs.h"
#include "widgets/plaintext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <utility>
#include <QWidget>

#include <functional>
#include <memory>

Q_LOGGING_CATEGORY(lcPacsOpen, "qw.pacs.open")

namespace pacs {

namespace {

// How long an ended retrieve waits for its listener to close the port before reporting anyway.
constexpr int kListenerStopMs = 8000;
// How long a new retrieve waits for the previous listener to free the port before trying anyway.
constexpr int kPortFreeMs = 5000;
// Received files imported in one go on the GUI thread (an archive without a file) before the
// event loop runs again.
constexpr int kGuiBatch = 8;
// How long the program's end waits for a cancelled retrieve's threads before the archive goes.
constexpr int kShutdownWaitMs = 5000;

const char* const kNoFilesText =
    "Сервер подтвердил запрос, но ни одного файла принято не было.\n\nДля C-MOVE это обычно значит, что PACS не "
    "смог открыть встречное соединение к нашему AE (firewall/NAT) — попробуйте переключить этот сервер на C-GET в "
    "настройках PACS.";

QString appTitle()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Quarnelwick") : name;
}

// Deletes a study's rows only when every file they name lies in folder: anything else was
// imported by someone else meanwhile and stays. Says in the log what it left, and why.
void deleteStudyIfOnlyFrom(db::Database* archive, const QString& studyUid, const QString& folder)
{
    const QString prefix = QDir(folder).absolutePath() + QLatin1Char('/');
    const QStringList files = archive->instanceFilePathsForStudy(studyUid);
    bool allOurs = true;
    for (const QString& f : files)
        allOurs = allOurs && QFileInfo(f).absoluteFilePath().startsWith(prefix);
    if (files.isEmpty() || !allOurs)
        qCWarning(lcPacsOpen) << "the retrieve of" << studyUid << "leaves the archive's rows in place:"
                              << (files.isEmpty() ? "none left" : "files from elsewhere");
    else if (!archive->deleteStudy(studyUid))
        qCWarning(lcPacsOpen) << "could not remove study" << studyUid << archive->lastError();
}

// Deletes what a temporary open added: its rows, then the folder itself.
void removeTemporaryOpenNow(db::Database* archive, const QString& studyUid, const QString& folder)
{
    deleteStudyIfOnlyFrom(archive, studyUid, folder);

    if (!pacsuid::isRemovableTemporaryFolder(folder)) {
        qCWarning(lcPacsOpen) << "refusing to remove" << folder;
        return;
    }
    QDir(folder).removeRecursively();
}

// As above, once no thread of the retrieve can still write into the folder or import from it.
void removeTemporaryOpen(db::Database* archive, const QString& studyUid, const QString& folder,
                         const QList<QPointer<QThread>>& stillWorking)
{
    jobs::whenThreadsEnd(stillWorking, archive, [archive, studyUid, folder] {
        removeTemporaryOpenNow(archive, studyUid, folder);
    });
}

// The archive's file, when it has one another connection can open.
QString archiveFilePath(const db::Database* archive)
{
    const QString name = archive->filePath();
    if (name.isEmpty() || name == QLatin1String(":memory:") || name.startsWith(QLatin1String("file::memory:")))
        return QString();
    return name;
}

} // namespace

PacsOpenCoordinator::PacsOpenCoordinator(db::Database* archive, QObject* parent)
    : QObject(parent)
    , m_archive(archive)
{
}

PacsOpenCoordinator::~PacsOpenCoordinator()
{
    // Questions and notices of open requests have no parent: they go with the coordinator.
    delete m_question.data();
    delete m_busyNotice.data();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->property("qwRemoteNotice").toBool() && w->property("qwNoticeOwner").value<QObject*>() == this)
            delete w;
    }
    cancelRetrieve();
    if (jobs::eventLoopRunning()) {
        // The threads end on their own; the folder goes once none of them can write into it.
        dropTemporaryFolderIfUnused();
        return;
    }
    // The program's end: nothing would run a deferred clean-up any more, and the archive and the
    // codecs the threads use go next. The cancelled threads end promptly; waited for, bounded.
    QList<QPointer<QThread>> threads = threadsOfRetrieve();
    threads << m_lingeringListenerThread;
    if (!jobs::waitFor(threads, kShutdownWaitMs)) {
        qCWarning(lcPacsOpen) << "retrieve threads still running at exit; their files stay";
        return;
    }
    for (const QPointer<QThread>& t : std::as_const(threads))
        delete t.data(); // their workers went as they ended
    if (!m_tempFolder.isEmpty())
        removeTemporaryOpenNow(m_archive, m_current.studyUid, m_tempFolder);
    // Viewers still showing a temporary open are not closed before the program ends.
    for (const auto& [studyUid, folder] : std::as_const(m_temporaryOpens))
        removeTemporaryOpenNow(m_archive, studyUid, folder);
}

void PacsOpenCoordinator::setViewerHooks(ViewerHooks hooks)
{
    m_hooks = std::move(hooks);
}

bool PacsOpenCoordinator::isWindingDown() const
{
    return (m_lingeringListenerThread && m_lingeringListenerThread->isRunning())
        || (m_lingeringRetrieveThread && m_lingeringRetrieveThread->isRunning())
        || (m_lingeringImportThread && m_lingeringImportThread->isRunning());
}

QString PacsOpenCoordinator::downloadFolderFor(const QString& studyInstanceUid)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("pacs_downloads/%1").arg(studyInstanceUid));
}

void PacsOpenCoordinator::start(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                                const QString& targetFolder, Mode mode, const QStringList& seriesInstanceUids)
{
    Request r;
    r.server = server;
    r.config = config;
    r.studyUid = studyInstanceUid.trimmed();
    r.folder = targetFolder;
    r.mode = mode;
    r.seriesUids = seriesInstanceUids;
    startRequest(std::move(r));
}

void PacsOpenCoordinator::startRequest(Request request)
{
    if (m_state != State::Idle)
        return;

    // UIDs from a PACS answer, the bridge or a link name folders: only UID syntax passes.
    QStringList badUids;
    if (!pacsuid::isDicomUid(request.studyUid))
        badUids << request.studyUid;
    for (const QString& s : request.seriesUids) {
        if (!pacsuid::isDicomUid(s))
            badUids << s;
    }
    if (!badUids.isEmpty()) {
        m_current = request;
        failAtOnce(pacsuid::badUidText(badUids.constFirst()));
        return;
    }

    m_receivedCount = 0;
    m_viewer = nullptr;
    m_tempFolder.clear();
    m_current = std::move(request);
    m_wantedSeries = QSet<QString>(m_current.seriesUids.cbegin(), m_current.seriesUids.cend());

    if (m_current.mode == OpenTemporary) {
        // A study already in the archive is shown from there: nothing the user kept may vanish
        // when this viewer closes.
        if (m_archive->studyExists(m_current.studyUid)) {
            openLocalCopy(m_current.studyUid);
            return;
        }
        QTemporaryDir dir(QDir(QDir::tempPath()).filePath(pacsuid::temporaryFolderTemplate()));
        if (!dir.isValid()) {
            failAtOnce(QStringLiteral("Не удалось скачать исследование:\nне удалось создать временную папку (%1)")
                           .arg(dir.errorString()));
            return;
        }
        dir.setAutoRemove(false);
        m_tempFolder = dir.path();
        m_current.folder = m_tempFolder;
    } else if (!QDir().mkpath(m_current.folder)) {
        failAtOnce(QStringLiteral("Не удалось скачать исследование:\nне удалось создать папку %1").arg(m_current.folder));
        return;
    }

    const int gen = m_generation;
    // The previous listener may still hold the port: start once it let go, without waiting here.
    if (m_current.server.retrievesThroughListener() && m_lingeringListenerThread && m_lingeringListenerThread->isRunning()) {
        m_state = State::WaitingForPort;
        connect(m_lingeringListenerThread.data(), &QThread::finished, this, [this, gen] { beginRetrieve(gen); });
        QTimer::singleShot(kPortFreeMs, this, [this, gen] { beginRetrieve(gen); });
        return;
    }
    m_state = State::WaitingForPort;
    beginRetrieve(gen);
}

void PacsOpenCoordinator::beginRetrieve(int generation)
{
    if (generation != m_generation || m_state != State::WaitingForPort)
        return;
    m_state = State::Running;
    const int gen = m_generation;
    startImporter(gen);

    if (m_current.server.retrievesThroughListener()) {
        // The listener refuses instances of any other study; the series filter is applied here.
        m_listener = new StorageListener(m_current.config.localPort, m_current.config.localAeTitle, m_current.folder,
                                        m_current.studyUid);
        // A TLS node delivers to our TLS port only (the retrieve refuses to start without one).
        if (m_current.server.usesTls() && m_current.config.listenerTls.enabled())
            m_listener->setTls(m_current.config.listenerTls);
        // Instances are taken from the node being retrieved only.
        m_listener->setExpectedSender(m_current.server.host, m_current.server.aeTitle);
        m_listenerThread = jobs::makeThread(m_listener, QStringLiteral("pacsListener"),
                                           [listener = m_listener] { listener->run(); });
        connect(m_listener, &StorageListener::fileReceived, this, [this, gen](const QString& path) {
            if (gen == m_generation)
                enqueueFile(path);
        });
        m_listenerThread->start();
    }

    m_worker = new PacsRetrieveWorker(m_current.server, m_current.config, m_current.studyUid, m_current.folder,
                                     m_current.seriesUids);
    m_undoOnFailure = m_current.server.isDicomWeb() && !m_archive->studyExists(m_current.studyUid);
    m_worker->setAnnounceAsStored(m_undoOnFailure);
    // The C-MOVE request goes out only once the listener listens (or fails with its error).
    m_worker->setStorageListener(m_listener);
    m_retrieveThread = jobs::makeThread(m_worker, QStringLiteral("pacsRetrieve"), [worker = m_worker] { worker->run(); });
    connect(m_worker, &PacsRetrieveWorker::fileReceived, this, [this, gen](const QString& path) {
        if (gen == m_generation)
            enqueueFile(path);
    });
    connect(m_worker, &PacsRetrieveWorker::finished, this, [this, gen](bool ok, const QString& error) {
        if (gen == m_generation)
            onDownloadFinished(ok, error);
    });
    m_retrieveThread->start();
}

void PacsOpenCoordinator::onFileReceived(const QString& filePath)
{
    ++m_receivedCount;
    emit fileReceived(m_receivedCount);
    showBatch(importReceivedFiles(m_archive, {filePath}, {m_current.studyUid, m_wantedSeries, m_current.folder},
                                  m_current.mode != ImportOnly));
}

void PacsOpenCoordinator::startImporter(int generation)
{
    const QString path = archiveFilePath(m_archive);
    if (path.isEmpty())
        return; // an archive in memory has one connection: imported here, a few files at a time
    m_importer = new PacsReceivedImporter(path, {m_current.studyUid, m_wantedSeries, m_current.folder},
                                         m_current.mode != ImportOnly);
    m_importThread = jobs::makeThread(m_importer, QStringLiteral("pacsImport"));
    connect(m_importer, &PacsReceivedImporter::batchImported, this, [this, generation](const ReceivedBatch& batch) {
        if (generation == m_generation)
            onBatchImported(batch);
    });
    m_importThread->start();
    m_importsOutstanding = 0;
}

void PacsOpenCoordinator::stopImporter(bool cancel)
{
    if (!m_importThread)
        return;
    QThread* t = m_importThread;
    disconnect(m_importer, nullptr, this, nullptr);
    if (cancel)
        m_importer->cancel();
    jobs::endThread(t, m_importer);
    m_lingeringImportThread = t;
    m_importThread = nullptr;
    m_importer = nullptr;
    m_importsOutstanding = 0;
}

void PacsOpenCoordinator::enqueueFile(const QString& filePath)
{
    ++m_receivedCount;
    emit fileReceived(m_receivedCount);
    if (m_importer) {
        ++m_importsOutstanding;
        m_importer->enqueue(filePath);
        return;
    }
    m_pendingFiles << filePath;
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QTimer::singleShot(0, this, &PacsOpenCoordinator::drainFiles);
}

void PacsOpenCoordinator::drainFiles()
{
    m_drainScheduled = false;
    const QStringList paths = m_pendingFiles.mid(0, kGuiBatch);
    m_pendingFiles.remove(0, paths.size());
    showBatch(importReceivedFiles(m_archive, paths, {m_current.studyUid, m_wantedSeries, m_current.folder},
                                  m_current.mode != ImportOnly));
    if (!m_pendingFiles.isEmpty()) {
        m_drainScheduled = true;
        QTimer::singleShot(0, this, &PacsOpenCoordinator::drainFiles);
    } else if (m_finishAfterDrain) {
        m_finishAfterDrain = false;
        completeFinish(m_generation);
    }
}

void PacsOpenCoordinator::onBatchImported(const ReceivedBatch& batch)
{
    m_importsOutstanding -= batch.handled;
    showBatch(batch);
    if (m_importsOutstanding <= 0 && m_finishAfterDrain) {
        m_finishAfterDrain = false;
        completeFinish(m_generation);
    }
}

void PacsOpenCoordinator::showBatch(const ReceivedBatch& batch)
{
    if (batch.wanted.isEmpty() || m_current.mode == ImportOnly)
        return;
    if (!m_viewer) {
        if (!m_hooks.open)
            return;
        const dicom::DicomFileSummary& first = batch.wanted.constFirst();
        // A whole study is opened as the study, not as whichever series came first: a report or
        // a note arriving before the images would otherwise keep the study's layout away.
        QWidget* viewer = m_hooks.open(first.studyInstanceUid,
                                       m_current.seriesUids.isEmpty() ? QString() : first.seriesInstanceUid);
        if (!viewer)
            return;
        m_viewer = viewer;
        connect(viewer, &QObject::destroyed, this, &PacsOpenCoordinator::onViewerDestroyed);
        rememberViewer(m_current.studyUid, viewer);
        if (m_current.mode == OpenTemporary)
            connectTemporaryCleanup(viewer);
        // This batch's rows go to the new viewer as well: it can open on them instead of reading
        // the archive while the importer writes to it.
        emit viewerOpened(viewer);
        if (!m_viewer)
            return; // closed at once by whoever got the signal
    }
    if (!m_hooks.append)
        return;
    // The rows were read with the batch, off this thread; each list is shared, not copied.
    for (const QString& series : batch.touchedSeries)
        m_hooks.append(m_viewer, series, batch.seriesRows.value(series));
}

void PacsOpenCoordinator::connectTemporaryCleanup(QWidget* viewer)
{
    // Connected after onViewerDestroyed, so a running retrieve is cancelled first. The archive is
    // the context: the clean-up still runs when this coordinator is gone by then.
    db::Database* archive = m_archive;
    const QString studyUid = m_current.studyUid;
    const QString folder = m_tempFolder;
    m_temporaryOpens.append({studyUid, folder});
    QPointer<PacsOpenCoordinator> self(this);
    connect(viewer, &QObject::destroyed, archive, [archive, studyUid, folder, self] {
        // A cancelled retrieve may still be writing into the folder or importing from it.
        QList<QPointer<QThread>> working;
        if (self) {
            working = self->threadsOfRetrieve();
            self->m_temporaryOpens.removeAll(qMakePair(studyUid, folder));
        }
        removeTemporaryOpen(archive, studyUid, folder, working);
    });
    m_tempFolder.clear(); // the viewer owns it now
}

void PacsOpenCoordinator::onDownloadFinished(bool ok, const QString& errorMessage)
{
    if (m_state != State::Running)
        return;
    m_state = State::Finishing;
    m_finishOk = ok;
    m_finishError = errorMessage;

    if (m_retrieveThread) {
        QThread* t = m_retrieveThread;
        jobs::endThread(t, m_worker);
        m_lingeringRetrieveThread = t;
        m_retrieveThread = nullptr;
        m_worker = nullptr;
    }

    const int gen = m_generation;
    if (m_listenerThread) {
        // Files the listener announced before its thread ends are queued ahead of that thread's
        // finished signal: the count is complete when it arrives.
        QThread* t = m_listenerThread;
        m_listener->stop();
        jobs::deleteWhenFinished(t, m_listener);
        connect(t, &QThread::finished, this, [this, gen] { completeFinish(gen); });
        t->quit();
        m_lingeringListenerThread = t;
        m_listenerThread = nullptr;
        m_listener = nullptr;
        QTimer::singleShot(kListenerStopMs, this, [this, gen] { completeFinish(gen); });
        return;
    }
    completeFinish(gen);
}

void PacsOpenCoordinator::completeFinish(int generation)
{
    if (generation != m_generation || m_state != State::Finishing)
        return;
    if (!m_pendingFiles.isEmpty() || m_importsOutstanding > 0) {
        m_finishAfterDrain = true; // every file is handled before the end is told
        return;
    }
    stopImporter(false);
    m_state = State::Idle;
    const int n = m_receivedCount;
    const bool remote = m_current.remote;
    if (m_current.mode == OpenTemporary && !m_viewer)
        dropTemporaryFolderIfUnused();

    if (!m_finishOk && m_undoOnFailure && m_receivedCount > 0)
        undoFailedImport();
    m_undoOnFailure = false;

    bool ok = m_finishOk;
    QString text;
    if (ok && n == 0) {
        ok = false;
        // The hint is about DIMSE callbacks; a DICOMweb node has none.
        text = QString::fromUtf8(kNoFilesText);
        if (m_current.server.isDicomWeb())
            text = text.section(QLatin1Char('\n'), 0, 0);
    } else if (!ok) {
        text = QStringLiteral("Не удалось скачать исследование:\n%1").arg(m_finishError);
    }
    emit finished(ok, text, n);
    if (remote && !ok)
        reportToUser(text, true);
}

void PacsOpenCoordinator::undoFailedImport()
{
    // The retrieve has removed its files already; a viewer of the study shows what is gone. A
    // temporary open's viewer takes its rows and folder with it when it closes.
    if (m_viewer) {
        QWidget* viewer = m_viewer;
        m_viewer = nullptr;
        viewer->close();
    }
    if (m_current.mode == OpenTemporary)
        return;
    deleteStudyIfOnlyFrom(m_archive, m_current.studyUid, m_current.folder);
    QDir().rmdir(m_current.folder); // only when empty
}

void PacsOpenCoordinator::failAtOnce(const QString& message)
{
    // Still "returns at once": the failure comes by signal, like any other.
    const bool remote = m_current.remote;
    m_state = State::Finishing;
    m_finishOk = false;
    const int gen = m_generation;
    QTimer::singleShot(0, this, [this, gen, message, remote] {
        if (gen != m_generation || m_state != State::Finishing)
            return;
        m_state = State::Idle;
        emit finished(false, message, 0);
        if (remote)
            reportToUser(message, true);
    });
}

void PacsOpenCoordinator::openLocalCopy(const QString& studyUid)
{
    const int count = m_archive->instanceFilePathsForStudy(studyUid).size();
    m_state = State::Finishing;
    const int gen = m_generation;
    QTimer::singleShot(0, this, [this, gen, studyUid, count] {
        if (gen != m_generation || m_state != State::Finishing)
            return;
        m_state = State::Idle;
        if (m_hooks.open) {
            if (QWidget* v = m_hooks.open(studyUid, QString())) {
                m_viewer = v;
                connect(v, &QObject::destroyed, this, &PacsOpenCoordinator::onViewerDestroyed);
                rememberViewer(studyUid, v);
                emit viewerOpened(v);
            }
        }
        emit finished(true, QString(), count);
    });
}

void PacsOpenCoordinator::dropTemporaryFolderIfUnused()
{
    if (m_tempFolder.isEmpty())
        return;
    // Files of an open that never got a viewer: nothing shows them, nothing keeps them.
    removeTemporaryOpen(m_archive, m_current.studyUid, m_tempFolder, threadsOfRetrieve());
    m_tempFolder.clear();
}

void PacsOpenCoordinator::cancelRetrieve()
{
    ++m_generation;
    m_pendingFiles.clear();
    m_finishAfterDrain = false;
    stopImporter(true);
    if (m_state == State::Idle)
        return;
    m_state = State::Idle;
    QThread* rt = m_retrieveThread;
    QThread* lt = m_listenerThread;
    if (m_worker) {
        disconnect(m_worker, nullptr, this, nullptr);
        m_worker->cancel();
        jobs::endThread(rt, m_worker);
        m_lingeringRetrieveThread = rt;
    }
    if (m_listener) {
        disconnect(m_listener, nullptr, this, nullptr);
        m_listener->abort();
        jobs::deleteWhenFinished(lt, m_listener);
        // The worker may still be waiting on the listener: it goes only after the worker's thread.
        // Direct: it must also quit when no event loop runs any more (the program's end).
        if (rt)
            connect(rt, &QThread::finished, lt, &QThread::quit, Qt::DirectConnection);
        if (!rt || !rt->isRunning())
            lt->quit();
        m_lingeringListenerThread = lt;
    }
    m_retrieveThread = nullptr;
    m_worker = nullptr;
    m_listenerThread = nullptr;
    m_listener = nullptr;
}

QList<QPointer<QThread>> PacsOpenCoordinator::threadsOfRetrieve() const
{
    QList<QPointer<QThread>> threads{m_lingeringRetrieveThread, m_lingeringImportThread};
    if (m_retrieveThread)
        threads << QPointer<QThread>(m_retrieveThread);
    if (m_importThread)
        threads << QPointer<QThread>(m_importThread);
    return threads;
}

void PacsOpenCoordinator::onViewerDestroyed(QObject* object)
{
    if (object != m_viewer.data() && m_viewer)
        return;
    m_viewer = nullptr;
    if (m_state == State::Running || m_state == State::WaitingForPort) {
        const int n = m_receivedCount;
        cancelRetrieve();
        emit cancelled(n);
    }
}

void PacsOpenCoordinator::reportToUser(const QString& message, bool warning)
{
    // Not modal and not waited for: a request from outside must not stall the GUI thread. The
    // same text twice (a repeated request) raises the box already shown.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* shown = qobject_cast<QMessageBox*>(w);
        if (shown && shown->isVisible() && shown->property("qwRemoteNotice").toBool() && shown->text() == message) {
            shown->raise();
            return;
        }
    }
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, appTitle(), message,
                                QMessageBox::Ok);
    plaintext::makePlain(box); // UIDs and servers as the request named them
    box->setProperty("qwRemoteNotice", true);
    box->setProperty("qwNoticeOwner", QVariant::fromValue<QObject*>(this));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void PacsOpenCoordinator::reportBusy(const QString& studyUid)
{
    const QString text = QStringLiteral("Исследование %1 не скачано: уже идёт скачивание другого исследования. "
                                        "Повторите запрос после его окончания.")
                             .arg(studyUid);
    // One such notice at a time: a burst of requests during a retrieve updates it.
    if (auto* box = qobject_cast<QMessageBox*>(m_busyNotice.data())) {
        box->setText(text);
        box->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, appTitle(), text, QMessageBox::Ok);
    plaintext::makePlain(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    m_busyNotice = box;
}

bool PacsOpenCoordinator::raiseViewerOf(const QString& studyUid)
{
    QPointer<QWidget> viewer = m_viewersByStudy.value(studyUid);
    if (!viewer) {
        m_viewersByStudy.remove(studyUid);
        return false;
    }
    if (viewer->isMinimized())
        viewer->showNormal();
    viewer->raise();
    viewer->activateWindow();
    return true;
}

void PacsOpenCoordinator::rememberViewer(const QString& studyUid, QWidget* viewer)
{
    m_viewersByStudy.insert(studyUid, viewer);
    connect(viewer, &QObject::destroyed, this, [this, studyUid, viewer] {
        if (m_viewersByStudy.value(studyUid).isNull() || m_viewersByStudy.value(studyUid).data() == viewer)
            m_viewersByStudy.remove(studyUid);
    });
}

void PacsOpenCoordinator::openFromRemoteRequest(const OpenStudyRequest& request)
{
    const QString uid = request.studyInstanceUid.trimmed();
    if (m_question) {
        // The bridge refuses while the question waits; requests queued before it opened end here.
        qCInfo(lcPacsOpen) << "open request for" << uid << "refused: a question is waiting for the user";
        return;
    }
    if (uid.isEmpty()) {
        reportToUser(QStringLiteral("Некорректный запрос на открытие исследования — не передан UID."), true);
        return;
    }
    if (!pacsuid::isDicomUid(uid)) {
        reportToUser(pacsuid::badUidText(uid), true);
        return;
    }
    // A study shown already (or coming in now) is brought to the front, never opened twice.
    if (raiseViewerOf(uid))
        return;
    if (isRunning() && m_current.studyUid == uid) {
        qCInfo(lcPacsOpen) << "open request for" << uid << "joins the retrieve in progress";
        return;
    }
    if (m_archive->studyExists(uid)) {
        if (m_hooks.open) {
            if (QWidget* v = m_hooks.open(uid, QString())) {
                rememberViewer(uid, v);
                emit viewerOpened(v);
            }
        }
        return;
    }
    const QString nodeName = request.nodeName.trimmed();
    if (!nodeName.isEmpty()) {
        openFromNamedNode(uid, nodeName, request);
        return;
    }
    const QString host = request.host.trimmed();
    if (host.isEmpty()) {
        reportToUser(QStringLiteral("Исследование %1 не найдено в локальном архиве, а адрес PACS-сервера не передан — "
                                    "нечего скачивать.")
                         .arg(uid),
                     true);
        return;
    }
    if (!isValidPort(request.port)) {
        reportToUser(portError(request.port), true);
        return;
    }
    if (isRunning()) {
        reportBusy(uid);
        return;
    }

    const Config config = loadConfig();
    for (const ServerEntry& s : config.servers) {
        if (!s.isDicomWeb() && s.host.compare(host, Qt::CaseInsensitive) == 0 && s.port == request.port
            && s.aeTitle.compare(request.aeTitle, Qt::CaseInsensitive) == 0) {
            continueRemoteOpen(uid, s, config);
            return;
        }
    }
    ServerEntry entry;
    entry.host = host;
    entry.port = request.port;
    entry.aeTitle = request.aeTitle;
    entry.description = QStringLiteral("(добавлен автоматически из веб-версии)");
    entry.retrieveMode = 0;
    // Asked without waiting here: no event loop of the question's own serves the bridge meanwhile,
    // and the answer continues the request.
    auto* box = new QMessageBox(
        QMessageBox::Question, appTitle(),
        QStringLiteral("Внешняя страница запрашивает подключение Kavrilon-dcm к серверу\n%1:%2 (AE: %3)\nи "
                       "получение исследования %4.\n\nРазрешить?")
            .arg(host)
            .arg(request.port)
            .arg(request.aeTitle, uid),
        QMessageBox::Yes | QMessageBox::No);
    plaintext::makePlain(box);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_question = box;
    connect(box, &QMessageBox::finished, this, [this, box, uid, entry, config] {
        const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
        m_question = nullptr;
        if (!yes)
            return;
        qCInfo(lcPacsOpen) << "user allowed retrieving" << uid << "from" << entry.host << entry.port << entry.aeTitle;
        // While the question was open the study may have arrived, or another retrieve started.
        if (raiseViewerOf(uid))
            return;
        if (isRunning()) {
            reportBusy(uid);
            return;
        }
        continueRemoteOpen(uid, entry, config);
    });
    box->open();
}

void PacsOpenCoordinator::openFromNamedNode(const QString& studyUid, const QString& nodeName,
                                            const OpenStudyRequest& request)
{
    // A name says which configured node; an address beside it could say another one.
    if (!request.host.trimmed().isEmpty() || !request.aeTitle.trimmed().isEmpty()) {
        reportToUser(QStringLiteral("Запрос на открытие исследования %1 называет и PACS-узел «%2», и адрес сервера — "
                                    "неясно, откуда скачивать. Запрос отклонён.")
                         .arg(studyUid, nodeName),
                     true);
        return;
    }
    if (isRunning()) {
        reportBusy(studyUid);
        return;
    }
    // Only nodes the user configured: a request never brings an address (or a URL) of its own.
    const Config config = loadConfig();
    const QList<int> found = pacsnodes::nodesNamed(config.servers, nodeName);
    if (found.isEmpty()) {
        reportToUser(QStringLiteral("PACS-узел «%1» не настроен — исследование %2 не скачано.").arg(nodeName, studyUid),
                     true);
        return;
    }
    if (found.size() > 1) {
        reportToUser(QStringLiteral("PACS-узлов с названием «%1» настроено несколько — неясно, откуда скачивать "
                                    "исследование %2. Дайте узлам разные названия в настройках PACS.")
                         .arg(nodeName, studyUid),
                     true);
        return;
    }
    const ServerEntry& node = config.servers.at(found.constFirst());
    qCInfo(lcPacsOpen) << "open request for" << studyUid << "from the configured node" << node.displayName();
    continueRemoteOpen(studyUid, node, config);
}

void PacsOpenCoordinator::continueRemoteOpen(const QString& studyUid, const ServerEntry& server, const Config& config)
{
    Request r;
    r.server = server;
    r.config = config;
    r.studyUid = studyUid;
    r.folder = downloadFolderFor(studyUid);
    r.mode = ImportAndOpen;
    r.remote = true;
    startRequest(std::move(r));
}

} // namespace pacs
