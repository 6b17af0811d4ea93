#include "pacs/PacsRetrieveWorker.h"

#include "pacs/PacsClient.h"
#include "pacs/StorageListener.h"

namespace pacs {

namespace {
// Long enough for a busy machine to open a port; a port in use fails at once anyway.
constexpr int kListenerStartMs = 10000;
} // namespace

PacsRetrieveWorker::PacsRetrieveWorker(ServerEntry server, Config config, QString studyInstanceUid,
                                       QString outputFolder, QStringList seriesInstanceUids, QObject* parent)
    : QObject(parent)
    , server(std::move(server))
    , config(std::move(config))
    , studyInstanceUid(std::move(studyInstanceUid))
    , outputFolder(std::move(outputFolder))
    , seriesInstanceUids(std::move(seriesInstanceUids))
{
}

void PacsRetrieveWorker::run()
{
    QString error;
    bool ok = false;
    if (!server.retrievesThroughListener()) {
        ok = PacsClient::getStudy(
            server, config, studyInstanceUid, outputFolder, nullptr, &error,
            [this](const QString& path) { emit fileReceived(path); }, seriesInstanceUids, &cancelRequested,
            m_announceAsStored);
    } else if (m_listener && !m_listener->waitUntilListening(kListenerStartMs, &error)) {
        ok = false;
    } else {
        // A class the listener would not know (a private one) is accepted when the node names it;
        // a node that does not answer leaves the standard classes.
        if (m_listener)
            m_listener->acceptSopClasses(PacsClient::studySopClasses(server, config, studyInstanceUid));
        ok = PacsClient::moveStudy(server, config, studyInstanceUid, &error, seriesInstanceUids, &cancelRequested);
    }
    emit finished(ok, ok ? QString() : error);
}

} // namespace pacs
