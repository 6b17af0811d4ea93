#pragma once
// The clean-up at start: the policy's choice of studies (by age, then by size) is made on a pool
// thread once the study list has been read, the chosen studies are deleted there too, and the
// outcome comes back to the list in one step. A quit before then loses nothing.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class StudyListPresenter;

namespace studydeletion {
struct Outcome;
}

class StartupCleanup : public QObject {
    Q_OBJECT
public:
    StartupCleanup(const QString& databasePath, StudyListPresenter* list, QObject* parent);
    ~StartupCleanup() override;

    // Starts the clean-up when the policy asks for one and none runs; it waits for a list read on
    // its way, so that the two do not compete for the disk.
    void perform();
    bool running() const { return m_running; }
    // A choice still being made gives up (the window is going).
    void stop() { m_stop->store(true); }

signals:
    // The result has been applied, with the number of studies the policy chose.
    void finished(int chosen);
    void statusMessage(const QString& text);

private:
    void start();
    void apply(const QStringList& chosen, const QString& error, const studydeletion::Outcome& outcome);

    QString m_databasePath;
    StudyListPresenter* m_list = nullptr;
    bool m_running = false;
    bool m_afterList = false; // asked for while the list was being read
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
};
