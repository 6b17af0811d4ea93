#pragma once

#include "PriorFinderLimits.h"
#include "pacs/Config.h"

#include <QObject>
#include <QString>

class QTimer;

namespace db {
class Database;
}

namespace pacs {

class PacsOpenCoordinator;

// Finds the latest relevant earlier study of the patient whose study is open, in the archive and
// on the PACS nodes marked for it, and fetches it into the archive when only a node has it. The
// search runs on a pool task and the fetch on the retrieve's own threads; the GUI thread only
// starts them and hears back. A node that does not answer costs its time limits, never the open
// study. Nor may a node fill the disk: the fetch starts only while the disk keeps the floor every
// download leaves free, and is cut, with what it brought removed, once the prior passes the
// user's size limit or the disk reaches that floor.
class PriorFinder : public QObject {
    Q_OBJECT
public:
    PriorFinder(db::Database* archive, Config config, QObject* parent = nullptr);
    ~PriorFinder() override;

    // For the archive's study of this UID. Returns at once; ends with priorReady or notFound. A
    // search under way is given up first. A study that holds no image yet (a colleague's
    // key-object note came first) ends with notFound and is searched again by seriesArrived.
    void start(const QString& studyUid);
    // Series of the study came into the archive. A finder that ended for want of images searches
    // again, once for any number of calls in a row; otherwise nothing happens.
    void seriesArrived();
    // Nothing is reported after this; a fetch under way is cancelled (its threads wind down on
    // their own).
    void cancel();
    bool isRunning() const { return m_running; }
    // The user's limits are read when the finder is made; a caller may set others.
    void setFetchLimits(const priorfetch::Limits& limits) { m_limits = limits; }

signals:
    // The prior is in the archive under this Study UID (fetched, or there already); grounds says
    // which it is and why it was chosen, for the status line (Russian).
    void priorReady(const QString& studyUid, bool fetched, const QString& grounds);
    // No prior to show, and why (Russian). Nodes that failed are named.
    void notFound(const QString& message);
    // What is being done, for a status line (Russian).
    void status(const QString& text);

private:
    // portChecks: how often the receiving port was found taken so far.
    void fetch(const QString& studyUid, const QString& studyDate, const ServerEntry& server, int portChecks = 0);
    void startFetch(const QString& studyUid, const ServerEntry& server, qint64 baseline);
    void checkFetch();
    // Gives the fetch up for `why` (Russian) and removes what it brought once its threads end.
    void cutFetch(const QString& why);
    void searchAgainLater();
    void dropFetch();

    db::Database* m_archive;
    Config m_config;
    int m_generation = 0;
    bool m_running = false;
    QString m_studyUid;
    bool m_awaitingImages = false;  // ended for want of images: seriesArrived searches again
    bool m_arrivedMeanwhile = false; // series came while the search ran
    bool m_againQueued = false;
    QString m_grounds; // of the prior being fetched
    QString m_nodeErrors; // of the last search, added to a failure's text
    PacsOpenCoordinator* m_fetch = nullptr;
    priorfetch::Limits m_limits;
    // The fetch under way: its study, folder, what the folder held before, where it comes from.
    QString m_fetchUid;
    QString m_fetchFolder;
    QString m_fetchText; // "Предыдущее исследование от … не загружено с …" for a failure
    qint64 m_fetchBaseline = 0;
    QTimer* m_watch = nullptr;
    bool m_measuring = false;
};

} // namespace pacs
