#pragma once

#include "pacs/Config.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QThread;
class QTimer;

namespace db {
class Database;
}

// The mini PACS on the GUI thread: its settings, one service thread per start, its log, and the
// refresh of the study list after received files have been imported (by the service, off this
// thread).
class MiniPacsService : public QObject {
    Q_OBJECT
public:
    struct Settings {
        bool enabled = false;
        QString aeTitle = QStringLiteral("KAVRILON");
        int port = 11113;
        pacs::TlsService tls; // a TLS port beside the plain one; off by default
    };

    MiniPacsService(db::Database* archive, const QString& archivePath, QObject* parent = nullptr);
    ~MiniPacsService() override;

    static Settings loadSettings();
    static void saveSettings(const Settings& settings);

    // Stops the running service (without waiting for it) and starts it with the saved settings;
    // the new one starts once the old one has let go of its port.
    void restartFromSettings();
    // Returns at once: the service thread ends on its own after the associations in hand and
    // the imports of what they received.
    void stop();
    // True only while the service listens on its port: a start whose archive or port failed is
    // not reported as running.
    bool isRunning() const { return m_listening; }
    QStringList logLines() const { return m_log; }
    void appendLog(const QString& text);
    // Imports one file into the main archive on this thread (files the service received are
    // already imported by the service itself).
    void importReceivedFile(const QString& path);

signals:
    void logAppended(const QString& line);
    void runningChanged(bool running);
    void archiveChanged();

private:
    void start(const Settings& settings);
    void startWhenPortFree(int generation);
    void setListening(bool listening);

    db::Database* m_archive;
    QString m_archivePath;
    QThread* m_thread = nullptr;
    std::shared_ptr<std::atomic_bool> m_stopFlag;
    QObject* m_relay = nullptr; // carries the running thread's calls to this thread
    QPointer<QThread> m_ending; // the last stopped service, until its thread has ended
    QPointer<QObject> m_endingRelay;
    int m_generation = 0;       // bumped by every start and stop: late calls of older threads drop
    QStringList m_log;
    QTimer* m_refreshTimer;
    bool m_listening = false;
};
