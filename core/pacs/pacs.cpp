#include "pacs/pacs.h"

#include <QSettings>

namespace pacs {


Config loadConfig()
{
    Config config;
    QSettings s(QStringLiteral("Haldemorn"), QStringLiteral("Quarnelwick"));
    s.beginGroup(QStringLiteral("pacs"));
    config.localPort = s.value(QStringLiteral("localPort"), 11112).toInt();
    config.localAeTitle = s.value(QStringLiteral("localAeTitle"), QStringLiteral("QUARNELWICK")).toString();
    config.moveDestinationAeTitle = s.value(QStringLiteral("moveDestinationAeTitle")).toString();
    const int count = s.beginReadArray(QStringLiteral("servers"));
    for (int i = 0; i < count; ++i) {
        s.setArrayIndex(i);
        ServerEntry e;
        e.host = s.value(QStringLiteral("host")).toString();
        e.port = s.value(QStringLiteral("port"), 104).toInt();
        e.aeTitle = s.value(QStringLiteral("aeTitle")).toString();
        e.description = s.value(QStringLiteral("description")).toString();
        e.retrieveMode = s.value(QStringLiteral("retrieveMode"), 0).toInt() == 1 ? 1 : 0;
        // An entry without a host is a leftover of an unfinished edit; blanks still count.
        if (!e.host.isEmpty())
            config.servers.append(e);
    }
    s.endArray();
    s.endGroup();
    return config;
}

void saveConfig(const Config& config)
{
    QSettings s(QStringLiteral("Haldemorn"), QStringLiteral("Quarnelwick"));
    s.beginGroup(QStringLiteral("pacs"));
    s.setValue(QStringLiteral("localPort"), config.localPort);
    s.setValue(QStringLiteral("localAeTitle"), config.localAeTitle);
    s.setValue(QStringLiteral("moveDestinationAeTitle"), config.moveDestinationAeTitle);
    s.beginWriteArray(QStringLiteral("servers"));
    for (int i = 0; i < config.servers.size(); ++i) {
        const ServerEntry& e = config.servers.at(i);
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("host"), e.host);
        s.setValue(QStringLiteral("port"), e.port);
        s.setValue(QStringLiteral("aeTitle"), e.aeTitle);
        s.setValue(QStringLiteral("description"), e.description);
        s.setValue(QStringLiteral("retrieveMode"), e.retrieveMode == 1 ? 1 : 0);
    }
    s.endArray();
    s.endGroup();
}

} // namespace pacs
