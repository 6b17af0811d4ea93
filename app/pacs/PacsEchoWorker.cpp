#include "PacsEchoWorker.h"

#include "pacs/PacsClient.h"

#include <QElapsedTimer>

namespace {

// The toolkit's texts are English and long: the program says first what failed, in its words,
// and the toolkit's text follows for whoever looks into the cause.
QString echoFailure(const pacs::ServerEntry& server, const QString& error)
{
    if (!error.isEmpty() && error.at(0).script() == QChar::Script_Cyrillic)
        return error; // already the program's own words
    const QString what =
        server.isDicomWeb()
            ? QStringLiteral("DICOMweb-узел %1 не ответил на проверку связи").arg(server.displayName())
            : QStringLiteral("Сервер %1 (%2:%3) не ответил на проверку связи")
                  .arg(server.aeTitle.trimmed(), server.host.trimmed())
                  .arg(server.port);
    return error.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, error);
}

} // namespace

PacsEchoWorker::PacsEchoWorker(QList<pacs::ServerEntry> servers, pacs::Config config, QObject* parent)
    : QObject(parent)
    , m_servers(std::move(servers))
    , m_config(std::move(config))
{
}

void PacsEchoWorker::run()
{
    for (int i = 0; i < m_servers.size() && !m_stop.load(); ++i) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        const pacs::ServerEntry& server = m_servers.at(i);
        if (server.isDicomWeb() ? server.web.baseUrl.trimmed().isEmpty() : server.host.trimmed().isEmpty()) {
            emit serverChecked(i, false,
                               server.isDicomWeb() ? QStringLiteral("не указан URL") : QStringLiteral("не указан IP-адрес"), 0);
            continue;
        }
        const bool ok = pacs::PacsClient::testConnection(m_servers.at(i), m_config, &error);
        emit serverChecked(i, ok, ok ? error : echoFailure(m_servers.at(i), error), timer.elapsed());
    }
    emit finished();
}
