/*
 * Settles from the environment, the program folder and the command line how the program starts,
 * and opens the local bridge. Apart from startBridge the functions change nothing, so they can be
 * asked repeatedly.
 */
#include "shell/RunModes.h"

#include "shell/LocalApiServer.h"
#include "shell/OpenLink.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace runmodes {

quint16 bridgePort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("QUARNELWICK_BRIDGE_PORT", &ok);
    // Text that is not a number clears ok, and a value outside 1 to 65535 is refused before the
    // cast could wrap it: 70000 gives 53214, not 4464.
    return ok && port > 0 && port <= 65535 ? quint16(port) : quint16(53214);
}

QString portableMarkerPath(const QString& programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("portable.marker"));
}

bool isPortableRun(const QString& programFolder)
{
    return QFileInfo::exists(portableMarkerPath(programFolder));
}

std::optional<pacs::OpenStudyRequest> pendingOpenRequest(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (auto request = kavrilon::parseOpenLink(arguments.at(i)))
            return request;
    }
    return std::nullopt;
}

kavrilon::LocalApiServer* startBridge(QObject* parent)
{
    auto* bridge = new kavrilon::LocalApiServer(bridgePort(), parent);
    QString error;
    // On failure the port is still read from the bridge for the warning, so the delete comes last;
    // deleting it also takes it off its parent's list of children.
    if (bridge->listen(&error))
        return bridge;
    qWarning().noquote() << QStringLiteral("LocalApiServer: порт") << bridge->port()
                         << QStringLiteral("занят другой сессией/процессом (") + error
                                + QStringLiteral(") — мост с веб-версией недоступен в этой сессии.");
    delete bridge;
    return nullptr;
}

} // namespace runmodes
