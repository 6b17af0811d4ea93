#include "PacsOpenCoordinator.h"

#include "PacsReceivedImporter.h"
#include "PacsUid.h"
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

// Deletes what a temporary open added: the study's rows only when every file they name lies in
// the open's own folder (anything else was imported by someone else meanwhile and stays), then
// the folder itself.
void removeTemporaryOpenNow(db::Database* archive, const QString& studyUid, const QString& folder)
{
    const QString prefix = QDir(folder).absolutePath() + QLatin1Char('/');
    const QStringList files = archive->instanceFilePathsForStudy(studyUid);
    bool allOurs = true;
    for (const QString& f : files)
        allOurs = allOurs && QFileInfo(f).absoluteFilePath().startsWith(prefix);
    if (files.isEmpty() || !allOurs)
        qCWarning(lcPacsOpen) << "temporary open of" << studyUid << "leaves the archive's rows in place:"
                              << (files.isEmpty() ? "none left" : "files from elsewhere");
    else if (!archive->deleteStudy(studyUid))
        qCWarning(lcPacsOpen) << "could not remove temporary study" << studyUid << archive->lastError();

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
    , archive_(archive)
{
}

PacsOpenCoordinator::~PacsOpenCoordinator()
{
    // Questions and notices of open requests have no parent: they go with the coordinator.
    delete question_.data();
    delete busyNotice_.data();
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
    threads << lingeringListenerThread_;
    if (!jobs::waitFor(threads, kShutdownWaitMs)) {
        qCWarning(lcPacsOpen) << "retrieve threads still running at exit; their files stay";
        return;
    }
    for (const QPointer<QThread>& t : std::as_const(threads))
        delete t.data(); // their workers went as they ended
    if (!tempFolder_.isEmpty())
        removeTemporaryOpenNow(archive_, current_.studyUid, tempFolder_);
    // Viewers still showing a temporary open are not closed before the program ends.
    for (const auto& [studyUid, folder] : std::as_const(temporaryOpens_))
        removeTemporaryOpenNow(archive_, studyUid, folder);
}

void PacsOpenCoordinator::setViewerHooks(ViewerHooks hooks)
{
    hooks_ = std::move(hooks);
}

bool PacsOpenCoordinator::isWindingDown() const
{
    return (lingeringListenerThread_ && lingeringListenerThread_->isRunning())
        || (lingeringRetrieveThread_ && lingeringRetrieveThread_->isRunning())
        || (lingeringImportThread_ && lingeringImportThread_->isRunning());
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
    if (state_ != State::Idle)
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
        current_ = request;
        failAtOnce(pacsuid::badUidText(badUids.constFirst()));
        return;
    }

    receivedCount_ = 0;
    viewer_ = nullptr;
    tempFolder_.clear();
    current_ = std::move(request);
    wantedSeries_ = QSet<QString>(current_.seriesUids.cbegin(), current_.seriesUids.cend());

    if (current_.mode == OpenTemporary) {
        // A study already in the archive is shown from there: nothing the user kept may vanish
        // when this viewer closes.
        if (archive_->studyExists(current_.studyUid)) {
            openLocalCopy(current_.studyUid);
            return;
        }
        QTemporaryDir dir(QDir(QDir::tempPath()).filePath(pacsuid::temporaryFolderTemplate()));
        if (!dir.isValid()) {
            failAtOnce(QStringLiteral("Не удалось скачать исследование:\nне удалось создать временную папку (%1)")
                           .arg(dir.errorString()));
            return;
        }
        dir.setAutoRemove(false);
        tempFolder_ = dir.path();
        current_.folder = tempFolder_;
    } else if (!QDir().mkpath(current_.folder)) {
        failAtOnce(QStringLiteral("Не удалось скачать исследование:\nне удалось создать папку %1").arg(current_.folder));
        return;
    }

    const int gen = generation_;
    // The previous listener may still hold the port: start once it let go, without waiting here.
    if (current_.server.retrieveMode == 0 && lingeringListenerThread_ && lingeringListenerThread_->isRunning()) {
        state_ = State::WaitingForPort;
        connect(lingeringListenerThread_.data(), &QThread::finished, this, [this, gen] { beginRetrieve(gen); });
        QTimer::singleShot(kPortFreeMs, this, [this, gen] { beginRetrieve(gen); });
        return;
    }
    state_ = State::WaitingForPort;
    beginRetrieve(gen);
}

void PacsOpenCoordinator::beginRetrieve(int generation)
{
    if (generation != generation_ || state_ != State::WaitingForPort)
        return;
    state_ = State::Running;
    const int gen = generation_;
    startImporter(gen);

    if (current_.server.retrieveMode == 0) {
        // The listener refuses instances of any other study; the series filter is applied here.
        listener_ = new StorageListener(current_.config.localPort, current_.config.localAeTitle, current_.folder,
                                        current_.studyUid);
        // Instances are taken from the node being retrieved only.
        listener_->setExpectedSender(current_.server.host, current_.server.aeTitle);
        listenerThread_ = jobs::makeThread(listener_, QStringLiteral("pacsListener"),
                                           [listener = listener_] { listener->run(); });
        connect(listener_, &StorageListener::fileReceived, this, [this, gen](const QString& path) {
            if (gen == generation_)
                enqueueFile(path);
        });
        listenerThread_->start();
    }

    worker_ = new PacsRetrieveWorker(current_.server, current_.config, current_.studyUid, current_.folder,
                                     current_.seriesUids);
    // The C-MOVE request goes out only once the listener listens (or fails with its error).
    worker_->setStorageListener(listener_);
    retrieveThread_ = jobs::makeThread(worker_, QStringLiteral("pacsRetrieve"), [worker = worker_] { worker->run(); });
    connect(worker_, &PacsRetrieveWorker::fileReceived, this, [this, gen](const QString& path) {
        if (gen == generation_)
            enqueueFile(path);
    });
    connect(worker_, &PacsRetrieveWorker::finished, this, [this, gen](bool ok, const QString& error) {
        if (gen == generation_)
            onDownloadFinished(ok, error);
    });
    retrieveThread_->start();
}

void PacsOpenCoordinator::onFileReceived(const QString& filePath)
{
    ++receivedCount_;
    emit fileReceived(receivedCount_);
    showBatch(importReceivedFiles(archive_, {filePath}, {current_.studyUid, wantedSeries_, current_.folder},
                                  current_.mode != ImportOnly));
}

void PacsOpenCoordinator::startImporter(int generation)
{
    const QString path = archiveFilePath(archive_);
    if (path.isEmpty())
        return; // an archive in memory has one connection: imported here, a few files at a time
    importer_ = new PacsReceivedImporter(path, {current_.studyUid, wantedSeries_, current_.folder},
                                         current_.mode != ImportOnly);
    importThread_ = jobs::makeThread(importer_, QStringLiteral("pacsImport"));
    connect(importer_, &PacsReceivedImporter::batchImported, this, [this, generation](const ReceivedBatch& batch) {
        if (generation == generation_)
            onBatchImported(batch);
    });
    importThread_->start();
    importsOutstanding_ = 0;
}

void PacsOpenCoordinator::stopImporter(bool cancel)
{
    if (!importThread_)
        return;
    QThread* t = importThread_;
    disconnect(importer_, nullptr, this, nullptr);
    if (cancel)
        importer_->cancel();
    jobs::endThread(t, importer_);
    lingeringImportThread_ = t;
    importThread_ = nullptr;
    importer_ = nullptr;
    importsOutstanding_ = 0;
}

void PacsOpenCoordinator::enqueueFile(const QString& filePath)
{
    ++receivedCount_;
    emit fileReceived(receivedCount_);
    if (importer_) {
        ++importsOutstanding_;
        importer_->enqueue(filePath);
        return;
    }
    pendingFiles_ << filePath;
    if (drainScheduled_)
        return;
    drainScheduled_ = true;
    QTimer::singleShot(0, this, &PacsOpenCoordinator::drainFiles);
}

void PacsOpenCoordinator::drainFiles()
{
    drainScheduled_ = false;
    const QStringList paths = pendingFiles_.mid(0, kGuiBatch);
    pendingFiles_.remove(0, paths.size());
    showBatch(importReceivedFiles(archive_, paths, {current_.studyUid, wantedSeries_, current_.folder},
                                  current_.mode != ImportOnly));
    if (!pendingFiles_.isEmpty()) {
        drainScheduled_ = true;
        QTimer::singleShot(0, this, &PacsOpenCoordinator::drainFiles);
    } else if (finishAfterDrain_) {
        finishAfterDrain_ = false;
        completeFinish(generation_);
    }
}

void PacsOpenCoordinator::onBatchImported(const ReceivedBatch& batch)
{
    importsOutstanding_ -= batch.handled;
    showBatch(batch);
    if (importsOutstanding_ <= 0 && finishAfterDrain_) {
        finishAfterDrain_ = false;
        completeFinish(generation_);
    }
}

void PacsOpenCoordinator::showBatch(const ReceivedBatch& batch)
{
    if (batch.wanted.isEmpty() || current_.mode == ImportOnly)
        return;
    if (!viewer_) {
        if (!hooks_.open)
            return;
        const dicom::DicomFileSummary& first = batch.wanted.constFirst();
        QWidget* viewer = hooks_.open(first.studyInstanceUid, first.seriesInstanceUid);
        if (!viewer)
            return;
        viewer_ = viewer;
        connect(viewer, &QObject::destroyed, this, &PacsOpenCoordinator::onViewerDestroyed);
        rememberViewer(current_.studyUid, viewer);
        if (current_.mode == OpenTemporary)
            connectTemporaryCleanup(viewer);
        // This batch's rows go to the new viewer as well: it can open on them instead of reading
        // the archive while the importer writes to it.
        emit viewerOpened(viewer);
        if (!viewer_)
            return; // closed at once by whoever got the signal
    }
    if (!hooks_.append)
        return;
    // The rows were read with the batch, off this thread; each list is shared, not copied.
    for (const QString& series : batch.touchedSeries)
        hooks_.append(viewer_, series, batch.seriesRows.value(series));
}

void PacsOpenCoordinator::connectTemporaryCleanup(QWidget* viewer)
{
    // Connected after onViewerDestroyed, so a running retrieve is cancelled first. The archive is
    // the context: the clean-up still runs when this coordinator is gone by then.
    db::Database* archive = archive_;
    const QString studyUid = current_.studyUid;
    const QString folder = tempFolder_;
    temporaryOpens_.append({studyUid, folder});
    QPointer<PacsOpenCoordinator> self(this);
    connect(viewer, &QObject::destroyed, archive, [archive, studyUid, folder, self] {
        // A cancelled retrieve may still be writing into the folder or importing from it.
        QList<QPointer<QThread>> working;
        if (self) {
            working = self->threadsOfRetrieve();
            self->temporaryOpens_.removeAll(qMakePair(studyUid, folder));
        }
        removeTemporaryOpen(archive, studyUid, folder, working);
    });
    tempFolder_.clear(); // the viewer owns it now
}

void PacsOpenCoordinator::onDownloadFinished(bool ok, const QString& errorMessage)
{
    if (state_ != State::Running)
        return;
    state_ = State::Finishing;
    finishOk_ = ok;
    finishError_ = errorMessage;

    if (retrieveThread_) {
        QThread* t = retrieveThread_;
        jobs::endThread(t, worker_);
        lingeringRetrieveThread_ = t;
        retrieveThread_ = nullptr;
        worker_ = nullptr;
    }

    const int gen = generation_;
    if (listenerThread_) {
        // Files the listener announced before its thread ends are queued ahead of that thread's
        // finished signal: the count is complete when it arrives.
        QThread* t = listenerThread_;
        listener_->stop();
        jobs::deleteWhenFinished(t, listener_);
        connect(t, &QThread::finished, this, [this, gen] { completeFinish(gen); });
        t->quit();
        lingeringListenerThread_ = t;
        listenerThread_ = nullptr;
        listener_ = nullptr;
        QTimer::singleShot(kListenerStopMs, this, [this, gen] { completeFinish(gen); });
        return;
    }
    completeFinish(gen);
}

void PacsOpenCoordinator::completeFinish(int generation)
{
    if (generation != generation_ || state_ != State::Finishing)
        return;
    if (!pendingFiles_.isEmpty() || importsOutstanding_ > 0) {
        finishAfterDrain_ = true; // every file is handled before the end is told
        return;
    }
    stopImporter(false);
    state_ = State::Idle;
    const int n = receivedCount_;
    const bool remote = current_.remote;
    if (current_.mode == OpenTemporary && !viewer_)
        dropTemporaryFolderIfUnused();

    bool ok = finishOk_;
    QString text;
    if (ok && n == 0) {
        ok = false;
        text = QString::fromUtf8(kNoFilesText);
    } else if (!ok) {
        text = QStringLiteral("Не удалось скачать исследование:\n%1").arg(finishError_);
    }
    emit finished(ok, text, n);
    if (remote && !ok)
        reportToUser(text, true);
}

void PacsOpenCoordinator::failAtOnce(const QString& message)
{
    // Still "returns at once": the failure comes by signal, like any other.
    const bool remote = current_.remote;
    state_ = State::Finishing;
    finishOk_ = false;
    const int gen = generation_;
    QTimer::singleShot(0, this, [this, gen, message, remote] {
        if (gen != generation_ || state_ != State::Finishing)
            return;
        state_ = State::Idle;
        emit finished(false, message, 0);
        if (remote)
            reportToUser(message, true);
    });
}

void PacsOpenCoordinator::openLocalCopy(const QString& studyUid)
{
    const int count = archive_->instanceFilePathsForStudy(studyUid).size();
    state_ = State::Finishing;
    const int gen = generation_;
    QTimer::singleShot(0, this, [this, gen, studyUid, count] {
        if (gen != generation_ || state_ != State::Finishing)
            return;
        state_ = State::Idle;
        if (hooks_.open) {
            if (QWidget* v = hooks_.open(studyUid, QString())) {
                viewer_ = v;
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
    if (tempFolder_.isEmpty())
        return;
    // Files of an open that never got a viewer: nothing shows them, nothing keeps them.
    removeTemporaryOpen(archive_, current_.studyUid, tempFolder_, threadsOfRetrieve());
    tempFolder_.clear();
}

void PacsOpenCoordinator::cancelRetrieve()
{
    ++generation_;
    pendingFiles_.clear();
    finishAfterDrain_ = false;
    stopImporter(true);
    if (state_ == State::Idle)
        return;
    state_ = State::Idle;
    QThread* rt = retrieveThread_;
    QThread* lt = listenerThread_;
    if (worker_) {
        disconnect(worker_, nullptr, this, nullptr);
        worker_->cancel();
        jobs::endThread(rt, worker_);
        lingeringRetrieveThread_ = rt;
    }
    if (listener_) {
        disconnect(listener_, nullptr, this, nullptr);
        listener_->abort();
        jobs::deleteWhenFinished(lt, listener_);
        // The worker may still be waiting on the listener: it goes only after the worker's thread.
        // Direct: it must also quit when no event loop runs any more (the program's end).
        if (rt)
            connect(rt, &QThread::finished, lt, &QThread::quit, Qt::DirectConnection);
        if (!rt || !rt->isRunning())
            lt->quit();
        lingeringListenerThread_ = lt;
    }
    retrieveThread_ = nullptr;
    worker_ = nullptr;
    listenerThread_ = nullptr;
    listener_ = nullptr;
}

QList<QPointer<QThread>> PacsOpenCoordinator::threadsOfRetrieve() const
{
    QList<QPointer<QThread>> threads{lingeringRetrieveThread_, lingeringImportThread_};
    if (retrieveThread_)
        threads << QPointer<QThread>(retrieveThread_);
    if (importThread_)
        threads << QPointer<QThread>(importThread_);
    return threads;
}

void PacsOpenCoordinator::onViewerDestroyed(QObject* object)
{
    if (object != viewer_.data() && viewer_)
        return;
    viewer_ = nullptr;
    if (state_ == State::Running || state_ == State::WaitingForPort) {
        const int n = receivedCount_;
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
    if (auto* box = qobject_cast<QMessageBox*>(busyNotice_.data())) {
        box->setText(text);
        box->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, appTitle(), text, QMessageBox::Ok);
    plaintext::makePlain(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    busyNotice_ = box;
}

bool PacsOpenCoordinator::raiseViewerOf(const QString& studyUid)
{
    QPointer<QWidget> viewer = viewersByStudy_.value(studyUid);
    if (!viewer) {
        viewersByStudy_.remove(studyUid);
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
    viewersByStudy_.insert(studyUid, viewer);
    connect(viewer, &QObject::destroyed, this, [this, studyUid, viewer] {
        if (viewersByStudy_.value(studyUid).isNull() || viewersByStudy_.value(studyUid).data() == viewer)
            viewersByStudy_.remove(studyUid);
    });
}

void PacsOpenCoordinator::openFromRemoteRequest(const OpenStudyRequest& request)
{
    const QString uid = request.studyInstanceUid.trimmed();
    if (question_) {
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
    if (isRunning() && current_.studyUid == uid) {
        qCInfo(lcPacsOpen) << "open request for" << uid << "joins the retrieve in progress";
        return;
    }
    if (archive_->studyExists(uid)) {
        if (hooks_.open) {
            if (QWidget* v = hooks_.open(uid, QString())) {
                rememberViewer(uid, v);
                emit viewerOpened(v);
            }
        }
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
        if (s.host.compare(host, Qt::CaseInsensitive) == 0 && s.port == request.port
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
    question_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, uid, entry, config] {
        const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
        question_ = nullptr;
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
