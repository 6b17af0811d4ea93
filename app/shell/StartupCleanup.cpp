#include "StartupCleanup.h"

#include "AutoCleanup.h"
#include "ManagedStorage.h"
#include "StudyDeletion.h"
#include "StudyListPresenter.h"

#include "db/Settings.h"
#include "services/jobs.h"

#include <QCoreApplication>
#include <QDate>
#include <QPointer>
#include <QStandardPaths>

StartupCleanup::StartupCleanup(const QString& databasePath, StudyListPresenter* list, QObject* parent)
    : QObject(parent)
    , m_databasePath(databasePath)
    , m_list(list)
{
    connect(m_list, &StudyListPresenter::refreshed, this, [this] {
        if (!m_afterList)
            return;
        m_afterList = false;
        start();
    });
}

StartupCleanup::~StartupCleanup()
{
    stop();
}

void StartupCleanup::perform()
{
    const db::cleanup::Settings policy = db::cleanup::load();
    if ((!policy.byAgeEnabled && !policy.bySizeEnabled) || m_running)
        return;
    m_running = true;
    if (m_list->loading()) {
        m_afterList = true; // the list's read first: the two would compete for the disk
        return;
    }
    start();
}

void StartupCleanup::start()
{
    // The choice weighs every study (and, by size, every file): it is made on a pool thread with a
    // connection of its own and applied here in one step. A quit before then loses nothing.
    const db::cleanup::Settings policy = db::cleanup::load();
    QPointer<StartupCleanup> self(this);
    const QString path = m_databasePath;
    const QDate today = QDate::currentDate();
    std::shared_ptr<std::atomic_bool> stop = m_stop;
    const QStringList roots =
        managedstorage::roots(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    jobs::detach([self, path, policy, today, stop, roots] {
        QString error;
        const QStringList chosen = autocleanup::chooseFromArchive(path, policy, today, &error, stop.get());
        const auto hand = [self, chosen, error](const studydeletion::Outcome& outcome) {
            QMetaObject::invokeMethod(
                qApp,
                [self, chosen, error, outcome] {
                    if (self)
                        self->apply(chosen, error, outcome);
                },
                Qt::QueuedConnection);
        };
        // The chosen studies go on this thread too, all in one transaction; a study protected
        // since the choice was made stays.
        if (chosen.isEmpty() || stop->load())
            hand(studydeletion::Outcome());
        else
            studydeletion::run(path, {chosen}, true, roots, hand);
    });
}

void StartupCleanup::apply(const QStringList& chosen, const QString& error, const studydeletion::Outcome& outcome)
{
    m_running = false;
    if (!error.isEmpty())
        qWarning("automatic clean-up skipped: %s", qPrintable(error));
    if (chosen.isEmpty()) {
        emit finished(0);
        return;
    }
    if (outcome.failed) {
        qWarning("automatic clean-up failed: %s", qPrintable(outcome.error));
        emit finished(0);
        return;
    }
    for (const QString& uid : outcome.deleted)
        m_list->forgetCurrentStudyIf(uid);
    m_list->removeStudies(outcome.deleted);
    // Counted as chosen: a study that stays is counted all the same, as the policy chose it.
    emit statusMessage(QStringLiteral("Автоочистка при запуске: удалено исследований — %1").arg(chosen.size()));
    emit finished(int(chosen.size()));
}
