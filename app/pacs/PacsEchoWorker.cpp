#include "PacsEchoWorker.h"

#include "pacs/PacsClient.h"

#include <QElapsedTimer>

PacsEchoWorker::PacsEchoWorker(QList<pacs::ServerEntry> servers, pacs::Config config, QObject* parent)
    : QObject(parent)
    , servers_(std::move(servers))
    , config_(std::move(config))
{
}

void PacsEchoWorker::run()
{
    for (int i = 0; i < servers_.size() && !stop_.load(); ++i) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        if (servers_.at(i).host.trimmed().isEmpty()) {
            emit serverChecked(i, false, QStringLiteral("не указан IP-адрес"), 0);
            continue;
        }
        const bool ok = pacs::PacsClient::testConnection(servers_.at(i), config_, &error);
        emit serverChecked(i, ok, error, timer.elapsed());
    }
    emit finished();
}
