/*
 * Turns a node's settings into the protocol names shown to the user and finds nodes by display
 * name.
 */
#include "pacsnodes.h"

namespace pacsnodes {

QString methodName(const pacs::ServerEntry& server)
{
    if (server.isDicomWeb())
        return QStringLiteral("DICOMweb");
    // Every retrieveMode other than 1 is shown as C-MOVE.
    return server.retrieveMode == 1 ? QStringLiteral("C-GET") : QStringLiteral("C-MOVE");
}

QString retrieveName(const pacs::ServerEntry& server)
{
    return server.isDicomWeb() ? QStringLiteral("WADO-RS") : methodName(server);
}

QString sendName(const pacs::ServerEntry& server)
{
    return server.isDicomWeb() ? QStringLiteral("STOW-RS") : QStringLiteral("C-STORE");
}

QList<int> nodesNamed(const QList<pacs::ServerEntry>& servers, const QString& name)
{
    QList<int> found;
    const QString wanted = name.trimmed();
    // A blank name matches nothing; otherwise it would match nodes whose display name is blank.
    if (wanted.isEmpty())
        return found;
    for (int i = 0; i < servers.size(); ++i) {
        if (servers.at(i).displayName().trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            found << i;
    }
    return found;
}

} // namespace pacsnodes
