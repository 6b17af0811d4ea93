#pragma once

#include "pacs/Config.h"
#include "pacs/ServerEntry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

// Verifies a list of servers, one after another, on the thread it was moved to: C-ECHO, or a
// one-study QIDO-RS search for a DICOMweb node.
class PacsEchoWorker : public QObject {
    Q_OBJECT
public:
    PacsEchoWorker(QList<pacs::ServerEntry> servers, pacs::Config config, QObject* parent = nullptr);

    // From any thread: the check ends after the server in hand.
    void requestStop() { m_stop.store(true); }

signals:
    void serverChecked(int index, bool ok, const QString& message, qint64 elapsedMs);
    void finished();

public slots:
    void run();

private:
    QList<pacs::ServerEntry> m_servers;
    pacs::Config m_config;
    std::atomic_bool m_stop{false};
};
