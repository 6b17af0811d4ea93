/*
 * Runs a prior search as a chain of asynchronous steps: start searches on a pool task, fetch waits
 * for the receiving port and measures the disk, startFetch hands the retrieve to a
 * PacsOpenCoordinator, and a timer calls checkFetch, which may end it through cutFetch. The steps
 * share one counter, m_generation: start, cancel and cutFetch raise it, and a callback that
 * captured an older value drops its result. m_running covers the chain up to its final signal. It
 * is cleared before that signal goes out, because a slot may call start or cancel at once.
 */
#include "PriorFinder.h"

#include "PacsOpenCoordinator.h"
#include "PacsSearch.h"
#include "priorsearch.h"
#include "db/Database.h"
#include "dicom/DateTimeText.h"
#include "dicom/HangingProtocol.h"
#include "services/jobs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPriors, "qw.pacs.priors")

namespace pacs {

namespace {

// A C-MOVE's listener needs the receiving port, which a download of the study being opened may
// hold for a while yet: the fetch waits for it, checked this often, this long at most.
constexpr int kPortCheckMs = 1000;
constexpr int kPortWaitChecks = 900;

bool portFree(int port)
{
    // The probe closes when it goes out of scope, so a port found free is released again before
    // the retrieve needs it.
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, quint16(port));
}

QString shownDate(const QString& da)
{
    // A date that does not parse is shown as received; 20250312 becomes 12.03.2025.
    const QDate d = dicom::parseDate(da);
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : da;
}

QString withNodeErrors(const QString& text, const QString& nodeErrors)
{
    if (nodeErrors.isEmpty())
        return text;
    return QStringLiteral("%1\n\nПоиск предыдущих исследований неполный — PACS не ответил:\n%2").arg(text, nodeErrors);
}

// "Предыдущее исследование: КТ ОГК от 12.03.2025 — та же область (грудная клетка), та же модальность"
QString groundsText(const dicom::hanging::StudyCandidate& prior, const QString& why)
{
    QString what = prior.description.simplified();
    // Without a description the image modalities stand in for it: CT and MR give "CT/MR".
    if (what.isEmpty()) {
        QStringList images;
        for (const QString& m : prior.modalities)
            if (dicom::hanging::isImageModality(m))
                images << m.trimmed().toUpper();
        what = images.join(QLatin1Char('/'));
    }
    QString text = QStringLiteral("Предыдущее исследование:");
    if (!what.isEmpty())
        text += QLatin1Char(' ') + what;
    text += QStringLiteral(" от %1").arg(shownDate(prior.studyDate));
    if (!why.isEmpty())
        text += QStringLiteral(" — %1").arg(why);
    return text;
}

} // namespace

PriorFinder::PriorFinder(db::Database* archive, Config config, QObject* parent)
    : QObject(parent)
    , m_archive(archive)
    , m_config(std::move(config))
{
}

PriorFinder::~PriorFinder()
{
    cancel();
}

void PriorFinder::start(const QString& studyUid)
{
    // Raises the generation, so the value read below belongs to this search alone, and clears the
    // waiting flags of the last one.
    cancel();
    m_running = true;
    m_studyUid = studyUid;
    const int generation = m_generation;
    emit status(QStringLiteral("Поиск предыдущих исследований…"));
    // A slot that heard the status may have called cancel or start; going on would launch a search
    // nobody waits for.
    if (generation != m_generation)
        return;

    // An archive in a file is handed to the task by its path; one in memory is read here and the
    // task gets the results.
    const QString archivePath = m_archive->filePath();
    const bool inFile = !archivePath.isEmpty() && archivePath != QLatin1String(":memory:")
                        && !archivePath.startsWith(QLatin1String("file::memory:"));
    // An archive in memory has one connection, this thread's; reading it costs no disk.
    dicom::hanging::StudyCandidate current;
    QList<dicom::hanging::StudyCandidate> local;
    if (!inFile) {
        current = priorsearch::archivedStudy(*m_archive, studyUid);
        local = priorsearch::localCandidates(*m_archive, current);
    }
    const Config config = m_config;
    // What the task reads is captured by value, so it touches no member of this object from
    // another thread.
    jobs::run(
        this,
        [studyUid, current, local, archivePath, inFile, config] {
            return inFile ? priorsearch::searchWithArchiveFile(studyUid, archivePath, config)
                          : priorsearch::search(current, local, config);
        },
        [this, generation](const priorsearch::Outcome& out) {
            if (generation != m_generation)
                return;
            m_nodeErrors = out.errors.join(QLatin1Char('\n'));
            if (!out.errors.isEmpty())
                qCWarning(lcPriors).noquote() << "prior search incomplete:" << m_nodeErrors;
            if (out.awaitingImages) {
                // Series that came while the search ran may have been missed by it, so it runs
                // anew instead of waiting for a seriesArrived that may not come again. start
                // clears the flag, so another repeat takes another arrival.
                if (m_arrivedMeanwhile) {
                    start(m_studyUid); // the images may be in by now
                    return;
                }
                m_running = false;
                m_awaitingImages = true;
                emit notFound(QStringLiteral("В исследовании пока нет снимков — предыдущее будет подобрано, когда они придут"));
                return;
            }
            // A negative index means no prior was chosen. The nodes that failed are added to the
            // reason, since one of them may hold a prior that was not seen.
            if (out.choice.index < 0) {
                m_running = false;
                emit notFound(withNodeErrors(out.choice.reason, m_nodeErrors));
                return;
            }
            const dicom::hanging::StudyCandidate& prior = out.candidates.at(out.choice.index);
            m_grounds = groundsText(prior, out.choice.grounds);
            if (out.chosenIsLocal()) {
                m_running = false;
                emit priorReady(prior.studyUid, false, m_grounds);
                return;
            }
            // sources runs parallel to candidates, so the chosen index also gives the node to ask.
            fetch(prior.studyUid, prior.studyDate, out.sources.at(out.choice.index).server);
        });
}

void PriorFinder::fetch(const QString& studyUid, const QString& studyDate, const ServerEntry& server, int portChecks)
{
    const QString node = pacssearch::serverShortName(server);
    const int generation = m_generation;
    if (server.retrievesThroughListener() && !portFree(m_config.localPort)) {
        // Checks 0 to 899 each wait 1000 ms, so the fetch gives up after about 15 minutes.
        if (portChecks >= kPortWaitChecks) {
            m_running = false;
            emit notFound(QStringLiteral("Предыдущее исследование от %1 не загружено с %2:\nпорт приёма %3 занят")
                              .arg(shownDate(studyDate), node)
                              .arg(m_config.localPort));
            return;
        }
        // Told on the first check only, not again with each one that follows.
        if (portChecks == 0)
            emit status(QStringLiteral("Предыдущее исследование от %1 ждёт окончания другой загрузки…")
                            .arg(shownDate(studyDate)));
        // The wait blocks no thread: fetch is called again from the timer, and a cancel or a new
        // start in between ends the chain.
        QTimer::singleShot(kPortCheckMs, this, [this, generation, studyUid, studyDate, server, portChecks] {
            if (generation == m_generation)
                fetch(studyUid, studyDate, server, portChecks + 1);
        });
        return;
    }
    emit status(QStringLiteral("Загрузка предыдущего исследования от %1 с %2…").arg(shownDate(studyDate), node));
    if (generation != m_generation)
        return; // cancelled by whoever heard it
    // The disk is looked at off this thread first: nothing is asked for while it is nearly full.
    m_fetchFolder = PacsOpenCoordinator::downloadFolderFor(studyUid);
    m_fetchText = QStringLiteral("Предыдущее исследование от %1 не загружено с %2").arg(shownDate(studyDate), node);
    jobs::run(
        this, [folder = m_fetchFolder] { return priorfetch::measure(folder); },
        [this, generation, studyUid, server](const priorfetch::Usage& before) {
            if (generation != m_generation)
                return;
            // With before.bytes as both the present size and the baseline the growth is zero, so
            // here it is the free-space floor that can refuse, not the size limit.
            const QString why = priorfetch::overLimit(before, before.bytes, m_limits);
            if (!why.isEmpty()) {
                m_running = false;
                emit notFound(withNodeErrors(QStringLiteral("%1:\n%2").arg(m_fetchText, why), m_nodeErrors));
                return;
            }
            startFetch(studyUid, server, before.bytes);
        });
}

// Starts the retrieve and the timer that watches it. baseline is the folder's size beforehand, so
// files already there do not count against the prior's limit.
void PriorFinder::startFetch(const QString& studyUid, const ServerEntry& server, qint64 baseline)
{
    const int generation = m_generation;
    m_fetchUid = studyUid;
    m_fetchBaseline = baseline;
    m_fetch = new PacsOpenCoordinator(m_archive, this);
    connect(m_fetch, &PacsOpenCoordinator::finished, this, [this, generation, studyUid](bool ok, const QString& error, int) {
        if (generation != m_generation)
            return;
        m_watch->stop();
        // Dropped before the signals below: a slot may call start or cancel, and cancel deletes
        // m_fetch outright, which would destroy the coordinator inside its own signal.
        dropFetch();
        m_running = false;
        if (ok) {
            emit priorReady(studyUid, true, m_grounds);
            return;
        }
        emit notFound(withNodeErrors(QStringLiteral("%1:\n%2").arg(m_fetchText, error), m_nodeErrors));
    });
    m_fetch->start(server, m_config, studyUid, m_fetchFolder, PacsOpenCoordinator::ImportOnly);
    if (!m_watch) {
        m_watch = new QTimer(this);
        m_watch->setInterval(priorfetch::kCheckMs);
        connect(m_watch, &QTimer::timeout, this, &PriorFinder::checkFetch);
    }
    // A measurement of an earlier, cancelled fetch may have left this set, and the first checks of
    // the new one would be skipped.
    m_measuring = false;
    m_watch->start();
}

void PriorFinder::checkFetch()
{
    // Measuring a large folder can take longer than the timer's interval; ticks that come
    // meanwhile are skipped, so they do not pile up tasks.
    if (!m_fetch || m_measuring)
        return;
    m_measuring = true;
    const int generation = m_generation;
    jobs::run(
        this, [folder = m_fetchFolder] { return priorfetch::measure(folder); },
        [this, generation](const priorfetch::Usage& now) {
            // Cleared before the generation test, so that an outdated result does not leave the
            // flag set.
            m_measuring = false;
            if (generation != m_generation || !m_fetch)
                return;
            const QString why = priorfetch::overLimit(now, m_fetchBaseline, m_limits);
            if (!why.isEmpty())
                cutFetch(why);
        });
}

void PriorFinder::cutFetch(const QString& why)
{
    qCWarning(lcPriors).noquote() << "prior fetch of" << m_fetchUid << "cut:" << why;
    m_watch->stop();
    // Must be taken before the coordinator is deleted; the cleanup below waits for these threads.
    const QList<QPointer<QThread>> working = m_fetch->retrieveThreads();
    m_fetch->disconnect(this);
    delete m_fetch; // cancels the retrieve; its threads wind down on their own
    m_fetch = nullptr;
    ++m_generation;
    m_running = false;
    // The prior was not in the archive before: what the cut fetch imported and wrote goes, once
    // nothing of it can still write or import.
    db::Database* archive = m_archive;
    // Captures the archive, UID and folder but not this, so the cleanup does not rely on the
    // finder still being there.
    jobs::whenThreadsEnd(working, archive, [archive, uid = m_fetchUid, folder = m_fetchFolder] {
        // The closing slash keeps a sibling folder out: a file in "/d/1.23" does not start with
        // "/d/1.2/".
        const QString prefix = QDir(folder).absolutePath() + QLatin1Char('/');
        const QStringList files = archive->instanceFilePathsForStudy(uid);
        const bool ours = std::all_of(files.begin(), files.end(), [&prefix](const QString& f) {
            return QFileInfo(f).absoluteFilePath().startsWith(prefix);
        });
        // deleteStudy takes the whole study, so a single file from outside the folder is enough to
        // keep both the rows and the folder. With no rows at all the test passes, and the partly
        // written folder still goes.
        if (!ours) {
            qCWarning(lcPriors) << "cut prior" << uid << "keeps its rows: files from elsewhere";
            return;
        }
        // Rows go before files: if the delete fails the folder stays, so the rows left behind do
        // not point to removed files.
        if (!files.isEmpty() && !archive->deleteStudy(uid)) {
            qCWarning(lcPriors) << "could not remove the cut prior" << uid << archive->lastError();
            return;
        }
        jobs::detach([folder] { QDir(folder).removeRecursively(); });
    });
    emit notFound(withNodeErrors(QStringLiteral("%1:\n%2").arg(m_fetchText, why), m_nodeErrors));
}

void PriorFinder::dropFetch()
{
    if (!m_fetch)
        return;
    // Its destructor cancels a retrieve under way; the threads end on their own. Not from inside
    // its own signal: later.
    m_fetch->disconnect(this);
    m_fetch->deleteLater();
    m_fetch = nullptr;
}

// During a search the arrival is only noted, and the search's result handler acts on it. After a
// search that ended for want of images it queues a new one; in other states it is ignored.
void PriorFinder::seriesArrived()
{
    if (m_running) {
        m_arrivedMeanwhile = true;
        return;
    }
    if (m_awaitingImages)
        searchAgainLater();
}

void PriorFinder::searchAgainLater()
{
    if (m_againQueued)
        return;
    m_againQueued = true;
    // On the next turn: a burst of series calls once.
    QTimer::singleShot(0, this, [this, generation = m_generation] {
        m_againQueued = false;
        if (generation == m_generation && m_awaitingImages)
            start(m_studyUid);
    });
}

void PriorFinder::cancel()
{
    ++m_generation;
    m_running = false;
    m_awaitingImages = false;
    m_arrivedMeanwhile = false;
    if (m_watch)
        m_watch->stop();
    // Disconnected first, so that nothing the coordinator emits while it is destroyed reaches this
    // object.
    if (m_fetch) {
        m_fetch->disconnect(this);
        delete m_fetch;
        m_fetch = nullptr;
    }
}

} // namespace pacs
